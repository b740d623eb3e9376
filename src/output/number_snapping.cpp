#include "output/number_snapping.h"

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

// 10^k, each exact.
constexpr double kPowersOfTen[14] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13};

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51
// to the nearest integer, halves to even. Nothing may fuse the two steps
// or the product before them: the engine is built in ISO mode (no
// floating-point contraction) and without fast-math.
constexpr double kRoundingShift = 6755399441055744.0;

double nearest_integer(double y) { return (y + kRoundingShift) - kRoundingShift; }

// std::round for |y| < 2^51, without a library call.
double round_half_away(double y) {
  double whole = nearest_integer(y);
  if (std::fabs(y - whole) == 0.5) whole = y + std::copysign(0.5, y);
  return whole;
}

enum class Probe { Fails, Holds, Unsure };

}  // namespace

// Why the search below gives exactly what trying k = 0, 1, ... in turn gives.
//
// Write e_k for the real distance from x to the nearest multiple of 10^-k.
// Every multiple of 10^-k is one of 10^-(k+1), so e_k never grows with k,
// and e_k <= 0.5 * 10^-k. The rule's test at k computes |x - c| with c =
// round(x * 10^k) / 10^k in doubles; each of its steps (the product, the
// rounding of a product off by a little, the quotient, the difference)
// moves the result by at most a few units of x's last place, so the
// computed |x - c| lies within 8 * 2^-53 * max(|x|, 1) of e_k. The
// tolerance is 1e-12 * max(|x|, 1), so that error margin is below a
// thousandth of it: wherever e_k is more than 1/64 of the tolerance away
// from it, the real comparison decides the computed one. Near the
// tolerance it does not (neither the decision nor its monotonicity in k
// carry over to doubles), and there the rule's own computation decides.
//
// The search:
//   - up is the first k with 0.5 * 10^-k clearly below the tolerance; the
//     test holds there for every x (it exists for all x whose products do
//     not overflow, and k = 13 is never reached);
//   - a probe at k measures the distance of x * 10^k to the nearest
//     integer, which is e_k * 10^k up to the product's rounding, and
//     compares it with the tolerance scaled by 10^k, with the 1/64 margin:
//     "fails" proves e_k above the tolerance, and so the test failing at k
//     and at every smaller k; "holds" proves the test holding at k;
//   - one probe at up - 1 settles most noisy values (all k below up fail);
//     otherwise every k from 0 is probed in turn, and an unsure probe runs
//     the rule's test for that k.
// tests/cpp/output_number_snapping_test.cpp compares this with the rule
// stated on its own over edge classes, random bit patterns and magnitudes.
double snap_to_few_decimals(double value) {
  if (!std::isfinite(value)) return value;
  if (value == 0.0) return 0.0;
  const double magnitude = std::fabs(value);
  const double tolerance = std::max(magnitude, 1.0) * 1e-12;
  const double holds_below = tolerance * (1.0 - 1.0 / 64);
  const double fails_above = tolerance * (1.0 + 1.0 / 64);

  int up = 12;
  while (up > 0 && holds_below * kPowersOfTen[up - 1] > 0.5) --up;
  if (up == 0) {
    // |x| above about 5e11: the whole number nearest x is within the
    // tolerance. Such x may reach 2^51, beyond round_half_away.
    const double whole = std::round(value);
    return whole == 0.0 ? 0.0 : whole;
  }
  // Up to k = up, |x * 10^k| stays under 5.1e12, far inside
  // round_half_away's range.
  auto probe = [&](int k) {
    const double scaled = value * kPowersOfTen[k];
    const double distance = std::fabs(scaled - nearest_integer(scaled));
    if (distance > fails_above * kPowersOfTen[k]) return Probe::Fails;
    if (distance < holds_below * kPowersOfTen[k]) return Probe::Holds;
    return Probe::Unsure;
  };
  auto candidate = [&](int k) { return round_half_away(value * kPowersOfTen[k]) / kPowersOfTen[k]; };

  const int first = probe(up - 1) == Probe::Fails ? up : 0;
  for (int k = first; k < up; ++k) {
    const Probe result = probe(k);
    if (result == Probe::Fails) continue;
    const double snapped = candidate(k);
    if (result == Probe::Holds || std::fabs(value - snapped) <= tolerance) return snapped == 0.0 ? 0.0 : snapped;
  }
  const double snapped = candidate(up);
  return snapped == 0.0 ? 0.0 : snapped;
}

}  // namespace varnel

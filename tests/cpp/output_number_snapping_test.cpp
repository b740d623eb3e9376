#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "output/number_snapping.h"

namespace varnel {
namespace {

// The rule as written, one k after the other, with nothing shared with the
// implementation: powers of ten from exact literals, halves rounded away
// from zero by looking at the fraction, no probing, no margins.
double reference_snap(double x) {
  static constexpr double kTen[14] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,
                                      1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13};
  if (std::isnan(x) || std::isinf(x)) return x;
  const double tolerance = std::max(std::fabs(x), 1.0) * 1e-12;
  for (double scale : kTen) {
    const double scaled = x * scale;
    double whole = std::trunc(scaled);
    if (std::fabs(scaled - whole) >= 0.5) whole += std::copysign(1.0, scaled);
    const double candidate = whole / scale;
    if (std::fabs(x - candidate) <= tolerance) return candidate == 0.0 ? 0.0 : candidate;
  }
  return x == 0.0 ? 0.0 : x;
}

double from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Equal bit for bit; any NaN equals any NaN (both pass NaN through).
bool same_result(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

std::string hex(double value) {
  std::ostringstream text;
  text << std::hexfloat << value << " (" << std::defaultfloat << std::setprecision(17) << value << ")";
  return text.str();
}

TEST(SnapToFewDecimals, RemovesArithmeticNoiseOnly) {
  struct Case {
    double value;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.1 + 0.2, 0.3},
      {1e-15, 0.0},
      {2.5, 2.5},
      // Within 1e-12 of a 12-decimal value, so snapped as well.
      {1.0 / 3.0, 0.333333333333},
      {0.1234567890123456, 0.123456789012},
      {-2.675000000000001, -2.675},
      {123456789.123, 123456789.123},
      {1e300, 1e300},
      {inf, inf},
      {-inf, -inf},
      // A plain binary search over k answers this one wrongly: the test
      // holds at some k and fails at a larger one.
      {5.0000962488049998, reference_snap(5.0000962488049998)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_result(snap_to_few_decimals(c.value), c.expected))
        << hex(c.value) << " gave " << hex(snap_to_few_decimals(c.value)) << ", expected " << hex(c.expected);
  }
  EXPECT_FALSE(std::signbit(snap_to_few_decimals(-0.0)));
  EXPECT_FALSE(std::signbit(snap_to_few_decimals(-1e-15)));
  EXPECT_TRUE(std::isnan(snap_to_few_decimals(NAN)));
}

// Values drawn from the classes where a shortcut could go wrong, and from
// everywhere else.
class SnapInputs {
 public:
  double next() {
    const std::uint64_t r = random();
    switch (counter_++ % 12) {
      case 0:  // any bit pattern: NaNs, infinities, subnormals, huge values
        return from_bits(r);
      case 1:  // log-uniform magnitudes over the whole range
        return std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>(random() % 2098) - 1074) *
               sign(r);
      case 2:  // log-uniform magnitudes where snapping decides something
        return std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>(random() % 120) - 60) *
               sign(r);
      case 3:  // short decimals
        return short_decimal(r);
      case 4:  // and their neighbours a few ulps away
        return nudge(short_decimal(r), static_cast<int>(random() % 9) - 4);
      case 5: {  // at the tolerance, give or take a few ulps
        const double base = short_decimal(r);
        const double tolerance = std::max(std::fabs(base), 1.0) * 1e-12;
        const double multiple = static_cast<double>(random() % 3);  // 0, 1 or 2 tolerances: ties of two k
        return nudge(base + (r & 2 ? 1 : -1) * tolerance * (multiple == 0 ? 1 : multiple),
                     static_cast<int>(random() % 9) - 4);
      }
      case 6: {  // halves: ties of the rounding at some k
        const int k = static_cast<int>(random() % 14);
        return nudge((static_cast<double>(static_cast<std::int64_t>(r % 2000001) - 1000000) + 0.5) / std::pow(10.0, k),
                     static_cast<int>(random() % 5) - 2);
      }
      case 7:  // arithmetic noise: short decimals combined
        return short_decimal(r) * short_decimal(random()) + short_decimal(random());
      case 8:  // where the largest k worth trying changes: |x| near 5e11 / 10^j and 1
        return nudge(5.08e11 / std::pow(10.0, static_cast<double>(random() % 13)) * (1 + unit(r) * 1e-2) * sign(r),
                     static_cast<int>(random() % 9) - 4);
      case 9:  // near 2^51, 2^52 and 2^53, where halves and whole numbers meet
        return nudge(std::ldexp(1.0, 51 + static_cast<int>(random() % 3)) * sign(r),
                     static_cast<int>(random() % 17) - 8) +
               (r & 4 ? 0.5 : 0.0);
      case 10:  // subnormals and the smallest normals
        return from_bits(r % 0x0020000000000000ull) * sign(random());
      default: {  // fixed edges
        static constexpr double kEdges[] = {0.0,
                                            -0.0,
                                            std::numeric_limits<double>::denorm_min(),
                                            std::numeric_limits<double>::min(),
                                            std::numeric_limits<double>::max(),
                                            -std::numeric_limits<double>::max(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            4503599627370495.5,
                                            4503599627370496.5,
                                            9007199254740992.0,
                                            9007199254740993.0,
                                            0.49999999999999994,
                                            0.5,
                                            1.0,
                                            1e-12,
                                            5.0000962488049998};
        return nudge(kEdges[r % std::size(kEdges)] * sign(random()), static_cast<int>(random() % 5) - 2);
      }
    }
  }

 private:
  std::uint64_t random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  static double sign(std::uint64_t r) { return (r >> 63) != 0 ? -1.0 : 1.0; }
  static double unit(std::uint64_t r) { return static_cast<double>(r >> 11) * 0x1p-53; }
  // An integer of up to 15 digits over 10^k, k from 0 to 14.
  double short_decimal(std::uint64_t r) {
    const std::uint64_t digits = random() % 15 + 1;
    const auto whole = static_cast<double>(r % static_cast<std::uint64_t>(std::pow(10.0, static_cast<double>(digits))));
    return whole / std::pow(10.0, static_cast<double>(random() % 15)) * sign(r);
  }
  static double nudge(double value, int ulps) {
    const double direction = ulps > 0 ? INFINITY : -INFINITY;
    for (int i = 0; i < std::abs(ulps); ++i) value = std::nextafter(value, direction);
    return value;
  }

  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
  std::uint64_t counter_ = 0;
};

// The implementation searches for the first k with a margin of error
// instead of trying every k; it must agree with the rule everywhere. The
// sample here is bounded; for a longer run set
// VARNEL_SNAP_DIFFERENTIAL_VALUES (for example to 50000000).
TEST(SnapToFewDecimals, AgreesWithTheRuleBitForBit) {
  std::uint64_t count = 2'000'000;
  if (const char* requested = std::getenv("VARNEL_SNAP_DIFFERENTIAL_VALUES")) {
    count = std::strtoull(requested, nullptr, 10);
  }
  SnapInputs inputs;
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double value = inputs.next();
    const double expected = reference_snap(value);
    const double got = snap_to_few_decimals(value);
    if (!same_result(got, expected)) {
      ADD_FAILURE() << "input " << i << ": " << hex(value) << " snapped to " << hex(got) << ", the rule gives "
                    << hex(expected);
      if (++mismatches == 10) break;
    }
  }
  std::printf("compared %llu values\n", static_cast<unsigned long long>(count));
}

}  // namespace
}  // namespace varnel

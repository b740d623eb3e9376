// Few-decimals snapping of the numbers an output column exports: a number
// within max(|x|, 1) * 1e-12 of a short decimal is written as that decimal
// (0.1 + 0.2 exports as 0.3), so arithmetic noise does not reach the
// caller's table.
//
// The rule, in double arithmetic: for k = 0, 1, ..., 13, c = round(x * 10^k)
// / 10^k (halves away from zero); the first c with |x - c| <= tolerance is
// the result; a result of -0.0 becomes 0.0; NaN and infinities are kept.
//
// Every number of every output column passes through here, so the search
// over k is not done one k at a time: see the definition for how it stays
// exact.
#pragma once

namespace varnel {

double snap_to_few_decimals(double value);

}  // namespace varnel

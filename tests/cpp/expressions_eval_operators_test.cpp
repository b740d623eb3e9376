/*
 * Checks unary and binary operators against the fixture's row, through lists of EvalCase entries
 * run by run_cases. The cases fix how missing values spread through arithmetic yet count as zero
 * in comparisons, and how text is coerced to numbers. They show where IEEE results such as inf and
 * NaN pass through unchanged and where they become errors. Other cases show which errors carry a
 * context and how exact integers, dates and raw temporal values are handled. Several cases pair
 * two failing operands and show that the left one's error is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expressions_eval_test_support.h"

namespace varnel {
namespace {

using namespace testing;
using Op = BinaryOp;

struct Operators : EvalFixture {};

// Arithmetic gives Null as soon as either side is missing, before any coercion, so 'ab' + miss is
// Null rather than an error. Two texts joined with + concatenate, while text paired with a number
// is parsed as a number. Results are Numbers even from integer operands: x + 1 gives Number(6.0).
TEST_F(Operators, ArithmeticPropagatesMissingAndFollowsIeee) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<EvalCase> cases;
  cases.push_back({"x + 1", bin(Op::Add, var("x"), integer(1)), "Number(6.0)"});
  cases.push_back({"miss + 1", bin(Op::Add, var("miss"), integer(1)), "Null"});
  cases.push_back({"1 + miss", bin(Op::Add, integer(1), var("miss")), "Null"});
  cases.push_back({"'ab' + miss", bin(Op::Add, str("ab"), var("miss")), "Null"});
  cases.push_back({"'ab' + 'cd'", bin(Op::Add, str("ab"), str("cd")), "Text(\"abcd\")"});
  cases.push_back({"name + name", bin(Op::Add, var("name"), var("name")), "Text(\"Bob Bob \")"});
  cases.push_back({"'1' + 2", bin(Op::Add, str("1"), integer(2)), "Number(3.0)"});
  cases.push_back({"'ab' + 1", bin(Op::Add, str("ab"), integer(1)),
                   "error: numeric value required, got 'ab'"});
  cases.push_back({"1 + d", bin(Op::Add, integer(1), var("d")),
                   "error: date value cannot be converted to number"});
  cases.push_back({"x - miss", bin(Op::Subtract, var("x"), var("miss")), "Null"});
  cases.push_back({"miss * 2", bin(Op::Multiply, var("miss"), integer(2)), "Null"});
  // The missing check comes before the operator's own rules, so even division by zero or a zero
  // power gives Null.
  cases.push_back({"miss / 0", bin(Op::Divide, var("miss"), integer(0)), "Null"});
  cases.push_back({"miss ** 0", bin(Op::Power, var("miss"), integer(0)), "Null"});
  cases.push_back({"miss mod 2", bin(Op::Modulo, var("miss"), integer(2)), "Null"});
  cases.push_back({"n - 5", bin(Op::Subtract, var("n"), integer(5)), "Number(-2.5)"});
  cases.push_back({"n * u", bin(Op::Multiply, var("n"), var("u")), "Number(7.5)"});
  // mod keeps the sign of the left operand, matching std::fmod's results: 7 mod -3 is 1 and -7 mod
  // 3 is -1. mod 0 gives NaN rather than an error.
  cases.push_back({"7 mod -3", bin(Op::Modulo, integer(7), integer(-3)), "Number(1.0)"});
  cases.push_back({"-7 mod 3", bin(Op::Modulo, integer(-7), integer(3)), "Number(-1.0)"});
  cases.push_back({"5 mod 0", bin(Op::Modulo, integer(5), integer(0)), "Number(NaN)"});
  // Division by zero follows IEEE and gives ±inf, or NaN for 0/0, with no error raised.
  cases.push_back({"1 / 0", bin(Op::Divide, integer(1), integer(0)), "Number(inf)"});
  cases.push_back({"-1 / 0", bin(Op::Divide, integer(-1), integer(0)), "Number(-inf)"});
  cases.push_back({"0 / 0", bin(Op::Divide, integer(0), integer(0)), "Number(NaN)"});
  cases.push_back({"2 ** 10", bin(Op::Power, integer(2), integer(10)), "Number(1024.0)"});
  cases.push_back({"inf ** 0", bin(Op::Power, num(inf), integer(0)), "Number(1.0)"});
  // A negative base with a fractional power gives NaN rather than an error.
  cases.push_back({"-8 ** 0.5", bin(Op::Power, integer(-8), num(0.5)), "Number(NaN)"});
  // 9007199254740993 has no exact double, because it would round to 9007199254740992. Arithmetic
  // rejects it instead of rounding, and names the numeric expression context.
  cases.push_back({"2^53+1 + 0", bin(Op::Add, integer(9007199254740993), integer(0)),
                   "error: exact integer requires lossless numeric coercion during numeric "
                   "expression: Integer(9007199254740993) cannot be represented losslessly as f64"});
  cases.push_back({"ts + 1", bin(Op::Add, var("ts"), integer(1)),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to number during numeric expression"});
  run_cases(*this, cases);
}

// Nested operands are evaluated before their parent. When both sides fail, the left error is
// reported, and a failure node on the right surfaces unchanged.
TEST_F(Operators, ComputedOperandsAreEvaluatedLeftFirst) {
  std::vector<EvalCase> cases;
  cases.push_back({"(x + 1) * 2", bin(Op::Multiply, bin(Op::Add, var("x"), integer(1)), integer(2)),
                   "Number(12.0)"});
  cases.push_back({"2 * (x + 1)", bin(Op::Multiply, integer(2), bin(Op::Add, var("x"), integer(1))),
                   "Number(12.0)"});
  cases.push_back({"('a' + 'b') < 'b'", bin(Op::Less, bin(Op::Add, str("a"), str("b")), str("b")),
                   "Bool(true)"});
  cases.push_back({"('a' + 1) + ('b' + 1)",
                   bin(Op::Add, bin(Op::Add, str("a"), integer(1)), bin(Op::Add, str("b"), integer(1))),
                   "error: numeric value required, got 'a'"});
  cases.push_back({"x + failure", bin(Op::Add, var("x"), make_failure("deferred construct")),
                   "error: deferred construct"});
  // nosuch. evaluates to the text 'nosuch.', so + fails when coercing it, even though the right
  // side evaluated cleanly.
  cases.push_back({"nosuch. + (1 + 1)", bin(Op::Add, var("nosuch."), bin(Op::Add, integer(1), integer(1))),
                   "error: numeric value required, got 'nosuch.'"});
  run_cases(*this, cases);
}

// Missing compares as 0 against numbers, so miss < 1 holds and miss = 0 is true, while against
// text it is simply unequal. Text compares with trailing blanks significant. 'B' < 'a' and é > 'z'
// show no case or locale folding. Text against a number is parsed as a number, and the comparison
// fails when the text is not numeric, whichever side it is on.
TEST_F(Operators, ComparisonsCoerceAndTreatMissingAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<EvalCase> cases;
  cases.push_back({"miss = .", bin(Op::Equal, var("miss"), missing()), "Bool(true)"});
  cases.push_back({"miss < 1", bin(Op::Less, var("miss"), integer(1)), "Bool(true)"});
  cases.push_back({"miss < 0", bin(Op::Less, var("miss"), integer(0)), "Bool(false)"});
  cases.push_back({"miss = 0", bin(Op::Equal, var("miss"), integer(0)), "Bool(true)"});
  cases.push_back({"miss = 5", bin(Op::Equal, var("miss"), integer(5)), "Bool(false)"});
  cases.push_back({"miss = 'x'", bin(Op::Equal, var("miss"), str("x")), "Bool(false)"});
  cases.push_back({"miss != 'x'", bin(Op::NotEqual, var("miss"), str("x")), "Bool(true)"});
  cases.push_back({"'abc' = 'abc '", bin(Op::Equal, str("abc"), str("abc ")), "Bool(false)"});
  cases.push_back({"'a' < 'b'", bin(Op::Less, str("a"), str("b")), "Bool(true)"});
  cases.push_back({"'B' < 'a'", bin(Op::Less, str("B"), str("a")), "Bool(true)"});
  cases.push_back({"'a' < 'a '", bin(Op::Less, str("a"), str("a ")), "Bool(true)"});
  cases.push_back({"'\xc3\xa9' > 'z'", bin(Op::Greater, str("\xc3\xa9"), str("z")), "Bool(true)"});
  cases.push_back({"name = 'Bob'", bin(Op::Equal, var("name"), str("Bob")), "Bool(false)"});
  cases.push_back({"name = 'Bob '", bin(Op::Equal, var("name"), str("Bob ")), "Bool(true)"});
  cases.push_back({"'10' > 9", bin(Op::Greater, str("10"), integer(9)), "Bool(true)"});
  cases.push_back({"'1' = 1", bin(Op::Equal, str("1"), integer(1)), "Bool(true)"});
  cases.push_back({"'abc' < 1", bin(Op::Less, str("abc"), integer(1)),
                   "error: numeric value required, got 'abc'"});
  cases.push_back({"'x' = 1", bin(Op::Equal, str("x"), integer(1)),
                   "error: numeric value required, got 'x'"});
  cases.push_back({"1 = 'x'", bin(Op::Equal, integer(1), str("x")),
                   "error: numeric value required, got 'x'"});
  // In doubles 0.1 + 0.2 is not exactly 0.3, yet the case expects true, so number equality absorbs
  // that rounding difference.
  cases.push_back({"0.1 + 0.2 = 0.3", bin(Op::Equal, bin(Op::Add, num(0.1), num(0.2)), num(0.3)),
                   "Bool(true)"});
  // An ordering involving NaN fails with an error, while NaN = NaN is simply false and equal
  // infinities compare equal.
  cases.push_back({"NaN < 1", bin(Op::Less, num(nan), integer(1)), "error: comparison failed"});
  cases.push_back({"1 >= NaN", bin(Op::GreaterEqual, integer(1), num(nan)),
                   "error: comparison failed"});
  cases.push_back({"NaN = NaN", bin(Op::Equal, num(nan), num(nan)), "Bool(false)"});
  cases.push_back({"1/0 = 1/0", bin(Op::Equal, num(inf), bin(Op::Divide, integer(1), integer(0))),
                   "Bool(true)"});
  cases.push_back({"1/0 = -1/0", bin(Op::Equal, num(inf), num(-inf)), "Bool(false)"});
  cases.push_back({"x <= 5", bin(Op::LessEqual, var("x"), integer(5)), "Bool(true)"});
  cases.push_back({"x >= 6", bin(Op::GreaterEqual, var("x"), integer(6)), "Bool(false)"});
  cases.push_back({"x > n", bin(Op::Greater, var("x"), var("n")), "Bool(true)"});
  run_cases(*this, cases);
}

// Integers keep their exact value in comparisons. Signed -1 sorts below unsigned 0 and is unequal
// to 2^64-1, although they share a bit pattern, and integers past 2^53 are told apart. Comparing
// such a large integer with a Number like 1.5 fails the lossless check instead.
TEST_F(Operators, IntegersCompareExactlyAcrossSignedness) {
  const std::uint64_t max_unsigned = std::numeric_limits<std::uint64_t>::max();
  std::vector<EvalCase> cases;
  cases.push_back({"neg = -1.0", bin(Op::Equal, var("neg"), num(-1.0)), "Bool(true)"});
  cases.push_back({"neg < u", bin(Op::Less, var("neg"), var("u")), "Bool(true)"});
  cases.push_back({"u > neg", bin(Op::Greater, var("u"), var("neg")), "Bool(true)"});
  cases.push_back({"neg < 0u", bin(Op::Less, var("neg"), unsigned_lit(0)), "Bool(true)"});
  cases.push_back({"neg = max unsigned", bin(Op::Equal, var("neg"), unsigned_lit(max_unsigned)),
                   "Bool(false)"});
  cases.push_back({"u = 3", bin(Op::Equal, var("u"), integer(3)), "Bool(true)"});
  cases.push_back({"max unsigned > 2^63-1",
                   bin(Op::Greater, unsigned_lit(max_unsigned),
                       integer(std::numeric_limits<std::int64_t>::max())),
                   "Bool(true)"});
  // Beyond 2^53 doubles cannot tell these apart; the integer ordering can.
  cases.push_back({"2^53+1 > 2^53", bin(Op::Greater, integer(9007199254740993), integer(9007199254740992)),
                   "Bool(true)"});
  cases.push_back({"2^53+1 = 2^53", bin(Op::Equal, integer(9007199254740993), integer(9007199254740992)),
                   "Bool(false)"});
  cases.push_back({"2^53+1 > 1.5", bin(Op::Greater, integer(9007199254740993), num(1.5)),
                   "error: exact integer requires lossless numeric coercion during expression "
                   "comparison: Integer(9007199254740993) cannot be represented losslessly as f64"});
  run_cases(*this, cases);
}

// Converting a date to a number fails on either side of a comparison, but a date is simply unequal
// to text and compares normally with other dates. Raw timestamps compare with timestamp literals
// and with each other after unit scaling, ignoring zones: ts at 86400 s equals tz at 86400000 ms
// UTC. Raw times compare with time literals and other raw times.
TEST_F(Operators, DatesAndRawTemporalValues) {
  std::vector<EvalCase> cases;
  cases.push_back({"d = 1", bin(Op::Equal, var("d"), integer(1)),
                   "error: date value cannot be converted to number"});
  cases.push_back({"1 = d", bin(Op::Equal, integer(1), var("d")),
                   "error: date value cannot be converted to number"});
  cases.push_back({"d < 1", bin(Op::Less, var("d"), integer(1)),
                   "error: date value cannot be converted to number"});
  cases.push_back({"d = 'x'", bin(Op::Equal, var("d"), str("x")), "Bool(false)"});
  cases.push_back({"d = d", bin(Op::Equal, var("d"), var("d")), "Bool(true)"});
  cases.push_back({"d > date(18999)", bin(Op::Greater, var("d"), lit(ScalarValue::date(CivilDate{18999}))),
                   "Bool(true)"});
  cases.push_back({"ts = 1970-01-02T00:00:00", bin(Op::Equal, var("ts"), lit(day_two_at(0))),
                   "Bool(true)"});
  cases.push_back({"1970-01-02T00:00:00 = ts", bin(Op::Equal, lit(day_two_at(0)), var("ts")),
                   "Bool(true)"});
  cases.push_back({"ts < 1970-01-02T00:00:00.000000001", bin(Op::Less, var("ts"), lit(day_two_at(1))),
                   "Bool(true)"});
  cases.push_back({"ts = tz (zones ignored, units scaled)", bin(Op::Equal, var("ts"), var("tz")),
                   "Bool(true)"});
  cases.push_back({"tm = time 00:00:01",
                   bin(Op::Equal, var("tm"), lit(ScalarValue::time(TimeOfDay{1'000'000'000}))),
                   "Bool(true)"});
  cases.push_back({"tm > raw time 999 ms",
                   bin(Op::Greater, var("tm"), lit(ScalarValue::raw_time(999, TimeUnit::Millisecond))),
                   "Bool(true)"});
  // Mixing a raw temporal value with a number, with another temporal kind or even with missing
  // fails with an error that names both values.
  cases.push_back({"ts = 86400", bin(Op::Equal, var("ts"), integer(86400)),
                   "error: raw temporal values cannot be compared with RawTimestamp { value: 86400, "
                   "unit: Second, timezone: None } and Integer(86400) during expression comparison"});
  cases.push_back({"tm < ts", bin(Op::Less, var("tm"), var("tz")),
                   "error: raw temporal values cannot be compared with RawTime { value: 1000000000, "
                   "unit: Nanosecond } and RawTimestamp { value: 86400000, unit: Millisecond, "
                   "timezone: Some(\"UTC\") } during expression comparison"});
  cases.push_back({"ts = . (missing is no exception)", bin(Op::Equal, var("ts"), missing()),
                   "error: raw temporal values cannot be compared with RawTimestamp { value: 86400, "
                   "unit: Second, timezone: None } and Null during expression comparison"});
  run_cases(*this, cases);
}

// and and or return as soon as the left operand decides, without coercing the right: 0 and ts is
// false and 1 or ts is true, and the nested cell s is also left alone. When the left does not
// decide, the right is coerced and a raw timestamp fails. Missing counts as false, empty text as
// false and 'x' as true.
TEST_F(Operators, AndOrDecideOnTheLeftWithoutCoercingTheRight) {
  const std::string raw_to_bool =
      "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be converted to boolean";
  std::vector<EvalCase> cases;
  cases.push_back({"0 and ts", bin(Op::And, integer(0), var("ts")), "Bool(false)"});
  cases.push_back({"1 and ts", bin(Op::And, integer(1), var("ts")), raw_to_bool});
  cases.push_back({"ts and 0", bin(Op::And, var("ts"), integer(0)), raw_to_bool});
  cases.push_back({"1 or ts", bin(Op::Or, integer(1), var("ts")), "Bool(true)"});
  cases.push_back({". or 1", bin(Op::Or, missing(), integer(1)), "Bool(true)"});
  cases.push_back({". or 0", bin(Op::Or, missing(), integer(0)), "Bool(false)"});
  cases.push_back({"'x' and 2", bin(Op::And, str("x"), integer(2)), "Bool(true)"});
  cases.push_back({"empty or name", bin(Op::Or, var("empty"), var("name")), "Bool(true)"});
  cases.push_back({"0 and s", bin(Op::And, integer(0), var("s")), "Bool(false)"});
  // Operands are evaluated before the operator: only the coercion is skipped.
  cases.push_back({"0 and ('a' + 1)", bin(Op::And, integer(0), bin(Op::Add, str("a"), integer(1))),
                   "error: numeric value required, got 'a'"});
  run_cases(*this, cases);
}

// not treats missing, zero and empty text as false, and other text, including a dotted name's own
// text, as true. Unary minus coerces like arithmetic: missing stays Null, '2' parses and 'ab'
// fails. Negating a cat call surfaces cat's text-conversion error, because the argument fails
// before negation runs.
TEST_F(Operators, NotAndNegate) {
  std::vector<EvalCase> cases;
  cases.push_back({"not .", make_not(missing()), "Bool(true)"});
  cases.push_back({"not x", make_not(var("x")), "Bool(false)"});
  cases.push_back({"not (x - 5)", make_not(bin(Op::Subtract, var("x"), integer(5))), "Bool(true)"});
  cases.push_back({"not empty", make_not(var("empty")), "Bool(true)"});
  cases.push_back({"not nosuch.", make_not(var("nosuch.")), "Bool(false)"});
  cases.push_back({"not ts", make_not(var("ts")),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to boolean"});
  cases.push_back({"-x", make_negate(var("x")), "Number(-5.0)"});
  cases.push_back({"-miss", make_negate(var("miss")), "Null"});
  cases.push_back({"-(miss + 1)", make_negate(bin(Op::Add, var("miss"), integer(1))), "Null"});
  cases.push_back({"-'2'", make_negate(str("2")), "Number(-2.0)"});
  cases.push_back({"-'ab'", make_negate(str("ab")), "error: numeric value required, got 'ab'"});
  cases.push_back({"-ts", make_negate(var("ts")),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to number during numeric expression"});
  cases.push_back({"-(ts)", make_negate(call("cat", var("ts"))),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to text"});
  run_cases(*this, cases);
}

// The context of a negation's coercion tells a name or literal ("numeric
// expression") from a computed operand ("numeric coercion").
TEST_F(Operators, NegationCoercionContextDependsOnTheOperand) {
  // big holds 2^53+1, so negating it fails the lossless check. a places big and ts behind element
  // references, so the same failures appear with the computed-operand wording.
  assign("big", ScalarValue::integer(9007199254740993));
  define_array("a", {"big", "ts"});
  const std::string lossless = "Integer(9007199254740993) cannot be represented losslessly as f64";
  std::vector<EvalCase> cases;
  cases.push_back({"-big", make_negate(var("big")),
                   "error: exact integer requires lossless numeric coercion during numeric expression: " +
                       lossless});
  cases.push_back({"-a[1]", make_negate(elem("a", integer(1))),
                   "error: exact integer requires lossless numeric coercion during numeric coercion: " +
                       lossless});
  cases.push_back({"-a[2]", make_negate(elem("a", integer(2))),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to number during numeric coercion"});
  // The Bool from not 0 converts to 1 before negation, giving Number(-1.0).
  cases.push_back({"-(not 0)", make_negate(make_not(integer(0))), "Number(-1.0)"});
  run_cases(*this, cases);
}

}  // namespace
}  // namespace varnel

/*
 * Checks how evaluation resolves names against the fixture's row: plain variables, assigned and
 * automatic values, names ending in a dot, nested cells, arrays and calls. Each test builds a list
 * of EvalCase entries and hands it to run_cases, which evaluates them on the fixture. Each entry
 * holds a label, an expression tree and the expected rendering of the value or the error text.
 * Arrays are registered with define_array, in SetUp or at the top of a test, before any case runs,
 * so element references and calls can find them. The expected strings fix the value kind (Integer,
 * Number, Text, Bool, Null) and the exact wording of each error.
 */
#include <gtest/gtest.h>

#include "expressions_eval_test_support.h"

namespace varnel {
namespace {

using namespace testing;
using Op = BinaryOp;

struct Names : EvalFixture {};

// Lookups ignore case and surrounding blanks, so ' X ' and 'x' both give Integer(5), and 'TOTAL'
// finds the value assigned as 'total'. An unknown name gives Null, but one ending in a dot, such
// as 'best12.', evaluates to its own spelling as text, which then compares equal to the literal of
// the same text.
TEST_F(Names, VariablesReadTheRowAndUnknownNamesEndingInADotAreText) {
  // assign stores a Number before any case runs, so the TOTAL lookup shows that assigned values
  // are found under the normalised name rather than only row columns.
  assign("total", ScalarValue::number(1.5));
  std::vector<EvalCase> cases;
  cases.push_back({"x", var("x"), "Integer(5)"});
  cases.push_back({" X ", var(" X "), "Integer(5)"});
  cases.push_back({"name", var("name"), "Text(\"Bob \")"});
  cases.push_back({"miss", var("miss"), "Null"});
  cases.push_back({"total (assigned)", var("TOTAL"), "Number(1.5)"});
  cases.push_back({"_n_ (automatic)", var("_n_"), "Number(1.0)"});
  cases.push_back({"nosuch", var("nosuch"), "Null"});
  cases.push_back({"best12.", var("best12."), "Text(\"best12.\")"});
  cases.push_back({"best12. in a comparison", bin(Op::Equal, var("best12."), str("best12.")),
                   "Bool(true)"});
  // A name of only blanks normalises to empty and is rejected with the alias error instead of
  // reading as missing like nosuch.
  cases.push_back({"blank name", var("  "),
                   "error: invalid logical column alias '  ': logical name must not be empty"});
  run_cases(*this, cases);
}

// Column s holds a nested cell. Reading it as a scalar fails, and when s is a direct operand the
// error names the operation that needed a scalar: numeric expression for + and unary minus,
// expression comparison for =, and boolean expression for not and or.
TEST_F(Names, NestedCellsCannotBeReadAsScalars) {
  const std::string source_cell = struct_cell_text("scalar conversion");
  std::vector<EvalCase> cases;
  cases.push_back({"s", var("s"), "error: " + source_cell});
  cases.push_back({" s  + 1", bin(Op::Add, var(" s "), integer(1)),
                   "error: complex access is unsupported for column 's' during numeric expression: " +
                       source_cell});
  cases.push_back({"1 = s", bin(Op::Equal, integer(1), var("s")),
                   "error: complex access is unsupported for column 's' during expression "
                   "comparison: " + source_cell});
  cases.push_back({"not s", make_not(var("s")),
                   "error: complex access is unsupported for column 's' during boolean expression: " +
                       source_cell});
  cases.push_back({"-s", make_negate(var("s")),
                   "error: complex access is unsupported for column 's' during numeric expression: " +
                       source_cell});
  // or looks at its left side first: x is 5, which is true, so s is never coerced and no error
  // arises. With miss on the left the right side has to be coerced, and it fails.
  cases.push_back({"x or s (decided on the left)", bin(Op::Or, var("x"), var("s")), "Bool(true)"});
  cases.push_back({"miss or s", bin(Op::Or, var("miss"), var("s")),
                   "error: complex access is unsupported for column 's' during boolean expression: " +
                       source_cell});
  // With a computed left operand the expected error is the bare cell text, without the
  // complex-access context that a plain name on the left produces.
  cases.push_back({"(x + 0) or s (evaluated in full, the right side fails when read)",
                   bin(Op::Or, bin(Op::Add, var("x"), integer(0)), var("s")), "error: " + source_cell});
  // s is the left operand here and its bare error is reported; the right operand never gets to
  // run.
  cases.push_back({"s + (x + 0) (the left side fails before the right runs)",
                   bin(Op::Add, var("s"), bin(Op::Add, var("x"), integer(1))), "error: " + source_cell});
  run_cases(*this, cases);
  // eval and struct_cell_text both take 1 here, so the error expected for s has to match the text
  // built for that same index rather than the default one.
  ExprPtr second = var("s");
  EXPECT_EQ(eval(second, 1), "error: " + struct_cell_text("scalar conversion", 1));
}

// Registers a over x, ' N ' and 'nosuch.', and cat over name; cat is also a builtin function name,
// which lets the shadowing test below compare the two.
struct Arrays : EvalFixture {
  void SetUp() override {
    EvalFixture::SetUp();
    // ' N ' checks that element names are normalised like variables, and 'nosuch.' that a dotted
    // name stored in an array reads as Null rather than as its own text.
    define_array("a", {"x", " N ", "nosuch."});
    define_array("cat", {"name"});
  }
};

// Valid indices run from 1 to the array size. Numeric indices are cut toward zero: 2.9 reads
// element 2 and -1.5 reports a[-1]. A missing or NaN index becomes 0, and ±1e300 saturate at the
// int64 limits; the bounds error shows the converted index in every one of these cases.
TEST_F(Arrays, ElementsReadTheirVariables) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<EvalCase> cases;
  cases.push_back({"a[1]", elem("a", integer(1)), "Integer(5)"});
  cases.push_back({"a[2] (element name normalised)", elem("a", integer(2)), "Number(2.5)"});
  cases.push_back({"a[2.9]", elem("a", num(2.9)), "Number(2.5)"});
  cases.push_back({"a['2']", elem("a", str("2")), "Number(2.5)"});
  cases.push_back({"a[3] (unknown, even with a dot)", elem("a", integer(3)), "Null"});
  cases.push_back({"a[0]", elem("a", integer(0)), "error: array index out of bounds: a[0]"});
  cases.push_back({"a[4]", elem("a", integer(4)), "error: array index out of bounds: a[4]"});
  cases.push_back({"a[-1.5]", elem("a", num(-1.5)), "error: array index out of bounds: a[-1]"});
  cases.push_back({"a[miss]", elem("a", var("miss")), "error: array index out of bounds: a[0]"});
  cases.push_back({"a[NaN]", elem("a", num(nan)), "error: array index out of bounds: a[0]"});
  cases.push_back({"a[1e300]", elem("a", num(1e300)),
                   "error: array index out of bounds: a[9223372036854775807]"});
  cases.push_back({"a[-1e300]", elem("a", num(-1e300)),
                   "error: array index out of bounds: a[-9223372036854775808]"});
  // Text indices go through numeric coercion, so '2' reads element 2 while 'x' fails. A date index
  // fails because dates never convert to numbers.
  cases.push_back({"a['x']", elem("a", str("x")), "error: numeric value required, got 'x'"});
  cases.push_back({"a[d]", elem("a", var("d")), "error: date value cannot be converted to number"});
  // Array names keep their case, unlike variable names, which are normalised.
  cases.push_back({"A[1] (array names are case-sensitive)", elem("A", integer(1)),
                   "error: array is not defined: A"});
  cases.push_back({"a[1] + a[2]", bin(Op::Add, elem("a", integer(1)), elem("a", integer(2))),
                   "Number(7.5)"});
  run_cases(*this, cases);
}

// A call with exactly one argument whose name matches a defined array, case included, reads an
// element. With any other argument count or a different case the name goes to the function
// library, so cat(1, 2) concatenates and a(1, 2) is reported as an unsupported function.
TEST_F(Arrays, ArrayNamesWrittenAsCallsShadowBuiltins) {
  std::vector<EvalCase> cases;
  cases.push_back({"a(1)", call("a", integer(1)), "Integer(5)"});
  cases.push_back({"a(9)", call("a", integer(9)), "error: array index out of bounds: a[9]"});
  cases.push_back({"cat(1) reads the array", call("cat", integer(1)), "Text(\"Bob \")"});
  cases.push_back({"cat(1, 2) is the builtin", call("cat", integer(1), integer(2)), "Text(\"12\")"});
  cases.push_back({"CAT(1) is the builtin (array names are case-sensitive)", call("CAT", integer(1)),
                   "Text(\"1\")"});
  cases.push_back({"a(1, 2) falls through to the functions", call("a", integer(1), integer(2)),
                   "error: unsupported function: a"});
  run_cases(*this, cases);
}

// dim returns the array's size as a Number, whether the array is written as a bare name, an
// element or a call. It never evaluates the index, so a(99) does not fail, and dim(dim) reads the
// size 1 of the array named dim. vname returns the element's variable name as spelled and does
// evaluate the index. It accepts the call form only with one argument and a defined array name.
TEST_F(Arrays, DimAndVname) {
  define_array("dim", {"x"});
  std::vector<EvalCase> cases;
  cases.push_back({"dim(a)", call("dim", var("a")), "Number(3.0)"});
  cases.push_back({"DIM(a[1])", call("DIM", elem("a", integer(1))), "Number(3.0)"});
  cases.push_back({"dim(a(99)) ignores the arguments", call("dim", call("a", integer(99))),
                   "Number(3.0)"});
  cases.push_back({"dim(dim) (dim is never an element reference)", call("dim", var("dim")),
                   "Number(1.0)"});
  cases.push_back({"dim(nosuch)", call("dim", var("nosuch")), "error: array is not defined: nosuch"});
  cases.push_back({"dim(1)", call("dim", integer(1)), "error: dim() expects an array name"});
  cases.push_back({"dim(a, a)", call("dim", var("a"), var("a")), "error: dim() expects 1 argument"});
  cases.push_back({"dim()", call("dim"), "error: dim() expects 1 argument"});
  cases.push_back({"vname(a[2])", call("vname", elem("a", integer(2))), "Text(\" N \")"});
  cases.push_back({"VName(a(1))", call("VName", call("a", integer(1))), "Text(\"x\")"});
  cases.push_back({"vname(a[4])", call("vname", elem("a", integer(4))),
                   "error: array index out of bounds: a[4]"});
  cases.push_back({"vname(b[1])", call("vname", elem("b", integer(1))),
                   "error: array is not defined: b"});
  cases.push_back({"vname(b(1))", call("vname", call("b", integer(1))),
                   "error: vname() expects an array element"});
  cases.push_back({"vname(a)", call("vname", var("a")), "error: vname() expects an array element"});
  cases.push_back({"vname(a(1, 2))", call("vname", call("a", integer(1), integer(2))),
                   "error: vname() expects an array element"});
  cases.push_back({"vname()", call("vname"), "error: vname() expects 1 argument"});
  run_cases(*this, cases);
}

struct Calls : EvalFixture {};

// Arguments are evaluated left to right before the function is looked up and before any of them is
// converted. So an argument error wins over an unknown function, and over a raw timestamp that cat
// cannot render. Function names match regardless of case, but the error keeps the spelling as
// written. cat skips missing arguments and keeps trailing blanks, as 'Bob ' shows.
TEST_F(Calls, ArgumentsAreEvaluatedInOrderAndHandedToTheLibrary) {
  std::vector<EvalCase> cases;
  cases.push_back({"cat(1, 'x', .)", call("cat", integer(1), str("x"), missing()), "Text(\"1x\")"});
  cases.push_back({"CaT('a', name, n, u, neg, d)",
                   call("CaT", str("a"), var("name"), var("n"), var("u"), var("neg"), var("d")),
                   "Text(\"aBob 2.53-12022-01-08\")"});
  cases.push_back({"cat()", call("cat"), "Text(\"\")"});
  cases.push_back({"cat(ts)", call("cat", var("ts")),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to text"});
  cases.push_back({"cat(ts, 'a' + 1): arguments before conversion",
                   call("cat", var("ts"), bin(Op::Add, str("a"), integer(1))),
                   "error: numeric value required, got 'a'"});
  cases.push_back({"nosuch(1)", call("nosuch", integer(1)), "error: unsupported function: nosuch"});
  cases.push_back({"NoSuch() keeps its spelling", call("NoSuch"), "error: unsupported function: NoSuch"});
  cases.push_back({"nosuch('a' + 1): arguments first", call("nosuch", bin(Op::Add, str("a"), integer(1))),
                   "error: numeric value required, got 'a'"});
  // A failure node evaluates straight to an error carrying its stored message.
  cases.push_back({"failure", make_failure("construct is not supported natively"),
                   "error: construct is not supported natively"});
  run_cases(*this, cases);
}

// When an argument after apply's first fails, the error is wrapped with a zero-based position
// counted after that first argument, plus a label. The label is the column name for a plain
// variable, the array name for an element, 'name() result' for a call and 'expression' otherwise.
// apply's first argument, and the arguments of other functions, fail with the bare message.
TEST_F(Calls, ApplyArgumentFailuresNameTheArgument) {
  // a has a single element, so a[2] inside apply fails out of bounds.
  define_array("a", {"x"});
  std::vector<EvalCase> cases;
  cases.push_back({"apply('f', x, 'a' + 1)",
                   call("apply", str("f"), var("x"), bin(Op::Add, str("a"), integer(1))),
                   "error: apply() argument 1 (expression) evaluation failed: numeric value "
                   "required, got 'a'"});
  cases.push_back({"Apply('f',  s )", call("Apply", str("f"), var(" s ")),
                   "error: apply() argument 0 (s) evaluation failed: " +
                       struct_cell_text("scalar conversion")});
  cases.push_back({"apply('f', a[2])", call("apply", str("f"), elem("a", integer(2))),
                   "error: apply() argument 0 (a) evaluation failed: array index out of bounds: a[2]"});
  cases.push_back({"apply('f', 1, Nosuch())", call("apply", str("f"), integer(1), call("Nosuch")),
                   "error: apply() argument 1 (Nosuch() result) evaluation failed: unsupported "
                   "function: Nosuch"});
  cases.push_back({"apply(nosuch()) (the target is not wrapped)", call("apply", call("nosuch")),
                   "error: unsupported function: nosuch"});
  cases.push_back({"cat(1, nosuch()) (other calls are not wrapped)",
                   call("cat", integer(1), call("nosuch")), "error: unsupported function: nosuch"});
  run_cases(*this, cases);
}

}  // namespace
}  // namespace varnel

/*
 * Checks dataset WHERE= filtering and the truth value of typed WHERE conditions. Small builders
 * assemble AST where-expressions, and the DatasetWhere fixture compiles each one into a
 * WhereProgram. It evaluates the program against one fixed row through a leaf-reader callback,
 * which maps a leaf index to the program's column name and looks that name up in the row. The
 * table-driven cases cover comparison coercions, null tests, short-circuiting logical nodes and
 * the compiled leaf layout. The last test instead evaluates full expressions on EvalFixture and
 * applies coerce_scalar_to_bool, as the WHERE statement does.
 */
#include <gtest/gtest.h>

#include "expressions/where_evaluation.h"
#include "expressions_eval_test_support.h"
#include "util/unicode.h"
#include "values/coercions.h"

namespace varnel {
namespace {

using namespace testing;
using Cmp = AstWhereComparisonOperator;


AstWhereExpression compare_with(std::string column, Cmp op, AstWhereLiteral literal) {
  return AstWhereExpression{AstWhereComparison{std::move(column), op, std::move(literal)}};
}
AstWhereExpression cmp(std::string column, Cmp op, std::int64_t value) {
  return compare_with(std::move(column), op, AstWhereLiteral{value});
}
AstWhereExpression cmp(std::string column, Cmp op, std::string value) {
  return compare_with(std::move(column), op, AstWhereLiteral{std::move(value)});
}
AstWhereExpression is_null(std::string column, bool negated = false) {
  return AstWhereExpression{AstWhereNull{std::move(column), negated}};
}
AstWhereExpression logical(AstWhereLogicalOperator op, std::vector<AstWhereExpression> operands) {
  return AstWhereExpression{AstWhereLogical{op, std::move(operands)}};
}
// The fold expression pushes the operands in argument order. An empty pack yields an empty list,
// which the and()/or() cases rely on.
template <class... Operands>
AstWhereExpression all_of(Operands... operands) {
  std::vector<AstWhereExpression> list;
  (list.push_back(std::move(operands)), ...);
  return logical(AstWhereLogicalOperator::And, std::move(list));
}
template <class... Operands>
AstWhereExpression any_of(Operands... operands) {
  std::vector<AstWhereExpression> list;
  (list.push_back(std::move(operands)), ...);
  return logical(AstWhereLogicalOperator::Or, std::move(list));
}
AstWhereExpression negate(AstWhereExpression operand) {
  // AstWhereNot owns its operand through a unique_ptr. That is why the broken case later can build
  // a negation with a null operand.
  return AstWhereExpression{AstWhereNot{std::make_unique<AstWhereExpression>(std::move(operand))}};
}

// The source field only labels a failing expectation; evaluation uses the tree alone.
struct WhereCase {
  std::string source;
  AstWhereExpression tree;
  std::string expected;
};

std::string shown(const Result<bool>& result) {
  return result ? (*result ? "true" : "false") : "error: " + result.error();
}

// A row of named values; the reader fails for a column the row does not
// have, as routing does for a column not visible to the target.
struct DatasetWhere : ::testing::Test {
  // Keys are upper case. The cases show that "x" and " X " both find "X" after normalize_key. MISS
  // holds the missing value, while EMPTY holds a present empty text, so null tests can tell the
  // two apart.
  StringMap<ScalarValue> row{
      {"X", ScalarValue::integer(5)},          {"MISS", ScalarValue::null()},
      {"NAME", ScalarValue::text("Bob ")},     {"EMPTY", ScalarValue::text("")},
      {"N", ScalarValue::number(2.5)},         {"U", ScalarValue::unsigned_integer(3)},
      {"NEG", ScalarValue::integer(-1)},       {"D", ScalarValue::date(CivilDate{19000})},
      {"TS", ScalarValue::raw_timestamp(86400, TimeUnit::Second, std::nullopt)}};

  struct Reader {
    const StringMap<ScalarValue>* row;
    const WhereProgram* program;
  };
  // The leaf index selects the column name from the compiled program, not from the tree. The
  // returned pointer points into the fixture's row map, so it stays valid for the whole
  // evaluation.
  static Result<const ScalarValue*> read(const void* context, std::size_t leaf) {
    const auto& reader = *static_cast<const Reader*>(context);
    const std::string& column = reader.program->columns[leaf];
    auto it = reader.row->find(normalize_key(column));
    if (it == reader.row->end()) return fail("column '" + column + "' is not visible during dataset WHERE=");
    return &it->second;
  }

  // The program is compiled afresh on each call. The Reader lives on this stack frame and is used
  // only during evaluate_where_program.
  Result<bool> evaluate(const AstWhereExpression& tree) const {
    const WhereProgram program = compile_where_expression(tree);
    const Reader reader{&row, &program};
    return evaluate_where_program(program, WhereLeafReader{read, &reader});
  }

  void run(std::vector<WhereCase>& cases) {
    for (const WhereCase& c : cases) EXPECT_EQ(shown(evaluate(c.tree)), c.expected) << c.source;
  }
};

// The column is always the left operand and the literal the right one. Traced outcomes: -1 < 0u is
// true, so signed and unsigned compare by value. The missing value compares equal to 0 and below
// 30. Text compares exactly, so 'Bob' differs from 'Bob '. A number column against a text literal
// fails converting the literal ('x'). A date is merely unequal to text but cannot be ordered
// against a number.
TEST_F(DatasetWhere, ComparisonsReadTheColumnAsTheLeftOperand) {
  std::vector<WhereCase> cases;
  cases.push_back({"x = 5", cmp("x", Cmp::Equals, 5), "true"});
  cases.push_back({" X  == 5", cmp(" X ", Cmp::EqualEqual, 5), "true"});
  cases.push_back({"x != 5", cmp("x", Cmp::NotEqual, 5), "false"});
  cases.push_back({"x > 4", cmp("x", Cmp::Greater, 4), "true"});
  cases.push_back({"x >= 5", cmp("x", Cmp::GreaterEqual, 5), "true"});
  cases.push_back({"x < 5", cmp("x", Cmp::Less, 5), "false"});
  cases.push_back({"x <= 5", cmp("x", Cmp::LessEqual, 5), "true"});
  cases.push_back({"x = 5.0", compare_with("x", Cmp::Equals, AstWhereLiteral{5.0}), "true"});
  cases.push_back({"u = 3u", compare_with("u", Cmp::Equals, AstWhereLiteral{std::uint64_t{3}}), "true"});
  cases.push_back({"neg < 0u", compare_with("neg", Cmp::Less, AstWhereLiteral{std::uint64_t{0}}), "true"});
  cases.push_back({"x = true", compare_with("x", Cmp::Equals, AstWhereLiteral{true}), "false"});
  cases.push_back({"miss > 30", cmp("miss", Cmp::Greater, 30), "false"});
  cases.push_back({"miss < 30", cmp("miss", Cmp::Less, 30), "true"});
  cases.push_back({"miss = 0", cmp("miss", Cmp::Equals, 0), "true"});
  cases.push_back({"name = 'Bob'", cmp("name", Cmp::Equals, std::string("Bob")), "false"});
  cases.push_back({"name = 'Bob '", cmp("name", Cmp::Equals, std::string("Bob ")), "true"});
  cases.push_back({"name > 'Bo'", cmp("name", Cmp::Greater, std::string("Bo")), "true"});
  cases.push_back({"name = 1", cmp("name", Cmp::Equals, 1), "error: numeric value required, got 'Bob '"});
  cases.push_back({"d = 'x'", cmp("d", Cmp::Equals, std::string("x")), "false"});
  cases.push_back({"d > 1", cmp("d", Cmp::Greater, 1), "error: date value cannot be converted to number"});
  cases.push_back({"n = 'x' (number against text)", cmp("n", Cmp::Equals, std::string("x")),
                   "error: numeric value required, got 'x'"});
  // A raw timestamp refuses comparison with a plain integer, even one holding the same count.
  cases.push_back({"ts = 86400", cmp("ts", Cmp::Equals, 86400),
                   "error: raw temporal values cannot be compared with RawTimestamp { value: 86400, "
                   "unit: Second, timezone: None } and Integer(86400) during dataset WHERE="});
  run(cases);
}

// Only the missing value counts as null; empty text is a present value.
TEST_F(DatasetWhere, NullTestsLookForTheMissingValueOnly) {
  std::vector<WhereCase> cases;
  cases.push_back({"miss is null", is_null("miss"), "true"});
  cases.push_back({"miss is not null", is_null("miss", true), "false"});
  cases.push_back({"empty is null", is_null("empty"), "false"});
  cases.push_back({"empty is not null", is_null("empty", true), "true"});
  cases.push_back({"x is null", is_null("x"), "false"});
  run(cases);
}

// Operands run left to right. An or stops at the first true and an and at the first false. An
// error from any operand evaluated before that point becomes the result, even when a later operand
// would have decided it.
TEST_F(DatasetWhere, LogicalNodesStopAtTheDecidingOperand) {
  auto failing = [] { return cmp("AGE", Cmp::Equals, 1); };
  const std::string not_visible = "error: column 'AGE' is not visible during dataset WHERE=";
  std::vector<WhereCase> cases;
  cases.push_back({"x = 5 or AGE = 1", any_of(cmp("x", Cmp::Equals, 5), failing()), "true"});
  cases.push_back({"x = 4 and AGE = 1", all_of(cmp("x", Cmp::Equals, 4), failing()), "false"});
  cases.push_back({"x = 5 and AGE = 1", all_of(cmp("x", Cmp::Equals, 5), failing()), not_visible});
  cases.push_back({"x = 4 or AGE = 1", any_of(cmp("x", Cmp::Equals, 4), failing()), not_visible});
  cases.push_back({"AGE = 1 or x = 5", any_of(failing(), cmp("x", Cmp::Equals, 5)), not_visible});
  // With no operands, and() yields true and or() yields false.
  cases.push_back({"and()", all_of(), "true"});
  cases.push_back({"or()", any_of(), "false"});
  cases.push_back({"x = 5 and n = 2.5 and name = 'Bob '",
                   all_of(cmp("x", Cmp::Equals, 5), compare_with("n", Cmp::Equals, AstWhereLiteral{2.5}),
                          cmp("name", Cmp::Equals, std::string("Bob "))),
                   "true"});
  // Here miss = 1 is false rather than an error, so the or goes on to x = 5.
  cases.push_back({"x = 4 or miss = 1 or x = 5",
                   any_of(cmp("x", Cmp::Equals, 4), cmp("miss", Cmp::Equals, 1), cmp("x", Cmp::Equals, 5)),
                   "true"});
  cases.push_back({"not (x = 5)", negate(cmp("x", Cmp::Equals, 5)), "false"});
  cases.push_back({"not (miss is not null)", negate(is_null("miss", true)), "true"});
  // A negation passes its operand's error through instead of inverting it.
  cases.push_back({"not (AGE = 1)", negate(failing()), not_visible});
  run(cases);
}

// Leaves are numbered depth first, left to right, through the nested not/or. There is one constant
// per leaf, and the null test's slot holds Null.
TEST_F(DatasetWhere, LeavesAreNumberedInTreeOrderAndConstantsConvertedOnce) {
  const WhereProgram program = compile_where_expression(
      all_of(cmp("x", Cmp::Equals, 5), negate(any_of(is_null("miss"), cmp("name", Cmp::Less, std::string("C"))))));
  EXPECT_EQ(program.columns, (std::vector<std::string>{"x", "miss", "name"}));
  ASSERT_EQ(program.constants.size(), 3u);
  EXPECT_EQ(scalar_debug_text(program.constants[0]), "Integer(5)");
  EXPECT_EQ(scalar_debug_text(program.constants[1]), "Null");
  EXPECT_EQ(scalar_debug_text(program.constants[2]), "Text(\"C\")");
  // A negation without an operand still compiles; the error surfaces only at evaluation.
  AstWhereExpression broken{AstWhereNot{nullptr}};
  EXPECT_EQ(shown(evaluate(broken)), "error: dataset WHERE= negation has no operand");
}

// Truthiness as traced: a present value is true, and a missing or unknown variable is false. Text
// is true unless empty, so '0' is true. 1e-17 is false while 0.5 is true, and a date is true. A
// raw timestamp and a struct cell fail conversion.
TEST_F(EvalFixture, TypedConditionsAreTruthValuesOfTheExpression) {
  struct Case {
    std::string source;
    ExprPtr expr;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"x > 3", bin(BinaryOp::Greater, var("x"), integer(3)), "true"});
  cases.push_back({"x", var("x"), "true"});
  cases.push_back({"miss", var("miss"), "false"});
  cases.push_back({"nosuch", var("nosuch"), "false"});
  cases.push_back({"name", var("name"), "true"});
  cases.push_back({"empty", var("empty"), "false"});
  cases.push_back({"'0'", str("0"), "true"});
  cases.push_back({"1e-17", num(1e-17), "false"});
  cases.push_back({"0.5", num(0.5), "true"});
  cases.push_back({"d", var("d"), "true"});
  cases.push_back({"ts", var("ts"),
                   "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be "
                   "converted to boolean"});
  cases.push_back({"s", var("s"), "error: " + struct_cell_text("scalar conversion")});
  // The WHERE statement keeps a row by the truth value of its condition.
  for (Case& c : cases) {
    Result<ScalarValue> condition = value(c.expr);
    // An evaluation error is carried into the keep result with its message intact, so it is not
    // turned into false.
    Result<bool> keep = condition ? coerce_scalar_to_bool(*condition) : Result<bool>(fail(condition.error()));
    EXPECT_EQ(shown(keep), c.expected) << c.source;
  }
}

}  // namespace
}  // namespace varnel

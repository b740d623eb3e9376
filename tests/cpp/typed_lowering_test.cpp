#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typed_lowering/lower_program.h"
#include "values/scalar_debug.h"

namespace varnel {
namespace {

// ------------------------------------------------------- typed tree builders

TypedSpan at(std::uint64_t start = 0, std::uint64_t end = 1) {
  TypedSpan span;
  span.start = start;
  span.end = end;
  span.source_id = "<dsl>";
  return span;
}

TypedExpression typed(decltype(TypedExpression::node) node) {
  return TypedExpression{std::move(node), at(), std::nullopt};
}

TypedExpression literal(TypedLiteralKind kind, std::string lexeme) {
  return typed(TypedLiteralExpression{kind, std::move(lexeme)});
}

TypedExpression num(std::string lexeme) { return literal(TypedLiteralKind::numeric, std::move(lexeme)); }
TypedExpression name(std::string n) { return typed(TypedNameExpression{std::move(n)}); }
TypedExpression neg(TypedExpression operand) {
  return typed(TypedUnaryExpression{TypedUnaryOperator::negate, std::move(operand)});
}
TypedExpression concat(std::vector<TypedExpression> parts) {
  return typed(TypedConcatExpression{std::move(parts)});
}

// A compact rendering of an Expr to compare against.
std::string show(const Expr& expr) {
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ExprLiteral>) {
          return scalar_debug_text(node.value);
        } else if constexpr (std::is_same_v<T, ExprVariable>) {
          return "Variable(" + node.name + ")";
        } else if constexpr (std::is_same_v<T, ExprArrayElement>) {
          return "ArrayElement(" + node.array + ", " + show(*node.index) + ")";
        } else if constexpr (std::is_same_v<T, ExprNot>) {
          return "Not(" + show(*node.operand) + ")";
        } else if constexpr (std::is_same_v<T, ExprNegate>) {
          return "Negate(" + show(*node.operand) + ")";
        } else if constexpr (std::is_same_v<T, ExprFailure>) {
          return "Failure(" + node.message + ")";
        } else if constexpr (std::is_same_v<T, ExprBinary>) {
          return std::string("Binary(") + binary_op_spelling(node.op) + ", " + show(*node.left) +
                 ", " + show(*node.right) + ")";
        } else {
          std::string text = "Call(" + node.name;
          for (const ExprPtr& argument : node.arguments) text += ", " + show(*argument);
          return text + ")";
        }
      },
      expr.node);
}

std::string lowered(const TypedExpression& expression) {
  Result<ExprPtr> result = lower_expression(expression);
  if (!result) return "error: " + result.error();
  return show(**result);
}

struct LiteralCase {
  TypedLiteralKind kind;
  const char* lexeme;
  const char* expected;
};

TEST(LowerExpression, Literals) {
  using K = TypedLiteralKind;
  const LiteralCase cases[] = {
      {K::missing, ".", "Null"},
      {K::missing, "..", "error: invalid missing-value lexeme: \"..\""},
      {K::missing, "", "error: invalid missing-value lexeme: \"\""},
      {K::string, "'abc'", "Text(\"abc\")"},
      {K::string, "\"x\"", "Text(\"x\")"},
      {K::string, "''", "Text(\"\")"},
      {K::string, "'it''s'", "Text(\"it''s\")"},  // doubled quotes stay doubled
      {K::string, "8.", "Text(\"8.\")"},
      {K::string, "10.2.", "Text(\"10.2.\")"},
      {K::string, ".5.", "Text(\".5.\")"},
      {K::string, "'", "error: invalid quoted string literal: \"'\""},
      {K::string, "'abc\"", "error: invalid quoted string literal: \"'abc\\\"\""},
      {K::string, "abc", "error: invalid quoted string literal: \"abc\""},
      {K::string, "..", "error: invalid quoted string literal: \"..\""},
      {K::numeric, "1", "Integer(1)"},
      {K::numeric, "-5", "Integer(-5)"},
      {K::numeric, "007", "Integer(7)"},
      {K::numeric, "9223372036854775807", "Integer(9223372036854775807)"},
      {K::numeric, "9223372036854775808", "Unsigned(9223372036854775808)"},
      {K::numeric, "18446744073709551615", "Unsigned(18446744073709551615)"},
      {K::numeric, "18446744073709551616", "error: invalid integer literal: 18446744073709551616"},
      {K::numeric, "-9223372036854775808", "Integer(-9223372036854775808)"},
      {K::numeric, "-9223372036854775809", "error: invalid integer literal: -9223372036854775809"},
      {K::numeric, "1.", "Number(1.0)"},
      {K::numeric, ".5", "Number(0.5)"},
      {K::numeric, "-.5", "Number(-0.5)"},
      {K::numeric, "2.50", "Number(2.5)"},
      {K::numeric, "1.2.3", "error: invalid number literal: 1.2.3"},
      {K::numeric, "1e3", "error: invalid numeric literal: 1e3"},
      {K::numeric, "+1", "error: invalid numeric literal: +1"},
      {K::numeric, " 1", "error: invalid numeric literal:  1"},
      {K::numeric, "", "error: invalid numeric literal: "},
      {K::numeric, "-", "error: invalid numeric literal: -"},
      {K::numeric, ".", "error: invalid numeric literal: ."},
      {K::format, "best12.", "Variable(best12.)"},
      {K::format, "$char8.", "Variable($char8.)"},
      {K::format, "_f.", "Variable(_f.)"},
      {K::format, "12.", "Text(\"12.\")"},
      {K::format, "", "Text(\"\")"},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(lowered(literal(c.kind, c.lexeme)), c.expected) << c.lexeme;
  }
}

TEST(LowerExpression, ConstantNamesBecomeLiterals) {
  EXPECT_EQ(lowered(name("TRUE")), "Bool(true)");
  EXPECT_EQ(lowered(name("False")), "Bool(false)");
  EXPECT_EQ(lowered(name("NULL")), "Null");
  EXPECT_EQ(lowered(name("None")), "Null");
  EXPECT_EQ(lowered(name("truex")), "Variable(truex)");
  EXPECT_EQ(lowered(name(" x ")), "Variable( x )");
}

TEST(LowerExpression, UnaryMinusFoldsOnlyIntegerLiterals) {
  EXPECT_EQ(lowered(neg(num("1"))), "Integer(-1)");
  EXPECT_EQ(lowered(neg(num("9223372036854775808"))), "Integer(-9223372036854775808)");
  EXPECT_EQ(lowered(neg(neg(num("9223372036854775808")))),
            "Negate(Integer(-9223372036854775808))");
  EXPECT_EQ(lowered(neg(num("18446744073709551615"))), "Negate(Unsigned(18446744073709551615))");
  EXPECT_EQ(lowered(neg(num("1.5"))), "Negate(Number(1.5))");
  EXPECT_EQ(lowered(neg(name("x"))), "Negate(Variable(x))");
  EXPECT_EQ(lowered(typed(TypedUnaryExpression{TypedUnaryOperator::not_, name("x")})),
            "Not(Variable(x))");
}

TEST(LowerExpression, BinaryCallSubscriptAndDeferred) {
  EXPECT_EQ(lowered(typed(TypedBinaryExpression{TypedBinaryOperator::mod, name("a"), num("2")})),
            "Binary(mod, Variable(a), Integer(2))");
  std::vector<TypedExpression> arguments;
  arguments.push_back(name("s"));
  arguments.push_back(num("1"));
  EXPECT_EQ(lowered(typed(TypedCallExpression{"SubStr", std::move(arguments)})),
            "Call(SubStr, Variable(s), Integer(1))");
  EXPECT_EQ(lowered(typed(TypedSubscriptExpression{name("arr"), num("2")})),
            "ArrayElement(arr, Integer(2))");
  EXPECT_EQ(lowered(typed(TypedSubscriptExpression{name("null"), num("2")})),
            "error: typed subscript base must be a name");
  EXPECT_EQ(lowered(typed(TypedSubscriptExpression{num("1"), num("2")})),
            "error: typed subscript base must be a name");
  EXPECT_EQ(lowered(typed(TypedDeferredExpression{"kind", "cannot run this", "", "?", {}})),
            "Failure(cannot run this)");
}

TEST(LowerExpression, ConcatFoldsFromTheLeft) {
  std::vector<TypedExpression> parts;
  parts.push_back(name("a"));
  parts.push_back(name("b"));
  parts.push_back(name("c"));
  EXPECT_EQ(lowered(concat(std::move(parts))),
            "Call(__dsl_concat__, Call(__dsl_concat__, Variable(a), Variable(b)), Variable(c))");
  std::vector<TypedExpression> one;
  one.push_back(name("a"));
  EXPECT_EQ(lowered(concat(std::move(one))), "error: typed concat requires at least two parts");
}

TEST(LowerExpression, HundredThousandPartConcatLowersWithoutRecursion) {
  std::vector<TypedExpression> parts;
  for (int i = 0; i < 100000; ++i) parts.push_back(literal(TypedLiteralKind::string, "'p'"));
  Result<LoweredExpression> result = lower_typed_expression(concat(std::move(parts)));
  ASSERT_TRUE(result.has_value()) << result.error();
  int depth = 0;
  for (const Expr* e = result->expr.get(); std::holds_alternative<ExprCall>(e->node);
       e = std::get<ExprCall>(e->node).arguments[0].get()) {
    ++depth;
  }
  EXPECT_EQ(depth, 99999);
}

// ---------------------------------------------------------------- statements

TypedStatement statement(std::string kind, TypedStatementPayload payload) {
  return TypedStatement{std::move(kind), std::move(payload), "text;", at(), std::nullopt, {}};
}

TEST(LowerStatement, KindMustMatchPayloadUnlessDeferred) {
  Result<LoweredStatement> mismatch = lower_statement(statement("SUM", TypedStopPayload{}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), "typed statement kind \"SUM\" does not match its payload");
  EXPECT_FALSE(lower_statement(statement("set", TypedSourcePayload{})).has_value());

  TypedDeferredStatement deferred{"k", "cause", "summary", at(3, 4), "x = ;"};
  Result<LoweredStatement> ok = lower_statement(statement("ASSIGN", deferred));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->variant(), LoweredVariant::Deferred);
  EXPECT_EQ(std::get<DeferredStatementDescriptor>(ok->payload).native_cause, "cause");
  EXPECT_EQ(ok->kind, "ASSIGN");
  EXPECT_EQ(ok->display_text, "text;");

  for (const char* kind : {"IF", "ELSE IF"}) {
    Result<LoweredStatement> if_statement =
        lower_statement(statement(kind, TypedIfPayload{name("x"), std::nullopt, true, false}));
    ASSERT_TRUE(if_statement.has_value()) << kind;
    EXPECT_EQ(if_statement->variant(), LoweredVariant::If);
  }
}

TEST(LowerStatement, NameListsAndInlineActions) {
  TypedNameListPayload names;
  names.names.push_back(name("a"));
  names.names.push_back(num("1"));
  Result<LoweredStatement> bad = lower_statement(statement("KEEP", names));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "name-list lowering requires typed name expressions");

  TypedStatement nested = statement("ASSIGN", TypedAssignPayload{TypedNameTarget{"y", at()}, num("1.")});
  TypedIfPayload with_action{name("c"), TypedInlineAction{TypedInlineStatement{nested}}, false, false};
  Result<LoweredStatement> if_statement = lower_statement(statement("IF", with_action));
  ASSERT_TRUE(if_statement.has_value()) << if_statement.error();
  const auto& action = *std::get<LoweredIf>(if_statement->payload).then_action;
  const auto& inner = *std::get<std::unique_ptr<LoweredStatement>>(action);
  EXPECT_EQ(inner.kind, "ASSIGN");
  EXPECT_EQ(show(*std::get<LoweredAssign>(inner.payload).value.expr), "Number(1.0)");
}

// ---------------------------------------------------------- dataset options

TypedJsonValue json_number(std::string text, bool integer,
                           std::variant<std::int64_t, std::uint64_t, double> reading) {
  return TypedJsonValue{TypedJsonNumber{std::move(text), integer, reading}};
}

TypedWhereExpression comparison(TypedJsonValue value) {
  return TypedWhereExpression{TypedWhereComparison{"age", TypedWhereComparisonOperator::greater, std::move(value)}};
}

TEST(LowerDatasetOptions, WhereLiteralsKeepTheWayTheyWereWritten) {
  struct Case {
    TypedJsonValue value;
    const char* expected;
  };
  const Case cases[] = {
      {json_number("1", true, std::int64_t{1}), "Integer(1)"},
      {json_number("1.0", false, 1.0), "Number(1.0)"},
      {json_number("1e2", false, 100.0), "Number(100.0)"},
      {json_number("18446744073709551615", true, std::uint64_t{18446744073709551615u}),
       "Unsigned(18446744073709551615)"},
      {json_number("18446744073709551616", true, 18446744073709551616.0), "Number(1.8446744073709552e19)"},
      {TypedJsonValue{std::string("1")}, "Text(\"1\")"},
      {TypedJsonValue{true}, "Bool(true)"},
  };
  for (const Case& c : cases) {
    Result<AstWhereExpression> lowered = lower_where_expression(comparison(c.value));
    ASSERT_TRUE(lowered.has_value()) << c.expected;
    const auto& node = std::get<AstWhereComparison>(lowered->node);
    EXPECT_EQ(node.column, "age");
    EXPECT_EQ(node.op, AstWhereComparisonOperator::Greater);
    EXPECT_EQ(scalar_debug_text(where_literal_value(node.value)), c.expected);
  }
  Result<AstWhereExpression> null_value = lower_where_expression(comparison(TypedJsonValue{nullptr}));
  ASSERT_FALSE(null_value.has_value());
  EXPECT_EQ(null_value.error(), "typed WHERE value must be a JSON scalar");
}

TEST(LowerDatasetOptions, RowBoundsFitSignedAndErrorsComeInOrder) {
  TypedDatasetOptions options;
  options.firstobs = TypedInteger{std::int64_t{0}};
  options.obs = TypedInteger{std::int64_t{-1}};
  options.rename_map = {{"b", "B2"}, {"a", "A2"}};
  Result<AstDatasetRefOptions> ok = lower_dataset_options(options);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->firstobs, 0);
  EXPECT_EQ(ok->obs, -1);
  EXPECT_EQ(ok->rename_map, (RenameMap{{"a", "A2"}, {"b", "B2"}}));

  options.obs = TypedInteger{std::uint64_t{9223372036854775808u}};
  EXPECT_EQ(lower_dataset_options(options).error(),
            "OBS value 9223372036854775808 is outside the native i64 range");
  options.firstobs = TypedInteger{std::uint64_t{18446744073709551615u}};
  EXPECT_EQ(lower_dataset_options(options).error(),
            "FIRSTOBS value 18446744073709551615 is outside the native i64 range");
  options.where_expr = comparison(TypedJsonValue{TypedJsonValue::Array{}});
  EXPECT_EQ(lower_dataset_options(options).error(), "typed WHERE value must be a JSON scalar");
}

TEST(LowerDatasetOptions, LogicalAndNotTreesKeepTheirShape) {
  TypedWhereLogical logical;
  logical.op = TypedWhereLogicalOperator::or_;
  logical.operands.push_back(TypedWhereExpression{TypedWhereNull{"a", false}});
  logical.operands.push_back(TypedWhereExpression{TypedWhereNot{TypedWhereExpression{
      TypedWhereNot{TypedWhereExpression{TypedWhereNull{"b", true}}}}}});
  logical.operands.push_back(comparison(TypedJsonValue{std::string("x")}));
  Result<AstWhereExpression> lowered = lower_where_expression(TypedWhereExpression{logical});
  ASSERT_TRUE(lowered.has_value());
  const auto& node = std::get<AstWhereLogical>(lowered->node);
  EXPECT_EQ(node.op, AstWhereLogicalOperator::Or);
  ASSERT_EQ(node.operands.size(), 3u);
  const auto& outer_not = std::get<AstWhereNot>(node.operands[1].node);
  const auto& inner_not = std::get<AstWhereNot>(outer_not.operand->node);
  EXPECT_TRUE(std::get<AstWhereNull>(inner_not.operand->node).negated);
}

}  // namespace
}  // namespace varnel

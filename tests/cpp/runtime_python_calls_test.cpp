#include <gtest/gtest.h>

#include "expressions/expr.h"
#include "runtime/python_calls.h"
#include "typed_lowering/lowered_program.h"

namespace varnel {
namespace {

std::vector<ExprPtr> arguments(ExprPtr first) {
  std::vector<ExprPtr> list;
  list.push_back(std::move(first));
  return list;
}

ExprPtr apply_call(const char* spelling = "apply") {
  return make_call(spelling, arguments(make_literal(ScalarValue::text("f"))));
}

LoweredExpression lowered(ExprPtr expr) { return LoweredExpression{TypedExpression{}, std::move(expr)}; }

LoweredStatement statement(LoweredStatementPayload payload) {
  LoweredStatement made;
  made.payload = std::move(payload);
  return made;
}

LoweredStatement assign(ExprPtr value) {
  LoweredNameTarget target;
  target.name = "y";
  return statement(LoweredAssign{std::move(target), lowered(std::move(value))});
}

LoweredProgram program_of(LoweredStatement only) {
  LoweredProgram program;
  program.statements.push_back(statement(LoweredData{}));
  program.statements.push_back(std::move(only));
  return program;
}

TEST(PythonCalls, FindsApplyWhereverAnExpressionCanHoldIt) {
  EXPECT_TRUE(program_calls_python(program_of(assign(apply_call()))));
  EXPECT_TRUE(program_calls_python(program_of(assign(apply_call("APPLY")))));
  EXPECT_TRUE(program_calls_python(
      program_of(assign(make_binary(BinaryOp::Add, make_literal(ScalarValue::number(1)), apply_call())))));
  EXPECT_TRUE(program_calls_python(program_of(assign(make_call("put", arguments(apply_call("Apply")))))));

  // The index of an array element assigned to.
  LoweredArrayElementTarget element{"arr", TypedArrayDelimiter::bracket, lowered(apply_call()), {}};
  EXPECT_TRUE(program_calls_python(
      program_of(statement(LoweredAssign{std::move(element), lowered(make_literal(ScalarValue::number(1)))}))));

  // The statement of a THEN action, and a DO loop's end.
  LoweredIf branch{lowered(make_literal(ScalarValue::boolean(true))),
                   LoweredInlineAction(std::make_unique<LoweredStatement>(assign(apply_call()))), false, false};
  EXPECT_TRUE(program_calls_python(program_of(statement(std::move(branch)))));
  LoweredDo loop;
  loop.start = lowered(make_literal(ScalarValue::number(1)));
  loop.end = lowered(apply_call());
  EXPECT_TRUE(program_calls_python(program_of(statement(std::move(loop)))));
}

TEST(PythonCalls, OtherCallsAndNamesDoNotCount) {
  EXPECT_FALSE(program_calls_python(program_of(assign(make_call("put", arguments(make_variable("apply")))))));
  EXPECT_FALSE(program_calls_python(program_of(assign(make_call("applyx", {})))));
  EXPECT_FALSE(program_calls_python(program_of(statement(LoweredStop{}))));
}

TEST(PythonCalls, AChainThousandsDeepIsWalkedWithoutRecursing) {
  ExprPtr chain = apply_call();
  for (int i = 0; i < 200'000; ++i) chain = make_negate(std::move(chain));
  EXPECT_TRUE(program_calls_python(program_of(assign(std::move(chain)))));
}

}  // namespace
}  // namespace varnel

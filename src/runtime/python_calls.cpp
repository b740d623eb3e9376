#include "runtime/python_calls.h"

#include <variant>
#include <vector>

namespace varnel {

namespace {

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

// Long concatenations lower to chains thousands of calls deep: the walk
// keeps its own stack instead of recursing.
bool expression_calls_python(const Expr& root) {
  std::vector<const Expr*> pending{&root};
  while (!pending.empty()) {
    const Expr* expr = pending.back();
    pending.pop_back();
    if (expr == nullptr) continue;
    const bool calls = std::visit(
        overloaded{
            [](const ExprLiteral&) { return false; },
            [](const ExprVariable&) { return false; },
            [](const ExprFailure&) { return false; },
            [&](const ExprArrayElement& element) {
              pending.push_back(element.index.get());
              return false;
            },
            [&](const ExprNot& negation) {
              pending.push_back(negation.operand.get());
              return false;
            },
            [&](const ExprNegate& negation) {
              pending.push_back(negation.operand.get());
              return false;
            },
            [&](const ExprBinary& binary) {
              pending.push_back(binary.left.get());
              pending.push_back(binary.right.get());
              return false;
            },
            [&](const ExprCall& call) {
              for (const ExprPtr& argument : call.arguments) pending.push_back(argument.get());
              return call.lower_name == "apply";
            },
        },
        expr->node);
    if (calls) return true;
  }
  return false;
}

bool lowered_calls_python(const LoweredExpression& expression) {
  return expression.expr != nullptr && expression_calls_python(*expression.expr);
}

bool target_calls_python(const LoweredAssignmentTarget& target) {
  const auto* element = std::get_if<LoweredArrayElementTarget>(&target);
  return element != nullptr && lowered_calls_python(element->index);
}

bool statement_calls_python(const LoweredStatement& statement);

bool action_calls_python(const std::optional<LoweredInlineAction>& action) {
  if (!action) return false;
  const auto* nested = std::get_if<std::unique_ptr<LoweredStatement>>(&*action);
  return nested != nullptr && *nested != nullptr && statement_calls_python(**nested);
}

bool statement_calls_python(const LoweredStatement& statement) {
  return std::visit(
      overloaded{
          [](const LoweredWhere& where) { return lowered_calls_python(where.condition); },
          [](const LoweredAssign& assign) {
            return target_calls_python(assign.target) || lowered_calls_python(assign.value);
          },
          [](const LoweredSum& sum) {
            return target_calls_python(sum.target) || lowered_calls_python(sum.increment);
          },
          [](const LoweredIf& branch) {
            return lowered_calls_python(branch.condition) || action_calls_python(branch.then_action);
          },
          [](const LoweredElse& branch) { return action_calls_python(branch.action); },
          [](const LoweredDo& loop) {
            return (loop.start && lowered_calls_python(*loop.start)) ||
                   (loop.end && lowered_calls_python(*loop.end));
          },
          // Statements without expressions.
          [](const LoweredData&) { return false; },
          [](const LoweredSource&) { return false; },
          [](const LoweredNameList&) { return false; },
          [](const LoweredLabel&) { return false; },
          [](const LoweredRename&) { return false; },
          [](const LoweredOutput&) { return false; },
          [](const LoweredArray&) { return false; },
          [](const LoweredDelete&) { return false; },
          [](const LoweredStop&) { return false; },
          [](const LoweredEnd&) { return false; },
          [](const LoweredRun&) { return false; },
          [](const LoweredSkipped&) { return false; },
          [](const DeferredStatementDescriptor&) { return false; },
      },
      statement.payload);
}

}  // namespace

bool program_calls_python(const LoweredProgram& program) {
  for (const LoweredStatement& statement : program.statements) {
    if (statement_calls_python(statement)) return true;
  }
  return false;
}

}  // namespace varnel

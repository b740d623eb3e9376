/*
 * Builds expression nodes, fixing each name's matching form once at construction, and destroys
 * trees without recursion. make_variable keeps both the written name and its normalize_key form,
 * and make_call keeps both the written name and its full lower-case form. ~Expr strips children
 * into a work list, so every nested node is destroyed already childless.
 */
#include "expressions/expr.h"

#include "util/unicode.h"

namespace varnel {
namespace {

// Moves the node's children onto pending, leaving the node childless.
void take_children(Expr& expr, std::vector<ExprPtr>& pending) {
  // Null children are skipped, so the work list holds only live nodes.
  auto take = [&](ExprPtr& child) {
    if (child) pending.push_back(std::move(child));
  };
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ExprArrayElement>) {
          take(node.index);
        } else if constexpr (std::is_same_v<T, ExprNot> || std::is_same_v<T, ExprNegate>) {
          take(node.operand);
        } else if constexpr (std::is_same_v<T, ExprBinary>) {
          take(node.left);
          take(node.right);
        } else if constexpr (std::is_same_v<T, ExprCall>) {
          for (ExprPtr& argument : node.arguments) take(argument);
          // The moved-from slots are all null; clearing them leaves the call with no arguments.
          node.arguments.clear();
        }
      },
      expr.node);
}

}  // namespace

// Destroying a node detaches its descendants into an explicit work list, so
// the depth of the tree never becomes depth of the C++ stack.
Expr::~Expr() {
  std::vector<ExprPtr> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    // Each popped node is stripped before `next` goes out of scope, so its own ~Expr has nothing
    // to descend into. For a left-deep chain of 3,000 calls the loop runs 3,000 times at one stack
    // level.
    ExprPtr next = std::move(pending.back());
    pending.pop_back();
    take_children(*next, pending);
  }
}

const char* binary_op_spelling(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Subtract: return "-";
    case BinaryOp::Multiply: return "*";
    case BinaryOp::Divide: return "/";
    case BinaryOp::Power: return "**";
    case BinaryOp::Modulo: return "mod";
    case BinaryOp::And: return "and";
    case BinaryOp::Or: return "or";
    case BinaryOp::GreaterEqual: return ">=";
    case BinaryOp::LessEqual: return "<=";
    case BinaryOp::NotEqual: return "!=";
    case BinaryOp::Equal: return "==";
    case BinaryOp::Greater: return ">";
    case BinaryOp::Less: return "<";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

ExprPtr make_literal(ScalarValue value) {
  return std::make_unique<Expr>(ExprLiteral{std::move(value)});
}

ExprPtr make_variable(std::string name) {
  // The key is taken before name is moved into the node; swapping these lines would normalise a
  // moved-from string.
  std::string key = normalize_key(name);
  return std::make_unique<Expr>(ExprVariable{std::move(name), std::move(key)});
}

ExprPtr make_array_element(std::string array, ExprPtr index) {
  return std::make_unique<Expr>(ExprArrayElement{std::move(array), std::move(index)});
}

ExprPtr make_not(ExprPtr operand) { return std::make_unique<Expr>(ExprNot{std::move(operand)}); }

ExprPtr make_negate(ExprPtr operand) {
  return std::make_unique<Expr>(ExprNegate{std::move(operand)});
}

ExprPtr make_failure(std::string message) {
  return std::make_unique<Expr>(ExprFailure{std::move(message)});
}

ExprPtr make_binary(BinaryOp op, ExprPtr left, ExprPtr right) {
  return std::make_unique<Expr>(ExprBinary{op, std::move(left), std::move(right)});
}

ExprPtr make_call(std::string name, std::vector<ExprPtr> arguments) {
  // Likewise, the lower form is computed before name is moved.
  std::string lower = to_lower_full(name);
  return std::make_unique<Expr>(ExprCall{std::move(name), std::move(lower), std::move(arguments)});
}

}  // namespace varnel

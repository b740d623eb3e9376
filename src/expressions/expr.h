// Expr: the executable expression tree that lowering builds from the typed
// program and the evaluator walks per row. Each node owns its children.
//
// Names are normalised when the tree is built, not when it runs: a Variable
// carries its key form (trimmed, upper-cased) next to the name as written,
// and a Call carries its lower-cased function name, so nothing per row has
// to case-map a name.
//
// A long concatenation lowers to a left-deep chain of thousands of calls;
// destroying a tree therefore never recurses (see ~Expr).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "values/scalar_value.h"

namespace varnel {

enum class BinaryOp {
  Add,
  Subtract,
  Multiply,
  Divide,
  Power,
  Modulo,
  And,
  Or,
  GreaterEqual,
  LessEqual,
  NotEqual,
  Equal,
  Greater,
  Less,
};

// The typed-program spelling of an operator ("+", "mod", "==", ...).
const char* binary_op_spelling(BinaryOp op);

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct ExprLiteral {
  ScalarValue value;
};

struct ExprVariable {
  std::string name;  // as written
  std::string key;   // key form of name
};

struct ExprArrayElement {
  std::string array;  // as written; arrays are matched case-sensitively
  ExprPtr index;
};

struct ExprNot {
  ExprPtr operand;
};

struct ExprNegate {
  ExprPtr operand;
};

// A construct lowering does not translate; evaluating it fails with message.
struct ExprFailure {
  std::string message;
};

struct ExprBinary {
  BinaryOp op;
  ExprPtr left;
  ExprPtr right;
};

struct ExprCall {
  std::string name;        // as written
  std::string lower_name;  // full Unicode lower case, for matching
  std::vector<ExprPtr> arguments;
};

struct Expr {
  using Node = std::variant<ExprLiteral, ExprVariable, ExprArrayElement, ExprNot, ExprNegate,
                            ExprFailure, ExprBinary, ExprCall>;
  Node node;

  explicit Expr(Node n) : node(std::move(n)) {}
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();
};

// Convenience constructors used by lowering and tests.
ExprPtr make_literal(ScalarValue value);
ExprPtr make_variable(std::string name);
ExprPtr make_array_element(std::string array, ExprPtr index);
ExprPtr make_not(ExprPtr operand);
ExprPtr make_negate(ExprPtr operand);
ExprPtr make_failure(std::string message);
ExprPtr make_binary(BinaryOp op, ExprPtr left, ExprPtr right);
ExprPtr make_call(std::string name, std::vector<ExprPtr> arguments);

// The function lowering uses for the concatenation operator.
inline constexpr const char* kConcatFunction = "__dsl_concat__";

}  // namespace varnel

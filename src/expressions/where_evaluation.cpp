/*
 * Compiles a WHERE expression tree into a flat WhereProgram and evaluates that program for one
 * row. Nodes are appended in pre-order, so the root is always node 0. Each comparison or null test
 * gets one leaf index shared by program.columns and program.constants, and an and/or node names a
 * contiguous run of program.children. Evaluation starts at node 0, reads each leaf's column value
 * through the caller's WhereLeafReader, and lets and/or stop at the first operand that decides the
 * result.
 */
#include "expressions/where_evaluation.h"

#include <cmath>
#include <compare>

#include "values/scalar_comparison.h"

namespace varnel {
namespace {

using Node = WhereProgram::Node;

std::uint32_t add_node(WhereProgram& program, const AstWhereExpression& tree) {
  const auto index = static_cast<std::uint32_t>(program.nodes.size());
  // The slot is reserved before any child is compiled, so this node keeps its index. Because
  // recursion may grow nodes, it is filled by index at the end instead of through a held
  // reference.
  program.nodes.emplace_back();
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        Node compiled;
        if constexpr (std::is_same_v<T, AstWhereComparison>) {
          compiled.kind = Node::Kind::Comparison;
          compiled.op = node.op;
          // Both vectors are pushed together, so the leaf index finds the node's column in columns
          // and its literal in constants.
          compiled.leaf = static_cast<std::uint32_t>(program.columns.size());
          program.columns.push_back(node.column);
          program.constants.push_back(where_literal_value(node.value));
        } else if constexpr (std::is_same_v<T, AstWhereNull>) {
          compiled.kind = Node::Kind::Null;
          compiled.negated = node.negated;
          compiled.leaf = static_cast<std::uint32_t>(program.columns.size());
          program.columns.push_back(node.column);
          // A null test has no literal, but an empty constant keeps constants aligned with
          // columns.
          program.constants.emplace_back();
        } else if constexpr (std::is_same_v<T, AstWhereLogical>) {
          compiled.kind = node.op == AstWhereLogicalOperator::Or ? Node::Kind::Or : Node::Kind::And;
          compiled.child_count = static_cast<std::uint32_t>(node.operands.size());
          // Operand indices are gathered locally because nested and/or operands append their own
          // runs to children during recursion. In or(a, and(b, c)), b and c take child slots 0 and
          // 1 first, and the or then takes slots 2 and 3.
          std::vector<std::uint32_t> children;
          for (const AstWhereExpression& operand : node.operands) children.push_back(add_node(program, operand));
          compiled.first_child = static_cast<std::uint32_t>(program.children.size());
          program.children.insert(program.children.end(), children.begin(), children.end());
        } else {
          // A not without an operand still compiles; it fails only when evaluated.
          if (node.operand == nullptr) {
            compiled.kind = Node::Kind::MissingOperand;
          } else {
            compiled.kind = Node::Kind::Not;
            compiled.first_child = add_node(program, *node.operand);
            compiled.child_count = 1;
          }
        }
        program.nodes[index] = compiled;
      },
      tree.node);
  return index;
}

// A plain number that is not NaN, or a missing value, which compares as 0.
bool comparable_number(const ScalarValue& value, double& out) {
  // Integers beyond 2^53 are left to the general comparison, because two different integers there
  // can map to the same double.
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  switch (value.kind()) {
    case ScalarKind::Number:
      out = value.as_number();
      return !std::isnan(out);
    case ScalarKind::Integer:
      out = static_cast<double>(value.as_integer());
      return value.as_integer() >= -kExactLimit && value.as_integer() <= kExactLimit;
    // A missing value takes this path as 0, so missing == 0 is true and missing < 1 holds.
    case ScalarKind::Null:
      out = 0.0;
      return true;
    default:
      return false;
  }
}

Result<bool> evaluate_comparison(const Node& node, const ScalarValue& column, const ScalarValue& constant) {
  // Numbers and missing values compare without any rule that could fail.
  double left;
  double right;
  if (comparable_number(column, left) && comparable_number(constant, right)) {
    // Values within one double epsilon count as equal: 0.1 + 0.2 and 0.3 differ by about 5.6e-17
    // and compare equal here. Greater and Less below compare exactly.
    const bool equal = left == right || std::fabs(left - right) < 2.220446049250313e-16;
    switch (node.op) {
      case AstWhereComparisonOperator::Equals:
      case AstWhereComparisonOperator::EqualEqual: return equal;
      case AstWhereComparisonOperator::NotEqual: return !equal;
      case AstWhereComparisonOperator::Greater: return left > right;
      case AstWhereComparisonOperator::GreaterEqual: return left >= right;
      case AstWhereComparisonOperator::Less: return left < right;
      case AstWhereComparisonOperator::LessEqual: return left <= right;
    }
  }
  // Equality goes through scalar_eq_for_operation, and only the four ordering operators need an
  // ordering from scalar_compare_for_operation.
  switch (node.op) {
    case AstWhereComparisonOperator::Equals:
    case AstWhereComparisonOperator::EqualEqual:
      return scalar_eq_for_operation(column, constant, kWhereOptionContext);
    case AstWhereComparisonOperator::NotEqual: {
      VARNEL_TRY(bool equal, scalar_eq_for_operation(column, constant, kWhereOptionContext));
      return !equal;
    }
    default:
      break;
  }
  VARNEL_TRY(std::strong_ordering order, scalar_compare_for_operation(column, constant, kWhereOptionContext));
  switch (node.op) {
    case AstWhereComparisonOperator::Greater: return order > 0;
    case AstWhereComparisonOperator::GreaterEqual: return order >= 0;
    case AstWhereComparisonOperator::Less: return order < 0;
    // LessEqual is the only operator left to reach default.
    default: return order <= 0;
  }
}

Result<bool> evaluate_node(const WhereProgram& program, std::uint32_t index, const WhereLeafReader& reader) {
  const Node& node = program.nodes[index];
  switch (node.kind) {
    case Node::Kind::Comparison: {
      // The reader returns the row's value for this leaf's column, or a failure that ends the
      // whole evaluation.
      VARNEL_TRY(const ScalarValue* column, reader.read(reader.context, node.leaf));
      return evaluate_comparison(node, *column, program.constants[node.leaf]);
    }
    case Node::Kind::Null: {
      VARNEL_TRY(const ScalarValue* column, reader.read(reader.context, node.leaf));
      // Comparing with negated flips the test, so "is not null" holds for any present value.
      return column->is_null() != node.negated;
    }
    case Node::Kind::And:
    case Node::Kind::Or: {
      // "and" is decided by the first false operand, "or" by the first true
      // one; with no operand at all each keeps its neutral value.
      const bool deciding = node.kind == Node::Kind::Or;
      for (std::uint32_t i = 0; i < node.child_count; ++i) {
        VARNEL_TRY(bool value, evaluate_node(program, program.children[node.first_child + i], reader));
        // or(false, true, x) returns at the second operand, and x is never evaluated or read.
        if (value == deciding) return deciding;
      }
      return !deciding;
    }
    case Node::Kind::Not: {
      VARNEL_TRY(bool value, evaluate_node(program, node.first_child, reader));
      return !value;
    }
    case Node::Kind::MissingOperand:
      return fail("dataset WHERE= negation has no operand");
  }
  // Reached only for a kind value outside the listed cases.
  return false;
}

}  // namespace

WhereProgram compile_where_expression(const AstWhereExpression& tree) {
  WhereProgram program;
  // The root lands at index 0, which is where evaluate_where_program starts.
  add_node(program, tree);
  return program;
}

Result<bool> evaluate_where_program(const WhereProgram& program, const WhereLeafReader& reader) {
  return evaluate_node(program, 0, reader);
}

}  // namespace varnel

#include "expressions/where_evaluation.h"

#include <compare>
#include <string>

#include "expressions/evaluate.h"
#include "row_view/logical_row_access.h"
#include "runtime/state/eval_runtime_state.h"
#include "values/coercions.h"
#include "values/scalar_comparison.h"

namespace varnel {
namespace {

constexpr std::string_view kContext = "dataset WHERE=";

std::string complex_access(std::string_view column, const std::string& detail) {
  return "complex access is unsupported for column '" + std::string(column) + "' during " +
         std::string(kContext) + ": " + detail;
}

// The column's value on the current row, borrowed from the view.
Result<const ScalarValue*> read_column(const LogicalRowAccess& row, std::string_view column) {
  LogicalRowResult<std::optional<ResolvedValue>> resolved = row.resolve(column);
  if (!resolved) return fail(to_string(resolved.error()));
  if (!*resolved) {
    return fail("column '" + std::string(column) + "' is not visible during " + std::string(kContext));
  }
  const ResolvedValue& value = **resolved;
  switch (value.index()) {
    case 0:
      return std::get<ResolvedSourceValue>(value).value;
    case 1:
      return fail(complex_access(column, std::get<ResolvedSourceCell>(value).cell.access_error(kContext)));
    default: {
      const OwnedValue* owned = value.index() == 2 ? std::get<ResolvedOwned>(value).value
                                                   : std::get<ResolvedAutomatic>(value).value;
      if (owned->is_cell()) {
        return fail(complex_access(column, owned->cell_ref().access_error("scalar conversion")));
      }
      return &owned->scalar_value();
    }
  }
}

Result<bool> evaluate_comparison(const AstWhereComparison& comparison, const LogicalRowAccess& row) {
  VARNEL_TRY(const ScalarValue* column, read_column(row, comparison.column));
  const ScalarValue constant = where_literal_value(comparison.value);
  switch (comparison.op) {
    case AstWhereComparisonOperator::Equals:
    case AstWhereComparisonOperator::EqualEqual:
      return scalar_eq_for_operation(*column, constant, kContext);
    case AstWhereComparisonOperator::NotEqual: {
      VARNEL_TRY(bool equal, scalar_eq_for_operation(*column, constant, kContext));
      return !equal;
    }
    default:
      break;
  }
  VARNEL_TRY(std::strong_ordering order, scalar_compare_for_operation(*column, constant, kContext));
  switch (comparison.op) {
    case AstWhereComparisonOperator::Greater: return order > 0;
    case AstWhereComparisonOperator::GreaterEqual: return order >= 0;
    case AstWhereComparisonOperator::Less: return order < 0;
    default: return order <= 0;
  }
}

Result<bool> evaluate_node(const AstWhereExpression& tree, const LogicalRowAccess& row) {
  switch (tree.node.index()) {
    case 0:
      return evaluate_comparison(std::get<AstWhereComparison>(tree.node), row);
    case 1: {
      const auto& test = std::get<AstWhereNull>(tree.node);
      VARNEL_TRY(const ScalarValue* value, read_column(row, test.column));
      return value->is_null() != test.negated;
    }
    case 2: {
      const auto& logical = std::get<AstWhereLogical>(tree.node);
      // "and" is decided by the first false operand, "or" by the first true
      // one; with no operand at all each keeps its neutral value.
      const bool deciding = logical.op == AstWhereLogicalOperator::Or;
      for (const AstWhereExpression& operand : logical.operands) {
        VARNEL_TRY(bool value, evaluate_node(operand, row));
        if (value == deciding) return deciding;
      }
      return !deciding;
    }
    default: {
      const auto& negation = std::get<AstWhereNot>(tree.node);
      if (negation.operand == nullptr) return fail("dataset WHERE= negation has no operand");
      VARNEL_TRY(bool value, evaluate_node(*negation.operand, row));
      return !value;
    }
  }
}

}  // namespace

Result<bool> evaluate_typed_condition(const Expr& condition, EvalRuntimeState& state) {
  VARNEL_TRY(ScalarValue value, eval_expression_tree(condition, state));
  return coerce_scalar_to_bool(value);
}

Result<bool> evaluate_structured_where_expression(const AstWhereExpression& tree,
                                                  const LogicalRowView& row_view) {
  return evaluate_node(tree, LogicalRowAccess(row_view));
}

}  // namespace varnel

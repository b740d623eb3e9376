#include "expressions/evaluate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "expressions/functions/function_dispatch.h"
#include "runtime/state/eval_runtime_state.h"
#include "util/unicode.h"
#include "values/coercions.h"

namespace varnel {
namespace {

constexpr std::string_view kIndexContext = "numeric coercion";
constexpr std::string_view kScalarConversion = "scalar conversion";

// Resolution by a name's key form, which the caller has computed once.
Result<std::optional<ResolvedValue>> resolve_key_form(const EvalRuntimeState& state,
                                                      std::string_view name, std::string_view key) {
  if (!state.row_view) return fail("logical row view is required for native value resolution");
  if (key.empty()) {
    return fail(to_string(LogicalRowError{
        InvalidLogicalAlias{std::string(name), "logical name must not be empty"}}));
  }
  LogicalRowResult<std::optional<ResolvedValue>> resolved =
      state.row_view->resolve_key(NameKey::of(key));
  if (!resolved) return fail(to_string(resolved.error()));
  return std::move(*resolved);
}

// Resolution of a variable of the tree: by its id when the program is bound
// to this run's names (the row loop binds it), else by its key form.
Result<std::optional<ResolvedValue>> resolve_variable(const EvalRuntimeState& state,
                                                      const ExprVariable& variable) {
  if (auto resolved = resolve_state_id(state, variable.name_id)) return std::move(*resolved);
  return resolve_key_form(state, variable.name, variable.key);
}

// The scalar a resolution carries, borrowed from the row view.
Result<const ScalarValue*> resolved_scalar(const ResolvedValue& resolved) {
  switch (resolved.index()) {
    case 0:
      return std::get<ResolvedSourceValue>(resolved).value;
    case 1:
      return fail(std::get<ResolvedSourceCell>(resolved).cell.access_error(kScalarConversion));
    case 2:
      return std::get<ResolvedOwned>(resolved).value->as_scalar();
    default:
      return std::get<ResolvedAutomatic>(resolved).value->as_scalar();
  }
}

// A copy of a name's value; absent for an unknown name and for Null.
Result<std::optional<ScalarValue>> stateful_value(const EvalRuntimeState& state,
                                                  std::string_view name, std::string_view key) {
  VARNEL_TRY(std::optional<ResolvedValue> resolved, resolve_key_form(state, name, key));
  if (!resolved) return std::optional<ScalarValue>();
  VARNEL_TRY(const ScalarValue* value, resolved_scalar(*resolved));
  if (value->is_null()) return std::optional<ScalarValue>();
  return std::optional<ScalarValue>(*value);
}

// A format name such as best12. written where a value is expected reads as
// its own text.
bool names_a_format(std::string_view name) { return !name.empty() && name.back() == '.'; }

ScalarValue unknown_name_value(std::string_view name) {
  return names_a_format(name) ? ScalarValue::text(name) : ScalarValue::null();
}

EvalOperand operand_of(ResolvedValue resolved, std::string_view name) {
  switch (resolved.index()) {
    case 0:
      return EvalOperand{
          EvalOperand::FromSource{SourceValueRef::scalar(*std::get<ResolvedSourceValue>(resolved).value)},
          name};
    case 1:
      return EvalOperand{
          EvalOperand::FromSource{SourceValueRef::cell(std::move(std::get<ResolvedSourceCell>(resolved).cell))},
          name};
    case 2:
      return EvalOperand{EvalOperand::FromState{std::get<ResolvedOwned>(resolved).value}, name};
    default:
      return EvalOperand{EvalOperand::FromState{std::get<ResolvedAutomatic>(resolved).value}, name};
  }
}

bool is_simple(const Expr& expr) {
  return std::holds_alternative<ExprLiteral>(expr.node) ||
         std::holds_alternative<ExprVariable>(expr.node);
}

// Truncation toward zero, NaN as 0, saturating at the 64-bit range.
std::int64_t truncate_index(double index) {
  if (std::isnan(index)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (index >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (index < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(index);
}

// The value of an array element's variable; an unknown name reads as Null.
Result<ScalarValue> element_value(const EvalRuntimeState& state, std::string_view element) {
  // Element names are kept as the ARRAY statement wrote them; short ASCII
  // names normalise without reaching ICU or the heap.
  const std::string key = normalize_key(element);
  VARNEL_TRY(std::optional<ScalarValue> value, stateful_value(state, element, key));
  return value ? std::move(*value) : ScalarValue::null();
}

Result<ScalarValue> eval_element_at(EvalRuntimeState& state, std::string_view array,
                                    const Expr& index_expr) {
  VARNEL_TRY(ScalarValue index, eval_expression_tree(index_expr, state));
  VARNEL_TRY(double position, coerce_scalar_to_number_for_operation(index, kIndexContext));
  VARNEL_TRY(std::string_view element, resolve_array_variable_name(state, array, position));
  return element_value(state, element);
}

// The scalar a bound variable reads on the row path, or null when the full
// resolution must answer.
const ScalarValue* ready_variable_scalar(const EvalRuntimeState& state, const ExprVariable& variable,
                                         ScalarValue* scratch) {
  return ready_state_scalar(state, variable.name_id, scratch);
}

Result<ScalarValue> eval_variable(const ExprVariable& variable, const EvalRuntimeState& state) {
  ScalarValue scratch;
  if (const ScalarValue* ready = ready_variable_scalar(state, variable, &scratch)) {
    if (!ready->is_null()) return ready == &scratch ? std::move(scratch) : *ready;
    return unknown_name_value(variable.name);
  }
  VARNEL_TRY(std::optional<ResolvedValue> resolved, resolve_variable(state, variable));
  if (resolved) {
    VARNEL_TRY(const ScalarValue* scalar, resolved_scalar(*resolved));
    if (!scalar->is_null()) return *scalar;
  }
  return unknown_name_value(variable.name);
}

Result<ScalarValue> eval_not(const ExprNot& node, EvalRuntimeState& state) {
  const Expr& operand = *node.operand;
  if (is_simple(operand)) {
    VARNEL_TRY(std::optional<EvalOperand> simple, resolve_simple_expression_value(operand, state));
    VARNEL_TRY(bool truth, operand_to_bool(*simple));
    return ScalarValue::boolean(!truth);
  }
  VARNEL_TRY(ScalarValue value, eval_expression_tree(operand, state));
  VARNEL_TRY(bool truth, coerce_scalar_to_bool(value));
  return ScalarValue::boolean(!truth);
}

Result<ScalarValue> eval_negate(const ExprNegate& node, EvalRuntimeState& state) {
  const Expr& operand = *node.operand;
  if (is_simple(operand)) {
    constexpr std::string_view kContext = "numeric expression";
    VARNEL_TRY(std::optional<EvalOperand> simple, resolve_simple_expression_value(operand, state));
    VARNEL_TRY(const ScalarValue* value, as_scalar_for_operation(*simple, kContext));
    if (value->is_null()) return ScalarValue::null();
    VARNEL_TRY(double number, coerce_scalar_to_number_for_operation(*value, kContext));
    return ScalarValue::number(-number);
  }
  VARNEL_TRY(ScalarValue value, eval_expression_tree(operand, state));
  if (value.is_null()) return ScalarValue::null();
  VARNEL_TRY(double number, coerce_scalar_to_number_for_operation(value, kIndexContext));
  return ScalarValue::number(-number);
}

// The scalar of a literal or of a bound variable at hand on the row path;
// null when the general operand resolution must answer.
const ScalarValue* direct_operand(const Expr& expr, const EvalRuntimeState& state, ScalarValue* scratch) {
  if (const auto* literal = std::get_if<ExprLiteral>(&expr.node)) return &literal->value;
  if (const auto* variable = std::get_if<ExprVariable>(&expr.node)) {
    return ready_variable_scalar(state, *variable, scratch);
  }
  return nullptr;
}

Result<ScalarValue> eval_binary(const ExprBinary& node, EvalRuntimeState& state) {
  {
    ScalarValue left_scratch;
    ScalarValue right_scratch;
    const ScalarValue* left = direct_operand(*node.left, state, &left_scratch);
    const ScalarValue* right = left != nullptr ? direct_operand(*node.right, state, &right_scratch) : nullptr;
    if (right != nullptr) {
      if (std::optional<ScalarValue> plain = plain_binary(*left, node.op, *right)) return std::move(*plain);
    }
  }
  VARNEL_TRY(std::optional<EvalOperand> left, resolve_simple_expression_value(*node.left, state));
  VARNEL_TRY(std::optional<EvalOperand> right, resolve_simple_expression_value(*node.right, state));
  if (left && right) return eval_binary_operands(*left, node.op, *right);
  // Evaluating a subtree may read other rows or call out; borrowed operands
  // are dropped first and both sides are evaluated afresh, left first.
  left.reset();
  right.reset();
  VARNEL_TRY(ScalarValue left_value, eval_expression_tree(*node.left, state));
  VARNEL_TRY(ScalarValue right_value, eval_expression_tree(*node.right, state));
  return eval_binary_operands(EvalOperand::owned(std::move(left_value)), node.op,
                              EvalOperand::owned(std::move(right_value)));
}

// The array name a dim() argument gives: a name, an element or a call.
std::optional<std::string_view> dim_array_name(const Expr& argument) {
  if (const auto* variable = std::get_if<ExprVariable>(&argument.node)) return variable->name;
  if (const auto* element = std::get_if<ExprArrayElement>(&argument.node)) return element->array;
  if (const auto* call = std::get_if<ExprCall>(&argument.node)) return call->name;
  return std::nullopt;
}

Result<ScalarValue> eval_dim(const ExprCall& call, const EvalRuntimeState& state) {
  if (call.arguments.size() != 1) return fail("dim() expects 1 argument");
  std::optional<std::string_view> name = dim_array_name(*call.arguments[0]);
  if (!name) return fail("dim() expects an array name");
  auto it = state.arrays.find(*name);
  if (it == state.arrays.end()) return fail("array is not defined: " + std::string(*name));
  return ScalarValue::number(static_cast<double>(it->second.size()));
}

Result<ScalarValue> eval_vname(const ExprCall& call, EvalRuntimeState& state) {
  if (call.arguments.size() != 1) return fail("vname() expects 1 argument");
  const Expr& argument = *call.arguments[0];
  std::string_view array;
  const Expr* index = nullptr;
  if (const auto* element = std::get_if<ExprArrayElement>(&argument.node)) {
    array = element->array;
    index = element->index.get();
  } else if (const auto* inner = std::get_if<ExprCall>(&argument.node);
             inner != nullptr && inner->arguments.size() == 1 && state.arrays.contains(inner->name)) {
    array = inner->name;
    index = inner->arguments[0].get();
  } else {
    return fail("vname() expects an array element");
  }
  VARNEL_TRY(ScalarValue index_value, eval_expression_tree(*index, state));
  VARNEL_TRY(double position, coerce_scalar_to_number_for_operation(index_value, kIndexContext));
  VARNEL_TRY(std::string_view element, resolve_array_variable_name(state, array, position));
  return ScalarValue::text(element);
}

// A link of a concatenation chain: an operator call with at least two
// arguments. With more than one argument no array can shadow it.
bool is_concat_link(const ExprCall& call) {
  return call.lower_name == kConcatFunction && call.arguments.size() >= 2;
}

const ExprCall* concat_link(const Expr& expr) {
  const auto* call = std::get_if<ExprCall>(&expr.node);
  return call != nullptr && is_concat_link(*call) ? call : nullptr;
}

// concat(concat(concat(p1, p2), p3), p4) without recursing down the chain:
// the links are collected outermost first, then evaluated from the
// innermost. Each link evaluates its own arguments first and then appends
// their texts, as one call of the concatenation function would, so the
// order of evaluations and of failures is the one of the nested calls; the
// text grows in place instead of being copied into every link's result.
Result<ScalarValue> eval_concat_chain(const ExprCall& outermost, EvalRuntimeState& state) {
  std::vector<const ExprCall*> links;
  for (const ExprCall* link = &outermost; link != nullptr; link = concat_link(*link->arguments[0])) {
    links.push_back(link);
  }
  std::string text;
  std::vector<ScalarValue> values;
  VARNEL_TRY(ScalarValue first, eval_expression_tree(*links.back()->arguments[0], state));
  values.push_back(std::move(first));
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const std::vector<ExprPtr>& arguments = (*it)->arguments;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      VARNEL_TRY(ScalarValue value, eval_expression_tree(*arguments[i], state));
      values.push_back(std::move(value));
    }
    VARNEL_CHECK(append_concatenated_texts(text, values));
    values.clear();
  }
  return ScalarValue::text(text);
}

Result<ScalarValue> eval_function_call(const ExprCall& call, EvalRuntimeState& state) {
  const std::vector<ExprPtr>& arguments = call.arguments;
  const bool is_apply = call.lower_name == "apply";
  // Most calls take a few arguments: those stay on the stack.
  constexpr std::size_t kInlineArguments = 4;
  ScalarValue inline_values[kInlineArguments];
  std::vector<ScalarValue> heap_values;
  std::span<ScalarValue> values(inline_values, arguments.size() <= kInlineArguments
                                                   ? arguments.size()
                                                   : std::size_t{0});
  if (arguments.size() > kInlineArguments) {
    heap_values.resize(arguments.size());
    values = heap_values;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    Result<ScalarValue> value = eval_expression_tree(*arguments[i], state);
    if (!value) {
      if (!is_apply || i == 0) return fail(std::move(value).error());
      return fail("apply() argument " + std::to_string(i - 1) + " (" +
                  python_boundary_argument_context(*arguments[i]) +
                  ") evaluation failed: " + value.error());
    }
    values[i] = std::move(*value);
  }
  std::vector<std::string> labels;
  if (is_apply && arguments.size() > 1) {
    labels.reserve(arguments.size() - 1);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      labels.push_back(python_boundary_argument_context(*arguments[i]));
    }
  }
  FunctionContext context = function_context(state);
  return evaluate_function_with_context(call.name, call.lower_name, values, labels, context);
}

Result<ScalarValue> eval_call(const ExprCall& call, EvalRuntimeState& state) {
  if (call.lower_name == "dim") return eval_dim(call, state);
  if (call.lower_name == "vname") return eval_vname(call, state);
  // An array written like a call reads an element, before any builtin of
  // the same name is considered.
  if (call.arguments.size() == 1 && state.arrays.contains(call.name)) {
    return eval_element_at(state, call.name, *call.arguments[0]);
  }
  if (is_concat_link(call) && concat_link(*call.arguments[0]) != nullptr) {
    return eval_concat_chain(call, state);
  }
  return eval_function_call(call, state);
}

}  // namespace

Result<ScalarValue> eval_expression_tree(const Expr& expr, EvalRuntimeState& state) {
  switch (expr.node.index()) {
    case 0:
      return std::get<ExprLiteral>(expr.node).value;
    case 1:
      return eval_variable(std::get<ExprVariable>(expr.node), state);
    case 2: {
      const auto& element = std::get<ExprArrayElement>(expr.node);
      return eval_element_at(state, element.array, *element.index);
    }
    case 3:
      return eval_not(std::get<ExprNot>(expr.node), state);
    case 4:
      return eval_negate(std::get<ExprNegate>(expr.node), state);
    case 5:
      return fail(std::get<ExprFailure>(expr.node).message);
    case 6:
      return eval_binary(std::get<ExprBinary>(expr.node), state);
    default:
      return eval_call(std::get<ExprCall>(expr.node), state);
  }
}

Result<std::optional<ResolvedValue>> resolve_value(std::string_view name,
                                                   const EvalRuntimeState& state) {
  if (!state.row_view) return fail("logical row view is required for native value resolution");
  return resolve_key_form(state, name, normalize_key(name));
}

Result<std::optional<ScalarValue>> get_stateful_scalar_value(std::string_view name,
                                                             const EvalRuntimeState& state) {
  if (!state.row_view) return fail("logical row view is required for native value resolution");
  return stateful_value(state, name, normalize_key(name));
}

Result<std::optional<EvalOperand>> resolve_simple_expression_value(const Expr& expr,
                                                                   const EvalRuntimeState& state) {
  if (const auto* literal = std::get_if<ExprLiteral>(&expr.node)) {
    return std::optional<EvalOperand>(EvalOperand::owned(literal->value));
  }
  const auto* variable = std::get_if<ExprVariable>(&expr.node);
  if (variable == nullptr) return std::optional<EvalOperand>();
  ScalarValue scratch;
  if (const ScalarValue* ready = ready_variable_scalar(state, *variable, &scratch)) {
    if (ready == &scratch) {
      return std::optional<EvalOperand>(
          EvalOperand::owned(std::move(scratch), std::string_view(variable->name)));
    }
    return std::optional<EvalOperand>(EvalOperand{
        EvalOperand::FromSource{SourceValueRef::scalar(*ready)}, std::string_view(variable->name)});
  }
  VARNEL_TRY(std::optional<ResolvedValue> resolved, resolve_variable(state, *variable));
  const std::string_view name = variable->name;
  if (!resolved) {
    return std::optional<EvalOperand>(EvalOperand::owned(unknown_name_value(variable->name), name));
  }
  return std::optional<EvalOperand>(operand_of(std::move(*resolved), name));
}

Result<std::string_view> resolve_array_variable_name(const EvalRuntimeState& state,
                                                     std::string_view array, double index) {
  auto it = state.arrays.find(array);
  if (it == state.arrays.end()) return fail("array is not defined: " + std::string(array));
  const std::int64_t position = truncate_index(index);
  const std::vector<std::string>& elements = it->second;
  if (position < 1 || static_cast<std::uint64_t>(position) > elements.size()) {
    return fail("array index out of bounds: " + std::string(array) + "[" +
                std::to_string(position) + "]");
  }
  return std::string_view(elements[static_cast<std::size_t>(position - 1)]);
}

namespace {

// A resolution as an optional scalar, for comparing values of one column.
Result<const ScalarValue*> comparable_value(const std::optional<ResolvedValue>& resolved,
                                            std::string_view column, std::string_view context) {
  if (!resolved) return static_cast<const ScalarValue*>(nullptr);
  if (const auto* cell = std::get_if<ResolvedSourceCell>(&*resolved)) {
    return fail("complex access is unsupported for column '" + std::string(column) + "' during " +
                std::string(context) + ": " + cell->cell.access_error(kScalarConversion));
  }
  return resolved_scalar(*resolved);
}

}  // namespace

Result<bool> optional_logical_values_equal(const std::optional<ResolvedValue>& a,
                                           const std::optional<ResolvedValue>& b,
                                           std::string_view column, std::string_view context) {
  VARNEL_TRY(const ScalarValue* left, comparable_value(a, column, context));
  VARNEL_TRY(const ScalarValue* right, comparable_value(b, column, context));
  if (left == nullptr || right == nullptr) return left == right;
  return scalar_eq_for_operation(*left, *right, context);
}

std::string python_boundary_argument_context(const Expr& expr) {
  if (const auto* variable = std::get_if<ExprVariable>(&expr.node)) {
    return std::string(trim_unicode_white_space(variable->name));
  }
  if (const auto* element = std::get_if<ExprArrayElement>(&expr.node)) {
    return std::string(trim_unicode_white_space(element->array));
  }
  if (const auto* call = std::get_if<ExprCall>(&expr.node)) return call->name + "() result";
  return "expression";
}

}  // namespace varnel

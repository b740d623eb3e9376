/*
 * Runs a compiled program's flat instruction array against a frame. run_code starts at an entry
 * index and dispatches one Instr at a time, moving pc forward or to a jump target until a Return
 * ends it with a RunEnd or an instruction fails. Each fallible opcode first tries a fast path
 * decided from the slots' kinds and states. Otherwise it calls a slow helper that checks source
 * cell states and applies the generic coercion and operator rules. Failure messages are built only
 * then, from the instruction's site, and wrapped by its chain of error scopes; loops, sums, arrays
 * and text accumulators keep their state in the frame between instructions.
 */
#include "program/run_program.h"

#include <cmath>
#include <limits>
#include <span>

#include "expressions/binary_operation.h"
#include "expressions/functions/function_dispatch.h"
#include "program/compile_program.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "row_view/logical_row_error.h"
#include "util/unicode.h"
#include "value_ref/source_cell_ref.h"
#include "values/coercions.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

// Coercion context for array indexes, loop bounds, sum operands and the negation of a computed
// operand; borrowed operators use the arithmetic, logic or comparison context instead.
constexpr std::string_view kIndexContext = "numeric coercion";
constexpr std::string_view kScalarConversion = "scalar conversion";
// Truth threshold: a number is false when its magnitude is below double epsilon, so 1e-20 and
// -1e-20 read as false and 0.001 as true.
constexpr double kTruthEpsilon = std::numeric_limits<double>::epsilon();

// ------------------------------------------------------------ slot states

SourceCellRef cell_of(const Frame& frame, std::uint32_t slot) {
  // Points at the cell behind a source-filled slot on the frame's current row; callers need
  // frame.source set and pass the variable slot (origin_of for a temporary).
  const SlotSource& source = frame.source->slots[slot];
  return SourceCellRef{frame.source->registry, source.source_id, frame.row, source.column};
}

// Re-reads the cell through the cursor only to learn why it failed: when the cursor now succeeds a
// fixed reason is used, otherwise the cursor's own error text, reported as an invalid binding of
// the slot's column.
std::string source_read_error(const Frame& frame, std::uint32_t slot) {
  const SlotSource& source = frame.source->slots[slot];
  Result<SourceValueRef> value = frame.source->cursor->source_value_at_slot(frame.row, source.column);
  std::string reason = value ? std::string("source cell is not readable") : std::move(value).error();
  return to_string(LogicalRowError{
      InvalidSourceBinding{source.source_id, source.column, source.column_name, std::move(reason)}});
}

// Reading a slot as the value of a name: a source cell that cannot be read,
// or a nested cell, fails.
Status full_read(const Frame& frame, std::uint32_t slot) {
  // State checks go through origin_of so that a temporary copied by DottedOperand reports the
  // column of the variable it came from.
  switch (frame.state_of(slot)) {
    case SlotState::Value:
      return ok();
    case SlotState::SourceError:
      return fail(source_read_error(frame, frame.origin_of(slot)));
    case SlotState::SourceCell:
      return fail(cell_of(frame, frame.origin_of(slot)).access_error(kScalarConversion));
  }
  // Reached only for a value outside the three states.
  return ok();
}

// An operand read in place: first the name is resolved (a source cell that
// cannot be read fails then), later the operator reads it as a scalar (a
// nested cell fails then, naming the column and the operation).
Status resolve_in_place(const Frame& frame, std::uint32_t slot) {
  // Only an unreadable cell fails at resolution; a nested cell passes here and is reported later
  // by scalar_in_place, which can name the column and the operation.
  if (frame.state_of(slot) == SlotState::SourceError) {
    return fail(source_read_error(frame, frame.origin_of(slot)));
  }
  return ok();
}

std::string_view operand_name(const Expr& operand) {
  // Names the operand for messages; any operand that is not a plain name yields an empty name,
  // shown between the quotes as nothing.
  if (const auto* variable = std::get_if<ExprVariable>(&operand.node)) return variable->name;
  return {};
}

Status scalar_in_place(const Frame& frame, std::uint32_t slot, const Expr& operand,
                       std::string_view context) {
  // Fails only for a nested cell; the message gives the trimmed operand name and the context, then
  // the cell's own access error for scalar conversion.
  if (frame.state_of(slot) != SlotState::SourceCell) return ok();
  std::string message = "complex access is unsupported for column '";
  message.append(trim_unicode_white_space(operand_name(operand)));
  message.append("' during ");
  message.append(context);
  message.append(": ");
  message.append(cell_of(frame, frame.origin_of(slot)).access_error(kScalarConversion));
  return fail(std::move(message));
}

// ------------------------------------------------------------ operators

// The truth value of a slot when no coercion rule can fail or differ: a
// Bool, a number, or a missing value that is not a source cell's stand-in.
inline bool fast_truth(const ScalarValue& value, SlotState state, bool& out) {
  switch (value.kind()) {
    case ScalarKind::Bool:
      out = value.as_bool();
      return true;
    case ScalarKind::Number:
      out = std::fabs(value.as_number()) >= kTruthEpsilon;
      return true;
    case ScalarKind::Integer:
      out = value.as_integer() != 0;
      return true;
    case ScalarKind::Null:
      out = false;
      return state == SlotState::Value;
    default:
      return false;
  }
}

// A slot as a comparison reads it without any rule that could fail or
// differ: a plain number that is not NaN, or a missing value (which
// compares as 0 against numbers and missing values).
inline bool comparable_number(const ScalarValue& value, SlotState state, double& out) {
  if (plain_number(value, out)) return !std::isnan(out);
  if (value.is_null() && state == SlotState::Value) {
    out = 0.0;
    return true;
  }
  return false;
}

// Arithmetic with a missing operand is missing, once both operands are
// known to be values.
inline bool missing_operand(const ScalarValue& left, SlotState left_state, const ScalarValue& right,
                            SlotState right_state) {
  return (left.is_null() || right.is_null()) && left_state == SlotState::Value &&
         right_state == SlotState::Value;
}

// A number for the sum statement: plain numbers, and missing as 0.
inline bool sum_number(const ScalarValue& value, SlotState state, double& out) {
  // Same acceptance as comparable_number but without its NaN check.
  if (plain_number(value, out)) return true;
  if (value.is_null() && state == SlotState::Value) {
    out = 0.0;
    return true;
  }
  return false;
}

// Maps an operator opcode to the generic operator; GreaterEqual and any other opcode fall to the
// default, so callers pass only the listed opcodes or GreaterEqual.
BinaryOp binary_op_of(Op op) {
  switch (op) {
    case Op::Add: return BinaryOp::Add;
    case Op::Subtract: return BinaryOp::Subtract;
    case Op::Multiply: return BinaryOp::Multiply;
    case Op::Divide: return BinaryOp::Divide;
    case Op::Power: return BinaryOp::Power;
    case Op::Modulo: return BinaryOp::Modulo;
    case Op::And: return BinaryOp::And;
    case Op::Or: return BinaryOp::Or;
    case Op::Equal: return BinaryOp::Equal;
    case Op::NotEqual: return BinaryOp::NotEqual;
    case Op::Less: return BinaryOp::Less;
    case Op::LessEqual: return BinaryOp::LessEqual;
    case Op::Greater: return BinaryOp::Greater;
    default: return BinaryOp::GreaterEqual;
  }
}

// The operator of a binary node with every rule of the language.
Result<ScalarValue> binary_slow(const InstrSite& site, BinaryOp op, const Frame& frame,
                                std::uint32_t a, std::uint32_t b) {
  // The site's node must be a binary expression; the chosen context names the operation in
  // messages.
  const auto& node = std::get<ExprBinary>(site.expr->node);
  const ScalarValue& left = frame.values[a];
  const ScalarValue& right = frame.values[b];
  const bool logic = op == BinaryOp::And || op == BinaryOp::Or;
  const std::string_view context = is_arithmetic(op) ? kArithmeticContext
                                   : logic           ? kLogicContext
                                                     : kComparisonContext;
  // Borrowed operands are read in place: both are first resolved, so an unreadable cell on either
  // side fails before any nested-cell check, and the right nested-cell check of And/Or waits until
  // the left side fails to decide. Computed operands get full_read.
  if (site.borrowed_operands) {
    VARNEL_CHECK(resolve_in_place(frame, a));
    VARNEL_CHECK(resolve_in_place(frame, b));
    VARNEL_CHECK(scalar_in_place(frame, a, *node.left, context));
    if (!logic) VARNEL_CHECK(scalar_in_place(frame, b, *node.right, context));
  } else {
    VARNEL_CHECK(full_read(frame, a));
    VARNEL_CHECK(full_read(frame, b));
  }
  // Example: for Or a left side that coerces to true gives true without touching the right; for
  // And a false left side gives false; otherwise the result is the right side's truth value alone.
  if (logic) {
    // The left truth value may decide; then the right one is not coerced.
    VARNEL_TRY(bool decided, coerce_scalar_to_bool(left));
    if (decided == (op == BinaryOp::Or)) return ScalarValue::boolean(decided);
    if (site.borrowed_operands) VARNEL_CHECK(scalar_in_place(frame, b, *node.right, context));
    VARNEL_TRY(bool rest, coerce_scalar_to_bool(right));
    return ScalarValue::boolean(rest);
  }
  // Arithmetic returns whatever arithmetic_operation yields; comparisons always give a Bool.
  if (is_arithmetic(op)) return arithmetic_operation(left, op, right);
  VARNEL_TRY(bool result, comparison_operation(left, op, right));
  return ScalarValue::boolean(result);
}

Result<ScalarValue> not_slow(const InstrSite& site, const Frame& frame, std::uint32_t a) {
  const ScalarValue& value = frame.values[a];
  // Same order as binary_slow: the resolution failure first, then the nested-cell check in the
  // logic context.
  if (site.borrowed_operands) {
    const Expr& operand = *std::get<ExprNot>(site.expr->node).operand;
    VARNEL_CHECK(resolve_in_place(frame, a));
    VARNEL_CHECK(scalar_in_place(frame, a, operand, kLogicContext));
  } else {
    VARNEL_CHECK(full_read(frame, a));
  }
  VARNEL_TRY(bool truth, coerce_scalar_to_bool(value));
  return ScalarValue::boolean(!truth);
}

Result<ScalarValue> negate_slow(const InstrSite& site, const Frame& frame, std::uint32_t a) {
  const ScalarValue& value = frame.values[a];
  // A computed operand is coerced in the numeric coercion context, a borrowed name in the
  // arithmetic one.
  std::string_view context = kIndexContext;
  if (site.borrowed_operands) {
    const Expr& operand = *std::get<ExprNegate>(site.expr->node).operand;
    context = kArithmeticContext;
    VARNEL_CHECK(resolve_in_place(frame, a));
    VARNEL_CHECK(scalar_in_place(frame, a, operand, context));
  } else {
    VARNEL_CHECK(full_read(frame, a));
  }
  if (value.is_null()) return ScalarValue::null();
  VARNEL_TRY(double number, coerce_scalar_to_number_for_operation(value, context));
  return ScalarValue::number(-number);
}

// Used by JumpIfFalse when fast_truth cannot settle the value: state check first, then the generic
// truth rule.
Result<bool> truth_slow(const Frame& frame, std::uint32_t slot) {
  VARNEL_CHECK(full_read(frame, slot));
  return coerce_scalar_to_bool(frame.values[slot]);
}

// Truncation toward zero, NaN as 0, saturating at the 64-bit range.
std::int64_t truncate_to_i64(double value) {
  // Examples: 3.9 gives 3, -3.9 gives -3, 1e300 gives the largest int64 and -1e300 the smallest;
  // -2^63 itself is in range and converts exactly.
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// A number read from a slot in the "numeric coercion" context.
Result<double> number_of(const Frame& frame, std::uint32_t slot) {
  VARNEL_CHECK(full_read(frame, slot));
  return coerce_scalar_to_number_for_operation(frame.values[slot], kIndexContext);
}

// ------------------------------------------------------------ arrays

struct ElementRef {
  // Points into the program's definition table; position is zero-based.
  const ArrayDefinition* definition = nullptr;
  std::size_t position = 0;
};

Result<ElementRef> element_at(const CompiledProgram& program, const Frame& frame, std::uint32_t array,
                              std::uint32_t index_slot) {
  // The index is coerced before the definition is checked, so a bad index fails first even on an
  // undefined array.
  VARNEL_TRY(double index, number_of(frame, index_slot));
  const std::uint32_t definition = frame.array_definitions[array];
  if (definition == kNoSlot) return fail("array is not defined: " + program.array_names[array]);
  const ArrayDefinition& elements = program.array_definitions[definition];
  // The written index is 1-based and truncated: 2.7 selects position 1, the second element; 0,
  // negatives and values past the element count fail, naming the truncated index, e.g. a[0].
  const std::int64_t position = truncate_to_i64(index);
  if (position < 1 || static_cast<std::uint64_t>(position) > elements.names.size()) {
    return fail("array index out of bounds: " + program.array_names[array] + "[" +
                std::to_string(position) + "]");
  }
  return ElementRef{&elements, static_cast<std::size_t>(position - 1)};
}

Status read_element(const CompiledProgram& program, Frame& frame, const Instr& instr) {
  VARNEL_TRY(ElementRef element, element_at(program, frame, instr.a, instr.b));
  const std::uint32_t variable = element.definition->variables[element.position];
  if (variable == kNoSlot) {
    return fail("invalid logical column alias '" + element.definition->names[element.position] +
                "': logical name must not be empty");
  }
  const std::uint32_t slot = program.variables[variable].read_slot;
  VARNEL_CHECK(full_read(frame, slot));
  frame.values[instr.dst] = frame.values[slot];
  return ok();
}

// Writes through the write slot with the effect of an assignment followed by Mark: the state is
// cleared and the slot flagged as assigned in this row.
Status write_element(const CompiledProgram& program, Frame& frame, const Instr& instr) {
  VARNEL_TRY(ElementRef element, element_at(program, frame, instr.a, instr.b));
  const std::uint32_t variable = element.definition->variables[element.position];
  if (variable == kNoSlot) {
    return fail("invalid logical column alias '" + element.definition->names[element.position] +
                "': logical name must not be empty");
  }
  const std::uint32_t slot = program.variables[variable].write_slot;
  frame.values[slot] = frame.values[instr.dst];
  frame.states[slot] = SlotState::Value;
  frame.assigned[slot] = 1;
  return ok();
}

// ------------------------------------------------------------ statements

Status sum_slow(const CompiledProgram& program, const InstrSite& site, Frame& frame, const Instr& instr) {
  // std::get requires the statement payload to be a LoweredSum whose target is a name target.
  const auto& target = std::get<LoweredNameTarget>(std::get<LoweredSum>(site.statement->payload).target);
  VARNEL_CHECK(full_read(frame, instr.a));
  const ScalarValue& increment_value = frame.values[instr.a];
  double increment = 0.0;
  // A missing increment adds 0; any other value must coerce to a number, and a coercion error is
  // prefixed with the target name.
  if (!increment_value.is_null()) {
    Result<double> number = coerce_scalar_to_number_for_operation(increment_value, kIndexContext);
    if (!number) {
      return fail("SUM statement target '" + target.name + "' requires a numeric increment: " +
                  number.error());
    }
    increment = *number;
  }
  // The current value is read as the name resolves (an automatic variable
  // wins); the total is written where the program's assignments go.
  const std::uint32_t read = instr.mode == 1 ? program.variables[program.variable(target.key)].read_slot
                                             : instr.dst;
  double base = 0.0;
  switch (frame.state_of(read)) {
    case SlotState::SourceError:
      return fail(source_read_error(frame, read));
    case SlotState::SourceCell:
      return fail("complex access is unsupported for column '" + target.name +
                  "' during SUM statement: " + cell_of(frame, read).access_error(kScalarConversion));
    case SlotState::Value:
      break;
  }
  const ScalarValue& current = frame.values[read];
  // Example: with a running total of 5 from earlier rows and the target still missing, an
  // increment of 2 gives 7; after an assignment of missing earlier in this row it gives 2.
  if (current.is_null()) {
    // A target assigned missing earlier in this row restarts from 0.
    base = frame.assigned[instr.dst] ? 0.0 : frame.sum_totals[instr.b];
  } else {
    Result<double> number = coerce_scalar_to_number_for_operation(current, kIndexContext);
    if (!number) {
      return fail("SUM statement target '" + target.name + "' requires a numeric target value: " +
                  number.error());
    }
    base = *number;
  }
  // The total goes both to the running total, which outlives the row, and to the target slot,
  // which becomes a plain value flagged as assigned.
  const double total = base + increment;
  frame.sum_totals[instr.b] = total;
  frame.values[instr.dst].assign_number(total);
  frame.states[instr.dst] = SlotState::Value;
  frame.assigned[instr.dst] = 1;
  return ok();
}

Status call_slow(const CompiledProgram& program, Frame& frame, const Instr& instr, RunContext& context) {
  // Names that did not resolve to a builtin fail only when the call runs. The arguments are the
  // consecutive slots filled before this instruction, passed as a span over the frame; without a
  // function context an empty local one is passed.
  const CompiledCall& call = program.calls[instr.a];
  if (call.function == nullptr) return fail("unsupported function: " + call.name);
  std::span<ScalarValue> arguments(frame.values.data() + call.first_argument, call.argument_count);
  FunctionContext empty;
  BuiltinCall builtin{call.name, arguments, call.labels,
                      context.functions != nullptr ? *context.functions : empty};
  VARNEL_TRY(ScalarValue result, call_builtin_function(*call.function, builtin));
  frame.values[instr.dst] = std::move(result);
  return ok();
}

// Loop bounds are coerced like indexes and truncated, so a bound of 2.9 becomes 2 and NaN becomes
// 0.
Status loop_bound(Frame& frame, std::uint32_t slot, std::int64_t& out) {
  VARNEL_TRY(double number, number_of(frame, slot));
  out = truncate_to_i64(number);
  return ok();
}

// The message of a failure at pc, wrapped by the constructs around it.
std::string wrapped(const CompiledProgram& program, std::uint32_t pc, std::string message) {
  // Walks from the failing instruction's scope out to scope 0, each step prefixing its text, so
  // the outermost construct's text ends up first: a failing apply() argument inside an assignment
  // yields the assignment prefix, then the apply() argument prefix, then the message. Scopes of
  // kind None add nothing.
  std::uint32_t scope = program.sites[pc].scope;
  while (scope != 0) {
    const ErrorScope& s = program.scopes[scope];
    switch (s.kind) {
      case ErrorScope::Kind::Assignment:
        message = "assignment expression failed: '" +
                  typed_expression_display(*s.expression, *s.statement) + "': " + message;
        break;
      case ErrorScope::Kind::ApplyArgument:
        message = "apply() argument " + std::to_string(s.argument) + " (" + s.label +
                  ") evaluation failed: " + message;
        break;
      case ErrorScope::Kind::None:
        break;
    }
    scope = s.parent;
  }
  return message;
}

}  // namespace

// Gives the state messages to code outside this file; meant for slots whose state is not Value,
// with operation naming what was attempted on a nested cell.
std::string slot_state_message(const Frame& frame, std::uint32_t slot, std::string_view operation) {
  if (frame.state_of(slot) == SlotState::SourceError) return source_read_error(frame, frame.origin_of(slot));
  return cell_of(frame, frame.origin_of(slot)).access_error(operation);
}

Result<RunEnd> run_code(const CompiledProgram& program, std::uint32_t entry, Frame& frame,
                        RunContext& context) {
  // Raw pointers to the code, values and states are taken once. The loop leaves only through a
  // Return or a failure, so every path of compiled code has to reach a Return.
  const Instr* const code = program.code.data();
  ScalarValue* const v = frame.values.data();
  SlotState* const states = frame.states.data();
  std::uint32_t pc = entry;
  // The message of a failure is wrapped by the constructs around the
  // failing instruction; pc is passed by value so that it stays in a
  // register.
#define VARNEL_FAILED(message) fail(wrapped(program, pc, (message)))
// Runs a Status-returning helper and returns its failure wrapped by the failing instruction's
// scopes.
#define VARNEL_STEP(status)                                     \
  do {                                                          \
    Status varnel_step = (status);                              \
    if (!varnel_step) return VARNEL_FAILED(std::move(varnel_step).error()); \
  } while (false)

  for (;;) {
    const Instr& instr = code[pc];
    switch (instr.op) {
      case Op::Move: {
        const ScalarValue& source = v[instr.a];
        if (states[instr.a] == SlotState::Value && (instr.mode == 0 || !source.is_null())) {
          v[instr.dst] = source;
        } else {
          VARNEL_STEP(full_read(frame, instr.a));
          v[instr.dst] = v[instr.b];  // a format name missing as a value: its text
        }
        ++pc;
        break;
      }
      case Op::DottedOperand: {
        // A visible variable is copied with its state, and its slot is recorded as origin so later
        // messages name its column; when it is not visible, or no source is bound, the operand is
        // the text in slot b as a plain value.
        if (frame.source != nullptr && frame.source->visible[instr.a]) {
          v[instr.dst] = v[instr.a];
          states[instr.dst] = states[instr.a];
          frame.state_origin[instr.dst] = instr.a;
        } else {
          v[instr.dst] = v[instr.b];
          states[instr.dst] = SlotState::Value;
        }
        ++pc;
        break;
      }
#define VARNEL_ARITHMETIC(OP, BINARY, EXPRESSION)                                              \
  case Op::OP: {                                                                               \
    const ScalarValue& l = v[instr.a];                                                         \
    const ScalarValue& r = v[instr.b];                                                         \
    double left;                                                                               \
    double right;                                                                              \
    if (plain_number(l, left) && plain_number(r, right)) {                                     \
      v[instr.dst].assign_number(EXPRESSION);                                                  \
    } else if (missing_operand(l, states[instr.a], r, states[instr.b])) {                      \
      v[instr.dst].assign_null();                                                              \
    } else if (Op::OP == Op::Add && l.is(ScalarKind::Text) && r.is(ScalarKind::Text) &&        \
               check_text_length(l.text().size() + r.text().size())) {                        \
      v[instr.dst] = ScalarValue::text_concat(l.text(), r.text());                             \
    } else {                                                                                   \
      Result<ScalarValue> value = binary_slow(program.sites[pc], BinaryOp::BINARY, frame, instr.a, instr.b); \
      if (!value) return VARNEL_FAILED(std::move(value).error());                                     \
      v[instr.dst] = std::move(*value);                                                        \
    }                                                                                          \
    ++pc;                                                                                      \
    break;                                                                                     \
  }
      // One case per operator; Modulo uses fmod, so -7 mod 3 is -1, and Power uses pow.
      VARNEL_ARITHMETIC(Add, Add, left + right)
      VARNEL_ARITHMETIC(Subtract, Subtract, left - right)
      VARNEL_ARITHMETIC(Multiply, Multiply, left * right)
      VARNEL_ARITHMETIC(Divide, Divide, left / right)
      VARNEL_ARITHMETIC(Power, Power, std::pow(left, right))
      VARNEL_ARITHMETIC(Modulo, Modulo, std::fmod(left, right))
#undef VARNEL_ARITHMETIC
      case Op::Equal:
      case Op::NotEqual:
      case Op::Less:
      case Op::LessEqual:
      case Op::Greater:
      case Op::GreaterEqual:
      case Op::CompareJumpIfFalse: {
        // CompareJumpIfFalse carries its comparison opcode in mode and shares this code with the
        // plain comparisons.
        const Op compare = instr.op == Op::CompareJumpIfFalse ? static_cast<Op>(instr.mode) : instr.op;
        const ScalarValue& l = v[instr.a];
        const ScalarValue& r = v[instr.b];
        double left;
        double right;
        bool result;
        // Numbers and missing values compare as doubles with missing as 0; Equal and NotEqual go
        // through plain_numbers_equal rather than ==.
        if (comparable_number(l, states[instr.a], left) && comparable_number(r, states[instr.b], right)) {
          switch (compare) {
            case Op::Equal: result = plain_numbers_equal(left, right); break;
            case Op::NotEqual: result = !plain_numbers_equal(left, right); break;
            case Op::Less: result = left < right; break;
            case Op::LessEqual: result = left <= right; break;
            case Op::Greater: result = left > right; break;
            default: result = left >= right; break;
          }
        } else if (l.is(ScalarKind::Text) && r.is(ScalarKind::Text)) {
          const int order = l.text().compare(r.text());
          switch (compare) {
            case Op::Equal: result = order == 0; break;
            case Op::NotEqual: result = order != 0; break;
            case Op::Less: result = order < 0; break;
            case Op::LessEqual: result = order <= 0; break;
            case Op::Greater: result = order > 0; break;
            default: result = order >= 0; break;
          }
        } else {
          Result<ScalarValue> value = binary_slow(program.sites[pc], binary_op_of(compare), frame, instr.a, instr.b);
          if (!value) return VARNEL_FAILED(std::move(value).error());
          result = value->as_bool();
        }
        // The fused form jumps to dst when false and writes no slot; the plain form stores the
        // Bool.
        if (instr.op == Op::CompareJumpIfFalse) {
          pc = result ? pc + 1 : instr.dst;
        } else {
          v[instr.dst].assign_boolean(result);
          ++pc;
        }
        break;
      }
      case Op::And:
      case Op::Or: {
        bool left;
        bool right;
        // Both sides are already computed, so the fast path needs only both truth values; when
        // either needs the generic rules, binary_slow coerces the right side only if the left does
        // not decide.
        if (fast_truth(v[instr.a], states[instr.a], left) && fast_truth(v[instr.b], states[instr.b], right)) {
          v[instr.dst].assign_boolean(instr.op == Op::And ? (left && right) : (left || right));
        } else {
          Result<ScalarValue> value =
              binary_slow(program.sites[pc], binary_op_of(instr.op), frame, instr.a, instr.b);
          if (!value) return VARNEL_FAILED(std::move(value).error());
          v[instr.dst] = std::move(*value);
        }
        ++pc;
        break;
      }
      case Op::Not: {
        bool truth;
        // Same fast truth rule as And/Or; anything else gets the state checks and the generic
        // truth coercion.
        if (fast_truth(v[instr.a], states[instr.a], truth)) {
          v[instr.dst].assign_boolean(!truth);
        } else {
          Result<ScalarValue> value = not_slow(program.sites[pc], frame, instr.a);
          if (!value) return VARNEL_FAILED(std::move(value).error());
          v[instr.dst] = std::move(*value);
        }
        ++pc;
        break;
      }
      case Op::Negate: {
        if (v[instr.a].is(ScalarKind::Number)) {
          v[instr.dst].assign_number(-v[instr.a].as_number());
        } else if (v[instr.a].is_null() && states[instr.a] == SlotState::Value) {
          v[instr.dst].assign_null();
        } else {
          Result<ScalarValue> value = negate_slow(program.sites[pc], frame, instr.a);
          if (!value) return VARNEL_FAILED(std::move(value).error());
          v[instr.dst] = std::move(*value);
        }
        ++pc;
        break;
      }
      case Op::JumpIfFalse: {
        bool truth;
        // A value fast_truth cannot settle gets the state check and the generic truth rule, and a
        // failure there ends the run.
        if (!fast_truth(v[instr.a], states[instr.a], truth)) {
          Result<bool> slow = truth_slow(frame, instr.a);
          if (!slow) return VARNEL_FAILED(std::move(slow).error());
          truth = *slow;
        }
        pc = truth ? pc + 1 : instr.b;
        break;
      }
      case Op::Jump:
        pc = instr.a;
        break;
      // Follows a write to dst: flags the variable as written in this row and drops any source
      // cell state, so later reads see a plain value.
      case Op::Mark:
        frame.assigned[instr.dst] = 1;
        states[instr.dst] = SlotState::Value;
        ++pc;
        break;
      case Op::Sum: {
        ScalarValue& target = v[instr.dst];
        double step;
        double base;
        // Fast only in mode 0 with a numeric or missing increment and a target in the Value state
        // holding a plain number or missing; mode 1, where the current value comes from the
        // variable's read slot, and all other cases use sum_slow.
        if (instr.mode == 0 && sum_number(v[instr.a], states[instr.a], step) &&
            states[instr.dst] == SlotState::Value &&
            (plain_number(target, base) || target.is_null())) {
          // A target assigned missing earlier in this row restarts from 0.
          if (target.is_null()) base = frame.assigned[instr.dst] ? 0.0 : frame.sum_totals[instr.b];
          const double total = base + step;
          frame.sum_totals[instr.b] = total;
          target.assign_number(total);
          frame.assigned[instr.dst] = 1;
        } else {
          VARNEL_STEP(sum_slow(program, program.sites[pc], frame, instr));
        }
        ++pc;
        break;
      }
      // Hands the whole frame to the output router with target index a, or kDefaultTarget for the
      // default.
      case Op::Output: {
        VARNEL_STEP(context.output.route(context.output.routing, instr.a, frame));
        ++pc;
        break;
      }
      case Op::Return:
        // kEndRow and kEndStop map to their RunEnd; any other mode, kEndNone included, finishes as
        // Done.
        switch (instr.mode) {
          case kEndRow: return RunEnd::RowEnded;
          case kEndStop: return RunEnd::Stopped;
          default: return RunEnd::Done;
        }
      case Op::Fail:
        // Fails with the compiled message text, wrapped by the instruction's scopes.
        return VARNEL_FAILED(program.messages[instr.a]);
      case Op::DefineArray:
        // b here is an index into array_definitions; the frame keeps whichever definition ran
        // last, and the element, dimension and name opcodes read through it.
        frame.array_definitions[instr.a] = instr.b;
        ++pc;
        break;
      case Op::ReadElement:
        VARNEL_STEP(read_element(program, frame, instr));
        ++pc;
        break;
      case Op::WriteElement:
        VARNEL_STEP(write_element(program, frame, instr));
        ++pc;
        break;
      case Op::ArrayDim: {
        // Fails while no ARRAY statement for the array has run; the count is of the element names
        // as written.
        const std::uint32_t definition = frame.array_definitions[instr.a];
        if (definition == kNoSlot) return VARNEL_FAILED("array is not defined: " + program.array_names[instr.a]);
        v[instr.dst].assign_number(static_cast<double>(program.array_definitions[definition].names.size()));
        ++pc;
        break;
      }
      case Op::ArrayVname: {
        // Bounds-checked like ReadElement but never reads the variable, so an element with an
        // empty key still yields its name.
        Result<ElementRef> element = element_at(program, frame, instr.a, instr.b);
        if (!element) return VARNEL_FAILED(std::move(element).error());
        v[instr.dst] = ScalarValue::text(element->definition->names[element->position]);
        ++pc;
        break;
      }
      case Op::JumpIfArray:
        // Jumps to b when the array already has a definition, otherwise falls through.
        pc = frame.array_definitions[instr.a] != kNoSlot ? instr.b : pc + 1;
        break;
      case Op::Call:
        VARNEL_STEP(call_slow(program, frame, instr, context));
        ++pc;
        break;
      case Op::ConcatStart:
        frame.accumulators[instr.a].clear();
        ++pc;
        break;
      // ConcatAppend names the accumulator in dst, with a the first slot and b the slot count;
      // ConcatStart and ConcatFinish name it in a.
      case Op::ConcatAppend:
        VARNEL_STEP(append_concatenated_texts(frame.accumulators[instr.dst],
                                              std::span<const ScalarValue>(v + instr.a, instr.b)));
        ++pc;
        break;
      case Op::ConcatFinish:
        // The text is copied out, so the accumulator can be cleared and reused by a later chain.
        v[instr.dst] = ScalarValue::text(frame.accumulators[instr.a]);
        ++pc;
        break;
      case Op::LoopStart:
        // The start is evaluated before the end and stored per loop, since LoopEnter reads it.
        VARNEL_STEP(loop_bound(frame, instr.b, frame.loop_start[instr.a]));
        ++pc;
        break;
      case Op::LoopEnter: {
        std::int64_t end = 0;
        VARNEL_STEP(loop_bound(frame, instr.b, end));
        const std::int64_t start = frame.loop_start[instr.a];
        // Example: start 1 and end 0 jumps to dst without setting the loop variable; start 3 and
        // end 3 runs the body once.
        if (end < start) {
          pc = instr.dst;
          break;
        }
        frame.loop_counter[instr.a] = start;
        frame.loop_end[instr.a] = end;
        ++pc;
        break;
      }
      case Op::LoopSet: {
        // Polling here lets a long loop be interrupted at every iteration. A loop variable without
        // a slot fails with message b, after the poll.
        if (context.interrupt != nullptr) VARNEL_STEP(context.interrupt->poll());
        if (instr.dst == kNoSlot) return VARNEL_FAILED(program.messages[instr.b]);
        v[instr.dst].assign_number(static_cast<double>(frame.loop_counter[instr.a]));
        ++pc;
        break;
      }
      case Op::LoopNext: {
        // Counting with a check before the increment, so that an end at the
        // largest integer stops there instead of overflowing.
        std::int64_t& counter = frame.loop_counter[instr.a];
        // With an end of the largest int64, the counter reaches it and falls through instead of
        // wrapping.
        if (counter == frame.loop_end[instr.a]) {
          ++pc;
        } else {
          ++counter;
          pc = instr.dst;
        }
        break;
      }
    }
  }
#undef VARNEL_STEP
#undef VARNEL_FAILED
}

}  // namespace varnel

#include "typed_lowering/lower_program.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "typed_ast/quoted_form.h"
#include "util/unicode.h"
#include "values/number_text.h"

namespace varnel {
namespace {

// ------------------------------------------------------------------ literals

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A lexeme such as 8. or 10.2. written where a string was expected: it is
// kept as the text it is (a format-like name), not unquoted.
bool is_dotted_number_lexeme(std::string_view lexeme) {
  if (lexeme.empty() || lexeme.back() != '.') return false;
  for (char c : lexeme) {
    if (!is_digit(c) && c != '.') return false;
  }
  return is_digit(lexeme[0]) || (lexeme.size() > 1 && lexeme[0] == '.' && is_digit(lexeme[1]));
}

Result<ExprPtr> lower_string_literal(std::string_view lexeme) {
  if (utf8_char_count(lexeme) >= 2) {
    if (is_dotted_number_lexeme(lexeme)) return make_literal(ScalarValue::text(lexeme));
    char quote = lexeme.front();
    if ((quote == '\'' || quote == '"') && lexeme.back() == quote) {
      return make_literal(ScalarValue::text(lexeme.substr(1, lexeme.size() - 2)));
    }
  }
  return fail("invalid quoted string literal: " + quoted_form(lexeme));
}

Result<ExprPtr> lower_numeric_literal(std::string_view lexeme) {
  std::string_view unsigned_part = lexeme;
  const bool negative = !lexeme.empty() && lexeme.front() == '-';
  if (negative) unsigned_part.remove_prefix(1);

  if (all_digits(unsigned_part)) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    if (error == std::errc() && end == lexeme.data() + lexeme.size()) {
      return make_literal(ScalarValue::integer(value));
    }
    if (!negative) {
      std::uint64_t unsigned_value = 0;
      auto [uend, uerror] =
          std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), unsigned_value);
      if (uerror == std::errc() && uend == lexeme.data() + lexeme.size()) {
        return make_literal(ScalarValue::unsigned_integer(unsigned_value));
      }
    }
    return fail("invalid integer literal: " + std::string(lexeme));
  }

  bool has_dot = false;
  bool has_digit = false;
  bool only_digits_and_dots = !unsigned_part.empty();
  for (char c : unsigned_part) {
    if (c == '.') {
      has_dot = true;
    } else if (is_digit(c)) {
      has_digit = true;
    } else {
      only_digits_and_dots = false;
    }
  }
  if (only_digits_and_dots && has_dot && has_digit) {
    std::optional<double> number = parse_number_text(lexeme);
    if (!number) return fail("invalid number literal: " + std::string(lexeme));
    return make_literal(ScalarValue::number(*number));
  }
  return fail("invalid numeric literal: " + std::string(lexeme));
}

Result<ExprPtr> lower_literal(const TypedLiteralExpression& literal) {
  switch (literal.kind) {
    case TypedLiteralKind::missing:
      if (literal.lexeme != ".") {
        return fail("invalid missing-value lexeme: " + quoted_form(literal.lexeme));
      }
      return make_literal(ScalarValue::null());
    case TypedLiteralKind::string:
      return lower_string_literal(literal.lexeme);
    case TypedLiteralKind::numeric:
      return lower_numeric_literal(literal.lexeme);
    case TypedLiteralKind::format: {
      // best12. or $char8. stands for a format name, which the evaluator
      // reads through a variable reference; 12. is just text.
      const std::string& lexeme = literal.lexeme;
      if (!lexeme.empty()) {
        char first = lexeme.front();
        bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (letter || first == '_' || first == '$') return make_variable(lexeme);
      }
      return make_literal(ScalarValue::text(lexeme));
    }
  }
  return fail("invalid literal");
}

ExprPtr lower_name_expression(const std::string& name) {
  std::string lower = to_lower_full(name);
  if (lower == "true") return make_literal(ScalarValue::boolean(true));
  if (lower == "false") return make_literal(ScalarValue::boolean(false));
  if (lower == "none" || lower == "null") return make_literal(ScalarValue::null());
  return make_variable(name);
}

ExprPtr lower_negation(ExprPtr operand) {
  if (auto* literal = std::get_if<ExprLiteral>(&operand->node)) {
    const ScalarValue& value = literal->value;
    if (value.is(ScalarKind::Integer) &&
        value.as_integer() != std::numeric_limits<std::int64_t>::min()) {
      return make_literal(ScalarValue::integer(-value.as_integer()));
    }
    // 9223372036854775808 only fits unsigned; negated it is the smallest
    // signed integer.
    if (value.is(ScalarKind::Unsigned) && value.as_unsigned() == (std::uint64_t{1} << 63)) {
      return make_literal(ScalarValue::integer(std::numeric_limits<std::int64_t>::min()));
    }
  }
  return make_negate(std::move(operand));
}

BinaryOp lower_binary_operator(TypedBinaryOperator op) {
  switch (op) {
    case TypedBinaryOperator::or_: return BinaryOp::Or;
    case TypedBinaryOperator::and_: return BinaryOp::And;
    case TypedBinaryOperator::equal: return BinaryOp::Equal;
    case TypedBinaryOperator::not_equal: return BinaryOp::NotEqual;
    case TypedBinaryOperator::greater: return BinaryOp::Greater;
    case TypedBinaryOperator::greater_equal: return BinaryOp::GreaterEqual;
    case TypedBinaryOperator::less: return BinaryOp::Less;
    case TypedBinaryOperator::less_equal: return BinaryOp::LessEqual;
    case TypedBinaryOperator::add: return BinaryOp::Add;
    case TypedBinaryOperator::subtract: return BinaryOp::Subtract;
    case TypedBinaryOperator::multiply: return BinaryOp::Multiply;
    case TypedBinaryOperator::divide: return BinaryOp::Divide;
    case TypedBinaryOperator::power: return BinaryOp::Power;
    case TypedBinaryOperator::mod: return BinaryOp::Modulo;
  }
  return BinaryOp::Add;
}

DeferredStatementDescriptor describe_deferred(const TypedDeferredStatement& deferred) {
  return DeferredStatementDescriptor{deferred.error_kind, deferred.native_cause,
                                     deferred.where_syntax_summary, deferred.span,
                                     deferred.display_text};
}

// ---------------------------------------------------------------- statements

// The payload variant each statement kind requires; a deferred payload goes
// with any kind.
bool kind_matches_payload(std::string_view kind, const TypedStatementPayload& payload) {
  using V = LoweredVariant;
  const auto variant = static_cast<V>(payload.index());
  if (variant == V::Deferred) return true;
  struct KindVariant {
    std::string_view kind;
    V variant;
  };
  static constexpr KindVariant kTable[] = {
      {"DATA", V::Data},       {"SET", V::Source},      {"MERGE", V::Source},
      {"WHERE", V::Where},     {"ASSIGN", V::Assign},   {"SUM", V::Sum},
      {"BY", V::NameList},     {"KEEP", V::NameList},   {"DROP", V::NameList},
      {"RETAIN", V::NameList}, {"LABEL", V::Label},     {"RENAME", V::Rename},
      {"OUTPUT", V::Output},   {"IF", V::If},           {"ELSE IF", V::If},
      {"ELSE", V::Else},       {"DO", V::Do},           {"ARRAY", V::Array},
      {"DELETE", V::Delete},   {"STOP", V::Stop},       {"END", V::End},
      {"RUN", V::Run},         {"SKIPPED", V::Skipped},
  };
  for (const KindVariant& entry : kTable) {
    if (entry.kind == kind) return entry.variant == variant;
  }
  return false;
}

Result<std::vector<LoweredDatasetReference>> lower_references(
    const std::vector<TypedDatasetReference>& references) {
  std::vector<LoweredDatasetReference> lowered;
  lowered.reserve(references.size());
  for (const TypedDatasetReference& reference : references) {
    VARNEL_TRY(LoweredDatasetReference item, lower_dataset_reference(reference));
    lowered.push_back(std::move(item));
  }
  return lowered;
}

Result<LoweredStatementPayload> lower_payload(const TypedStatementPayload& payload) {
  switch (static_cast<LoweredVariant>(payload.index())) {
    case LoweredVariant::Data: {
      VARNEL_TRY(auto outputs, lower_references(std::get<TypedDataPayload>(payload).outputs));
      return LoweredData{std::move(outputs)};
    }
    case LoweredVariant::Source: {
      const auto& source = std::get<TypedSourcePayload>(payload);
      VARNEL_TRY(auto refs, lower_references(source.refs));
      return LoweredSource{std::move(refs),
                           AstStatementOptions{source.options.indsname_var, source.options.end_var}};
    }
    case LoweredVariant::Where: {
      VARNEL_TRY(auto condition,
                 lower_typed_expression(std::get<TypedWherePayload>(payload).condition));
      return LoweredWhere{std::move(condition)};
    }
    case LoweredVariant::Assign: {
      const auto& assign = std::get<TypedAssignPayload>(payload);
      VARNEL_TRY(auto target, lower_assignment_target(assign.target));
      VARNEL_TRY(auto value, lower_typed_expression(assign.value));
      return LoweredAssign{std::move(target), std::move(value)};
    }
    case LoweredVariant::Sum: {
      const auto& sum = std::get<TypedSumPayload>(payload);
      VARNEL_TRY(auto target, lower_assignment_target(sum.target));
      VARNEL_TRY(auto increment, lower_typed_expression(sum.increment));
      return LoweredSum{std::move(target), std::move(increment)};
    }
    case LoweredVariant::NameList: {
      LoweredNameList list;
      for (const TypedExpression& name : std::get<TypedNameListPayload>(payload).names) {
        VARNEL_TRY(LoweredName lowered, lower_name(name));
        list.names.push_back(std::move(lowered));
      }
      return list;
    }
    case LoweredVariant::Label:
      return LoweredLabel{};
    case LoweredVariant::Rename: {
      const auto& rename = std::get<TypedRenamePayload>(payload);
      return LoweredRename{RenameMap(rename.rename_map.begin(), rename.rename_map.end())};
    }
    case LoweredVariant::Output: {
      VARNEL_TRY(auto targets, lower_references(std::get<TypedOutputPayload>(payload).targets));
      std::vector<std::string> routed;
      for (const LoweredDatasetReference& target : targets) {
        std::string name = to_upper_full(trim_unicode_white_space(target.name));
        if (name.starts_with("WORK.")) name.erase(0, 5);
        if (std::find(routed.begin(), routed.end(), name) == routed.end()) routed.push_back(std::move(name));
      }
      return LoweredOutput{std::move(targets), std::move(routed)};
    }
    case LoweredVariant::If: {
      const auto& if_payload = std::get<TypedIfPayload>(payload);
      LoweredIf lowered;
      VARNEL_TRY(lowered.condition, lower_typed_expression(if_payload.condition));
      if (if_payload.then_action) {
        VARNEL_TRY(LoweredInlineAction action, lower_inline_action(*if_payload.then_action));
        lowered.then_action = std::move(action);
      }
      lowered.is_subset = if_payload.is_subset;
      lowered.is_then_do = if_payload.is_then_do;
      return lowered;
    }
    case LoweredVariant::Else: {
      const auto& else_payload = std::get<TypedElsePayload>(payload);
      LoweredElse lowered;
      if (else_payload.action) {
        VARNEL_TRY(LoweredInlineAction action, lower_inline_action(*else_payload.action));
        lowered.action = std::move(action);
      }
      return lowered;
    }
    case LoweredVariant::Do: {
      VARNEL_TRY(LoweredDo lowered, lower_do(std::get<TypedDoPayload>(payload)));
      return lowered;
    }
    case LoweredVariant::Array: {
      const auto& array = std::get<TypedArrayPayload>(payload);
      return LoweredArray{array.array_name, array.variables,     array.span,
                          array.declared_size, array.wildcard_size, array.character_array};
    }
    case LoweredVariant::Delete: return LoweredDelete{};
    case LoweredVariant::Stop: return LoweredStop{};
    case LoweredVariant::End: return LoweredEnd{};
    case LoweredVariant::Run: return LoweredRun{};
    case LoweredVariant::Skipped: return LoweredSkipped{};
    case LoweredVariant::Deferred:
      return describe_deferred(std::get<TypedDeferredStatement>(payload));
  }
  return fail("unknown typed statement payload");
}

}  // namespace

Result<ExprPtr> lower_expression(const TypedExpression& expression) {
  switch (expression.node.index()) {
    case 0:
      return lower_literal(std::get<TypedLiteralExpression>(expression.node));
    case 1:
      return lower_name_expression(std::get<TypedNameExpression>(expression.node).name);
    case 2: {
      const auto& unary = std::get<TypedUnaryExpression>(expression.node);
      VARNEL_TRY(ExprPtr operand, lower_expression(*unary.operand));
      if (unary.op == TypedUnaryOperator::not_) return make_not(std::move(operand));
      return lower_negation(std::move(operand));
    }
    case 3: {
      const auto& binary = std::get<TypedBinaryExpression>(expression.node);
      VARNEL_TRY(ExprPtr left, lower_expression(*binary.left));
      VARNEL_TRY(ExprPtr right, lower_expression(*binary.right));
      return make_binary(lower_binary_operator(binary.op), std::move(left), std::move(right));
    }
    case 4: {
      const auto& call = std::get<TypedCallExpression>(expression.node);
      std::vector<ExprPtr> arguments;
      arguments.reserve(call.arguments.size());
      for (const TypedExpression& argument : call.arguments) {
        VARNEL_TRY(ExprPtr lowered, lower_expression(argument));
        arguments.push_back(std::move(lowered));
      }
      return make_call(call.name, std::move(arguments));
    }
    case 5: {
      const auto& subscript = std::get<TypedSubscriptExpression>(expression.node);
      VARNEL_TRY(ExprPtr base, lower_expression(*subscript.base));
      auto* variable = std::get_if<ExprVariable>(&base->node);
      if (variable == nullptr) return fail("typed subscript base must be a name");
      VARNEL_TRY(ExprPtr index, lower_expression(*subscript.index));
      return make_array_element(std::move(variable->name), std::move(index));
    }
    case 6: {
      const auto& concat = std::get<TypedConcatExpression>(expression.node);
      if (concat.parts.size() < 2) return fail("typed concat requires at least two parts");
      // Folded from the left without recursion: p1, p2, p3 become
      // concat(concat(p1, p2), p3), however many parts there are.
      VARNEL_TRY(ExprPtr chain, lower_expression(concat.parts[0]));
      for (std::size_t i = 1; i < concat.parts.size(); ++i) {
        VARNEL_TRY(ExprPtr part, lower_expression(concat.parts[i]));
        std::vector<ExprPtr> arguments;
        arguments.reserve(2);
        arguments.push_back(std::move(chain));
        arguments.push_back(std::move(part));
        chain = make_call(kConcatFunction, std::move(arguments));
      }
      return chain;
    }
    default:
      return make_failure(std::get<TypedDeferredExpression>(expression.node).native_cause);
  }
}

Result<LoweredExpression> lower_typed_expression(const TypedExpression& expression) {
  VARNEL_TRY(ExprPtr expr, lower_expression(expression));
  return LoweredExpression{expression, std::move(expr)};
}

Result<LoweredName> lower_name(const TypedExpression& expression) {
  const auto* name = std::get_if<TypedNameExpression>(&expression.node);
  if (name == nullptr) return fail("name-list lowering requires typed name expressions");
  return LoweredName{name->name, expression.span, expression.origin};
}

Result<LoweredAssignmentTarget> lower_assignment_target(const TypedAssignmentTarget& target) {
  if (const auto* name = std::get_if<TypedNameTarget>(&target)) {
    return LoweredAssignmentTarget{LoweredNameTarget{name->name, name->span, normalize_key(name->name)}};
  }
  const auto& element = std::get<TypedArrayElementTarget>(target);
  VARNEL_TRY(LoweredExpression index, lower_typed_expression(*element.index));
  return LoweredAssignmentTarget{
      LoweredArrayElementTarget{element.name, element.delimiter, std::move(index), element.span}};
}

Result<LoweredInlineAction> lower_inline_action(const TypedInlineAction& action) {
  if (const auto* statement = std::get_if<TypedInlineStatement>(&action)) {
    VARNEL_TRY(LoweredStatement lowered, lower_statement(*statement->statement));
    return LoweredInlineAction{std::make_unique<LoweredStatement>(std::move(lowered))};
  }
  return LoweredInlineAction{describe_deferred(std::get<TypedDeferredStatement>(action))};
}

Result<LoweredDo> lower_do(const TypedDoPayload& payload) {
  LoweredDo lowered;
  lowered.loop_var = payload.loop_var;
  if (payload.loop_var) lowered.loop_key = normalize_key(*payload.loop_var);
  if (payload.start) {
    VARNEL_TRY(LoweredExpression start, lower_typed_expression(*payload.start));
    lowered.start = std::move(start);
  }
  if (payload.end) {
    VARNEL_TRY(LoweredExpression end, lower_typed_expression(*payload.end));
    lowered.end = std::move(end);
  }
  return lowered;
}

Result<LoweredStatement> lower_statement(const TypedStatement& statement) {
  if (!kind_matches_payload(statement.kind, statement.payload)) {
    return fail("typed statement kind " + quoted_form(statement.kind) + " does not match its payload");
  }
  VARNEL_TRY(LoweredStatementPayload payload, lower_payload(statement.payload));
  return LoweredStatement{statement.kind,   statement.display_text,     statement.span,
                          statement.origin, statement.apply_references, std::move(payload)};
}

Result<LoweredProgram> lower_program(const TypedAstPayload& program) {
  LoweredProgram lowered;
  lowered.version = program.version;
  lowered.output_targets = program.output_targets;
  lowered.default_target = program.default_target;
  lowered.suppress_implicit_output = program.suppress_implicit_output;
  for (const auto& [target, options] : program.effective_output_options) {
    VARNEL_TRY(AstDatasetRefOptions lowered_options, lower_dataset_options(options));
    lowered.effective_output_options.emplace_back(target, std::move(lowered_options));
  }
  lowered.statements.reserve(program.statements.size());
  for (const TypedStatement& statement : program.statements) {
    VARNEL_TRY(LoweredStatement lowered_statement, lower_statement(statement));
    lowered.statements.push_back(std::move(lowered_statement));
  }
  return lowered;
}

}  // namespace varnel

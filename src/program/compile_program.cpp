#include "program/compile_program.h"

#include <algorithm>

#include "util/string_map.h"
#include "util/unicode.h"

namespace varnel {
namespace {

using Statements = std::vector<LoweredStatement>;

// Operands are numbered while compiling and placed at the end: temporaries
// and constants carry a tag until the frame layout is known.
constexpr std::uint32_t kTempTag = 0x80000000u;
constexpr std::uint32_t kConstantTag = 0x40000000u;
constexpr std::uint32_t kTagMask = kTempTag | kConstantTag;

// ------------------------------------------------------------ block structure

const LoweredStatement* action_statement(const std::optional<LoweredInlineAction>& action) {
  if (!action) return nullptr;
  if (const auto* statement = std::get_if<std::unique_ptr<LoweredStatement>>(&*action)) {
    return statement->get();
  }
  return nullptr;
}

// An ELSE DO: an else statement whose action is a DO statement.
bool is_do_action(const std::optional<LoweredInlineAction>& action) {
  const LoweredStatement* statement = action_statement(action);
  return statement != nullptr && statement->kind == "DO";
}

bool opens_block(const LoweredStatement& statement) {
  switch (statement.variant()) {
    case LoweredVariant::If:
      return std::get<LoweredIf>(statement.payload).is_then_do;
    case LoweredVariant::Else:
      return is_do_action(std::get<LoweredElse>(statement.payload).action);
    case LoweredVariant::Do:
      return true;
    case LoweredVariant::Deferred:
      return statement.kind == "DO";
    default:
      return false;
  }
}

bool is_end(const LoweredStatement& statement) {
  return statement.variant() == LoweredVariant::End && statement.kind == "END";
}

// For each block opener the index of its END, npos when it has none. A stack
// of open blocks gives every match in one pass, the same answer as counting
// depth forward from each opener.
std::vector<std::size_t> matching_ends(const Statements& statements) {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<std::size_t> ends(statements.size(), npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (is_end(statements[i])) {
      if (!open.empty()) {
        ends[open.back()] = i;
        open.pop_back();
      }
    } else if (opens_block(statements[i])) {
      open.push_back(i);
    }
  }
  return ends;
}

std::string deferred_statement_error(const LoweredStatement& statement,
                                     const DeferredStatementDescriptor& deferred) {
  if (statement.kind == "ASSIGN") {
    return "assignment expression failed: '" + statement.display_text + "': " + deferred.native_cause;
  }
  return deferred.native_cause;
}

std::string empty_name_error(std::string_view name) {
  return "invalid logical column alias '" + std::string(name) + "': logical name must not be empty";
}

bool names_a_format(std::string_view name) { return !name.empty() && name.back() == '.'; }

bool is_simple(const Expr& expr) {
  return std::holds_alternative<ExprLiteral>(expr.node) ||
         std::holds_alternative<ExprVariable>(expr.node);
}

bool is_concat_link(const ExprCall& call) {
  return call.lower_name == kConcatFunction && call.arguments.size() >= 2;
}

const ExprCall* concat_link(const Expr& expr) {
  const auto* call = std::get_if<ExprCall>(&expr.node);
  return call != nullptr && is_concat_link(*call) ? call : nullptr;
}

std::optional<std::string_view> dim_array_name(const Expr& argument) {
  if (const auto* variable = std::get_if<ExprVariable>(&argument.node)) return variable->name;
  if (const auto* element = std::get_if<ExprArrayElement>(&argument.node)) return element->array;
  if (const auto* call = std::get_if<ExprCall>(&argument.node)) return call->name;
  return std::nullopt;
}

std::string python_boundary_label(const Expr& expr) {
  if (const auto* variable = std::get_if<ExprVariable>(&expr.node)) {
    return std::string(trim_unicode_white_space(variable->name));
  }
  if (const auto* element = std::get_if<ExprArrayElement>(&expr.node)) {
    return std::string(trim_unicode_white_space(element->array));
  }
  if (const auto* call = std::get_if<ExprCall>(&expr.node)) return call->name + "() result";
  return "expression";
}

Op binary_opcode(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return Op::Add;
    case BinaryOp::Subtract: return Op::Subtract;
    case BinaryOp::Multiply: return Op::Multiply;
    case BinaryOp::Divide: return Op::Divide;
    case BinaryOp::Power: return Op::Power;
    case BinaryOp::Modulo: return Op::Modulo;
    case BinaryOp::And: return Op::And;
    case BinaryOp::Or: return Op::Or;
    case BinaryOp::GreaterEqual: return Op::GreaterEqual;
    case BinaryOp::LessEqual: return Op::LessEqual;
    case BinaryOp::NotEqual: return Op::NotEqual;
    case BinaryOp::Equal: return Op::Equal;
    case BinaryOp::Greater: return Op::Greater;
    case BinaryOp::Less: return Op::Less;
  }
  return Op::Add;
}

bool is_comparison(BinaryOp op) {
  switch (op) {
    case BinaryOp::GreaterEqual:
    case BinaryOp::LessEqual:
    case BinaryOp::NotEqual:
    case BinaryOp::Equal:
    case BinaryOp::Greater:
    case BinaryOp::Less:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------------ compiler

// A forward jump: the instructions whose target is not known yet.
struct Label {
  std::vector<std::size_t> uses;  // instruction index; the target field is dst for
                                  // CompareJumpIfFalse, LoopEnter and LoopNext, b for
                                  // JumpIfFalse/JumpIfArray, a for Jump
  std::optional<std::uint32_t> bound;
};

class Compiler {
 public:
  explicit Compiler(const ProgramInputs& inputs)
      : inputs_(inputs), statements_(inputs.program->statements), ends_(matching_ends(statements_)) {}

  CompiledProgram run();

 private:
  // --- names
  std::uint32_t variable_of_key(const std::string& key);
  std::uint32_t variable_of_name(std::string_view name);
  void collect_names();
  void collect_expression_names(const Expr& expr);
  void collect_statement_names(const LoweredStatement& statement);
  std::uint32_t read_slot(std::uint32_t variable) const { return program_.variables[variable].read_slot; }
  std::uint32_t write_slot(std::uint32_t variable) const {
    return program_.variables[variable].write_slot;
  }
  std::uint32_t array_index(std::string_view name);

  // --- emission
  std::size_t emit(Instr instr);
  std::uint32_t here() const { return static_cast<std::uint32_t>(program_.code.size()); }
  void jump_to(Label& label, Op op, std::uint32_t condition = 0, std::uint32_t b = 0);
  void bind(Label& label);
  void patch(std::size_t use, std::uint32_t target);
  std::uint32_t constant(ScalarValue value);
  std::uint32_t message(std::string text);
  std::uint32_t temp();
  // A temporary no other instruction writes (DottedOperand copies a state
  // into it, and the WHERE result outlives the run of its code).
  std::uint32_t permanent_temp();
  void release_temps(std::uint32_t mark) { next_temp_ = mark; }
  std::uint32_t push_scope(ErrorScope scope);
  void fail(std::string text) { emit(Instr{Op::Fail, 0, 0, 0, message(std::move(text)), 0}); }
  // Marks a variable written when something may read whether it was, or
  // when a source may have left a cell state in it.
  void mark_written(std::uint32_t variable);

  // --- expressions. value() leaves the value of expr in a slot and returns
  // the slot; into() evaluates into a given slot.
  std::uint32_t value(const Expr& expr);
  void into(const Expr& expr, std::uint32_t dst);
  void compile_expr(const Expr& expr, std::uint32_t dst);
  // An operand of an operator node: read in place when the node's operands
  // are names and literals, else fully evaluated.
  std::uint32_t operand(const Expr& expr, bool borrowed, bool check_now);
  void binary(const Expr& node, const ExprBinary& binary, std::uint32_t dst);
  void unary(const Expr& node, Op op, const Expr& operand, std::uint32_t dst);
  void call(const Expr& node, const ExprCall& call, std::uint32_t dst);
  void builtin_call(const Expr& node, const ExprCall& call, std::uint32_t dst);
  void concat_chain(const Expr& node, const ExprCall& outermost, std::uint32_t dst);
  void element(const Expr& node, std::string_view array, const Expr& index, std::uint32_t dst);
  // Jumps to label when the condition is false.
  void condition_false_jump(const LoweredExpression& condition, Label& label);

  // --- statements
  // Compiles statements [from, to) as a walker of the list runs them; an END
  // reached in sequence, and the end of the range, go to exit.
  void range(std::size_t from, std::size_t to, Label& exit);
  std::optional<std::size_t> matching_end(std::size_t opener, std::size_t limit) const {
    const std::size_t end = ends_[opener];
    if (end == static_cast<std::size_t>(-1) || end >= limit) return std::nullopt;
    return end;
  }
  // Returns the index after the chain, or nothing when every path from it
  // fails (the rest of the range is then unreachable).
  std::optional<std::size_t> if_chain(std::size_t index, std::size_t to);
  void do_range(const LoweredDo& loop, const LoweredStatement& statement, std::size_t from,
                std::size_t to);
  void do_action(const std::optional<LoweredInlineAction>& action, const LoweredStatement& owner,
                 std::size_t from, std::size_t to, Label& exit);
  void inline_action(const std::optional<LoweredInlineAction>& action);
  void assign(const LoweredStatement& statement, const LoweredAssign& assignment, bool wrap);
  void sum(const LoweredStatement& statement, const LoweredSum& sum);
  void output(const LoweredOutput& output);
  void array(const LoweredArray& array);
  std::uint32_t route(std::string_view requested);

  void finish();

  const ProgramInputs& inputs_;
  const Statements& statements_;
  std::vector<std::size_t> ends_;
  CompiledProgram program_;
  // The site new instructions get.
  InstrSite site_;
  std::uint32_t next_temp_ = 0;
  std::uint32_t temp_count_ = 0;
  // Constants by their debug identity would merge equal literals; texts
  // and numbers are merged by value where cheap.
  StringMap<std::uint32_t> text_constants_;
  StringMap<std::uint32_t> array_by_name_;
  StringSet sum_targets_;
  StringMap<std::uint32_t> sum_total_by_key_;
  StringSet renamed_keys_;
  std::uint32_t permanent_temps_ = 0;
  // The code size at which a label was last bound.
  std::size_t bound_end_ = static_cast<std::size_t>(-1);
  StringSet source_keys_;
  StringSet defined_arrays_;
  Label row_end_;
};

// --------------------------------------------------------------------- names

std::uint32_t Compiler::variable_of_key(const std::string& key) {
  auto it = program_.variable_by_key.find(key);
  if (it != program_.variable_by_key.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(program_.variables.size());
  ProgramVariable variable;
  variable.key = key;
  variable.read_slot = index;
  variable.write_slot = index;
  program_.variables.push_back(std::move(variable));
  program_.variable_by_key.emplace(key, index);
  return index;
}

std::uint32_t Compiler::variable_of_name(std::string_view name) {
  std::string key = normalize_key(name);
  if (key.empty()) return kNoSlot;
  return variable_of_key(key);
}

void Compiler::collect_expression_names(const Expr& root) {
  std::vector<const Expr*> pending{&root};
  while (!pending.empty()) {
    const Expr* expr = pending.back();
    pending.pop_back();
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ExprVariable>) {
            if (!node.key.empty()) variable_of_key(node.key);
          } else if constexpr (std::is_same_v<T, ExprArrayElement>) {
            pending.push_back(node.index.get());
          } else if constexpr (std::is_same_v<T, ExprNot> || std::is_same_v<T, ExprNegate>) {
            pending.push_back(node.operand.get());
          } else if constexpr (std::is_same_v<T, ExprBinary>) {
            pending.push_back(node.left.get());
            pending.push_back(node.right.get());
          } else if constexpr (std::is_same_v<T, ExprCall>) {
            if (node.lower_name == "apply") program_.calls_python = true;
            for (const ExprPtr& argument : node.arguments) pending.push_back(argument.get());
          }
        },
        expr->node);
  }
}

void Compiler::collect_statement_names(const LoweredStatement& statement) {
  auto expression = [&](const LoweredExpression& e) {
    if (e.expr) collect_expression_names(*e.expr);
  };
  auto target = [&](const LoweredAssignmentTarget& t) {
    if (const auto* name = std::get_if<LoweredNameTarget>(&t)) {
      if (!name->key.empty()) variable_of_key(name->key);
    } else {
      expression(std::get<LoweredArrayElementTarget>(t).index);
    }
  };
  auto action = [&](const std::optional<LoweredInlineAction>& a) {
    if (const LoweredStatement* inner = action_statement(a)) collect_statement_names(*inner);
  };
  switch (statement.variant()) {
    case LoweredVariant::Where:
      expression(std::get<LoweredWhere>(statement.payload).condition);
      break;
    case LoweredVariant::Assign: {
      const auto& assignment = std::get<LoweredAssign>(statement.payload);
      target(assignment.target);
      expression(assignment.value);
      break;
    }
    case LoweredVariant::Sum: {
      const auto& sum = std::get<LoweredSum>(statement.payload);
      target(sum.target);
      expression(sum.increment);
      if (const auto* name = std::get_if<LoweredNameTarget>(&sum.target)) sum_targets_.insert(name->key);
      break;
    }
    case LoweredVariant::If: {
      const auto& branch = std::get<LoweredIf>(statement.payload);
      expression(branch.condition);
      action(branch.then_action);
      break;
    }
    case LoweredVariant::Else:
      action(std::get<LoweredElse>(statement.payload).action);
      break;
    case LoweredVariant::Do: {
      const auto& loop = std::get<LoweredDo>(statement.payload);
      if (loop.loop_var && !loop.loop_key.empty()) variable_of_key(loop.loop_key);
      if (loop.start) expression(*loop.start);
      if (loop.end) expression(*loop.end);
      break;
    }
    case LoweredVariant::Array:
      defined_arrays_.insert(std::get<LoweredArray>(statement.payload).array_name);
      for (const std::string& name : std::get<LoweredArray>(statement.payload).variables) variable_of_name(name);
      break;
    case LoweredVariant::Rename:
      for (const auto& [from, to] : std::get<LoweredRename>(statement.payload).rename_map) {
        renamed_keys_.insert(normalize_key(from));
        renamed_keys_.insert(normalize_key(to));
      }
      break;
    default:
      break;
  }
}

void Compiler::collect_names() {
  // The automatic variables come first; what the program writes under their
  // names goes to a slot of its own.
  program_.iteration_slot = variable_of_key("_N_");
  program_.error_slot = variable_of_key("_ERROR_");
  std::vector<std::uint32_t> automatic{program_.iteration_slot, program_.error_slot};
  for (const std::string& name : inputs_.in_variables) {
    const std::uint32_t variable = variable_of_name(name);
    if (variable != kNoSlot) automatic.push_back(variable);
  }
  for (const auto& [dataset, name] : inputs_.in_variable_by_dataset) {
    const std::uint32_t variable = variable_of_name(name);
    if (variable != kNoSlot) program_.in_variables.push_back(InVariable{dataset, variable});
  }
  if (inputs_.indsname_variable) {
    const std::uint32_t variable = variable_of_name(*inputs_.indsname_variable);
    if (variable != kNoSlot) {
      program_.indsname_slot = variable;
      automatic.push_back(variable);
    }
  }
  if (inputs_.end_variable) {
    const std::uint32_t variable = variable_of_name(*inputs_.end_variable);
    if (variable != kNoSlot) {
      program_.end_slot = variable;
      automatic.push_back(variable);
    }
  }
  for (const std::string& name : inputs_.by_variables) {
    ByVariable by;
    by.name = name;
    by.variable = variable_of_name(name);
    by.first_slot = variable_of_name("FIRST." + name);
    by.last_slot = variable_of_name("LAST." + name);
    automatic.push_back(by.first_slot);
    automatic.push_back(by.last_slot);
    program_.by_variables.push_back(std::move(by));
  }
  for (std::uint32_t variable : automatic) program_.variables[variable].automatic = true;

  for (const std::vector<std::string>& columns : inputs_.source_columns) {
    for (const std::string& column : columns) {
      if (variable_of_name(column) != kNoSlot) source_keys_.insert(normalize_key(column));
    }
  }
  for (const LoweredStatement& statement : statements_) collect_statement_names(statement);
  for (const std::string& name : inputs_.retain_variables) {
    const std::uint32_t variable = variable_of_name(name);
    // Retained values are kept by the name as written.
    const bool seen = std::ranges::any_of(program_.retained,
                                          [&](const RetainedVariable& r) { return r.name == name; });
    if (!seen) program_.retained.push_back(RetainedVariable{name, variable});
  }
  program_.mutable_names = collect_typed_mutable_column_names(statements_);
  for (const std::string& name : program_.mutable_names) variable_of_name(name);
  for (const auto& [target, options] : inputs_.program->effective_output_options) {
    for (const auto& [from, to] : options.rename_map) {
      renamed_keys_.insert(normalize_key(from));
      renamed_keys_.insert(normalize_key(to));
    }
  }

  // Read slots are the variables' own indexes; automatic variables get
  // their write slots after them.
  auto next = static_cast<std::uint32_t>(program_.variables.size());
  for (ProgramVariable& variable : program_.variables) {
    if (variable.automatic) variable.write_slot = next++;
    variable.source_column = source_keys_.contains(variable.key);
  }
  program_.variable_slots = next;
}

std::uint32_t Compiler::array_index(std::string_view name) {
  auto it = array_by_name_.find(name);
  if (it != array_by_name_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(program_.array_names.size());
  program_.array_names.emplace_back(name);
  array_by_name_.emplace(std::string(name), index);
  return index;
}

// ------------------------------------------------------------------ emission

std::size_t Compiler::emit(Instr instr) {
  program_.code.push_back(instr);
  program_.sites.push_back(site_);
  return program_.code.size() - 1;
}

void Compiler::patch(std::size_t use, std::uint32_t target) {
  Instr& instr = program_.code[use];
  switch (instr.op) {
    case Op::Jump:
      instr.a = target;
      break;
    case Op::JumpIfFalse:
    case Op::JumpIfArray:
      instr.b = target;
      break;
    default:  // CompareJumpIfFalse, LoopEnter, LoopNext
      instr.dst = target;
      break;
  }
}

void Compiler::jump_to(Label& label, Op op, std::uint32_t condition, std::uint32_t b) {
  std::size_t use = emit(Instr{op, 0, 0, 0, condition, b});
  if (label.bound) {
    patch(use, *label.bound);
  } else {
    label.uses.push_back(use);
  }
}

void Compiler::bind(Label& label) {
  // A jump to the very next instruction is dropped, unless another label
  // already points after it.
  while (!program_.code.empty() && program_.code.back().op == Op::Jump && !label.uses.empty() &&
         label.uses.back() == program_.code.size() - 1 && bound_end_ != program_.code.size()) {
    program_.code.pop_back();
    program_.sites.pop_back();
    label.uses.pop_back();
  }
  label.bound = here();
  bound_end_ = program_.code.size();
  for (std::size_t use : label.uses) patch(use, *label.bound);
  label.uses.clear();
}

std::uint32_t Compiler::constant(ScalarValue value) {
  if (value.is(ScalarKind::Text)) {
    auto it = text_constants_.find(value.text());
    if (it != text_constants_.end()) return it->second;
  }
  const auto index = static_cast<std::uint32_t>(program_.constants.size());
  if (value.is(ScalarKind::Text)) text_constants_.emplace(std::string(value.text()), index | kConstantTag);
  program_.constants.push_back(std::move(value));
  return index | kConstantTag;
}

std::uint32_t Compiler::message(std::string text) {
  program_.messages.push_back(std::move(text));
  return static_cast<std::uint32_t>(program_.messages.size() - 1);
}

// Permanent temporaries are numbered from here within the temporary tag.
constexpr std::uint32_t kPermanentTemp = 0x20000000u;

std::uint32_t Compiler::temp() {
  const std::uint32_t index = next_temp_++;
  temp_count_ = std::max(temp_count_, next_temp_);
  return index | kTempTag;
}

std::uint32_t Compiler::permanent_temp() { return (permanent_temps_++ | kPermanentTemp) | kTempTag; }

std::uint32_t Compiler::push_scope(ErrorScope scope) {
  scope.parent = site_.scope;
  program_.scopes.push_back(std::move(scope));
  return static_cast<std::uint32_t>(program_.scopes.size() - 1);
}

void Compiler::mark_written(std::uint32_t variable) {
  const ProgramVariable& v = program_.variables[variable];
  // Sum targets read whether they were assigned this row; renamed names
  // carry an assigned value to the new name; a source column's slot may
  // hold a cell state that the write replaces.
  const bool tracked = sum_targets_.contains(v.key) || renamed_keys_.contains(v.key) ||
                       v.automatic || source_keys_.contains(v.key);
  if (tracked) emit(Instr{Op::Mark, 0, 0, v.write_slot, 0, 0});
}


// --------------------------------------------------------------- expressions

std::uint32_t Compiler::value(const Expr& expr) {
  if (const auto* literal = std::get_if<ExprLiteral>(&expr.node)) return constant(literal->value);
  if (const auto* variable = std::get_if<ExprVariable>(&expr.node)) {
    if (variable->key.empty()) {
      fail(empty_name_error(variable->name));
      return constant(ScalarValue::null());
    }
    if (!names_a_format(variable->name)) return read_slot(variable_of_key(variable->key));
  }
  const std::uint32_t slot = temp();
  compile_expr(expr, slot);
  return slot;
}

void Compiler::into(const Expr& expr, std::uint32_t dst) {
  if (const auto* literal = std::get_if<ExprLiteral>(&expr.node)) {
    const InstrSite saved = site_;
    site_.expr = &expr;
    emit(Instr{Op::Move, 0, 0, dst, constant(literal->value), 0});
    site_ = saved;
    return;
  }
  compile_expr(expr, dst);
}

void Compiler::compile_expr(const Expr& expr, std::uint32_t dst) {
  const InstrSite saved = site_;
  site_.expr = &expr;
  site_.borrowed_operands = false;
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ExprLiteral>) {
          emit(Instr{Op::Move, 0, 0, dst, constant(node.value), 0});
        } else if constexpr (std::is_same_v<T, ExprVariable>) {
          if (node.key.empty()) {
            fail(empty_name_error(node.name));
          } else if (names_a_format(node.name)) {
            emit(Instr{Op::Move, kDottedName, 0, dst, read_slot(variable_of_key(node.key)),
                       constant(ScalarValue::text(node.name))});
          } else {
            emit(Instr{Op::Move, 0, 0, dst, read_slot(variable_of_key(node.key)), 0});
          }
        } else if constexpr (std::is_same_v<T, ExprArrayElement>) {
          element(expr, node.array, *node.index, dst);
        } else if constexpr (std::is_same_v<T, ExprNot>) {
          unary(expr, Op::Not, *node.operand, dst);
        } else if constexpr (std::is_same_v<T, ExprNegate>) {
          unary(expr, Op::Negate, *node.operand, dst);
        } else if constexpr (std::is_same_v<T, ExprFailure>) {
          fail(node.message);
        } else if constexpr (std::is_same_v<T, ExprBinary>) {
          binary(expr, node, dst);
        } else {
          call(expr, node, dst);
        }
      },
      expr.node);
  site_ = saved;
}

std::uint32_t Compiler::operand(const Expr& expr, bool borrowed, bool check_now) {
  const auto* variable = std::get_if<ExprVariable>(&expr.node);
  if (variable == nullptr) return value(expr);
  if (variable->key.empty()) {
    fail(empty_name_error(variable->name));
    return constant(ScalarValue::null());
  }
  const std::uint32_t slot = read_slot(variable_of_key(variable->key));
  if (names_a_format(variable->name)) {
    const std::uint32_t text = constant(ScalarValue::text(variable->name));
    if (borrowed) {
      // Read in place, a format name reads as its text only when no column
      // has it (a missing value stays missing).
      const std::uint32_t dst = permanent_temp();
      emit(Instr{Op::DottedOperand, 0, 0, dst, slot, text});
      return dst;
    }
    const std::uint32_t dst = temp();
    emit(Instr{Op::Move, kDottedName, 0, dst, slot, text});
    return dst;
  }
  // Evaluated in full, a variable fails as soon as it is read when it holds
  // a source cell; that matters when code runs between the read and the
  // operator, or when the operator may not look at it.
  if (!borrowed && check_now && source_keys_.contains(variable->key)) {
    const std::uint32_t dst = temp();
    emit(Instr{Op::Move, 0, 0, dst, slot, 0});
    return dst;
  }
  return slot;
}

void Compiler::binary(const Expr& node, const ExprBinary& binary, std::uint32_t dst) {
  const bool borrowed = is_simple(*binary.left) && is_simple(*binary.right);
  const bool logic = binary.op == BinaryOp::And || binary.op == BinaryOp::Or;
  const std::uint32_t mark = next_temp_;
  const std::uint32_t left = operand(*binary.left, borrowed, !is_simple(*binary.right) || logic);
  const std::uint32_t right = operand(*binary.right, borrowed, logic);
  site_.expr = &node;
  site_.borrowed_operands = borrowed;
  emit(Instr{binary_opcode(binary.op), 0, 0, dst, left, right});
  release_temps(mark);
}

void Compiler::unary(const Expr& node, Op op, const Expr& operand_expr, std::uint32_t dst) {
  const bool borrowed = is_simple(operand_expr);
  const std::uint32_t mark = next_temp_;
  const std::uint32_t slot = operand(operand_expr, borrowed, false);
  site_.expr = &node;
  site_.borrowed_operands = borrowed;
  emit(Instr{op, 0, 0, dst, slot, 0});
  release_temps(mark);
}

void Compiler::element(const Expr& node, std::string_view array, const Expr& index,
                       std::uint32_t dst) {
  const std::uint32_t mark = next_temp_;
  const std::uint32_t position = value(index);
  site_.expr = &node;
  emit(Instr{Op::ReadElement, 0, 0, dst, array_index(array), position});
  release_temps(mark);
}

void Compiler::call(const Expr& node, const ExprCall& call, std::uint32_t dst) {
  if (call.lower_name == "dim") {
    if (call.arguments.size() != 1) return fail("dim() expects 1 argument");
    std::optional<std::string_view> name = dim_array_name(*call.arguments[0]);
    if (!name) return fail("dim() expects an array name");
    emit(Instr{Op::ArrayDim, 0, 0, dst, array_index(*name), 0});
    return;
  }
  if (call.lower_name == "vname") {
    if (call.arguments.size() != 1) return fail("vname() expects 1 argument");
    const Expr& argument = *call.arguments[0];
    const std::uint32_t mark = next_temp_;
    if (const auto* element_node = std::get_if<ExprArrayElement>(&argument.node)) {
      const std::uint32_t position = value(*element_node->index);
      site_.expr = &node;
      emit(Instr{Op::ArrayVname, 0, 0, dst, array_index(element_node->array), position});
    } else if (const auto* inner = std::get_if<ExprCall>(&argument.node);
               inner != nullptr && inner->arguments.size() == 1 && defined_arrays_.contains(inner->name)) {
      // Whether the call names an array depends on the ARRAY statements run
      // so far.
      Label is_array;
      const std::uint32_t array = array_index(inner->name);
      jump_to(is_array, Op::JumpIfArray, array);
      fail("vname() expects an array element");
      bind(is_array);
      const std::uint32_t position = value(*inner->arguments[0]);
      site_.expr = &node;
      emit(Instr{Op::ArrayVname, 0, 0, dst, array, position});
    } else {
      fail("vname() expects an array element");
    }
    release_temps(mark);
    return;
  }
  // An array written like a call reads an element, before any builtin of
  // the same name, whenever an ARRAY statement has defined it by then.
  if (call.arguments.size() == 1 && defined_arrays_.contains(call.name)) {
    Label is_array;
    Label done;
    const std::uint32_t array = array_index(call.name);
    jump_to(is_array, Op::JumpIfArray, array);
    builtin_call(node, call, dst);
    jump_to(done, Op::Jump);
    bind(is_array);
    element(node, call.name, *call.arguments[0], dst);
    bind(done);
    return;
  }
  if (is_concat_link(call) && concat_link(*call.arguments[0]) != nullptr) {
    return concat_chain(node, call, dst);
  }
  builtin_call(node, call, dst);
}

void Compiler::builtin_call(const Expr& node, const ExprCall& call, std::uint32_t dst) {
  const std::uint32_t mark = next_temp_;
  const bool is_apply = call.lower_name == "apply";
  const auto count = static_cast<std::uint32_t>(call.arguments.size());
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = temp();
    if (i == 0) first = slot;
  }
  CompiledCall compiled;
  compiled.function = find_builtin_function(call.lower_name);
  compiled.name = call.name;
  compiled.first_argument = first;
  compiled.argument_count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Expr& argument = *call.arguments[i];
    const InstrSite saved = site_;
    if (is_apply && i > 0) {
      ErrorScope scope;
      scope.kind = ErrorScope::Kind::ApplyArgument;
      scope.argument = i - 1;
      scope.label = python_boundary_label(argument);
      site_.scope = push_scope(std::move(scope));
      compiled.labels.push_back(python_boundary_label(argument));
    }
    into(argument, first + i);
    site_ = saved;
  }
  program_.calls.push_back(std::move(compiled));
  site_.expr = &node;
  emit(Instr{Op::Call, 0, 0, dst, static_cast<std::uint32_t>(program_.calls.size() - 1), 0});
  release_temps(mark);
}

// concat(concat(concat(p1, p2), p3), p4) without recursing down the chain:
// each link evaluates its own arguments and then appends their texts, the
// innermost first, as the nested calls would.
void Compiler::concat_chain(const Expr& node, const ExprCall& outermost, std::uint32_t dst) {
  std::vector<const ExprCall*> links;
  for (const ExprCall* link = &outermost; link != nullptr; link = concat_link(*link->arguments[0])) {
    links.push_back(link);
  }
  const std::uint32_t accumulator = program_.accumulator_count++;
  site_.expr = &node;
  emit(Instr{Op::ConcatStart, 0, 0, 0, accumulator, 0});
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const std::vector<ExprPtr>& arguments = (*it)->arguments;
    const std::uint32_t mark = next_temp_;
    const std::size_t skip = it == links.rbegin() ? 0 : 1;
    const auto count = static_cast<std::uint32_t>(arguments.size() - skip);
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t slot = temp();
      if (i == 0) first = slot;
    }
    for (std::uint32_t i = 0; i < count; ++i) into(*arguments[skip + i], first + i);
    site_.expr = &node;
    emit(Instr{Op::ConcatAppend, 0, 0, accumulator, first, count});
    release_temps(mark);
  }
  emit(Instr{Op::ConcatFinish, 0, 0, dst, accumulator, 0});
}

void Compiler::condition_false_jump(const LoweredExpression& condition, Label& label) {
  const Expr& expr = *condition.expr;
  const InstrSite saved = site_;
  const std::uint32_t mark = next_temp_;
  if (const auto* binary_node = std::get_if<ExprBinary>(&expr.node); binary_node != nullptr &&
                                                                     is_comparison(binary_node->op)) {
    const bool borrowed = is_simple(*binary_node->left) && is_simple(*binary_node->right);
    const std::uint32_t left = operand(*binary_node->left, borrowed, !is_simple(*binary_node->right));
    const std::uint32_t right = operand(*binary_node->right, borrowed, false);
    site_.expr = &expr;
    site_.borrowed_operands = borrowed;
    std::size_t use = emit(Instr{Op::CompareJumpIfFalse, static_cast<std::uint8_t>(binary_opcode(binary_node->op)),
                                 0, 0, left, right});
    if (label.bound) {
      patch(use, *label.bound);
    } else {
      label.uses.push_back(use);
    }
  } else {
    const std::uint32_t slot = value(expr);
    site_.expr = &expr;
    site_.borrowed_operands = false;
    jump_to(label, Op::JumpIfFalse, slot);
  }
  site_ = saved;
  release_temps(mark);
}

// ---------------------------------------------------------------- statements

void Compiler::range(std::size_t from, std::size_t to, Label& exit) {
  std::size_t i = from;
  while (i < to) {
    const LoweredStatement& statement = statements_[i];
    site_ = InstrSite{};
    site_.statement = &statement;
    switch (statement.variant()) {
      case LoweredVariant::Assign:
        assign(statement, std::get<LoweredAssign>(statement.payload), true);
        ++i;
        break;
      case LoweredVariant::Sum:
        sum(statement, std::get<LoweredSum>(statement.payload));
        ++i;
        break;
      case LoweredVariant::Output:
        output(std::get<LoweredOutput>(statement.payload));
        ++i;
        break;
      case LoweredVariant::If: {
        std::optional<std::size_t> next = if_chain(i, to);
        if (!next) return;
        i = *next;
        break;
      }
      case LoweredVariant::Else:
        // Every ELSE that follows an IF chain is consumed by it; one met here
        // has no IF before it and is skipped with its action's statement.
        i += 2;
        break;
      case LoweredVariant::Do: {
        const auto& loop = std::get<LoweredDo>(statement.payload);
        std::optional<std::size_t> end = matching_end(i, to);
        if (!end) return fail("DO statement missing matching END");
        const bool has_var = loop.loop_var.has_value();
        const bool has_start = loop.start.has_value();
        const bool has_end = loop.end.has_value();
        if (has_var && has_start && has_end) {
          do_range(loop, statement, i + 1, *end);
          i = *end + 1;
        } else if (has_var || has_start || has_end) {
          return fail("invalid typed DO loop specification");
        } else {
          // A plain DO group runs only as the action of IF THEN DO / ELSE DO.
          return fail("unsupported DO statement: " + statement.display_text);
        }
        break;
      }
      case LoweredVariant::Array:
        array(std::get<LoweredArray>(statement.payload));
        ++i;
        break;
      case LoweredVariant::Delete:
        emit(Instr{Op::Return, kEndRow, 0, 0, 0, 0});
        return;
      case LoweredVariant::Stop:
        emit(Instr{Op::Return, kEndStop, 0, 0, 0, 0});
        return;
      case LoweredVariant::End:
        // An END reached in sequence ends the range it is in.
        jump_to(exit, Op::Jump);
        return;
      case LoweredVariant::Deferred: {
        const auto& deferred = std::get<DeferredStatementDescriptor>(statement.payload);
        if (statement.kind == "DO" && !matching_end(i, to)) return fail("DO statement missing matching END");
        return fail(deferred_statement_error(statement, deferred));
      }
      default:
        // DATA, SET, WHERE, name lists, LABEL, RENAME and RUN were used by
        // the row loop before the first row; SKIPPED does nothing.
        ++i;
        break;
    }
  }
  jump_to(exit, Op::Jump);
}

std::optional<std::size_t> Compiler::if_chain(std::size_t index, std::size_t to) {
  const auto& head = std::get<LoweredIf>(statements_[index].payload);
  if (head.is_subset && !head.then_action && !head.is_then_do) {
    condition_false_jump(head.condition, row_end_);
    return index + 1;
  }

  // Two flows run through a chain: "not taken" walks the conditions; once a
  // branch is taken the later elements are only skipped, which fails for a
  // block without its END. The skips are placed after the chain's code.
  struct Skip {
    std::optional<std::string> failure;
  };
  std::vector<Skip> skips;
  std::vector<std::unique_ptr<Label>> taken;  // taken[k]: skipping from element k on
  auto taken_label = [&](std::size_t k) -> Label& {
    while (taken.size() <= k) taken.push_back(std::make_unique<Label>());
    return *taken[k];
  };
  Label chain_end;
  bool not_taken_alive = true;
  std::size_t element = 0;

  // Runs the branch of an IF or ELSE IF at position at; returns the index
  // after it, nothing when its block has no END.
  auto branch = [&](std::size_t at, const char* missing_end) -> std::optional<std::size_t> {
    const LoweredStatement& statement = statements_[at];
    const auto& payload = std::get<LoweredIf>(statement.payload);
    site_ = InstrSite{};
    site_.statement = &statement;
    Label not_taken;
    condition_false_jump(payload.condition, not_taken);
    if (payload.is_then_do) {
      std::optional<std::size_t> end = matching_end(at, to);
      if (!end) {
        bind(not_taken);
        fail(missing_end);
        return std::nullopt;
      }
      do_action(payload.then_action, statement, at + 1, *end, taken_label(element + 1));
      bind(not_taken);
      return *end + 1;
    }
    inline_action(payload.then_action);
    jump_to(taken_label(element + 1), Op::Jump);
    bind(not_taken);
    return at + 1;
  };

  std::optional<std::size_t> next = branch(index, "IF THEN DO block missing matching END");
  skips.push_back(Skip{});
  if (!next) return std::nullopt;
  ++element;

  while (*next < to) {
    const LoweredStatement& statement = statements_[*next];
    const bool deferred = statement.variant() == LoweredVariant::Deferred;
    if (statement.kind == "ELSE IF" && (statement.variant() == LoweredVariant::If || deferred)) {
      Skip skip;
      if (deferred) {
        if (not_taken_alive) {
          site_ = InstrSite{};
          site_.statement = &statement;
          fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
          not_taken_alive = false;
        }
        skips.push_back(skip);
        ++*next;
      } else {
        const auto& payload = std::get<LoweredIf>(statement.payload);
        std::optional<std::size_t> end = payload.is_then_do ? matching_end(*next, to) : std::nullopt;
        if (payload.is_then_do && !end) skip.failure = "ELSE IF THEN DO block missing matching END";
        skips.push_back(skip);
        if (not_taken_alive) {
          std::optional<std::size_t> after = branch(*next, "ELSE IF THEN DO block missing matching END");
          if (!after) not_taken_alive = false;
        }
        if (payload.is_then_do && !end) {
          // Both flows fail here: nothing after the chain runs.
          ++element;
          next.reset();
          break;
        }
        *next = payload.is_then_do ? *end + 1 : *next + 1;
      }
      ++element;
      continue;
    }
    if (statement.kind == "ELSE" && (statement.variant() == LoweredVariant::Else || deferred)) {
      Skip skip;
      site_ = InstrSite{};
      site_.statement = &statement;
      if (deferred) {
        if (not_taken_alive) {
          fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
          not_taken_alive = false;
        }
        skips.push_back(skip);
        ++element;
        *next += 1;
        break;
      }
      const auto& otherwise = std::get<LoweredElse>(statement.payload);
      if (is_do_action(otherwise.action)) {
        std::optional<std::size_t> end = matching_end(*next, to);
        if (!end) {
          skip.failure = "ELSE DO block missing matching END";
          skips.push_back(skip);
          if (not_taken_alive) fail("ELSE DO block missing matching END");
          not_taken_alive = false;
          ++element;
          next.reset();
          break;
        }
        skips.push_back(skip);
        if (not_taken_alive) do_action(otherwise.action, statement, *next + 1, *end, chain_end);
        *next = *end + 1;
      } else {
        skips.push_back(skip);
        if (not_taken_alive) inline_action(otherwise.action);
        *next += 1;
      }
      ++element;
      break;
    }
    break;
  }

  // The flow that took no branch continues after the chain; the skips of
  // the taken flow sit out of its way.
  const bool any_skip_fails =
      std::ranges::any_of(skips, [](const Skip& skip) { return skip.failure.has_value(); });
  if (any_skip_fails) jump_to(chain_end, Op::Jump);
  for (std::size_t k = 1; k < skips.size(); ++k) {
    bind(taken_label(k));
    if (skips[k].failure) {
      site_ = InstrSite{};
      fail(*skips[k].failure);
    }
  }
  bind(taken_label(skips.size()));
  for (std::size_t k = skips.size() + 1; k < taken.size(); ++k) bind(*taken[k]);
  bind(chain_end);
  if (!next) return std::nullopt;
  return *next;
}

void Compiler::do_range(const LoweredDo& loop, const LoweredStatement& statement, std::size_t from,
                        std::size_t to) {
  const std::uint32_t index = program_.loop_count++;
  site_ = InstrSite{};
  site_.statement = &statement;
  const std::uint32_t mark = next_temp_;
  const std::uint32_t start = value(*loop.start->expr);
  site_.expr = nullptr;
  emit(Instr{Op::LoopStart, 0, 0, 0, index, start});
  const std::uint32_t end = value(*loop.end->expr);
  site_.expr = nullptr;
  release_temps(mark);
  Label exit;
  std::size_t enter = emit(Instr{Op::LoopEnter, 0, 0, 0, index, end});
  exit.uses.push_back(enter);
  const std::uint32_t body = here();
  if (loop.loop_key.empty()) {
    emit(Instr{Op::LoopSet, 0, 0, kNoSlot, index, message(empty_name_error(*loop.loop_var))});
  } else {
    const std::uint32_t variable = variable_of_key(loop.loop_key);
    emit(Instr{Op::LoopSet, 0, 0, write_slot(variable), index, 0});
    mark_written(variable);
  }
  Label next;
  range(from, to, next);
  bind(next);
  site_ = InstrSite{};
  site_.statement = &statement;
  emit(Instr{Op::LoopNext, 0, 0, body, index, 0});
  bind(exit);
}

void Compiler::do_action(const std::optional<LoweredInlineAction>& action, const LoweredStatement& owner,
                         std::size_t from, std::size_t to, Label& exit) {
  if (!action) return range(from, to, exit);
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&*action)) {
    return fail(deferred->native_cause);
  }
  const LoweredStatement& statement = *std::get<std::unique_ptr<LoweredStatement>>(*action);
  if (statement.kind != "DO") return range(from, to, exit);
  if (statement.variant() == LoweredVariant::Deferred) {
    return fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
  }
  if (statement.variant() != LoweredVariant::Do) return fail("invalid typed DO action");
  const auto& loop = std::get<LoweredDo>(statement.payload);
  const int present = int(loop.loop_var.has_value()) + int(loop.start.has_value()) +
                      int(loop.end.has_value());
  if (present == 0) return range(from, to, exit);
  if (present != 3) return fail("invalid typed DO action");
  do_range(loop, owner, from, to);
  jump_to(exit, Op::Jump);
}

void Compiler::inline_action(const std::optional<LoweredInlineAction>& action) {
  if (!action) return;
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&*action)) {
    return fail(deferred->native_cause);
  }
  const LoweredStatement& statement = *std::get<std::unique_ptr<LoweredStatement>>(*action);
  site_.statement = &statement;
  switch (statement.variant()) {
    case LoweredVariant::Assign:
      return assign(statement, std::get<LoweredAssign>(statement.payload), false);
    case LoweredVariant::Sum:
      return sum(statement, std::get<LoweredSum>(statement.payload));
    case LoweredVariant::Output:
      return output(std::get<LoweredOutput>(statement.payload));
    case LoweredVariant::Delete:
      emit(Instr{Op::Return, kEndRow, 0, 0, 0, 0});
      return;
    case LoweredVariant::Stop:
      emit(Instr{Op::Return, kEndStop, 0, 0, 0, 0});
      return;
    case LoweredVariant::Deferred:
      return fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
    default:
      return fail("unsupported typed inline action kind: " + statement.kind);
  }
}

void Compiler::assign(const LoweredStatement& statement, const LoweredAssign& assignment, bool wrap) {
  const InstrSite saved = site_;
  site_.statement = &statement;
  const std::uint32_t outer_scope = site_.scope;
  if (wrap) {
    ErrorScope scope;
    scope.kind = ErrorScope::Kind::Assignment;
    scope.statement = &statement;
    scope.expression = &assignment.value;
    site_.scope = push_scope(std::move(scope));
  }
  const std::uint32_t mark = next_temp_;
  if (const auto* name = std::get_if<LoweredNameTarget>(&assignment.target)) {
    if (name->key.empty()) {
      value(*assignment.value.expr);
      site_.scope = outer_scope;
      fail(empty_name_error(name->name));
    } else {
      const std::uint32_t variable = variable_of_key(name->key);
      into(*assignment.value.expr, write_slot(variable));
      site_.scope = outer_scope;
      mark_written(variable);
    }
  } else {
    const auto& element = std::get<LoweredArrayElementTarget>(assignment.target);
    const std::uint32_t held = temp();
    into(*assignment.value.expr, held);
    site_.scope = outer_scope;
    const std::uint32_t position = value(*element.index.expr);
    site_.expr = nullptr;
    emit(Instr{Op::WriteElement, 0, 0, held, array_index(element.name), position});
  }
  release_temps(mark);
  site_ = saved;
}

void Compiler::sum(const LoweredStatement& statement, const LoweredSum& sum) {
  // Validation admits only name targets for SUM.
  const auto& target = std::get<LoweredNameTarget>(sum.target);
  const InstrSite saved = site_;
  site_.statement = &statement;
  const std::uint32_t mark = next_temp_;
  const std::uint32_t increment = value(*sum.increment.expr);
  site_.expr = nullptr;
  if (target.key.empty()) {
    fail(empty_name_error(target.name));
  } else {
    const std::uint32_t variable = variable_of_key(target.key);
    // One running total per key form, shared by every sum statement of it.
    auto [it, inserted] = sum_total_by_key_.try_emplace(target.key, program_.sum_total_count);
    if (inserted) ++program_.sum_total_count;
    const ProgramVariable& v = program_.variables[variable];
    emit(Instr{Op::Sum, static_cast<std::uint8_t>(v.automatic ? 1 : 0), 0, v.write_slot, increment,
               it->second});
    if (std::ranges::find(program_.sum_target_slots, v.write_slot) == program_.sum_target_slots.end()) {
      program_.sum_target_slots.push_back(v.write_slot);
    }
  }
  release_temps(mark);
  site_ = saved;
}

void Compiler::output(const LoweredOutput& output) {
  if (output.targets.empty()) {
    emit(Instr{Op::Output, 0, 0, 0, kDefaultTarget, 0});
    return;
  }
  for (const std::string& name : output.routed_names) {
    program_.routes.push_back(name);
    emit(Instr{Op::Output, 0, 0, 0, static_cast<std::uint32_t>(program_.routes.size() - 1), 0});
  }
}

void Compiler::array(const LoweredArray& array) {
  ArrayDefinition definition;
  definition.names = array.variables;
  for (const std::string& name : array.variables) definition.variables.push_back(variable_of_name(name));
  program_.array_definitions.push_back(std::move(definition));
  emit(Instr{Op::DefineArray, 0, 0, 0, array_index(array.array_name),
             static_cast<std::uint32_t>(program_.array_definitions.size() - 1)});
}

// ---------------------------------------------------------------- the program

CompiledProgram Compiler::run() {
  program_.scopes.push_back(ErrorScope{});
  program_.output_targets = inputs_.program->output_targets;
  program_.default_target = inputs_.program->default_target;
  program_.suppress_implicit_output = inputs_.program->suppress_implicit_output;
  collect_names();

  program_.statements_entry = here();
  Label done;
  range(0, statements_.size(), done);
  bind(done);
  site_ = InstrSite{};
  emit(Instr{Op::Return, kEndNone, 0, 0, 0, 0});
  if (!row_end_.uses.empty()) {
    bind(row_end_);
    emit(Instr{Op::Return, kEndRow, 0, 0, 0, 0});
  }

  if (const LoweredStatement* where = inputs_.where_statement;
      where != nullptr && where->variant() == LoweredVariant::Where) {
    program_.where_statement = where;
    program_.where_entry = here();
    program_.where_result = permanent_temp();
    site_ = InstrSite{};
    site_.statement = where;
    into(*std::get<LoweredWhere>(where->payload).condition.expr, program_.where_result);
    site_ = InstrSite{};
    emit(Instr{Op::Return, kEndNone, 0, 0, 0, 0});
  } else {
    program_.where_statement = inputs_.where_statement;
  }
  finish();
  return std::move(program_);
}

void Compiler::finish() {
  const std::uint32_t temp_base = program_.variable_slots;
  const std::uint32_t permanent_base = temp_base + temp_count_;
  program_.constant_base = permanent_base + permanent_temps_;
  program_.slot_count = program_.constant_base + static_cast<std::uint32_t>(program_.constants.size());
  auto place = [&](std::uint32_t& operand) {
    if (operand == 0xFFFFFFFFu || (operand & kTagMask) == 0) return;
    if (operand & kTempTag) {
      const std::uint32_t index = operand & ~kTempTag;
      operand = (index & kPermanentTemp) ? permanent_base + (index & ~kPermanentTemp) : temp_base + index;
    } else {
      operand = program_.constant_base + (operand & ~kConstantTag);
    }
  };
  for (Instr& instr : program_.code) {
    place(instr.dst);
    place(instr.a);
    place(instr.b);
  }
  for (CompiledCall& call : program_.calls) place(call.first_argument);
  place(program_.where_result);
}


void collect_mutable_names(const LoweredStatement& statement, std::vector<std::string>& names, StringSet& seen) {
  auto add = [&](std::string_view name) {
    std::string_view trimmed = trim_unicode_white_space(name);
    if (trimmed.empty()) return;
    if (seen.insert(normalize_key(trimmed)).second) names.emplace_back(trimmed);
  };
  switch (statement.variant()) {
    case LoweredVariant::Assign:
      if (const auto* name = std::get_if<LoweredNameTarget>(&std::get<LoweredAssign>(statement.payload).target)) {
        add(name->name);
      }
      break;
    case LoweredVariant::Sum:
      if (const auto* name = std::get_if<LoweredNameTarget>(&std::get<LoweredSum>(statement.payload).target)) {
        add(name->name);
      }
      break;
    case LoweredVariant::NameList:
      if (statement.kind == "RETAIN") {
        for (const LoweredName& name : std::get<LoweredNameList>(statement.payload).names) add(name.name);
      }
      break;
    case LoweredVariant::Do: {
      const auto& loop = std::get<LoweredDo>(statement.payload);
      if (loop.loop_var) add(*loop.loop_var);
      break;
    }
    case LoweredVariant::Array:
      for (const std::string& variable : std::get<LoweredArray>(statement.payload).variables) add(variable);
      break;
    case LoweredVariant::If:
      if (const LoweredStatement* inner = action_statement(std::get<LoweredIf>(statement.payload).then_action)) {
        collect_mutable_names(*inner, names, seen);
      }
      break;
    case LoweredVariant::Else:
      if (const LoweredStatement* inner = action_statement(std::get<LoweredElse>(statement.payload).action)) {
        collect_mutable_names(*inner, names, seen);
      }
      break;
    default:
      break;
  }
}

// The variables the code reads (so that a source column read by nothing is
// not loaded per row).
std::vector<std::uint8_t> variables_read(const CompiledProgram& program) {
  std::vector<std::uint8_t> read(program.variable_slots, 0);
  auto mark = [&](std::uint32_t slot) {
    if (slot < read.size()) read[slot] = 1;
  };
  for (const Instr& instr : program.code) {
    switch (instr.op) {
      case Op::Move:
      case Op::DottedOperand:
      case Op::Add:
      case Op::Subtract:
      case Op::Multiply:
      case Op::Divide:
      case Op::Power:
      case Op::Modulo:
      case Op::Equal:
      case Op::NotEqual:
      case Op::Less:
      case Op::LessEqual:
      case Op::Greater:
      case Op::GreaterEqual:
      case Op::And:
      case Op::Or:
      case Op::CompareJumpIfFalse:
        mark(instr.a);
        mark(instr.b);
        break;
      case Op::Not:
      case Op::Negate:
      case Op::JumpIfFalse:
        mark(instr.a);
        break;
      case Op::Sum:
        mark(instr.dst);
        mark(instr.a);
        break;
      case Op::LoopStart:
      case Op::LoopEnter:
      case Op::ReadElement:
      case Op::ArrayVname:
      case Op::WriteElement:
        mark(instr.b);
        break;
      default:
        break;
    }
  }
  for (const ArrayDefinition& definition : program.array_definitions) {
    for (std::uint32_t variable : definition.variables) {
      if (variable != kNoSlot) mark(program.variables[variable].read_slot);
    }
  }
  for (const RetainedVariable& retained : program.retained) {
    if (retained.variable != kNoSlot) mark(program.variables[retained.variable].read_slot);
  }
  for (const ByVariable& by : program.by_variables) {
    if (by.variable != kNoSlot) mark(program.variables[by.variable].read_slot);
  }
  return read;
}

}  // namespace
}  // namespace varnel

namespace varnel {

CompiledProgram compile_program(const ProgramInputs& inputs) {
  Compiler compiler(inputs);
  CompiledProgram program = compiler.run();
  program.read_slots = variables_read(program);
  return program;
}

std::vector<std::string> collect_typed_mutable_column_names(const std::vector<LoweredStatement>& statements) {
  std::vector<std::string> names;
  StringSet seen;
  for (const LoweredStatement& statement : statements) collect_mutable_names(statement, names, seen);
  return names;
}

std::string typed_expression_display(const LoweredExpression& expression, const LoweredStatement& statement) {
  if (const auto* deferred = std::get_if<TypedDeferredExpression>(&expression.typed.node)) {
    return deferred->display_text;
  }
  return display_slice(statement.display_text, statement.span.start, expression.typed.span.start,
                       expression.typed.span.end);
}

}  // namespace varnel

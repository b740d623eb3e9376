// CompiledProgram: one step of the language compiled, once per execution,
// into the form the row loop runs. How it is built and why:
//
// Names become slots. Every variable the step can name (the program's
// names, every column of every source, the automatic variables) has one
// slot in the frame (frame.h), decided when compiling; the row path never
// looks a name up. Constants and expression temporaries are slots too, so
// an instruction only ever reads and writes slots. A variable is stored
// once: a source column's slot holds the source value until the program
// assigns it, and the assignment overwrites it for the rest of the row.
//
// An automatic variable (_N_, _ERROR_, IN=, END=, INDSNAME=, the FIRST. and
// LAST. flags) wins over any column of its name when read; a program that
// assigns it writes a separate "write slot" that nothing reads back, so a
// variable has a read slot and a write slot, which differ only for these.
//
// Statements become a flat array of trivial instructions (instruction.h).
// IF/ELSE chains, DO groups and iterative loops are resolved to jumps when
// compiling, following the statement list exactly as a walker of the list
// would (including its corner cases: an END reached in sequence ends the
// range it is in, an ELSE outside a chain skips itself and the statement
// after it), so nothing searches for an END or compares a kind text per
// row. Expressions become register operations: each node writes a slot,
// names and literals are read in place, operators have a numeric fast path
// and fall back to the generic value rules for other operands.
//
// Errors carry positions: each instruction has a site (the expression node
// or statement it comes from and the scope that wraps its messages, such as
// a top-level assignment or an apply() argument). A failing instruction
// builds its message from the site only when it fails, with exactly the
// texts of the language's rules.
//
// What depends on the source (which slots a source fills, which variables
// are visible, how each output target reads its columns) is bound when the
// source is opened (source_binding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expressions/expr.h"
#include "expressions/functions/builtin_function.h"
#include "program/instruction.h"
#include "typed_lowering/lowered_program.h"
#include "util/string_map.h"
#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

// A variable of the step, by its key form.
struct ProgramVariable {
  std::string key;
  std::uint32_t read_slot = kNoSlot;
  std::uint32_t write_slot = kNoSlot;  // == read_slot unless automatic
  bool automatic = false;
  // A column of some source: its slot may carry a source cell state.
  bool source_column = false;
};

// An ARRAY statement: the element names as written and their variables.
struct ArrayDefinition {
  std::vector<std::string> names;
  // Per element: the variable (index into variables), or kNoSlot for a name
  // with an empty key form, which fails when it is read or written.
  std::vector<std::uint32_t> variables;
};

// A builtin call site: the function resolved once, its arguments in
// consecutive slots.
struct CompiledCall {
  const BuiltinFunction* function = nullptr;  // null: not a builtin name
  std::string name;                           // as written
  std::uint32_t first_argument = 0;
  std::uint32_t argument_count = 0;
  std::vector<std::string> labels;  // apply() only
};

// How a failure's message is wrapped by the construct around it.
struct ErrorScope {
  enum class Kind : std::uint8_t { None, Assignment, ApplyArgument };
  Kind kind = Kind::None;
  std::uint32_t parent = 0;  // scope 0 is the outermost (no wrapping)
  const LoweredStatement* statement = nullptr;       // Assignment
  const LoweredExpression* expression = nullptr;     // Assignment
  std::uint32_t argument = 0;                        // ApplyArgument
  std::string label;                                 // ApplyArgument
};

// Where an instruction comes from, for its messages.
struct InstrSite {
  const Expr* expr = nullptr;                  // the node it evaluates
  const LoweredStatement* statement = nullptr;  // the statement it runs
  std::uint32_t scope = 0;
  // The operands of a binary or unary node are read in place ("borrowed")
  // when they are names and literals; otherwise they are evaluated first.
  bool borrowed_operands = false;
};

// A RETAIN variable: retained values are kept per name as written.
struct RetainedVariable {
  std::string name;
  std::uint32_t variable = 0;
};

struct ByVariable {
  std::string name;                  // as written
  std::uint32_t variable = kNoSlot;  // kNoSlot for an empty key
  // "first.{name}" and "FIRST.{name}" have one key form, and so do the
  // LAST. flags: one slot each.
  std::uint32_t first_slot = 0;
  std::uint32_t last_slot = 0;
};

struct InVariable {
  std::string dataset_key;  // lower-cased dataset name
  std::uint32_t slot = 0;
};

struct CompiledProgram {
  std::vector<Instr> code;
  std::vector<InstrSite> sites;  // parallel to code
  std::vector<ErrorScope> scopes;
  std::uint32_t statements_entry = 0;

  // The WHERE statement: its code computes the condition into where_result.
  std::optional<std::uint32_t> where_entry;
  std::uint32_t where_result = 0;
  const LoweredStatement* where_statement = nullptr;

  // Frame layout: variables first (slots 0 .. variable_slots - 1, write
  // slots of automatic variables included), then temporaries, then
  // constants from constant_base on. A variable's index in variables is its
  // read slot, so the fields below that name a variable also name its slot.
  std::vector<ProgramVariable> variables;
  StringMap<std::uint32_t> variable_by_key;
  std::uint32_t variable_slots = 0;
  std::uint32_t constant_base = 0;
  std::vector<ScalarValue> constants;
  std::uint32_t slot_count = 0;

  std::vector<std::string> messages;
  std::vector<std::string> array_names;  // by array index, as written
  std::vector<ArrayDefinition> array_definitions;
  std::vector<CompiledCall> calls;
  // The target names OUTPUT statements route to, as they name them (routing
  // resolves each against the declared targets once).
  std::vector<std::string> routes;
  std::uint32_t loop_count = 0;
  std::uint32_t accumulator_count = 0;
  std::uint32_t sum_total_count = 0;

  // The row-level work the loop does around the statements.
  std::uint32_t iteration_slot = 0;  // _N_
  std::uint32_t error_slot = 0;      // _ERROR_
  std::vector<InVariable> in_variables;
  std::optional<std::uint32_t> indsname_slot;
  std::optional<std::uint32_t> end_slot;
  std::vector<RetainedVariable> retained;
  std::vector<ByVariable> by_variables;
  // The names the statements may assign, trimmed, in order of first
  // occurrence: the owned columns of every source's row.
  std::vector<std::string> mutable_names;
  // The declared output targets, as lowered, and the default target.
  std::vector<std::string> output_targets;
  std::optional<std::string> default_target;
  bool suppress_implicit_output = false;
  // The program calls apply(), which runs Python code.
  bool calls_python = false;
  // By variable slot: whether the code, RETAIN, BY or an array reads it.
  std::vector<std::uint8_t> read_slots;
  // The write slots of the sum statements' targets, which read whether
  // they were assigned during the row.
  std::vector<std::uint32_t> sum_target_slots;

  // The variable of a key form; kNoSlot when the step never names it.
  std::uint32_t variable(std::string_view key) const {
    auto it = variable_by_key.find(key);
    return it == variable_by_key.end() ? kNoSlot : it->second;
  }
};

}  // namespace varnel

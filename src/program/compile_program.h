// compile_program: a lowered step and what the row loop knows about its
// sources turned into a CompiledProgram (compiled_program.h), once per
// execution, before the first row.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program/compiled_program.h"
#include "typed_lowering/lowered_program.h"

namespace varnel {

struct ProgramInputs {
  const LoweredProgram* program = nullptr;
  // IN= variables: (lower-cased dataset name, variable name) per SET
  // dataset that has one, and all of them sorted without duplicates.
  std::vector<std::pair<std::string, std::string>> in_variable_by_dataset;
  std::vector<std::string> in_variables;
  std::optional<std::string> indsname_variable;
  std::optional<std::string> end_variable;
  std::vector<std::string> by_variables;
  std::vector<std::string> retain_variables;
  // The last WHERE statement (a Where statement or a deferred one).
  const LoweredStatement* where_statement = nullptr;
  // The column names of every source, so that every column has a slot.
  std::vector<std::vector<std::string>> source_columns;
};

CompiledProgram compile_program(const ProgramInputs& inputs);

// The names the statements may assign, trimmed, in order of first
// occurrence, one per key form: assignment and sum targets that are names,
// RETAIN names, DO loop variables, ARRAY variables, and those of IF/ELSE
// actions.
std::vector<std::string> collect_typed_mutable_column_names(
    const std::vector<LoweredStatement>& statements);

// The display text of an expression for messages: its own text when
// deferred, otherwise its part of the statement's display text.
std::string typed_expression_display(const LoweredExpression& expression,
                                     const LoweredStatement& statement);

}  // namespace varnel

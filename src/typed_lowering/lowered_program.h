// LoweredProgram: the typed program translated into what the runtime
// executes. One LoweredStatement per typed statement, in order; block
// structure stays flat (a DO group is a DO statement and a later END), and
// statements the engine cannot run are carried through as Skipped or
// Deferred for the runtime to report. Every expression is kept twice: the
// executable Expr and a copy of its typed form, whose spans and texts the
// runtime quotes in messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/dataset_options.h"
#include "ast/lower_dataset_options.h"
#include "expressions/expr.h"
#include "typed_ast/typed_program.h"

namespace varnel {

struct LoweredExpression {
  TypedExpression typed;
  ExprPtr expr;
};

// An entry of a BY, KEEP, DROP or RETAIN list.
struct LoweredName {
  std::string name;  // as written
  TypedSpan span;
  std::optional<TypedSpan> origin;
};

struct LoweredNameTarget {
  std::string name;
  TypedSpan span;
  std::string key;  // key form of name, computed once
};

struct LoweredArrayElementTarget {
  std::string name;  // the array
  TypedArrayDelimiter delimiter = TypedArrayDelimiter::bracket;
  LoweredExpression index;
  TypedSpan span;
};

using LoweredAssignmentTarget = std::variant<LoweredNameTarget, LoweredArrayElementTarget>;

// A statement or action the front end could not prepare; its native cause
// is the message the runtime reports when it reaches it.
struct DeferredStatementDescriptor {
  std::string error_kind;
  std::string native_cause;
  std::string where_syntax_summary;
  TypedSpan span;
  std::string display_text;
};

struct LoweredStatement;

// The action after THEN or ELSE: a nested statement or a deferred action.
using LoweredInlineAction =
    std::variant<std::unique_ptr<LoweredStatement>, DeferredStatementDescriptor>;

struct LoweredData {
  std::vector<LoweredDatasetReference> outputs;
};
struct LoweredSource {
  std::vector<LoweredDatasetReference> refs;
  AstStatementOptions options;
};
struct LoweredWhere {
  LoweredExpression condition;
};
struct LoweredAssign {
  LoweredAssignmentTarget target;
  LoweredExpression value;
};
struct LoweredSum {
  LoweredAssignmentTarget target;
  LoweredExpression increment;
};
struct LoweredNameList {
  std::vector<LoweredName> names;
};
struct LoweredLabel {};
struct LoweredRename {
  RenameMap rename_map;
};
struct LoweredOutput {
  std::vector<LoweredDatasetReference> targets;
  // The names the statement routes to, worked out once: each target trimmed,
  // upper-cased and without a leading "WORK.", the first of equal names only.
  std::vector<std::string> routed_names;
};
struct LoweredIf {
  LoweredExpression condition;
  std::optional<LoweredInlineAction> then_action;
  bool is_subset = false;
  bool is_then_do = false;
};
struct LoweredElse {
  std::optional<LoweredInlineAction> action;
};
struct LoweredDo {
  std::optional<std::string> loop_var;
  std::string loop_key;  // key form of loop_var, computed once
  std::optional<LoweredExpression> start;
  std::optional<LoweredExpression> end;
};
struct LoweredArray {
  std::string array_name;
  std::vector<std::string> variables;
  TypedSpan span;
  std::optional<TypedInteger> declared_size;
  bool wildcard_size = false;
  bool character_array = false;
};
struct LoweredDelete {};
struct LoweredStop {};
struct LoweredEnd {};
struct LoweredRun {};
struct LoweredSkipped {};

// Same variant numbers as the typed payload (0 Data ... 18 Deferred).
using LoweredStatementPayload =
    std::variant<LoweredData, LoweredSource, LoweredWhere, LoweredAssign, LoweredSum,
                 LoweredNameList, LoweredLabel, LoweredRename, LoweredOutput, LoweredIf,
                 LoweredElse, LoweredDo, LoweredArray, LoweredDelete, LoweredStop, LoweredEnd,
                 LoweredRun, LoweredSkipped, DeferredStatementDescriptor>;

enum class LoweredVariant : std::size_t {
  Data,
  Source,
  Where,
  Assign,
  Sum,
  NameList,
  Label,
  Rename,
  Output,
  If,
  Else,
  Do,
  Array,
  Delete,
  Stop,
  End,
  Run,
  Skipped,
  Deferred,
};

struct LoweredStatement {
  std::string kind;
  std::string display_text;
  TypedSpan span;
  std::optional<TypedSpan> origin;
  std::vector<TypedApplyReference> apply_references;
  LoweredStatementPayload payload;

  LoweredVariant variant() const { return static_cast<LoweredVariant>(payload.index()); }
};

struct LoweredProgram {
  std::uint32_t version = 1;
  std::vector<std::string> output_targets;  // as written
  std::optional<std::string> default_target;
  bool suppress_implicit_output = false;
  // Keyed by the target as written, in key order.
  std::vector<std::pair<std::string, AstDatasetRefOptions>> effective_output_options;
  std::vector<LoweredStatement> statements;
};

}  // namespace varnel

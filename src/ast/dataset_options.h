// The executable form of dataset options (IN=, KEEP=, DROP=, WHERE=,
// RENAME=, FIRSTOBS=, OBS=) of a dataset reference or an output target, with
// the WHERE= tree, and the options of a SET or MERGE statement.
//
// Names are kept exactly as written; consumers normalise them as they need.
// FIRSTOBS= and OBS= are kept as written too (zero and negative included):
// lowering only checks that they fit a signed 64-bit integer, and the runtime
// decides which values it accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "values/scalar_value.h"

namespace varnel {

// RENAME= pairs, old name -> new name, in the order of the typed program's
// map (sorted by old name). Lookups walk the list: option lists are short,
// and the order decides which of two case-variant keys applies first.
using RenameMap = std::vector<std::pair<std::string, std::string>>;

enum class AstWhereComparisonOperator {
  Equals,       // "="
  EqualEqual,   // "=="
  NotEqual,     // "!="
  Greater,      // ">"
  GreaterEqual, // ">="
  Less,         // "<"
  LessEqual,    // "<="
};

enum class AstWhereLogicalOperator { And, Or };

// The constant of a WHERE= comparison, in the variants the JSON value was
// written as: Integer, Unsigned, Number, Bool, Text.
struct AstWhereLiteral {
  std::variant<std::int64_t, std::uint64_t, double, bool, std::string> value;
};

// The literal as the engine's value type.
ScalarValue where_literal_value(const AstWhereLiteral& literal);

struct AstWhereExpression;

struct AstWhereComparison {
  std::string column;
  AstWhereComparisonOperator op = AstWhereComparisonOperator::Equals;
  AstWhereLiteral value;
};

struct AstWhereNull {
  std::string column;
  bool negated = false;
};

struct AstWhereLogical {
  AstWhereLogicalOperator op = AstWhereLogicalOperator::And;
  std::vector<AstWhereExpression> operands;
};

struct AstWhereNot {
  std::unique_ptr<AstWhereExpression> operand;
};

struct AstWhereExpression {
  std::variant<AstWhereComparison, AstWhereNull, AstWhereLogical, AstWhereNot> node;
};

struct AstDatasetRefOptions {
  std::optional<std::string> in_var;
  std::vector<std::string> keep_vars;
  std::vector<std::string> drop_vars;
  // Shared so that the options of a target can be copied into the routing
  // context without copying the tree.
  std::shared_ptr<const AstWhereExpression> where_expr;
  RenameMap rename_map;
  std::optional<std::int64_t> firstobs;
  std::optional<std::int64_t> obs;
};

struct AstStatementOptions {
  std::optional<std::string> indsname_var;
  std::optional<std::string> end_var;
};

}  // namespace varnel

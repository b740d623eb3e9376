// The dataset WHERE= option: a structured tree whose leaves compare one
// column of the current row, always the left operand, with a constant,
// under the comparison rules of scalar_comparison.h; its messages name the
// operation "dataset WHERE=". "and" and "or" stop at the first operand that
// decides them; a null test looks for the missing value only (an empty text
// is not missing there).
//
// The tree is compiled once per output target into a flat program whose
// leaves are numbered; a row is then evaluated through a reader that gives
// each leaf's column value, which the caller binds to the row's slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ast/dataset_options.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::string_view kWhereOptionContext = "dataset WHERE=";

struct WhereProgram {
  struct Node {
    enum class Kind : std::uint8_t { Comparison, Null, And, Or, Not, MissingOperand };
    Kind kind = Kind::Comparison;
    AstWhereComparisonOperator op = AstWhereComparisonOperator::Equals;
    bool negated = false;           // Null
    std::uint32_t leaf = 0;         // Comparison, Null
    // And, Or: the operands are children[first_child .. + child_count);
    // Not: first_child is the operand's node.
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
  };
  std::vector<Node> nodes;            // nodes[0] is the root
  std::vector<std::uint32_t> children;
  std::vector<std::string> columns;   // by leaf, as written
  std::vector<ScalarValue> constants;  // by leaf; Null for null tests
};

WhereProgram compile_where_expression(const AstWhereExpression& tree);

// Reads the value of a leaf's column on the current row (borrowed), or
// fails with the message of the failed read.
struct WhereLeafReader {
  Result<const ScalarValue*> (*read)(const void* context, std::size_t leaf) = nullptr;
  const void* context = nullptr;
};

Result<bool> evaluate_where_program(const WhereProgram& program, const WhereLeafReader& reader);

}  // namespace varnel

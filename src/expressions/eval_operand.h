// EvalOperand: one operand of a binary operator, read without copying row
// data. A name of the current row is borrowed where it lives, a decoded
// source cell (FromSource) or a value of the row view's stores (FromState);
// literals and computed subexpressions are owned (OwnedScalar).
//
// Borrowed operands point into the row view and the source's decode cache:
// they live for one operator application, and nothing may change the view
// or read another row while one is held.
//
// Nested source columns (lists, structs) are never decoded on the row path,
// so an operand can hold a cell reference instead of a value; reading it as a
// scalar fails with a message naming the column and the operation.
#pragma once

#include <string_view>
#include <variant>

#include "util/result.h"
#include "value_ref/owned_value.h"
#include "value_ref/source_value_ref.h"
#include "values/scalar_value.h"

namespace varnel {

struct EvalOperand {
  // A decoded scalar of the current row, or the reference to a nested cell.
  struct FromSource {
    SourceValueRef value;
  };
  // A value of the row view's owned or automatic store; never null.
  struct FromState {
    const OwnedValue* value = nullptr;
  };
  struct OwnedScalar {
    ScalarValue value;
  };

  std::variant<FromSource, FromState, OwnedScalar> value;
  // The name the operand was resolved from, as written (messages show it
  // trimmed of surrounding white space, which is done only when one is
  // built); empty for literals and computed values. Borrows the expression
  // tree.
  std::string_view name;

  static EvalOperand owned(ScalarValue scalar, std::string_view name = {}) {
    return EvalOperand{OwnedScalar{std::move(scalar)}, name};
  }
};

// The operand as a scalar, borrowed from the operand. context names the
// operation in the messages for nested cells:
//   - a cell held by the row view's stores: "nested source cell access is
//     unsupported for {context} (source_id=..., row=..., slot=...)";
//   - a nested source column: "complex access is unsupported for column
//     '{name}' during {context}: {the cell's scalar conversion message}".
Result<const ScalarValue*> as_scalar_for_operation(const EvalOperand& operand,
                                                   std::string_view context);

// Numeric coercion in the context "numeric expression", and truth coercion
// of the value read in the context "boolean expression".
Result<double> operand_to_number(const EvalOperand& operand);
Result<bool> operand_to_bool(const EvalOperand& operand);

}  // namespace varnel

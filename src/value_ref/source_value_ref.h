// SourceValueRef: what a read of one source cell returns. Either a borrowed
// decoded scalar inside the source view's decode cache, or, for a nested
// column, a cell reference. The scalar form must not outlive the cursor that
// produced it; code that keeps a value beyond the current read copies it into
// an OwnedValue.
#pragma once

#include <variant>

#include "util/result.h"
#include "value_ref/source_cell_ref.h"
#include "values/scalar_value.h"

namespace varnel {

struct SourceValueRef {
  std::variant<const ScalarValue*, SourceCellRef> value;  // the pointer is never null

  static SourceValueRef scalar(const ScalarValue& borrowed) { return SourceValueRef{&borrowed}; }
  static SourceValueRef cell(SourceCellRef cell) { return SourceValueRef{std::move(cell)}; }

  bool is_cell() const { return std::holds_alternative<SourceCellRef>(value); }
  // Requires the matching form.
  const ScalarValue& scalar_value() const { return *std::get<const ScalarValue*>(value); }
  const SourceCellRef& cell_ref() const { return std::get<SourceCellRef>(value); }

  // The scalar, or for a cell reference its "scalar conversion" access error.
  Result<const ScalarValue*> as_scalar() const;
};

}  // namespace varnel

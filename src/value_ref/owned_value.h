// OwnedValue: the value of a runtime variable. Either an owned ScalarValue or
// a reference to a nested source cell (a variable assigned a nested source
// column keeps referring to the cell instead of materialising it). Copying
// deep-copies the scalar form (cheaply: long texts are shared) and copies the
// cell reference of the other form. The default value is a Null scalar.
#pragma once

#include <variant>

#include "util/result.h"
#include "value_ref/source_cell_ref.h"
#include "value_ref/source_value_ref.h"
#include "values/scalar_value.h"

namespace varnel {

struct OwnedValue {
  std::variant<ScalarValue, SourceCellRef> value;

  static OwnedValue scalar(ScalarValue scalar) { return OwnedValue{std::move(scalar)}; }
  static OwnedValue cell(SourceCellRef cell) { return OwnedValue{std::move(cell)}; }
  // A copy of what a source read returned.
  static OwnedValue from_source(const SourceValueRef& source);

  bool is_cell() const { return std::holds_alternative<SourceCellRef>(value); }
  // Require the matching form.
  const ScalarValue& scalar_value() const { return std::get<ScalarValue>(value); }
  const SourceCellRef& cell_ref() const { return std::get<SourceCellRef>(value); }

  // The scalar, or for a cell reference its "scalar conversion" access error.
  Result<const ScalarValue*> as_scalar() const;
};

}  // namespace varnel

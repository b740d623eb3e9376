// The other-row reader of lead() and shift() over the runtime state: reads a
// variable on another row of the current source, as a view of the current
// layout positioned on that row would resolve it (source columns only: such
// a view holds no owned or automatic values).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "expressions/functions/function_context.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

struct EvalRuntimeState;

// Nothing when the row (current row index + offset) lies outside the
// smallest source of the row view, or no column of the row view has the
// name; otherwise a copy of the value.
Result<std::optional<ScalarValue>> read_other_row_value(const EvalRuntimeState& state,
                                                        std::string_view name, std::int64_t offset);

// The reader over state; state must outlive every call through it.
OtherRowReader other_row_reader(const EvalRuntimeState& state);

// current + offset when it is a row index below row_count; nothing when it
// falls outside [0, row_count), however large the offset.
std::optional<std::size_t> offset_row_index(std::size_t current, std::int64_t offset,
                                            std::size_t row_count);

}  // namespace varnel

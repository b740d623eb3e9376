// Decoding of one Arrow column chunk into ScalarValues, one per element, in
// order. The array's data type selects the rule; an element that is null
// under the validity bitmap decodes to Null whatever the type. Nested types
// (List, FixedSizeList, LargeList, Struct) are never decoded: rows carry them
// as source cell references instead, and asking to decode one is an error.
#pragma once

#include <vector>

#include "util/interrupt_check.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace varnel {

// The values of a whole chunk, or the first error met. With a poll, a long
// chunk is decoded in slices and fails with kInterruptedMessage when the poll
// asks to stop between two of them.
Result<std::vector<ScalarValue>> decode_slot_values_from_array(const arrow::Array& array,
                                                               InterruptCheck poll = nullptr);

// Appends one value per element. On error some values may already have been
// appended; the caller discards them.
Status extend_slot_values_from_array(std::vector<ScalarValue>& values, const arrow::Array& array);

// List, FixedSizeList, LargeList and Struct: the types that travel as cell
// references. ListView, LargeListView, Map and Union are not among them; they
// are unsupported column types.
bool is_source_backed_nested_type(const arrow::DataType& type);

}  // namespace varnel

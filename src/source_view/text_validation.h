// The UTF-8 check of an input's text. Arrow's Utf8 and LargeUtf8 columns
// promise well-formed UTF-8, but a producer outside the engine may break the
// promise; the engine compares such bytes as they are, while every text
// handed back to Python would have them replaced. Rather than change data
// without a word, a chunk whose text is not well-formed is refused when it is
// imported, naming the row.
//
// Every text a chunk reaches is checked: its own Utf8 and LargeUtf8 values,
// and those inside List, LargeList, FixedSizeList, Struct and Dictionary
// columns (only the dictionary entries some row uses count). Bytes under a
// null element are never read as text and are not judged.
#pragma once

#include <cstdint>
#include <optional>

#include "util/interrupt_check.h"
#include "util/result.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace varnel {

// The first element (chunk-local index) whose text is not well-formed UTF-8,
// or nothing when all text is. The whole text of the chunk is checked in a
// few large runs; only a chunk that fails is searched element by element.
// Fails with kInterruptedMessage when the poll asks to stop.
Result<std::optional<std::int64_t>> first_malformed_text_row(const arrow::Array& array,
                                                             InterruptCheck poll = nullptr);

}  // namespace varnel

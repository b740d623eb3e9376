/*
 * Finds the first element of an Arrow chunk whose reachable text is not well-formed UTF-8, looking
 * through lists, fixed-size lists, structs and dictionaries down to string children. A chunk whose
 * type cannot hold text is skipped at once. Otherwise a fast check validates the contiguous bytes
 * each string array reaches, in runs of kRunElements elements, and asks the interrupt poll between
 * runs. Only when that check fails does a slower search build one flag per element bottom-up and
 * return the first flagged index. Nulls count in the fast check but never in the search, so a
 * failed fast check can still end with no row.
 */
#include "source_view/text_validation.h"

#include <arrow/array.h>
#include <arrow/type.h>
#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace varnel {

namespace {

// Elements of a text chunk checked in one run; the poll is asked between
// runs, so that a chunk of gigabytes does not hold off an interrupt.
constexpr std::int64_t kRunElements = 1 << 16;

// simdjson's validator is used only for its UTF-8 check; a size of 0 is well-formed.
bool well_formed(const std::uint8_t* data, std::int64_t size) {
  return simdjson::validate_utf8(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Decides from the type alone whether any string can be reached, recursing through nested children
// and dictionary values, so number columns and all-numeric structs are never scanned.
bool may_hold_text(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      return true;
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::STRUCT:
      return std::any_of(type.fields().begin(), type.fields().end(),
                         [](const std::shared_ptr<arrow::Field>& field) { return may_hold_text(*field->type()); });
    case arrow::Type::DICTIONARY:
      return may_hold_text(*static_cast<const arrow::DictionaryType&>(type).value_type());
    default:
      return false;
  }
}

// Offsets are the producer's: the layout check of the batch only vouches for
// the first and the last. Text whose offsets are broken is not judged here;
// decoding it fails with its own message.
template <class Offset>
bool offsets_ascend(const Offset* offsets, std::int64_t length, std::int64_t data_size) {
  if (offsets[0] < 0 || offsets[length] > data_size) return false;
  bool descending = false;
  // Every pair is compared without stopping early. Together with the two end checks this keeps
  // every offset inside [0, data_size].
  for (std::int64_t i = 0; i < length; ++i) descending |= offsets[i + 1] < offsets[i];
  return !descending;
}

// --- The fast check: all text bytes a chunk reaches, in a few runs ----------

Result<bool> text_well_formed(const arrow::Array& array, InterruptCheck poll);

template <class ArrayT>
Result<bool> string_bytes_well_formed(const ArrayT& array, InterruptCheck poll) {
  const std::int64_t length = array.length();
  // An empty chunk has nothing to check, and its offsets buffer is not touched.
  if (length == 0) return true;
  const auto* offsets = array.raw_value_offsets();
  const std::uint8_t* data = array.raw_data();
  const std::int64_t data_size = array.value_data() != nullptr ? array.value_data()->size() : 0;
  // Broken offsets count as not well-formed here, which hands the chunk to the search; the search
  // then skips such elements.
  if (offsets == nullptr || !offsets_ascend(offsets, length, data_size)) return false;
  for (std::int64_t first = 0; first < length; first += kRunElements) {
    if (first > 0 && interrupt_requested(poll)) return fail(kInterruptedMessage);
    const std::int64_t last = std::min(length, first + kRunElements);
    // Ascending offsets make each run's bytes one contiguous span from offsets[first] to
    // offsets[last], bytes of null elements included. For example, 100000 elements are checked as
    // the spans of elements [0, 65536) and [65536, 100000).
    if (!well_formed(data + offsets[first], offsets[last] - offsets[first])) return false;
  }
  return true;
}

// The child elements that rows [0, length) of a list chunk reach.
template <class ListArrayT>
Result<bool> list_text_well_formed(const ListArrayT& array, InterruptCheck poll) {
  const std::int64_t length = array.length();
  if (length == 0) return true;
  const auto* offsets = array.raw_value_offsets();
  const std::int64_t child_length = array.values()->length();
  if (offsets == nullptr || !offsets_ascend(offsets, length, child_length)) return false;
  // Only the child elements between the first and last row offsets are checked, so child values
  // outside the chunk's rows do not matter.
  return text_well_formed(*array.values()->Slice(offsets[0], offsets[length] - offsets[0]), poll);
}

Result<bool> text_well_formed(const arrow::Array& array, InterruptCheck poll) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
      return string_bytes_well_formed(static_cast<const arrow::StringArray&>(array), poll);
    case arrow::Type::LARGE_STRING:
      return string_bytes_well_formed(static_cast<const arrow::LargeStringArray&>(array), poll);
    case arrow::Type::LIST:
      return list_text_well_formed(static_cast<const arrow::ListArray&>(array), poll);
    case arrow::Type::LARGE_LIST:
      return list_text_well_formed(static_cast<const arrow::LargeListArray&>(array), poll);
    case arrow::Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
      // value_offset(0) already includes the array's own offset, and n rows reach n times
      // value_length child elements from there. A reach beyond the child array fails the check.
      const std::int64_t start = list.value_offset(0);
      const std::int64_t size = list.length() * list.value_length();
      if (start < 0 || start + size > list.values()->length()) return false;
      return text_well_formed(*list.values()->Slice(start, size), poll);
    }
    case arrow::Type::STRUCT: {
      const auto& record = static_cast<const arrow::StructArray&>(array);
      // Only fields whose type may hold text are visited, and the first failing field ends the
      // check.
      for (int i = 0; i < record.num_fields(); ++i) {
        if (!may_hold_text(*record.type()->field(i)->type())) continue;
        VARNEL_TRY(bool field_ok, text_well_formed(*record.field(i), poll));
        if (!field_ok) return false;
      }
      return true;
    }
    case arrow::Type::DICTIONARY:
      // The whole dictionary is checked, including entries no index uses. Such an entry can send a
      // chunk to the search and still yield no row.
      return text_well_formed(*static_cast<const arrow::DictionaryArray&>(array).dictionary(), poll);
    default:
      return true;
  }
}

// --- The search: which elements reach malformed text ---------------------------
// Runs only for a chunk that failed the fast check, so it may take its time:
// one flag per element, computed bottom-up, with nulls never counting.

std::vector<bool> malformed_elements(const arrow::Array& array);

template <class ArrayT>
std::vector<bool> malformed_strings(const ArrayT& array) {
  const std::int64_t length = array.length();
  std::vector<bool> flags(static_cast<std::size_t>(length), false);
  const auto* offsets = array.raw_value_offsets();
  if (offsets == nullptr) return flags;
  const std::uint8_t* data = array.raw_data();
  const std::int64_t data_size = array.value_data() != nullptr ? array.value_data()->size() : 0;
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t start = offsets[i];
    const std::int64_t end = offsets[i + 1];
    // Null elements and those with offsets outside the value buffer keep false, so decoding, not
    // this search, reports the broken offsets.
    if (array.IsNull(i) || start < 0 || end < start || end > data_size) continue;
    flags[static_cast<std::size_t>(i)] = !well_formed(data + start, end - start);
  }
  return flags;
}

// Row i is malformed when it is not null and an element of its range is.
template <class RangeOf>
std::vector<bool> malformed_ranges(const arrow::Array& array, const std::vector<bool>& children,
                                   RangeOf range_of) {
  std::vector<bool> flags(static_cast<std::size_t>(array.length()), false);
  const auto child_count = static_cast<std::int64_t>(children.size());
  for (std::int64_t i = 0; i < array.length(); ++i) {
    if (array.IsNull(i)) continue;
    auto [start, end] = range_of(i);
    // Clamping keeps the scan inside the child flags: with 4 children, a range of [-3, 10) is
    // scanned as [0, 4), and a backwards range becomes empty.
    start = std::clamp<std::int64_t>(start, 0, child_count);
    end = std::clamp<std::int64_t>(end, start, child_count);
    for (std::int64_t j = start; j < end; ++j) {
      if (children[static_cast<std::size_t>(j)]) {
        flags[static_cast<std::size_t>(i)] = true;
        break;
      }
    }
  }
  return flags;
}

template <class ListArrayT>
std::vector<bool> malformed_lists(const ListArrayT& array) {
  // The search runs over all child values and indexes them by value_offset, which is relative to
  // the child array as a whole.
  return malformed_ranges(array, malformed_elements(*array.values()), [&](std::int64_t i) {
    return std::pair<std::int64_t, std::int64_t>(array.value_offset(i), array.value_offset(i + 1));
  });
}

std::vector<bool> malformed_elements(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
      return malformed_strings(static_cast<const arrow::StringArray&>(array));
    case arrow::Type::LARGE_STRING:
      return malformed_strings(static_cast<const arrow::LargeStringArray&>(array));
    case arrow::Type::LIST:
      return malformed_lists(static_cast<const arrow::ListArray&>(array));
    case arrow::Type::LARGE_LIST:
      return malformed_lists(static_cast<const arrow::LargeListArray&>(array));
    case arrow::Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
      return malformed_ranges(list, malformed_elements(*list.values()), [&](std::int64_t i) {
        return std::pair<std::int64_t, std::int64_t>(list.value_offset(i), list.value_offset(i) + list.value_length());
      });
    }
    case arrow::Type::STRUCT: {
      const auto& record = static_cast<const arrow::StructArray&>(array);
      std::vector<bool> flags(static_cast<std::size_t>(record.length()), false);
      for (int field = 0; field < record.num_fields(); ++field) {
        if (!may_hold_text(*record.type()->field(field)->type())) continue;
        const std::vector<bool> children = malformed_elements(*record.field(field));
        for (std::int64_t i = 0; i < record.length(); ++i) {
          const auto at = static_cast<std::size_t>(i);
          // A set child flag marks the struct row only when that row is not null; a child flag
          // vector shorter than the struct leaves the later rows unmarked.
          if (at < children.size() && children[at] && !record.IsNull(i)) flags[at] = true;
        }
      }
      return flags;
    }
    case arrow::Type::DICTIONARY: {
      const auto& dictionary = static_cast<const arrow::DictionaryArray&>(array);
      const std::vector<bool> entries = malformed_elements(*dictionary.dictionary());
      std::vector<bool> flags(static_cast<std::size_t>(dictionary.length()), false);
      for (std::int64_t i = 0; i < dictionary.length(); ++i) {
        if (dictionary.IsNull(i)) continue;
        // An index outside the dictionary flags nothing; a valid index takes its entry's flag.
        const std::int64_t entry = dictionary.GetValueIndex(i);
        if (entry >= 0 && entry < static_cast<std::int64_t>(entries.size()) &&
            entries[static_cast<std::size_t>(entry)]) {
          flags[static_cast<std::size_t>(i)] = true;
        }
      }
      return flags;
    }
    default:
      return std::vector<bool>(static_cast<std::size_t>(array.length()), false);
  }
}

}  // namespace

Result<std::optional<std::int64_t>> first_malformed_text_row(const arrow::Array& array, InterruptCheck poll) {
  // Types that cannot reach text answer no row without reading any buffer.
  if (!may_hold_text(*array.type())) return std::optional<std::int64_t>();
  VARNEL_TRY(bool all_well_formed, text_well_formed(array, poll));
  if (all_well_formed) return std::optional<std::int64_t>();
  const std::vector<bool> flags = malformed_elements(array);
  auto first = std::find(flags.begin(), flags.end(), true);
  // The fast check can fail on bytes that no non-null element owns, or on broken offsets. In those
  // cases no flag is set and the answer is still no row.
  if (first == flags.end()) return std::optional<std::int64_t>();
  // The index counts from the chunk's first element.
  return std::optional<std::int64_t>(first - flags.begin());
}

}  // namespace varnel

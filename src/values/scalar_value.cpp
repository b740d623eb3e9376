/*
 * Holds the out-of-line half of ScalarValue: allocating and releasing the reference-counted heap
 * blocks, the names of kinds and units, and the retain and release work that the inline copy and
 * destroy paths call only for variants holding blocks. A text block is one allocation, a header
 * followed by the bytes, while list and field blocks are ordinary new objects. A count starts at 1
 * for the creating value; each copy retains, each destroy or overwrite releases, and the last
 * release frees the block.
 */
#include "values/scalar_value.h"

#include <cstdlib>

namespace varnel {
namespace detail {

SharedText* make_shared_text_uninitialized(std::size_t size) {
  // The header and the bytes share one allocation, and data() points just past the header; a size
  // of 0 allocates the header alone.
  void* memory = ::operator new(sizeof(SharedText) + size);
  // refs starts at 1 for the value that will store the pointer. The bytes are left unwritten for
  // the caller to fill, as text_concat and text_written do.
  return new (memory) SharedText{1, size};
}

SharedText* make_shared_text(std::string_view text) {
  SharedText* block = make_shared_text_uninitialized(text.size());
  // An empty view may have a null data pointer, so the copy is skipped rather than passing it to
  // memcpy.
  if (!text.empty()) std::memcpy(block->data(), text.data(), text.size());
  return block;
}

void release_shared_text(SharedText* text) {
  if (--text->refs == 0) {
    // The header is destroyed in place and the memory is returned with ::operator delete, matching
    // the raw ::operator new that made it.
    text->~SharedText();
    ::operator delete(text);
  }
}

void release_shared_list(SharedList* list) {
  // delete destroys the vector, which releases each element's own blocks in turn.
  if (--list->refs == 0) delete list;
}

void release_shared_fields(SharedFields* fields) {
  if (--fields->refs == 0) delete fields;
}

}  // namespace detail

const ScalarList& ScalarValue::empty_list() {
  // An empty list stores a null block, so list_items returns this shared static to still hand out
  // a reference.
  static const ScalarList empty;
  return empty;
}

const ScalarFields& ScalarValue::empty_fields() {
  static const ScalarFields empty;
  return empty;
}

std::string_view scalar_kind_name(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Integer: return "Integer";
    case ScalarKind::Unsigned: return "Unsigned";
    case ScalarKind::Number: return "Number";
    case ScalarKind::RawTimestamp: return "RawTimestamp";
    case ScalarKind::RawTime: return "RawTime";
    case ScalarKind::Decimal: return "Decimal";
    case ScalarKind::Text: return "Text";
    case ScalarKind::Bool: return "Bool";
    case ScalarKind::Date: return "Date";
    case ScalarKind::DateTime: return "DateTime";
    case ScalarKind::Time: return "Time";
    case ScalarKind::List: return "List";
    case ScalarKind::Struct: return "Struct";
    case ScalarKind::Null: return "Null";
  }
  // Reached only for a byte outside the enumerators.
  return "Null";
}

std::string_view time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  return "Second";
}

// The rank follows declaration order, Second 0 to Nanosecond 3, so a rank difference of d is a
// factor of 1000 to the power d.
int time_unit_rank(TimeUnit unit) { return static_cast<int>(unit); }

void ScalarValue::retain_shared() noexcept {
  switch (kind()) {
    case ScalarKind::Text:
    case ScalarKind::Decimal:
      // An inline text keeps its length (0 to 22) in the meta byte and owns no block; only the
      // 0xFF marker means the word holds a pointer.
      if (raw_[kMetaOffset] == kHeapTextMarker) ++load<detail::SharedText*>(kWordOffset)->refs;
      break;
    case ScalarKind::RawTimestamp:
      // The zone pointer sits in the second word and is null when the timestamp has no zone.
      if (auto* zone = load<detail::SharedText*>(kSecondWordOffset)) ++zone->refs;
      break;
    case ScalarKind::List:
      // An empty list or struct stores a null block, so there is nothing to count.
      if (auto* block = load<detail::SharedList*>(kWordOffset)) ++block->refs;
      break;
    case ScalarKind::Struct:
      if (auto* block = load<detail::SharedFields*>(kWordOffset)) ++block->refs;
      break;
    default:
      break;
  }
}

void ScalarValue::release_shared() noexcept {
  switch (kind()) {
    case ScalarKind::Text:
    case ScalarKind::Decimal:
      if (raw_[kMetaOffset] == kHeapTextMarker) {
        detail::release_shared_text(load<detail::SharedText*>(kWordOffset));
      }
      break;
    case ScalarKind::RawTimestamp:
      if (auto* zone = load<detail::SharedText*>(kSecondWordOffset)) {
        detail::release_shared_text(zone);
      }
      break;
    case ScalarKind::List:
      if (auto* block = load<detail::SharedList*>(kWordOffset)) detail::release_shared_list(block);
      break;
    case ScalarKind::Struct:
      if (auto* block = load<detail::SharedFields*>(kWordOffset)) {
        detail::release_shared_fields(block);
      }
      break;
    default:
      break;
  }
}

}  // namespace varnel

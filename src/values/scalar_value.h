// ScalarValue: the one value type of the engine. Every decoded Arrow cell,
// variable, literal and intermediate result is a ScalarValue.
//
// It is the most copied type of the engine, so it is a compact tagged struct
// of 24 bytes rather than a std::variant:
//   - numbers, booleans and calendar values live inline;
//   - texts of up to 22 bytes live inline (a decoded short-string column is a
//     plain array of 24-byte cells with no heap blocks at all);
//   - longer texts, time zones, lists and structs live in immutable heap
//     blocks shared by reference count, so a copy never copies their bytes.
// Reference counts are not atomic: the engine runs on the one thread that
// called it (see the module entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

// The Arrow time unit, ranked: one step in rank is a factor of 1000.
enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };

// Declaration order matters for messages and for tables that list variants.
enum class ScalarKind : std::uint8_t {
  Integer,
  Unsigned,
  Number,
  RawTimestamp,
  RawTime,
  Decimal,
  Text,
  Bool,
  Date,
  DateTime,
  Time,
  List,
  Struct,
  Null,
};

// A calendar date of the proleptic Gregorian calendar, as days since
// 1970-01-01. The supported range is years -262144 to 262143 (see
// src/values/calendar.h); construction outside it is refused there.
struct CivilDate {
  std::int32_t days = 0;
  friend bool operator==(CivilDate, CivilDate) = default;
};

// A time of day as nanoseconds since midnight, 0 <= nanos < 86400 * 10^9.
struct TimeOfDay {
  std::int64_t nanos = 0;
  friend bool operator==(TimeOfDay, TimeOfDay) = default;
};

// A date plus a time of day, without a zone.
struct CivilDateTime {
  CivilDate date;
  TimeOfDay time;
  friend bool operator==(CivilDateTime, CivilDateTime) = default;
};

class ScalarValue;
using ScalarList = std::vector<ScalarValue>;
using ScalarField = std::pair<std::string, ScalarValue>;
using ScalarFields = std::vector<ScalarField>;

namespace detail {

struct SharedText {
  std::size_t refs;
  std::size_t size;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct SharedList {
  std::size_t refs;
  ScalarList items;
};

struct SharedFields {
  std::size_t refs;
  ScalarFields fields;
};

SharedText* make_shared_text(std::string_view text);
SharedText* make_shared_text_uninitialized(std::size_t size);
void release_shared_text(SharedText* text);
void release_shared_list(SharedList* list);
void release_shared_fields(SharedFields* fields);

}  // namespace detail

class ScalarValue {
 public:
  static constexpr std::size_t kInlineTextCapacity = 22;

  ScalarValue() noexcept { set_kind(ScalarKind::Null); }
  ScalarValue(const ScalarValue& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    retain();
  }
  ScalarValue(ScalarValue&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.set_kind(ScalarKind::Null);
  }
  ScalarValue& operator=(const ScalarValue& other) noexcept {
    if (this != &other) {
      if (!holds_shared_block() && !other.holds_shared_block()) {
        std::memcpy(raw_, other.raw_, sizeof raw_);
      } else {
        ScalarValue copy(other);
        swap(copy);
      }
    }
    return *this;
  }
  ScalarValue& operator=(ScalarValue&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.set_kind(ScalarKind::Null);
    }
    return *this;
  }
  ~ScalarValue() { release(); }

  void swap(ScalarValue& other) noexcept {
    unsigned char tmp[sizeof raw_];
    std::memcpy(tmp, raw_, sizeof raw_);
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memcpy(other.raw_, tmp, sizeof raw_);
  }

  // --- Construction -------------------------------------------------------
  static ScalarValue null() { return ScalarValue(); }
  static ScalarValue integer(std::int64_t value) {
    ScalarValue v(ScalarKind::Integer);
    v.store<std::int64_t>(kWordOffset, value);
    return v;
  }
  static ScalarValue unsigned_integer(std::uint64_t value) {
    ScalarValue v(ScalarKind::Unsigned);
    v.store<std::uint64_t>(kWordOffset, value);
    return v;
  }
  static ScalarValue number(double value) {
    ScalarValue v(ScalarKind::Number);
    v.store<double>(kWordOffset, value);
    return v;
  }
  static ScalarValue boolean(bool value) {
    ScalarValue v(ScalarKind::Bool);
    v.store<std::int64_t>(kWordOffset, value ? 1 : 0);
    return v;
  }
  static ScalarValue text(std::string_view value) { return make_text(ScalarKind::Text, value); }
  // The text of first followed by second, written once into its storage.
  static ScalarValue text_concat(std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + second.size();
    ScalarValue v(ScalarKind::Text);
    char* out;
    if (size <= kInlineTextCapacity) {
      v.raw_[kMetaOffset] = static_cast<unsigned char>(size);
      out = reinterpret_cast<char*>(v.raw_ + kInlineTextOffset);
    } else {
      v.raw_[kMetaOffset] = kHeapTextMarker;
      detail::SharedText* block = detail::make_shared_text_uninitialized(size);
      v.store<detail::SharedText*>(kWordOffset, block);
      out = block->data();
    }
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
    return v;
  }
  // A text of size bytes that fill(char* out) writes straight into the
  // value's storage: a result built from pieces is allocated once, at its
  // final size. fill must write exactly size bytes; it is not called for the
  // empty text.
  template <class Fill>
  static ScalarValue text_written(std::size_t size, Fill&& fill) {
    ScalarValue v(ScalarKind::Text);
    char* out;
    if (size <= kInlineTextCapacity) {
      v.raw_[kMetaOffset] = static_cast<unsigned char>(size);
      out = reinterpret_cast<char*>(v.raw_ + kInlineTextOffset);
    } else {
      v.raw_[kMetaOffset] = kHeapTextMarker;
      detail::SharedText* block = detail::make_shared_text_uninitialized(size);
      v.store<detail::SharedText*>(kWordOffset, block);
      out = block->data();
    }
    if (size != 0) fill(out);
    return v;
  }
  // A decimal number carried as its digits ("12.50").
  static ScalarValue decimal(std::string_view digits) {
    return make_text(ScalarKind::Decimal, digits);
  }
  static ScalarValue date(CivilDate value) {
    ScalarValue v(ScalarKind::Date);
    v.store<std::int32_t>(kHalfOffset, value.days);
    return v;
  }
  static ScalarValue datetime(CivilDateTime value) {
    ScalarValue v(ScalarKind::DateTime);
    v.store<std::int32_t>(kHalfOffset, value.date.days);
    v.store<std::int64_t>(kWordOffset, value.time.nanos);
    return v;
  }
  static ScalarValue time(TimeOfDay value) {
    ScalarValue v(ScalarKind::Time);
    v.store<std::int64_t>(kWordOffset, value.nanos);
    return v;
  }
  static ScalarValue raw_timestamp(std::int64_t value, TimeUnit unit,
                                   std::optional<std::string_view> timezone) {
    ScalarValue v(ScalarKind::RawTimestamp);
    v.raw_[kMetaOffset] = static_cast<unsigned char>(unit);
    v.store<std::int64_t>(kWordOffset, value);
    detail::SharedText* zone = timezone ? detail::make_shared_text(*timezone) : nullptr;
    v.store<detail::SharedText*>(kSecondWordOffset, zone);
    return v;
  }
  // A RawTimestamp with the unit and time zone of prototype (a RawTimestamp):
  // decoders build a column's values from one prototype, so every cell of a
  // zoned column shares one zone block instead of copying the zone text.
  static ScalarValue raw_timestamp_like(std::int64_t value, const ScalarValue& prototype) {
    ScalarValue v(prototype);
    v.store<std::int64_t>(kWordOffset, value);
    return v;
  }
  static ScalarValue raw_time(std::int64_t value, TimeUnit unit) {
    ScalarValue v(ScalarKind::RawTime);
    v.raw_[kMetaOffset] = static_cast<unsigned char>(unit);
    v.store<std::int64_t>(kWordOffset, value);
    return v;
  }
  static ScalarValue list(ScalarList items) {
    ScalarValue v(ScalarKind::List);
    detail::SharedList* block =
        items.empty() ? nullptr : new detail::SharedList{1, std::move(items)};
    v.store<detail::SharedList*>(kWordOffset, block);
    return v;
  }
  static ScalarValue structure(ScalarFields fields) {
    ScalarValue v(ScalarKind::Struct);
    detail::SharedFields* block =
        fields.empty() ? nullptr : new detail::SharedFields{1, std::move(fields)};
    v.store<detail::SharedFields*>(kWordOffset, block);
    return v;
  }

  // In-place stores of the plain variants, for readers that fill one value
  // again and again (a cell read into the same scratch value per row).
  void assign_integer(std::int64_t value) noexcept { assign_word(ScalarKind::Integer, value); }
  void assign_unsigned(std::uint64_t value) noexcept { assign_word(ScalarKind::Unsigned, value); }
  void assign_number(double value) noexcept { assign_word(ScalarKind::Number, value); }
  void assign_boolean(bool value) noexcept {
    assign_word(ScalarKind::Bool, static_cast<std::int64_t>(value ? 1 : 0));
  }
  void assign_null() noexcept {
    release();
    set_kind(ScalarKind::Null);
  }

  // --- Inspection -----------------------------------------------------------
  ScalarKind kind() const { return static_cast<ScalarKind>(raw_[kKindOffset]); }
  bool is_null() const { return kind() == ScalarKind::Null; }
  bool is(ScalarKind k) const { return kind() == k; }

  // Each accessor requires the matching kind.
  std::int64_t as_integer() const { return load<std::int64_t>(kWordOffset); }
  std::uint64_t as_unsigned() const { return load<std::uint64_t>(kWordOffset); }
  double as_number() const { return load<double>(kWordOffset); }
  bool as_bool() const { return load<std::int64_t>(kWordOffset) != 0; }
  CivilDate as_date() const { return CivilDate{load<std::int32_t>(kHalfOffset)}; }
  CivilDateTime as_datetime() const {
    return CivilDateTime{CivilDate{load<std::int32_t>(kHalfOffset)},
                         TimeOfDay{load<std::int64_t>(kWordOffset)}};
  }
  TimeOfDay as_time() const { return TimeOfDay{load<std::int64_t>(kWordOffset)}; }

  // The text of a Text or Decimal value. The view borrows this value: it is
  // valid while the value is alive and unchanged.
  std::string_view text() const {
    unsigned char meta = raw_[kMetaOffset];
    if (meta != kHeapTextMarker) {
      return std::string_view(reinterpret_cast<const char*>(raw_ + kInlineTextOffset), meta);
    }
    const detail::SharedText* block = load<detail::SharedText*>(kWordOffset);
    return std::string_view(block->data(), block->size);
  }

  // RawTimestamp and RawTime.
  std::int64_t raw_value() const { return load<std::int64_t>(kWordOffset); }
  TimeUnit raw_unit() const { return static_cast<TimeUnit>(raw_[kMetaOffset]); }
  // RawTimestamp only.
  std::optional<std::string_view> raw_timezone() const {
    const detail::SharedText* zone = load<detail::SharedText*>(kSecondWordOffset);
    if (zone == nullptr) return std::nullopt;
    return std::string_view(zone->data(), zone->size);
  }

  const ScalarList& list_items() const {
    const detail::SharedList* block = load<detail::SharedList*>(kWordOffset);
    return block != nullptr ? block->items : empty_list();
  }
  const ScalarFields& struct_fields() const {
    const detail::SharedFields* block = load<detail::SharedFields*>(kWordOffset);
    return block != nullptr ? block->fields : empty_fields();
  }

 private:
  static constexpr std::size_t kKindOffset = 0;
  static constexpr std::size_t kMetaOffset = 1;
  static constexpr std::size_t kInlineTextOffset = 2;
  static constexpr std::size_t kHalfOffset = 4;
  static constexpr std::size_t kWordOffset = 8;
  static constexpr std::size_t kSecondWordOffset = 16;
  static constexpr unsigned char kHeapTextMarker = 0xFF;

  explicit ScalarValue(ScalarKind k) noexcept {
    std::memset(raw_, 0, sizeof raw_);
    set_kind(k);
  }

  static ScalarValue make_text(ScalarKind k, std::string_view value) {
    ScalarValue v(k);
    if (value.size() <= kInlineTextCapacity) {
      v.raw_[kMetaOffset] = static_cast<unsigned char>(value.size());
      if (!value.empty()) std::memcpy(v.raw_ + kInlineTextOffset, value.data(), value.size());
    } else {
      v.raw_[kMetaOffset] = kHeapTextMarker;
      v.store<detail::SharedText*>(kWordOffset, detail::make_shared_text(value));
    }
    return v;
  }

  static const ScalarList& empty_list();
  static const ScalarFields& empty_fields();

  void set_kind(ScalarKind k) noexcept { raw_[kKindOffset] = static_cast<unsigned char>(k); }

  template <class T>
  void assign_word(ScalarKind k, T value) noexcept {
    release();
    set_kind(k);
    store<T>(kWordOffset, value);
  }

  template <class T>
  T load(std::size_t offset) const {
    T out;
    std::memcpy(&out, raw_ + offset, sizeof(T));
    return out;
  }
  template <class T>
  void store(std::size_t offset, T value) {
    std::memcpy(raw_ + offset, &value, sizeof(T));
  }

  // The variants that hold heap blocks; every other one is plain bytes, and
  // copying or destroying it needs no work beyond the 24 bytes.
  static constexpr unsigned kSharedKinds =
      (1u << static_cast<unsigned>(ScalarKind::RawTimestamp)) |
      (1u << static_cast<unsigned>(ScalarKind::Decimal)) |
      (1u << static_cast<unsigned>(ScalarKind::Text)) | (1u << static_cast<unsigned>(ScalarKind::List)) |
      (1u << static_cast<unsigned>(ScalarKind::Struct));
  bool holds_shared_block() const noexcept {
    return ((1u << raw_[kKindOffset]) & kSharedKinds) != 0;
  }

  // Copies and stores of the plain variants only test the kind; the work
  // on shared blocks stays out of line, so that the row path's stores
  // inline to a few instructions.
  void retain() noexcept {
    if (holds_shared_block()) retain_shared();
  }
  void release() noexcept {
    if (holds_shared_block()) release_shared();
  }
  void retain_shared() noexcept;
  void release_shared() noexcept;

  alignas(8) unsigned char raw_[24] = {};
};

static_assert(sizeof(ScalarValue) == 24, "ScalarValue must stay compact");

// The variant's name as the debug form spells it ("Integer", "Text", ...).
std::string_view scalar_kind_name(ScalarKind kind);
// "Second", "Millisecond", "Microsecond", "Nanosecond".
std::string_view time_unit_name(TimeUnit unit);
int time_unit_rank(TimeUnit unit);

}  // namespace varnel

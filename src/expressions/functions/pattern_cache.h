// PatternCache: the patterns prxmatch() and prxchange() compiled during one
// execution, keyed by the pattern text and the form it was written for, so
// that a pattern used on every row compiles once.
//
// A cached entry is exactly what compiling gave: the compiled pattern, or
// the message of the failure, so that a call answers the same with or
// without the cache. Patterns built from data may be different on every
// row; the cache then stays bounded by dropping its entries when it is
// full, and the calls compile as they would without it.
//
// The cache also keeps the work buffer of prxchange(), so that a call
// allocates nothing beyond its result once the buffer has grown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/string_map.h"

namespace varnel {

struct CompiledPrxPattern;  // prx_pattern.h

enum class PrxForm : std::uint8_t { Match, Change };

struct PrxCacheEntry {
  std::shared_ptr<const CompiledPrxPattern> pattern;  // null when compiling failed
  std::string error;
};

struct PatternCache {
  // The bound of each form's entries, in number and in bytes of pattern text.
  static constexpr std::size_t kMaxEntries = 128;
  static constexpr std::size_t kMaxPatternBytes = std::size_t{1} << 20;

  // The entries the last few lookups found: a pattern written in the
  // program is met again on the next row, and is found there without
  // hashing it.
  static constexpr std::size_t kRecentEntries = 4;

  struct FormEntries {
    StringMap<PrxCacheEntry> entries;
    std::size_t pattern_bytes = 0;
    std::pair<const std::string*, const PrxCacheEntry*> recent[kRecentEntries] = {};
    std::size_t next_recent = 0;
    // A pattern too long to keep lives here until the next lookup.
    PrxCacheEntry oversized;

    // The recent entries point into the map: a copy would point into the
    // original's. A move takes the map's nodes along, and the moved-from
    // entries forget them.
    FormEntries() = default;
    FormEntries(const FormEntries&) = delete;
    FormEntries& operator=(const FormEntries&) = delete;
    FormEntries(FormEntries&& other) noexcept { *this = std::move(other); }
    FormEntries& operator=(FormEntries&& other) noexcept {
      if (this == &other) return *this;
      entries = std::move(other.entries);
      pattern_bytes = other.pattern_bytes;
      std::copy(std::begin(other.recent), std::end(other.recent), std::begin(recent));
      next_recent = other.next_recent;
      oversized = std::move(other.oversized);
      other.entries.clear();
      other.pattern_bytes = 0;
      std::fill(std::begin(other.recent), std::end(other.recent), std::pair<const std::string*, const PrxCacheEntry*>{});
      return *this;
    }
  };
  FormEntries match;
  FormEntries change;
  std::string change_buffer;
};

using PrxCompileFn = PrxCacheEntry (*)(std::string_view text);

// The entry of text in the form's entries, compiled by compile and kept
// when it is missing. The reference stays valid until the next lookup.
const PrxCacheEntry& find_or_compile_prx_pattern(PatternCache& cache, PrxForm form,
                                                 std::string_view text, PrxCompileFn compile);

}  // namespace varnel

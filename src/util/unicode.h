// Unicode text helpers shared by the whole engine. Names, dataset names and
// character functions speak of Unicode characters (code points) and of the
// Unicode White_Space property; full case mapping may change the length of a
// text ("ß" upper-cases to "SS"). ASCII-only input takes a fast path that
// never reaches ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

bool is_unicode_white_space(char32_t c);

// Removes leading and trailing characters with the White_Space property.
std::string_view trim_unicode_white_space(std::string_view text);

// Full Unicode case mapping with the root locale.
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

enum class CaseMapping { Upper, Lower };

// Full case mapping of text written into out, which holds capacity bytes
// (capacity 0 and a null out measure only). Returns the length of the whole
// mapping; when that exceeds capacity, out holds nothing usable. A mapping
// never grows a UTF-8 text beyond three times its bytes.
std::size_t map_case_into(CaseMapping mapping, std::string_view text, char* out,
                          std::size_t capacity);

// The key form of a variable name: White_Space trimmed, then full upper case.
std::string normalize_key(std::string_view name);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of code points of UTF-8 text (a malformed sequence counts as one).
std::size_t utf8_char_count(std::string_view text);

// Decodes the code point starting at text[pos] and advances pos past it; a
// malformed sequence yields U+FFFD and advances past the malformed bytes.
char32_t utf8_next(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// Byte offset at which the n-th character of text begins; n equal to the
// character count gives the byte length; beyond that, nothing.
std::optional<std::size_t> codepoint_to_byte(std::string_view text, std::size_t n);

// The part of statement_text covered by [expression_start, expression_end),
// all offsets in characters of the source, the statement starting at
// statement_start. Unusable spans give the whole statement text.
std::string display_slice(std::string_view statement_text, std::uint64_t statement_start,
                          std::uint64_t expression_start, std::uint64_t expression_end);

// Eight bytes at a time: texts are checked for ASCII on every call of the
// character functions, most of them are ASCII, and the answer then lets the
// caller count bytes as characters.
inline bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high_bits = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high_bits |= word;
  }
  for (; n > 0; ++p, --n) high_bits |= static_cast<unsigned char>(*p);
  return (high_bits & 0x8080808080808080ULL) == 0;
}

}  // namespace varnel

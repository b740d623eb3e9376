// Characters of UTF-8 texts for the character functions. Positions and
// lengths count characters, never bytes: a character is what utf8_next
// decodes (one code point, or one malformed sequence, whose bytes are kept
// as they are wherever a text is cut or copied).
//
// Every helper borrows its texts and allocates nothing. ASCII bytes are
// characters of their own and never start or continue a longer sequence, so
// an ASCII text, or an ASCII delimiter searched for in any text, needs no
// decoding at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/result.h"
#include "util/unicode.h"
#include "values/text_limits.h"

namespace varnel {

// The byte just past the character that starts at text[pos].
inline std::size_t char_end(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return pos + 1;
  utf8_next(text, pos);
  return pos;
}

// The code point that starts at text[pos]; pos moves past it.
inline char32_t next_char(std::string_view text, std::size_t& pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  return utf8_next(text, pos);
}

// The byte offset of the character `chars` characters after the one at
// byte from (from itself when chars is 0), or text.size() when the text ends
// first.
std::size_t advance_chars(std::string_view text, std::size_t from, std::uint64_t chars);

// How many characters text[0, bytes) holds; bytes lies on a character
// boundary.
std::size_t chars_before(std::string_view text, std::size_t bytes);

// The ASCII characters with the White_Space property.
inline bool is_white_space_byte(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Whether a White_Space character may start or end with this byte. Beyond
// ASCII they are U+0085 and U+00A0 (C2 xx), U+1680 (E1 9A 80), U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F (E2 80 xx, E2 81 9F) and U+3000
// (E3 80 80); any other byte settles that no White_Space character is there.
inline bool may_start_white_space(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte < 0x80) return is_white_space_byte(byte);
  return byte == 0xC2 || byte == 0xE1 || byte == 0xE2 || byte == 0xE3;
}
inline bool may_end_white_space(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte < 0x80) return is_white_space_byte(byte);
  return byte <= 0x8A || byte == 0x9F || byte == 0xA0 || byte == 0xA8 || byte == 0xA9 || byte == 0xAF;
}

std::string_view trim_white_space_end_slow(std::string_view text);

// White_Space characters removed at the end only, or at both ends. Most
// texts are answered from their first and last bytes.
inline std::string_view trim_white_space_end(std::string_view text) {
  if (text.empty() || !may_end_white_space(text.back())) return text;
  return trim_white_space_end_slow(text);
}
inline std::string_view trim_white_space(std::string_view text) {
  if (text.empty() || (!may_start_white_space(text.front()) && !may_end_white_space(text.back()))) {
    return text;
  }
  return trim_unicode_white_space(text);
}

// The characters of a text taken as a set (the delimiters of scan(), the
// characters compress() removes). ASCII members are answered from a bit
// mask; other characters by finding their bytes in the text, so building
// the set allocates nothing.
struct CharSet {
  std::uint64_t ascii_mask[2] = {0, 0};
  std::string_view members;  // the whole text; searched only for non-ASCII characters
  bool has_non_ascii = false;

  static CharSet of(std::string_view text);
  bool contains_ascii(unsigned char c) const {
    return c < 0x80 && ((ascii_mask[c >> 6] >> (c & 63)) & 1) != 0;
  }
  // The character text[pos, end).
  bool contains(std::string_view text, std::size_t pos, std::size_t end) const {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return contains_ascii(lead);
    return has_non_ascii && members.find(text.substr(pos, end - pos)) != std::string_view::npos;
  }
};

// A text result of `bytes` bytes is refused beyond the engine's largest
// text, before anything is allocated for it. function is the lower-case
// name, as in "repeat".
Status result_too_long(std::string_view function, unsigned __int128 bytes);
inline Status check_result_length(std::string_view function, unsigned __int128 bytes) {
  if (bytes <= kMaxTextBytes) return ok();
  return result_too_long(function, bytes);
}

}  // namespace varnel

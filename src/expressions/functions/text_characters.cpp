/*
 * Out-of-line helpers for the character functions: stepping forward a number of characters,
 * counting the characters before a byte offset, trimming trailing White_Space once the inline fast
 * test has let a text through, building a CharSet and the message for an oversized result. ASCII
 * bytes are handled without decoding; any other byte starts a full utf8_next decode.
 */
#include "expressions/functions/text_characters.h"

#include <string>

namespace varnel {

std::size_t advance_chars(std::string_view text, std::size_t from, std::uint64_t chars) {
  std::size_t pos = from;
  // The loop stops when the text ends, so a count past the end gives text.size(): in "aé" (3
  // bytes), advancing 5 characters from 0 gives 3.
  for (; chars > 0 && pos < text.size(); --chars) pos = char_end(text, pos);
  return pos;
}

std::size_t chars_before(std::string_view text, std::size_t bytes) {
  return utf8_char_count(text.substr(0, bytes));
}

std::string_view trim_white_space_end_slow(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    const unsigned char last = static_cast<unsigned char>(text[start]);
    if (last < 0x80) {
      if (!is_white_space_byte(last)) break;
      end = start;
      continue;
    }
    // Step back to the start of the last character.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // utf8_next moves its position argument, so a copy is decoded; end drops to start, the
    // character's first byte, only when the decoded character is White_Space.
    std::size_t probe = start;
    if (!is_unicode_white_space(utf8_next(text, probe))) break;
    end = start;
  }
  return text.substr(0, end);
}

CharSet CharSet::of(std::string_view text) {
  CharSet set;
  set.members = text;
  for (unsigned char c : text) {
    if (c < 0x80) {
      // c >> 6 picks the word (0 for bytes 0 to 63, 1 for 64 to 127) and c & 63 the bit inside it:
      // ',' (44) sets bit 44 of word 0.
      set.ascii_mask[c >> 6] |= std::uint64_t{1} << (c & 63);
    } else {
      // Non-ASCII bytes are not recorded one by one; contains() instead searches members for the
      // whole byte sequence of the character.
      set.has_non_ascii = true;
    }
  }
  return set;
}

namespace {

std::string decimal_text(unsigned __int128 value) {
  std::string digits;
  do {
    // Digits are produced least significant first and inserted at the front, so they end up in
    // reading order; the do loop gives "0" for zero. std::to_string has no 128-bit overload.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

Status result_too_long(std::string_view function, unsigned __int128 bytes) {
  return fail(std::string(function) + "() result of " + decimal_text(bytes) +
              " bytes exceeds the largest text of " + std::to_string(kMaxTextBytes) + " bytes");
}

}  // namespace varnel

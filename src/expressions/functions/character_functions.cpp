/*
 * Implements the text builtins over already evaluated arguments, working on UTF-8 views and
 * building each result with ScalarValue::text_written. Most functions make two passes over the
 * same input: one sums the result's bytes and one writes them, so the size check runs before
 * anything is allocated. A function that reads an argument's text again in the writing pass
 * converts it in place with own_text_of, because one scratch string holds only the latest
 * conversion. ASCII inputs take byte-wise fast paths; other texts are walked character by
 * character with char_end and next_char. piece_of lets a result equal to a Text argument be that
 * argument itself.
 */
#include "expressions/functions/character_functions.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "expressions/functions/function_arguments.h"
#include "expressions/functions/text_characters.h"
#include "util/unicode.h"
#include "values/coercions.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

// The result that is a piece of a text argument: the argument itself when
// the piece is the whole of a Text, a new text otherwise.
ScalarValue piece_of(ScalarValue& argument, std::string_view whole, std::string_view piece) {
  // Only the sizes are compared: piece must be a view into whole, so equal sizes mean it is all of
  // it. The argument is then moved out, not copied, which leaves it consumed.
  if (argument.is(ScalarKind::Text) && piece.size() == whole.size()) return std::move(argument);
  return ScalarValue::text(piece);
}

// Returns the position just past the copied bytes so writes can be chained. An empty view is not
// handed to memcpy, since its data pointer may be null.
char* write_bytes(char* out, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// text_argument and text_argument_in_place with the common case, a Text,
// answered inline.
Result<std::string_view> text_of(const ScalarValue& argument, std::string& scratch) {
  if (argument.is(ScalarKind::Text)) return argument.text();
  return text_argument(argument, scratch);
}

// Unlike text_of, this converts a non-Text argument in place. Its text can then be read again
// later through converted_text without the scratch, which the next conversion overwrites.
Result<std::string_view> own_text_of(ScalarValue& argument, std::string& scratch) {
  if (argument.is(ScalarKind::Text)) return argument.text();
  return text_argument_in_place(argument, scratch);
}

// The text of an argument already converted in place (text_argument_in_place).
std::string_view converted_text(const ScalarValue& argument) {
  // After in-place conversion, any other kind reads as the empty text.
  const bool has_text = argument.is(ScalarKind::Text) || argument.is(ScalarKind::Decimal);
  return has_text ? argument.text() : std::string_view();
}

// --- Concatenation ----------------------------------------------------------

// cats() and catt(): every argument's text cut by Trim, sized first and then
// written once.
template <std::string_view (*Trim)(std::string_view)>
Result<ScalarValue> concatenate_trimmed(BuiltinCall& call, std::string_view function) {
  std::string scratch;
  // First pass: converts every argument in place and sums the trimmed sizes. A failing conversion
  // returns before anything is allocated.
  std::size_t size = 0;
  for (ScalarValue& argument : call.arguments) {
    VARNEL_TRY(std::string_view text, own_text_of(argument, scratch));
    size += Trim(text).size();
  }
  VARNEL_CHECK(check_result_length(function, size));
  // A lone argument whose trim removes nothing is returned itself through piece_of.
  if (call.arguments.size() == 1) {
    ScalarValue& only = call.arguments[0];
    return piece_of(only, converted_text(only), Trim(converted_text(only)));
  }
  // The second pass trims again from converted_text, so it writes exactly the bytes the first pass
  // counted.
  return ScalarValue::text_written(size, [&](char* out) {
    for (const ScalarValue& argument : call.arguments) out = write_bytes(out, Trim(converted_text(argument)));
  });
}

// --- Case mapping -----------------------------------------------------------

char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Short texts map into a stack buffer, so the result is the one allocation;
// a case mapping at most triples the bytes of a text.
constexpr std::size_t kCaseBuffer = 768;

Result<ScalarValue> map_case_of(BuiltinCall& call, CaseMapping mapping, std::string_view function) {
  std::string scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, scratch));
  // For ASCII, first is set to the first byte the mapping changes. If no byte changes, the
  // argument is returned; otherwise the unchanged prefix is copied and the rest is mapped. For
  // example, upcase("ABc") copies "AB" and maps only 'c'.
  if (is_ascii(text)) {
    char (*map)(char) = mapping == CaseMapping::Upper ? ascii_upper_char : ascii_lower_char;
    std::size_t first = 0;
    while (first < text.size() && map(text[first]) == text[first]) ++first;
    if (first == text.size()) return piece_of(argument, text, text);
    return ScalarValue::text_written(text.size(), [&](char* out) {
      std::memcpy(out, text.data(), first);
      for (std::size_t i = first; i < text.size(); ++i) out[i] = map(text[i]);
    });
  }
  // Up to 256 bytes fit the 768-byte buffer even if every byte triples. A reported size larger
  // than the buffer falls through to the measured path below.
  if (text.size() <= kCaseBuffer / 3) {
    char buffer[kCaseBuffer];
    const std::size_t size = map_case_into(mapping, text, buffer, sizeof buffer);
    if (size <= sizeof buffer) {
      std::string_view mapped(buffer, size);
      // A mapping that changes nothing still returns the argument itself.
      if (mapped == text) return piece_of(argument, text, text);
      return ScalarValue::text(mapped);
    }
  }
  // The measuring call, with no buffer, gives the result size, which is checked before the one
  // allocation.
  const std::size_t size = map_case_into(mapping, text, nullptr, 0);
  VARNEL_CHECK(check_result_length(function, size));
  return ScalarValue::text_written(size, [&](char* out) { map_case_into(mapping, text, out, size); });
}

// Hands propcase()'s runs to emit(mapping, run), in order: each piece ends
// after a White_Space character (or at the end of the text); its first
// character is upper-cased and the rest lower-cased.
template <class Emit>
void for_each_propcase_run(std::string_view text, Emit&& emit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // first_end moves past the run's first character.
    std::size_t first_end = pos;
    const bool first_is_space = is_unicode_white_space(next_char(text, first_end));
    std::size_t end = first_end;
    // A first character that is White_Space forms a run of its own. Otherwise the run extends
    // through the next White_Space character and includes it, because next_char has already moved
    // end past it when the loop breaks. For example, "ab cd" gives Upper "a", Lower "b ", Upper
    // "c", Lower "d".
    while (!first_is_space && end < text.size()) {
      if (is_unicode_white_space(next_char(text, end))) break;
    }
    emit(CaseMapping::Upper, text.substr(pos, first_end - pos));
    if (end > first_end) emit(CaseMapping::Lower, text.substr(first_end, end - first_end));
    pos = end;
  }
}

// --- Words ------------------------------------------------------------------

// Hands the non-empty pieces of text between delimiters to visit(word),
// which returns false to stop. With ASCII delimiters alone the text is
// walked byte by byte: no byte of a longer character is ASCII.
template <class Visit>
void for_each_word(std::string_view text, const CharSet& delimiters, Visit&& visit) {
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // Each step covers one character when the delimiters include non-ASCII ones, else one byte;
    // contains then tests that span.
    const std::size_t end = delimiters.has_non_ascii ? char_end(text, pos) : pos + 1;
    if (delimiters.contains(text, pos, end)) {
      // A delimiter closes any open word. A false from visit ends the walk at once, so no later
      // word, including a trailing one, is visited.
      if (in_word && !visit(text.substr(word_start, pos - word_start))) return;
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = pos;
    }
    pos = end;
  }
  // A word that runs to the end of the text has no closing delimiter.
  if (in_word) visit(text.substr(word_start));
}

Result<CharSet> delimiter_argument(BuiltinCall& call, std::size_t index, std::string& scratch) {
  // Without the argument, only the blank delimits.
  if (call.arguments.size() <= index) return CharSet::of(" ");
  VARNEL_TRY(std::string_view delimiters, text_of(call.arguments[index], scratch));
  return CharSet::of(delimiters);
}

// --- Searching --------------------------------------------------------------

// A character's lower case for find()'s "i" modifier: one code point, except
// for U+0130, whose full lower case is "i" followed by U+0307.
int lower_code_points(char32_t c, char32_t out[2]) {
  // ASCII characters are lowered without ICU.
  if (c < 0x80) {
    out[0] = static_cast<char32_t>(ascii_lower_char(static_cast<char>(c)));
    return 1;
  }
  if (c == 0x130) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  // u_tolower gives the simple, single-code-point lower case, so every other character yields
  // exactly one code point.
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

// The lower-cased code points of a text, character by character.
struct LowerCursor {
  std::string_view text;
  std::size_t pos = 0;
  // These hold the current character's lower-case code points. count says how many there are, and
  // index is the next one to return.
  char32_t pending[2] = {0, 0};
  int count = 0;
  int index = 0;

  // The cursor ends only when the pending code points are used up and no byte is left.
  bool at_end() const { return index == count && pos >= text.size(); }
  char32_t next() {
    if (index == count) {
      // Decodes the next character and refills pending from its lower case.
      count = lower_code_points(next_char(text, pos), pending);
      index = 0;
    }
    return pending[index++];
  }
};

// The character index (0-based) in text of the first match of pattern at or
// after byte from, comparing both lower-cased character by character. A
// match may begin inside the lower case of a character; it is then at that
// character.
std::optional<std::size_t> find_ignoring_case(std::string_view text, std::size_t from,
                                              std::string_view pattern) {
  // position counts characters while from and at count bytes; the general loop advances them
  // together.
  std::size_t position = chars_before(text, from);
  // When both inputs are all ASCII, byte offsets equal character indexes, so at is returned
  // directly.
  if (is_ascii(text) && is_ascii(pattern)) {
    for (std::size_t at = from; at + pattern.size() <= text.size(); ++at) {
      std::size_t i = 0;
      while (i < pattern.size() && ascii_lower_char(text[at + i]) == ascii_lower_char(pattern[i])) ++i;
      if (i == pattern.size()) return at;
    }
    return std::nullopt;
  }
  for (std::size_t at = from; at < text.size(); ++position) {
    std::size_t probe = at;
    char32_t expansion[2];
    // The lower case of the character starting at at; probe ends just past that character.
    const int expansion_size = lower_code_points(next_char(text, probe), expansion);
    // A match is tried from each code point of the expansion, so a pattern that begins with U+0307
    // can match from inside the lower case of U+0130.
    for (int skip = 0; skip < expansion_size; ++skip) {
      // The haystack cursor resumes after the character, with its expansion preloaded and skip
      // code points already consumed.
      LowerCursor haystack{text, probe, {expansion[0], expansion[1]}, expansion_size, skip};
      LowerCursor needle{pattern};
      bool mismatch = false;
      while (!needle.at_end()) {
        if (haystack.at_end()) return std::nullopt;  // later starts are shorter still
        if (haystack.next() != needle.next()) {
          mismatch = true;
          break;
        }
      }
      // The position reported is that of the character whose lower case the match starts in.
      if (!mismatch) return position;
    }
    // Moves on to the next character; position advances with it in the loop header.
    at = probe;
  }
  return std::nullopt;
}

// The modifiers of find(), lower-cased, contain "i": only "I", "i" and
// U+0130 (lower case "i" and a dot) do.
bool ignores_case(std::string_view modifiers) {
  for (std::size_t pos = 0; pos < modifiers.size();) {
    const char32_t c = next_char(modifiers, pos);
    // U+0130 counts because its lower case begins with "i".
    if (c == U'i' || c == U'I' || c == 0x130) return true;
  }
  return false;
}

ScalarValue position_value(std::size_t position) {
  // Positions and counts are returned as numbers.
  return ScalarValue::number(static_cast<double>(position));
}

// --- Removing and mapping characters ----------------------------------------

// text without the characters that removes(text, pos, end) selects. ASCII
// bytes are judged one by one; a longer character is decoded only when
// decode_others says the predicate may select it.
template <class Removes>
ScalarValue without_chars(ScalarValue& argument, std::string_view text, bool decode_others,
                          Removes&& removes) {
  auto step = [&](std::size_t pos) {
    // Non-ASCII lead bytes are decoded to whole characters only when decode_others is set;
    // otherwise every byte is a step of its own.
    return decode_others && static_cast<unsigned char>(text[pos]) >= 0x80 ? char_end(text, pos) : pos + 1;
  };
  // The first pass sums the kept bytes. removes is called again in the writing pass, so it must
  // give the same answer for the same span.
  std::size_t size = 0;
  for (std::size_t pos = 0, end; pos < text.size(); pos = end) {
    end = step(pos);
    if (!removes(pos, end)) size += end - pos;
  }
  // When nothing is removed, the argument itself is returned.
  if (size == text.size()) return piece_of(argument, text, text);
  return ScalarValue::text_written(size, [&](char* out) {
    for (std::size_t pos = 0, end; pos < text.size(); pos = end) {
      end = step(pos);
      if (!removes(pos, end)) out = write_bytes(out, text.substr(pos, end - pos));
    }
  });
}

// translate()'s map for one character: nothing when the character stays,
// else its replacement (empty: deleted). The last occurrence in from wins.
std::optional<std::string_view> translation_of(std::string_view character, std::string_view to,
                                               std::string_view from) {
  // All of from is scanned, keeping the character index of the last match, so a repeated character
  // maps by its last position: with from "aa" and to "xy", 'a' maps to 'y'.
  std::optional<std::size_t> index;
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < from.size(); ++i) {
    const std::size_t end = char_end(from, pos);
    if (from.substr(pos, end - pos) == character) index = i;
    pos = end;
  }
  if (!index) return std::nullopt;
  const std::size_t begin = advance_chars(to, 0, *index);
  // An index past the end of to means the character is deleted.
  if (begin >= to.size()) return std::string_view();
  return to.substr(begin, char_end(to, begin) - begin);
}

}  // namespace

// --- Concatenation ----------------------------------------------------------

Result<ScalarValue> builtin_cat(BuiltinCall& call) {
  // A single Text argument is its own result, with no size check and no copy.
  if (call.arguments.size() == 1 && call.arguments[0].is(ScalarKind::Text)) {
    return std::move(call.arguments[0]);
  }
  // The size is checked as the texts are taken, as the concatenation
  // operator's chains check it, so both report the same size.
  std::string scratch;
  std::size_t size = 0;
  for (ScalarValue& argument : call.arguments) {
    // The running total is checked after each argument, so an oversized chain fails at the
    // argument that crosses the limit.
    VARNEL_TRY(std::string_view text, own_text_of(argument, scratch));
    size += text.size();
    VARNEL_CHECK(check_text_length(size));
  }
  return ScalarValue::text_written(size, [&](char* out) {
    for (const ScalarValue& argument : call.arguments) out = write_bytes(out, converted_text(argument));
  });
}

Result<ScalarValue> builtin_cats(BuiltinCall& call) {
  return concatenate_trimmed<trim_white_space>(call, "cats");
}

Result<ScalarValue> builtin_catt(BuiltinCall& call) {
  return concatenate_trimmed<trim_white_space_end>(call, "catt");
}

Result<ScalarValue> builtin_catx(BuiltinCall& call) {
  std::string scratch;
  // The separator is converted in place as well, because the second pass writes it again.
  VARNEL_TRY(std::string_view separator, own_text_of(call.arguments[0], scratch));
  std::span<ScalarValue> parts = call.arguments.subspan(1);
  // The size is 128-bit so that the sum and the separator product cannot wrap before the check.
  // For example, parts "a", "bb", "c" with separator ", " give 4 + 2*2 = 8 bytes.
  unsigned __int128 size = 0;
  std::size_t kept = 0;
  for (ScalarValue& part : parts) {
    VARNEL_TRY(std::string_view text, own_text_of(part, scratch));
    text = trim_white_space(text);
    // A part that is empty after trimming is skipped and earns no separator.
    if (text.empty()) continue;
    size += text.size();
    ++kept;
  }
  if (kept > 1) size += static_cast<unsigned __int128>(separator.size()) * (kept - 1);
  VARNEL_CHECK(check_result_length("catx", size));
  return ScalarValue::text_written(static_cast<std::size_t>(size), [&](char* out) {
    bool first = true;
    for (const ScalarValue& part : parts) {
      // Re-trims from the converted text, skipping the same empty parts the first pass skipped.
      std::string_view text = trim_white_space(converted_text(part));
      if (text.empty()) continue;
      if (!first) out = write_bytes(out, separator);
      first = false;
      out = write_bytes(out, text);
    }
  });
}

// --- Case and whitespace ----------------------------------------------------

Result<ScalarValue> builtin_upcase(BuiltinCall& call) {
  return map_case_of(call, CaseMapping::Upper, "upcase");
}

Result<ScalarValue> builtin_lowcase(BuiltinCall& call) {
  return map_case_of(call, CaseMapping::Lower, "lowcase");
}

Result<ScalarValue> builtin_propcase(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(std::string_view text, text_of(call.arguments[0], scratch));
  // ASCII case mapping keeps the length, so the result is written directly with no size check. A
  // piece starts at the beginning and after each whitespace byte: "ab cD" gives "Ab Cd".
  if (is_ascii(text)) {
    return ScalarValue::text_written(text.size(), [&](char* out) {
      bool piece_start = true;
      for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = piece_start ? ascii_upper_char(text[i]) : ascii_lower_char(text[i]);
        piece_start = is_white_space_byte(static_cast<unsigned char>(text[i]));
      }
    });
  }
  std::size_t size = 0;
  // For non-ASCII text, each run's mapped size is measured first, because one character may map to
  // several.
  for_each_propcase_run(text, [&](CaseMapping mapping, std::string_view run) {
    size += map_case_into(mapping, run, nullptr, 0);
  });
  VARNEL_CHECK(check_result_length("propcase", size));
  return ScalarValue::text_written(size, [&](char* out) {
    std::size_t written = 0;
    for_each_propcase_run(text, [&](CaseMapping mapping, std::string_view run) {
      // Each run is written at the offset reached so far, bounded by the room left.
      written += map_case_into(mapping, run, out + written, size - written);
    });
  });
}

Result<ScalarValue> builtin_strip(BuiltinCall& call) {
  std::string scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, scratch));
  // The argument itself is returned when nothing is trimmed.
  return piece_of(argument, text, trim_white_space(text));
}

Result<ScalarValue> builtin_length(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(std::string_view text, text_of(call.arguments[0], scratch));
  // Counts characters, not bytes.
  return position_value(utf8_char_count(text));
}

// --- Pieces and positions ---------------------------------------------------

Result<ScalarValue> builtin_substr(BuiltinCall& call) {
  std::string scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, scratch));
  VARNEL_TRY(std::int64_t start, integer_argument(call.arguments[1]));
  // A start below 1 skips nothing; a start of 3 skips two characters.
  const std::uint64_t skip = start < 1 ? 0 : static_cast<std::uint64_t>(start) - 1;
  const std::size_t begin = advance_chars(text, 0, skip);
  std::size_t end = text.size();
  if (call.arguments.size() == 3) {
    VARNEL_TRY(std::int64_t count, integer_argument(call.arguments[2]));
    // A count of zero or below gives the empty text, whatever the start.
    if (count <= 0) return ScalarValue::text("");
    // end lies count characters on from begin.
    end = advance_chars(text, begin, static_cast<std::uint64_t>(count));
  }
  // A whole-text result, such as substr(t, 1), is the argument itself.
  return piece_of(argument, text, text.substr(begin, end - begin));
}

Result<ScalarValue> builtin_scan(BuiltinCall& call) {
  std::string text_scratch;
  std::string delimiter_scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, text_scratch));
  VARNEL_TRY(std::int64_t wanted, integer_argument(call.arguments[1]));
  // All three arguments are read, and may fail, before wanted is checked, so failures keep
  // left-to-right order.
  VARNEL_TRY(CharSet delimiters, delimiter_argument(call, 2, delimiter_scratch));
  if (wanted < 1) return ScalarValue::text("");
  std::string_view found;
  std::int64_t seen = 0;
  for_each_word(text, delimiters, [&](std::string_view word) {
    // Words are counted and the walk stops at the wanted one; fewer words leave found empty. For
    // example, scan("a  b c", 2) gives "b".
    if (++seen < wanted) return true;
    found = word;
    return false;
  });
  return piece_of(argument, text, found);
}

Result<ScalarValue> builtin_countw(BuiltinCall& call) {
  std::string text_scratch;
  std::string delimiter_scratch;
  VARNEL_TRY(std::string_view text, text_of(call.arguments[0], text_scratch));
  VARNEL_TRY(CharSet delimiters, delimiter_argument(call, 1, delimiter_scratch));
  std::size_t count = 0;
  // White_Space is stripped from both ends first, even when the delimiters do not include it.
  for_each_word(trim_white_space(text), delimiters, [&](std::string_view) {
    ++count;
    return true;
  });
  return position_value(count);
}

Result<ScalarValue> builtin_index(BuiltinCall& call) {
  std::string text_scratch;
  std::string pattern_scratch;
  VARNEL_TRY(std::string_view text, text_of(call.arguments[0], text_scratch));
  VARNEL_TRY(std::string_view pattern, text_of(call.arguments[1], pattern_scratch));
  // An empty pattern is found at position 1.
  if (pattern.empty()) return position_value(1);
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return position_value(0);
  // Converts the byte offset of the match to a 1-based character position.
  return position_value(chars_before(text, at) + 1);
}

Result<ScalarValue> builtin_find(BuiltinCall& call) {
  std::string text_scratch;
  std::string pattern_scratch;
  std::string modifier_scratch;
  VARNEL_TRY(std::string_view text, text_of(call.arguments[0], text_scratch));
  VARNEL_TRY(std::string_view pattern, text_of(call.arguments[1], pattern_scratch));
  std::int64_t start = 1;
  if (call.arguments.size() >= 3) {
    VARNEL_TRY(start, integer_argument(call.arguments[2]));
  }
  bool ignore_case = false;
  if (call.arguments.size() == 4) {
    VARNEL_TRY(std::string_view modifiers, text_of(call.arguments[3], modifier_scratch));
    ignore_case = ignores_case(modifiers);
  }
  // start counts characters from 1; any start below 1 means the beginning.
  const std::uint64_t skip = start < 1 ? 0 : static_cast<std::uint64_t>(start) - 1;
  if (pattern.empty()) {
    // An empty pattern matches at the start position, clamped to one past the last character: in
    // "abc", a start of 10 gives 4.
    return position_value(static_cast<std::size_t>(std::min<std::uint64_t>(utf8_char_count(text), skip)) + 1);
  }
  // from is the byte offset of the start character.
  const std::size_t from = advance_chars(text, 0, skip);
  if (ignore_case) {
    const std::optional<std::size_t> position = find_ignoring_case(text, from, pattern);
    // Both branches report a 1-based position, or 0 for no match.
    return position_value(position ? *position + 1 : 0);
  }
  const std::size_t at = text.find(pattern, from);
  if (at == std::string_view::npos) return position_value(0);
  return position_value(chars_before(text, at) + 1);
}

// --- Rewriting --------------------------------------------------------------

Result<ScalarValue> builtin_tranwrd(BuiltinCall& call) {
  std::string text_scratch;
  std::string target_scratch;
  std::string replacement_scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, text_scratch));
  VARNEL_TRY(std::string_view target, text_of(call.arguments[1], target_scratch));
  VARNEL_TRY(std::string_view replacement, text_of(call.arguments[2], replacement_scratch));
  // With an empty target, the replacement goes before each character and after the last: "ab" with
  // "-" gives "-a-b-".
  if (target.empty()) {
    // The replacement goes before every character and at the end.
    const std::size_t slots = utf8_char_count(text) + 1;
    // The 128-bit product cannot wrap before the check.
    VARNEL_CHECK(check_result_length(
        "tranwrd", text.size() + static_cast<unsigned __int128>(slots) * replacement.size()));
    // When there is nothing to insert, the argument is returned unchanged.
    if (replacement.empty()) return piece_of(argument, text, text);
    return ScalarValue::text_written(text.size() + slots * replacement.size(), [&](char* out) {
      for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = char_end(text, pos);
        out = write_bytes(out, replacement);
        out = write_bytes(out, text.substr(pos, end - pos));
        pos = end;
      }
      write_bytes(out, replacement);
    });
  }
  // Counts non-overlapping occurrences, resuming after each match: "aaa" with "aa" counts 1.
  std::size_t occurrences = 0;
  for (std::size_t at = text.find(target); at != std::string_view::npos;
       at = text.find(target, at + target.size())) {
    ++occurrences;
  }
  if (occurrences == 0) return piece_of(argument, text, text);
  // The matches do not overlap, so occurrences times target.size() never exceeds text.size() and
  // the subtraction stays in range.
  const unsigned __int128 size = text.size() - occurrences * target.size() +
                                 static_cast<unsigned __int128>(occurrences) * replacement.size();
  VARNEL_CHECK(check_result_length("tranwrd", size));
  return ScalarValue::text_written(static_cast<std::size_t>(size), [&](char* out) {
    std::size_t pos = 0;
    // pos is just past the previous match, as in the counting scan, so the writing pass finds the
    // same occurrences.
    for (std::size_t at = text.find(target); at != std::string_view::npos;
         at = text.find(target, pos)) {
      out = write_bytes(out, text.substr(pos, at - pos));
      out = write_bytes(out, replacement);
      pos = at + target.size();
    }
    // Writes the tail after the last match.
    write_bytes(out, text.substr(pos));
  });
}

Result<ScalarValue> builtin_translate(BuiltinCall& call) {
  std::string text_scratch;
  std::string to_scratch;
  std::string from_scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, text_scratch));
  VARNEL_TRY(std::string_view to, text_of(call.arguments[1], to_scratch));
  VARNEL_TRY(std::string_view from, text_of(call.arguments[2], from_scratch));
  // An empty from maps nothing, and an empty text stays as it is.
  if (from.empty() || text.empty()) return piece_of(argument, text, text);
  // When to and from are both ASCII, a 128-entry table maps each byte.
  if (is_ascii(to) && is_ascii(from)) {
    constexpr std::int16_t kKeep = -1;
    constexpr std::int16_t kDelete = -2;
    std::int16_t map[128];
    std::fill(std::begin(map), std::end(map), kKeep);
    // Later bytes of from overwrite earlier ones, so the last occurrence wins. A byte with no
    // partner at its index in to is deleted: translate("abc", "x", "ab") gives "xc".
    for (std::size_t i = 0; i < from.size(); ++i) {
      map[static_cast<unsigned char>(from[i])] =
          i < to.size() ? static_cast<std::int16_t>(static_cast<unsigned char>(to[i])) : kDelete;
    }
    // Bytes of longer characters are kept, since the table covers only ASCII.
    auto mapped = [&](unsigned char c) { return c < 0x80 ? map[c] : kKeep; };
    std::size_t size = 0;
    for (unsigned char c : text) size += mapped(c) == kDelete ? 0 : 1;
    return ScalarValue::text_written(size, [&](char* out) {
      for (unsigned char c : text) {
        const std::int16_t target = mapped(c);
        if (target == kDelete) continue;
        *out++ = target == kKeep ? static_cast<char>(c) : static_cast<char>(target);
      }
    });
  }
  unsigned __int128 size = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = char_end(text, pos);
    const std::string_view character = text.substr(pos, end - pos);
    // Each character's replacement, or the character itself, is sized in a first pass;
    // translation_of rescans from for every character.
    size += translation_of(character, to, from).value_or(character).size();
    pos = end;
  }
  VARNEL_CHECK(check_result_length("translate", size));
  return ScalarValue::text_written(static_cast<std::size_t>(size), [&](char* out) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = char_end(text, pos);
      const std::string_view character = text.substr(pos, end - pos);
      out = write_bytes(out, translation_of(character, to, from).value_or(character));
      pos = end;
    }
  });
}

Result<ScalarValue> builtin_compress(BuiltinCall& call) {
  std::string text_scratch;
  std::string removed_scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, text_scratch));
  // With one argument, White_Space is removed. ASCII bytes are tested directly, and longer
  // characters are decoded.
  if (call.arguments.size() == 1) {
    return without_chars(argument, text, true, [&](std::size_t pos, std::size_t end) {
      const unsigned char lead = static_cast<unsigned char>(text[pos]);
      if (lead < 0x80) return is_white_space_byte(lead);
      return is_unicode_white_space(utf8_next(text, pos));
    });
  }
  VARNEL_TRY(std::string_view removed, text_of(call.arguments[1], removed_scratch));
  // With given characters, decoding is needed only if the set has non-ASCII members.
  const CharSet set = CharSet::of(removed);
  return without_chars(argument, text, set.has_non_ascii, [&](std::size_t pos, std::size_t end) {
    return set.contains(text, pos, end);
  });
}

Result<ScalarValue> builtin_repeat(BuiltinCall& call) {
  std::string scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, scratch));
  VARNEL_TRY(std::int64_t copies, integer_argument(call.arguments[1]));
  // No copies, or an empty text, give the empty text.
  if (copies <= 0 || text.empty()) return ScalarValue::text("");
  // One copy is the argument itself.
  if (copies == 1) return piece_of(argument, text, text);
  VARNEL_CHECK(check_result_length(
      "repeat", static_cast<unsigned __int128>(text.size()) * static_cast<std::uint64_t>(copies)));
  // Computed only after the 128-bit product has passed the check.
  const std::size_t size = text.size() * static_cast<std::size_t>(copies);
  return ScalarValue::text_written(size, [&](char* out) {
    // Doubling the copied prefix takes a logarithmic number of copies.
    std::memcpy(out, text.data(), text.size());
    for (std::size_t done = text.size(); done < size;) {
      // Each round copies the filled prefix, capped by what remains: "ab" times 5 fills 2, then 4,
      // 8 and finally 10 bytes.
      const std::size_t chunk = std::min(done, size - done);
      std::memcpy(out + done, out, chunk);
      done += chunk;
    }
  });
}

Result<ScalarValue> builtin_reverse(BuiltinCall& call) {
  std::string scratch;
  ScalarValue& argument = call.arguments[0];
  VARNEL_TRY(std::string_view text, text_of(argument, scratch));
  // Zero or one byte reverses to itself.
  if (text.size() <= 1) return piece_of(argument, text, text);
  if (is_ascii(text)) {
    return ScalarValue::text_written(text.size(), [&](char* out) {
      std::reverse_copy(text.begin(), text.end(), out);
    });
  }
  return ScalarValue::text_written(text.size(), [&](char* out) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = char_end(text, pos);
      // Each character keeps its own byte order and goes to the mirrored offset: in "aé", é lands
      // at 0 and a at 2.
      std::memcpy(out + text.size() - end, text.data() + pos, end - pos);
      pos = end;
    }
  });
}

}  // namespace varnel

/*
 * Parses the text parts of prx patterns: flag letters, the /expr/flags and s/expr/repl/flags
 * layouts, extended-mode blanks and comments, and replacement templates. A template flattens into
 * one literals string plus pieces, each a run of literals followed by an optional group, so
 * replacement_size and expand_replacement walk it without reparsing. scalar_count_before_byte
 * turns a match's byte offset into a character count.
 */
#include "expressions/functions/pattern_syntax.h"

#include <charconv>
#include <limits>

#include "util/unicode.h"

namespace varnel {
namespace {

// These are the bytes of a bare $name reference; digits are among them, so "$10" is read whole as
// group 10.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// The length of the pattern white space at expression[i], 0 when there is
// none: the ASCII blanks, tab, line feed, vertical tab, form feed and
// carriage return, and U+0085, U+200E, U+200F, U+2028 and U+2029, which
// extended mode ignores as well.
std::size_t pattern_white_space_length(std::string_view expression, std::size_t i) {
  switch (expression[i]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
      return 1;
    default:
      break;
  }
  const std::string_view rest = expression.substr(i);
  // U+0085 takes two bytes in UTF-8, and the others take three.
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\x8E") || rest.starts_with("\xE2\x80\x8F") ||
      rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
    return 3;
  }
  return 0;
}

// The group a reference names: a number up to group_count, or a named
// group; -1 when the expression has no such group.
std::int32_t resolve_group(std::string_view name, int group_count,
                           const std::map<std::string, int>& named_groups) {
  if (is_ascii_digits(name)) {
    std::int32_t number = 0;
    // A digit string too long for 32 bits, such as "99999999999", fails here and names no group.
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size()) return -1;
    // 0 is accepted, so "$0" names the whole match.
    return number <= group_count ? number : -1;
  }
  // The map's keys are std::string with the default ordering, so the name is copied to look it up.
  auto it = named_groups.find(std::string(name));
  return it == named_groups.end() ? -1 : it->second;
}

}  // namespace

// Letters may repeat and come in either case; empty text gives the default flags.
Result<PrxFlags> parse_prx_flags(std::string_view text) {
  PrxFlags flags;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char c = text[pos];
    switch (c) {
      case 'i': case 'I': flags.case_insensitive = true; ++pos; continue;
      case 'm': case 'M': flags.multi_line = true; ++pos; continue;
      case 's': case 'S': flags.dot_all = true; ++pos; continue;
      case 'x': case 'X': flags.extended = true; ++pos; continue;
      default: break;
    }
    if (c >= 'A' && c <= 'Z') {
      // An unknown uppercase letter is reported in lowercase: "Q" gives "q".
      return fail("Unsupported PRX flag: " + std::string(1, static_cast<char>(c - 'A' + 'a')));
    }
    utf8_next(text, pos);
    return fail("Unsupported PRX flag: " + std::string(text.substr(start, pos - start)));
  }
  return flags;
}

PrxMatchParts split_prxmatch_pattern(std::string_view pattern) {
  // "/a/b/i" gives ("a/b", "i") because the last slash ends the expression; "/abc", whose only
  // slash is at 0, and "/" stay whole with no flags.
  if (pattern.size() > 1 && pattern.front() == '/') {
    const std::size_t last = pattern.rfind('/');
    if (last > 0) return {pattern.substr(1, last - 1), pattern.substr(last + 1)};
  }
  return {pattern, {}};
}

Result<PrxChangeParts> split_prxchange_pattern(std::string_view pattern) {
  // "s/a/b/gi" gives ("a", "b", "gi"); everything after the third slash is the flags.
  if (!pattern.starts_with("s/")) return fail("prxchange pattern must start with s/");
  const std::size_t expression_end = pattern.find('/', 2);
  if (expression_end == std::string_view::npos) {
    return fail("prxchange pattern is missing replacement separator");
  }
  const std::size_t replacement_end = pattern.find('/', expression_end + 1);
  if (replacement_end == std::string_view::npos) {
    return fail("prxchange pattern is missing closing separator");
  }
  return PrxChangeParts{
      pattern.substr(2, expression_end - 2),
      pattern.substr(expression_end + 1, replacement_end - expression_end - 1),
      pattern.substr(replacement_end + 1),
  };
}

std::string strip_extended_syntax(std::string_view expression) {
  std::string out;
  out.reserve(expression.size());
  const std::size_t n = expression.size();
  bool in_class = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = expression[i];
    if (c == '\\') {
      if (i + 1 == n) {
        out.push_back(c);
        break;
      }
      if (!in_class && expression[i + 1] == 'Q') {
        // Quoted text is literal, blanks and "#" included, up to \E.
        const std::size_t quote_end = expression.find("\\E", i + 2);
        // An unterminated \Q runs to the end of the expression.
        const std::size_t stop = quote_end == std::string_view::npos ? n : quote_end + 2;
        out.append(expression.substr(i, stop - i));
        i = stop;
        continue;
      }
      out.append(expression.substr(i, 2));
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && expression[i + 1] == ':') {
        // A named class such as [:alpha:] holds its own "]".
        const std::size_t name_end = expression.find(":]", i + 2);
        if (name_end != std::string_view::npos) {
          out.append(expression.substr(i, name_end + 2 - i));
          i = name_end + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      ++i;
      if (i < n && expression[i] == '^') out.push_back(expression[i++]);
      // A "]" right after the opening bracket is a member, not the end.
      if (i < n && expression[i] == ']') out.push_back(expression[i++]);
      continue;
    }
    if (c == '#') {
      // A comment runs to the line feed, which is dropped with it.
      const std::size_t line_end = expression.find('\n', i);
      i = line_end == std::string_view::npos ? n : line_end + 1;
      continue;
    }
    if (const std::size_t blank = pattern_white_space_length(expression, i)) {
      i += blank;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Trace "x${1}y" with one group: "x" enters literals, ${1} closes the piece {0, 1, group 1}, "y"
// follows, and the end adds {1, 1, -1}, leaving literals "xy". A bare "$1y" instead names "1y",
// which is not all digits and so is looked up by name.
ReplacementTemplate parse_replacement_template(std::string_view text, int group_count,
                                               const std::map<std::string, int>& named_groups) {
  ReplacementTemplate replacement;
  replacement.literals.reserve(text.size());
  std::size_t literal_begin = 0;
  auto reference = [&](std::string_view name) {
    const std::int32_t group = resolve_group(name, group_count, named_groups);
    // No piece is pushed and literal_begin stays, so the pending literals join the next piece.
    if (group < 0) return;  // an unknown group inserts nothing
    replacement.pieces.push_back(
        {static_cast<std::uint32_t>(literal_begin),
         static_cast<std::uint32_t>(replacement.literals.size() - literal_begin), group});
    literal_begin = replacement.literals.size();
    if (group > replacement.highest_group) replacement.highest_group = group;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '$' || i + 1 == n) {
      replacement.literals.push_back(c);
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next == '$') {
      replacement.literals.push_back('$');
      i += 2;
      continue;
    }
    if (next == '{') {
      const std::size_t close = text.find('}', i + 2);
      // An empty "${}" or an unclosed "${" leaves "$" as a literal, and the "{" is read on the
      // next turn.
      if (close != std::string_view::npos && close > i + 2) {
        reference(text.substr(i + 2, close - i - 2));
        i = close + 1;
        continue;
      }
      replacement.literals.push_back('$');
      ++i;
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < n && is_name_byte(text[name_end])) ++name_end;
    // A "$" followed by a byte outside the name bytes, as in "$.", is a literal.
    if (name_end == i + 1) {
      replacement.literals.push_back('$');
      ++i;
      continue;
    }
    reference(text.substr(i + 1, name_end - i - 1));
    i = name_end;
  }
  // The trailing literal run gets a piece with no group; an empty text yields no pieces and
  // expands to nothing.
  if (literal_begin < replacement.literals.size()) {
    replacement.pieces.push_back(
        {static_cast<std::uint32_t>(literal_begin),
         static_cast<std::uint32_t>(replacement.literals.size() - literal_begin), -1});
  }
  return replacement;
}

// Sums what expand_replacement appends, with the same skip for a group past groups, so a caller
// can check the result length before writing it.
std::size_t replacement_size(const ReplacementTemplate& replacement,
                             std::span<const std::string_view> groups) {
  std::size_t size = 0;
  for (const ReplacementTemplate::Piece& piece : replacement.pieces) {
    size += piece.literal_size;
    if (piece.group >= 0 && static_cast<std::size_t>(piece.group) < groups.size()) {
      size += groups[static_cast<std::size_t>(piece.group)].size();
    }
  }
  return size;
}

std::size_t expand_replacement(const ReplacementTemplate& replacement,
                               std::span<const std::string_view> groups, std::string& out) {
  const std::size_t before = out.size();
  for (const ReplacementTemplate::Piece& piece : replacement.pieces) {
    out.append(replacement.literals, piece.literal_begin, piece.literal_size);
    if (piece.group >= 0 && static_cast<std::size_t>(piece.group) < groups.size()) {
      out.append(groups[static_cast<std::size_t>(piece.group)]);
    }
  }
  return out.size() - before;
}

// Each ASCII byte counts one, each step of utf8_next counts one, and the offset is clamped to the
// text. For "é1", offset 2 gives 1, so a prxmatch match at "1" is at position 2.
std::size_t scalar_count_before_byte(std::string_view text, std::size_t byte_offset) {
  if (byte_offset > text.size()) byte_offset = text.size();
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < byte_offset) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      utf8_next(text, pos);
    }
    ++count;
  }
  return count;
}

}  // namespace varnel

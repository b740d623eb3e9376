// The text side of prxmatch() and prxchange(): splitting a delimited
// pattern into its expression, replacement and flags, the flags themselves,
// the rewriting that gives the expression engine an extended-mode pattern
// it can read, and the replacement templates. Nothing here knows the
// expression engine; pattern_functions.cpp puts the pieces together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace varnel {

struct PrxFlags {
  bool case_insensitive = false;  // i
  bool multi_line = false;        // m: ^ and $ also match at line boundaries
  bool dot_all = false;           // s: the dot also matches a newline
  bool extended = false;          // x: whitespace ignored, # starts a comment

  bool operator==(const PrxFlags&) const = default;
};

// The letters i, m, s and x in either case, in any order and repeated;
// anything else fails with "Unsupported PRX flag: {flag}" (an ASCII letter
// shown lower-cased, any other character as written).
Result<PrxFlags> parse_prx_flags(std::string_view text);

// The pieces of a pattern; the views borrow the pattern text.
struct PrxMatchParts {
  std::string_view expression;
  std::string_view flags;
};
struct PrxChangeParts {
  std::string_view expression;
  std::string_view replacement;
  std::string_view flags;
};

// "/expression/flags" when the text is longer than one byte, starts with
// "/" and holds a second "/" (the last one ends the expression, so /a/b/i is
// the expression a/b); otherwise the whole text is the expression.
PrxMatchParts split_prxmatch_pattern(std::string_view pattern);

// "s/expression/replacement/flags". A backslash does not protect a slash,
// so neither the expression nor the replacement can hold one.
Result<PrxChangeParts> split_prxchange_pattern(std::string_view pattern);

// The expression with extended-mode syntax removed: unescaped whitespace and
// "#" comments (to the end of the line) outside character classes are
// dropped. Escaped characters, the insides of character classes and of
// \Q...\E quoting are kept as written.
std::string strip_extended_syntax(std::string_view expression);

// A compiled replacement template: literal texts and capture group numbers
// in order of appearance. "$1" and "${1}" insert group 1, "$name" and
// "${name}" a named group, "$$" a dollar sign. An unbraced reference takes
// the longest run of ASCII letters, digits and underscores after the "$"
// as its name ("$1a" names the group 1a). A reference to a group the
// expression does not have inserts nothing; a "$" that starts no reference
// ("$-", "${" without "}", "${}", a final "$") is copied as it is.
struct ReplacementTemplate {
  struct Piece {
    std::uint32_t literal_begin = 0;  // into literals
    std::uint32_t literal_size = 0;
    std::int32_t group = -1;          // inserted after the literal; -1 for none
  };
  std::string literals;
  std::vector<Piece> pieces;
  // The highest group number any piece inserts; -1 when none does. Matching
  // asks the engine for this many groups only.
  std::int32_t highest_group = -1;
};

// group_count: the number of capture groups of the expression (group 0, the
// whole match, always exists); named_groups: name -> group number.
ReplacementTemplate parse_replacement_template(std::string_view text, int group_count,
                                               const std::map<std::string, int>& named_groups);

// The size expand_replacement would append, without building the text.
std::size_t replacement_size(const ReplacementTemplate& replacement,
                             std::span<const std::string_view> groups);

// Appends the template with groups[i] as the text of group i; a group past
// the end of groups, or one that did not take part in the match, inserts
// nothing. Returns the number of bytes appended.
std::size_t expand_replacement(const ReplacementTemplate& replacement,
                               std::span<const std::string_view> groups, std::string& out);

// The number of characters (UTF-8 sequences) before a byte offset; a byte
// that continues no sequence counts as a character of its own.
std::size_t scalar_count_before_byte(std::string_view text, std::size_t byte_offset);

}  // namespace varnel

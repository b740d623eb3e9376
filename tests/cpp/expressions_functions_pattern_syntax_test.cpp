#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/functions/pattern_syntax.h"

namespace varnel {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(StripExtendedSyntax, DropsBlanksAndCommentsOutsideClassesOnly) {
  const TextCase cases[] = {
      {"a b\tc\r\n d", "abcd"},
      {"\\d+ - \\d+", "\\d+-\\d+"},
      {"a # first letter\nb # second\n", "ab"},
      {"a#b", "a"},
      {"# nothing but a comment", ""},
      // Escaped blanks and escaped "#" stay literal.
      {"a\\ b \\# c", "a\\ b\\#c"},
      // Classes keep their blanks and "#", a leading "]" included.
      {"[a b#] +", "[a b#]+"},
      {"[] #]x y", "[] #]xy"},
      {"[^] ] z", "[^] ]z"},
      {"[[:alpha:] ]+ x", "[[:alpha:] ]+x"},
      {"[\\] ] x", "[\\] ]x"},
      // Quoted text is literal up to \E.
      {"\\Q a # b \\E c", "\\Q a # b \\Ec"},
      {"\\Q open to the end ", "\\Q open to the end "},
      // Unicode pattern white space goes, other characters stay.
      {"\xC3\xA9 \xE2\x80\xA8\xC3\xA9\xC2\x85x", "\xC3\xA9\xC3\xA9x"},
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is not pattern white space
      {"a\\", "a\\"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(strip_extended_syntax(c.input), c.expected) << "expression: " << c.input;
  }
}

// A template expanded against the match "ab" with group 1 "a", group 2 "b"
// and the named group word = 1.
std::string expand(std::string_view text) {
  const std::map<std::string, int> names = {{"word", 1}, {"second", 2}};
  const ReplacementTemplate replacement = parse_replacement_template(text, 2, names);
  const std::vector<std::string_view> groups = {"ab", "a", "b"};
  std::string out = "<";
  const std::size_t appended = expand_replacement(replacement, groups, out);
  EXPECT_EQ(appended, out.size() - 1) << "template: " << text;
  return out.substr(1);
}

TEST(ReplacementTemplate, ExpandsGroupReferencesAndDollars) {
  const TextCase cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"$1", "a"},
      {"${1}", "a"},
      {"$2$1", "ba"},
      {"[$0]", "[ab]"},
      {"$01", "a"},
      {"$word-${second}", "a-b"},
      {"${word}s", "as"},
      // The longest run of name characters is the name: 1y is no group.
      {"x$1y", "x"},
      {"x${1}y", "xay"},
      {"$word_2", ""},
      // Unknown groups insert nothing.
      {"<$3>", "<>"},
      {"<$nope>", "<>"},
      {"<${nope}>", "<>"},
      {"<$99999999999999999999>", "<>"},
      // "$$" is a dollar; a "$" that starts no reference is copied.
      {"$$1", "$1"},
      {"cost: $$$1", "cost: $a"},
      {"$", "$"},
      {"a$", "a$"},
      {"$-1", "$-1"},
      {"${}", "${}"},
      {"${1", "${1"},
      {"$ 1", "$ 1"},
      {"\xC3\xA9$1\xC3\xA9", "\xC3\xA9" "a\xC3\xA9"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(expand(c.input), c.expected) << "template: " << c.input;
  }
}

TEST(ReplacementTemplate, AsksOnlyForTheGroupsItInserts) {
  const std::map<std::string, int> names = {{"word", 1}};
  EXPECT_EQ(parse_replacement_template("none", 3, names).highest_group, -1);
  EXPECT_EQ(parse_replacement_template("$9 $nope", 3, names).highest_group, -1);
  EXPECT_EQ(parse_replacement_template("$2$1", 3, names).highest_group, 2);
  EXPECT_EQ(parse_replacement_template("${word}", 3, names).highest_group, 1);
  EXPECT_EQ(parse_replacement_template("$0", 0, names).highest_group, 0);
}

TEST(ReplacementTemplate, AGroupOutsideTheMatchInsertsNothing) {
  const ReplacementTemplate replacement = parse_replacement_template("[$1|$2]", 2, {});
  const std::vector<std::string_view> groups = {"x", std::string_view(), "x"};
  std::string out;
  expand_replacement(replacement, groups, out);
  EXPECT_EQ(out, "[|x]");
  // Fewer groups reported than the template names.
  out.clear();
  expand_replacement(replacement, std::vector<std::string_view>{"x"}, out);
  EXPECT_EQ(out, "[|]");
}

TEST(PrxFlags, ParsesTheFourLettersInEitherCase) {
  EXPECT_EQ(parse_prx_flags("").value(), PrxFlags{});
  EXPECT_EQ(parse_prx_flags("imsx").value(), (PrxFlags{true, true, true, true}));
  EXPECT_EQ(parse_prx_flags("XsI").value(), (PrxFlags{true, false, true, true}));
  EXPECT_EQ(parse_prx_flags("ii").value(), (PrxFlags{true, false, false, false}));
}

TEST(PrxFlags, NamesTheFirstUnsupportedFlag) {
  const TextCase cases[] = {
      {"q", "Unsupported PRX flag: q"},
      {"iQ", "Unsupported PRX flag: q"},
      {"g", "Unsupported PRX flag: g"},
      {"i x", "Unsupported PRX flag:  "},
      {"/", "Unsupported PRX flag: /"},
      {"\xC3\xA9i", "Unsupported PRX flag: \xC3\xA9"},
  };
  for (const TextCase& c : cases) {
    Result<PrxFlags> flags = parse_prx_flags(c.input);
    ASSERT_FALSE(flags.has_value()) << "flags: " << c.input;
    EXPECT_EQ(flags.error(), c.expected);
  }
}

TEST(PrxPatternForms, SplitTheDelimitedForms) {
  struct MatchCase {
    std::string_view pattern, expression, flags;
  };
  const MatchCase match_cases[] = {
      {"/b+/", "b+", ""},   {"/a/b/i", "a/b", "i"}, {"//", "", ""},
      {"abc", "abc", ""},   {"/abc", "/abc", ""},   {"/", "/", ""},
      {"a/b/", "a/b/", ""}, {"", "", ""},
  };
  for (const MatchCase& c : match_cases) {
    const PrxMatchParts parts = split_prxmatch_pattern(c.pattern);
    EXPECT_EQ(parts.expression, c.expression) << "pattern: " << c.pattern;
    EXPECT_EQ(parts.flags, c.flags) << "pattern: " << c.pattern;
  }

  const PrxChangeParts parts = split_prxchange_pattern("s/a\\/b/c/ix").value();
  EXPECT_EQ(parts.expression, "a\\");
  EXPECT_EQ(parts.replacement, "b");
  EXPECT_EQ(parts.flags, "c/ix");
  const PrxChangeParts empty = split_prxchange_pattern("s///").value();
  EXPECT_EQ(empty.expression, "");
  EXPECT_EQ(empty.replacement, "");
  EXPECT_EQ(empty.flags, "");

  const TextCase failures[] = {
      {"", "prxchange pattern must start with s/"},
      {"s", "prxchange pattern must start with s/"},
      {"S/a/b/", "prxchange pattern must start with s/"},
      {"a/b/", "prxchange pattern must start with s/"},
      {"s/a", "prxchange pattern is missing replacement separator"},
      {"s/a/b", "prxchange pattern is missing closing separator"},
  };
  for (const TextCase& c : failures) {
    Result<PrxChangeParts> split = split_prxchange_pattern(c.input);
    ASSERT_FALSE(split.has_value()) << "pattern: " << c.input;
    EXPECT_EQ(split.error(), c.expected);
  }
}

TEST(ScalarCountBeforeByte, CountsCharactersNotBytes) {
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d";  // a é b € c 😀 d
  EXPECT_EQ(scalar_count_before_byte(text, 0), 0u);
  EXPECT_EQ(scalar_count_before_byte(text, 1), 1u);
  EXPECT_EQ(scalar_count_before_byte(text, 3), 2u);
  EXPECT_EQ(scalar_count_before_byte(text, 4), 3u);
  EXPECT_EQ(scalar_count_before_byte(text, 7), 4u);
  EXPECT_EQ(scalar_count_before_byte(text, 8), 5u);
  EXPECT_EQ(scalar_count_before_byte(text, 12), 6u);
  EXPECT_EQ(scalar_count_before_byte(text, text.size()), 7u);
  EXPECT_EQ(scalar_count_before_byte(text, text.size() + 5), 7u);
}

}  // namespace
}  // namespace varnel

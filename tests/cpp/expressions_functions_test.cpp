// The builtin function table's lookups, and the promise of the character
// functions to allocate nothing but their result. Allocations are counted
// through the sanitizer's allocation hook, so those checks run in sanitizer
// builds (scripts/test.sh); other builds skip them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expressions/functions/builtin_function.h"
#include "expressions/functions/text_characters.h"
#include "util/unicode.h"
#include "values/scalar_debug.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
namespace {
std::size_t function_allocations = 0;
void count_function_allocation(const volatile void*, std::size_t) { ++function_allocations; }
void ignore_function_release(const volatile void*) {}
bool install_function_allocation_hook() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(count_function_allocation, ignore_function_release) != 0;
  return installed;
}
}  // namespace
#endif

namespace varnel {
namespace {

TEST(BuiltinLookup, NamesAsWrittenMatchCaseInsensitively) {
  const BuiltinFunction* substr = find_builtin_function("substr");
  ASSERT_NE(substr, nullptr);
  EXPECT_EQ(find_builtin_function_as_written("SubStr"), substr);
  EXPECT_EQ(find_builtin_function_as_written("substr"), substr);
  // The Kelvin sign lower-cases to an ASCII "k".
  EXPECT_EQ(find_builtin_function_as_written("INTC\xE2\x84\xAA"), find_builtin_function("intck"));
  EXPECT_EQ(find_builtin_function_as_written("__DSL_CONCAT__"), find_builtin_function("__dsl_concat__"));
  for (const char* unknown : {"", "su", "summ", "sum ", "dim", "vname", "\xC3\x9F"}) {
    EXPECT_EQ(find_builtin_function_as_written(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(find_builtin_function_as_written(std::string(300, 'a')), nullptr);
  // The table itself holds lower-case names only.
  EXPECT_EQ(find_builtin_function("SUM"), nullptr);
}

// The trimming functions skip decoding when a text's first and last bytes
// cannot belong to a White_Space character; no such character may be missed.
TEST(WhiteSpaceBytes, EveryWhiteSpaceCharacterPassesTheByteFilters) {
  int white_space = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!is_unicode_white_space(c)) continue;
    ++white_space;
    std::string bytes;
    append_utf8(bytes, c);
    EXPECT_TRUE(may_start_white_space(bytes.front())) << "U+" << std::hex << static_cast<int>(c);
    EXPECT_TRUE(may_end_white_space(bytes.back())) << "U+" << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(white_space, 25);
  EXPECT_EQ(trim_white_space("\xC3\x98l\xE2\x80\xAF"), "\xC3\x98l");  // Øl, narrow no-break space
  EXPECT_EQ(trim_white_space_end("\xE3\x80\x80x\xE3\x80\x80"), "\xE3\x80\x80x");
}

struct CallCase {
  const char* function;
  std::vector<ScalarValue> arguments;
  // Whether the result is one of the arguments handed back, not a new text.
  bool returns_an_argument = false;
};

[[maybe_unused]] std::string long_text(std::string_view piece, std::size_t copies) {
  std::string out;
  for (std::size_t i = 0; i < copies; ++i) out.append(piece);
  return out;
}

Result<ScalarValue> call_function(const char* name, std::vector<ScalarValue>& arguments) {
  const BuiltinFunction* function = find_builtin_function(name);
  if (function == nullptr) return fail(std::string("no such function: ") + name);
  FunctionContext context;
  BuiltinCall call{name, arguments, {}, context};
  return call_builtin_function(*function, call);
}

// Arrow producers need not validate their strings. A malformed sequence is
// one character whose bytes are kept as they are; nothing reads past a text.
TEST(CharacterFunctions, MalformedTextsCountTheirBadSequencesAsCharacters) {
  auto text = [](std::string_view value) { return ScalarValue::text(value); };
  auto number = [](double value) { return ScalarValue::number(value); };
  struct Expectation {
    const char* function;
    std::vector<ScalarValue> arguments;
    ScalarValue expected;
  };
  const std::string stray = "a\xFF" "b";          // a byte that starts nothing
  const std::string cut = "ab\xE2\x82";           // a sequence cut short at the end
  std::vector<Expectation> expectations = {
      {"length", {text(stray)}, number(3)},
      {"length", {text(cut)}, number(3)},
      {"substr", {text(stray), number(2), number(1)}, text("\xFF")},
      {"substr", {text(cut), number(3)}, text("\xE2\x82")},
      {"reverse", {text(stray)}, text("b\xFF" "a")},
      {"reverse", {text(cut)}, text("\xE2\x82" "ba")},
      {"index", {text(cut + "x"), text("x")}, number(4)},
      {"find", {text(stray + "B"), text("b"), number(3), text("i")}, number(3)},
      {"scan", {text(cut + "\xC3\x97z"), number(2), text("\xC3\x97")}, text("z")},  // × as delimiter
      {"compress", {text(stray + " "), text("\xC3\x97")}, text(stray + " ")},
      {"translate", {text(cut), text("\xC3\x97"), text("a")}, text("\xC3\x97" "b\xE2\x82")},
      {"tranwrd", {text(cut), text(""), text("-")}, text("-a-b-\xE2\x82-")},
  };
  for (Expectation& e : expectations) {
    Result<ScalarValue> value = call_function(e.function, e.arguments);
    ASSERT_TRUE(value.has_value()) << e.function << ": " << value.error();
    EXPECT_EQ(scalar_debug_text(*value), scalar_debug_text(e.expected)) << e.function;
  }
  for (const char* function : {"upcase", "lowcase", "propcase", "strip", "cats", "countw"}) {
    std::vector<ScalarValue> arguments = {text(cut + " \xFF")};
    EXPECT_TRUE(call_function(function, arguments).has_value()) << function;
  }
}

TEST(CharacterFunctionAllocations, OnlyTheResultIsAllocated) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are counted in sanitizer builds";
#else
  ASSERT_TRUE(install_function_allocation_hook()) << "the allocation hook could not be installed";
  // Every text here is longer than a value holds inline, so a new result is
  // exactly one heap block.
  const std::string ascii = long_text("Lorem ipsum, dolor sit amet ", 4);
  const std::string nordic = long_text("\xC3\x98" "deg\xC3\xA5rd stra\xC3\x9F" "e ", 6);  // Ødegård straße
  const std::string large_nordic = long_text("\xC3\x98" "deg\xC3\xA5rd ", 60);        // beyond the stack buffer
  auto text = [](std::string_view value) { return ScalarValue::text(value); };
  auto number = [](double value) { return ScalarValue::number(value); };
  std::vector<CallCase> cases = {
      {"substr", {text(ascii), number(3), number(60)}},
      {"substr", {text(nordic), number(2), number(40)}},
      {"substr", {text(ascii), number(1)}, true},
      {"upcase", {text(ascii)}},
      {"upcase", {text(nordic)}},
      {"upcase", {text(large_nordic)}},
      {"upcase", {text("ALREADY UPPER CASE AND LONG ENOUGH")}, true},
      {"lowcase", {text(nordic)}},
      {"propcase", {text(ascii)}},
      {"propcase", {text(nordic)}},
      {"strip", {text("  " + nordic + "\t")}},
      {"strip", {text(nordic.substr(0, nordic.size() - 1))}, true},
      {"cat", {text(ascii), number(2.5), ScalarValue::null(), text(nordic)}},
      {"cats", {text(" " + ascii), text(nordic + " "), text("x")}},
      {"catt", {text(ascii), text(nordic)}},
      {"catx", {text(", "), text(ascii), text(" "), text(nordic)}},
      {"scan", {text(ascii), number(2), text(",")}},
      {"tranwrd", {text(ascii), text("o"), text("0000")}},
      {"tranwrd", {text(nordic), text(""), text("-")}},
      {"translate", {text(ascii), text("01"), text("oi")}},
      {"translate", {text(nordic), text("oa"), text("\xC3\x98\xC3\xA5")}},
      {"compress", {text(ascii)}},
      {"compress", {text(nordic), text("\xC3\x9F ")}},
      {"repeat", {text(nordic), number(3)}},
      {"reverse", {text(ascii)}},
      {"reverse", {text(nordic)}},
  };
  // The first use of the case mapping opens the library's data once per
  // process; that is not a cost of any one call.
  for (CallCase& c : cases) {
    std::vector<ScalarValue> arguments = c.arguments;
    ASSERT_TRUE(call_function(c.function, arguments).has_value());
  }
  for (CallCase& c : cases) {
    std::vector<ScalarValue> arguments = c.arguments;
    const std::size_t before = function_allocations;
    Result<ScalarValue> value = call_function(c.function, arguments);
    const std::size_t allocations = function_allocations - before;
    ASSERT_TRUE(value.has_value()) << c.function << ": " << value.error();
    EXPECT_EQ(allocations, c.returns_an_argument ? 0u : 1u)
        << c.function << " allocated " << allocations << " times for "
        << scalar_debug_text(*value);
  }
  // Lookups by a name as written never allocate for ASCII names.
  const std::size_t before = function_allocations;
  EXPECT_NE(find_builtin_function_as_written("UpCase"), nullptr);
  EXPECT_EQ(function_allocations - before, 0u);
#endif
}

}  // namespace
}  // namespace varnel

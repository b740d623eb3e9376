#include <arrow/api.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "arrow_test_support.h"
#include "source_view/native_source_view.h"
#include "source_view/slot_decode.h"
#include "source_view/text_validation.h"

namespace varnel {
namespace {

using testing::export_stream;
using testing::int64_array;
using testing::make_batch;
using testing::unwrap;

// A Utf8 (or LargeUtf8) array holding exactly these byte strings, built
// without any check; nullopt is a null element with no bytes.
template <class Offset = std::int32_t>
std::shared_ptr<arrow::Array> raw_texts(std::vector<std::optional<std::string>> values) {
  std::vector<Offset> offsets{0};
  std::string bytes;
  std::vector<std::uint8_t> validity((values.size() + 7) / 8, 0);
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) {
      bytes += *values[i];
      validity[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    } else {
      ++nulls;
    }
    offsets.push_back(static_cast<Offset>(bytes.size()));
  }
  auto type = sizeof(Offset) == 4 ? arrow::utf8() : arrow::large_utf8();
  return arrow::MakeArray(arrow::ArrayData::Make(
      type, static_cast<std::int64_t>(values.size()),
      {nulls > 0 ? arrow::Buffer::FromVector(std::move(validity)) : nullptr,
       arrow::Buffer::FromVector(std::move(offsets)), arrow::Buffer::FromString(std::move(bytes))},
      nulls));
}

std::shared_ptr<arrow::Array> list_of(std::vector<std::int32_t> offsets, std::shared_ptr<arrow::Array> values) {
  const auto length = static_cast<std::int64_t>(offsets.size());
  auto offset_array = std::make_shared<arrow::Int32Array>(length, arrow::Buffer::FromVector(std::move(offsets)));
  return unwrap(arrow::ListArray::FromArrays(*offset_array, *values));
}

std::shared_ptr<arrow::Array> struct_of(std::shared_ptr<arrow::Array> child) {
  return unwrap(arrow::StructArray::Make({child}, {arrow::field("k", child->type())}));
}

std::shared_ptr<arrow::Array> dictionary_of(std::vector<std::int32_t> indices, std::shared_ptr<arrow::Array> entries) {
  const auto length = static_cast<std::int64_t>(indices.size());
  auto index_array = std::make_shared<arrow::Int32Array>(length, arrow::Buffer::FromVector(std::move(indices)));
  return unwrap(arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), entries->type()),
                                                   index_array, entries));
}

struct TextCase {
  std::string label;
  std::shared_ptr<arrow::Array> array;
  std::optional<std::int64_t> first_malformed;
};

TEST(TextValidation, FindsTheFirstRowThatReachesMalformedText) {
  const std::string bad = "\xff";
  auto nested_bad = raw_texts({"a", "b", "c", bad});
  // 70,000 texts: the malformed one lies in the second run of the fast check.
  std::vector<std::optional<std::string>> many(70'000, std::string("text"));
  many[69'999] = "x" + bad;

  const TextCase cases[] = {
      {"well-formed, multi-byte", raw_texts({"caf\xc3\xa9", "\xf0\x9f\x98\x80", ""}), std::nullopt},
      {"a lone continuation byte", raw_texts({"ok", "\x80"}), 1},
      {"a sequence cut short", raw_texts({"\xe6\x97"}), 0},
      {"an overlong form", raw_texts({"\xc0\xaf"}), 0},
      {"a surrogate", raw_texts({"\xed\xb0\x80"}), 0},
      {"large offsets", raw_texts<std::int64_t>({"a", "b", bad}), 2},
      {"null elements count for nothing", raw_texts({std::nullopt, "a", bad}), 2},
      {"a slice does not see what lies before it", raw_texts({bad, "a", "b"})->Slice(1), std::nullopt},
      {"a slice counts its own rows", raw_texts({"a", "b", bad})->Slice(1), 1},
      {"the second run of a long chunk", raw_texts(many), 69'999},
      {"in a list", list_of({0, 2, 4}, nested_bad), 1},
      {"in a list, beyond the rows the chunk reaches", list_of({0, 2, 3}, nested_bad), std::nullopt},
      {"in a struct", struct_of(raw_texts({"a", bad})), 1},
      {"in a used dictionary entry", dictionary_of({0, 0, 1}, raw_texts({"a", bad})), 2},
      {"in an unused dictionary entry", dictionary_of({0, 0}, raw_texts({"a", bad})), std::nullopt},
      {"not text at all", int64_array({1, 2}), std::nullopt},
  };
  for (const TextCase& test : cases) {
    Result<std::optional<std::int64_t>> row = first_malformed_text_row(*test.array);
    ASSERT_TRUE(row.has_value()) << test.label << ": " << row.error();
    EXPECT_EQ(*row, test.first_malformed) << test.label;
  }
}

TEST(TextValidation, TextUnderANullIsNotJudged) {
  // Element 1 is null, yet its offsets span a malformed byte; a null struct
  // row hides a malformed child the same way.
  auto data = arrow::ArrayData::Make(arrow::utf8(), 3,
                                     {arrow::Buffer::FromVector(std::vector<std::uint8_t>{0b101}),
                                      arrow::Buffer::FromVector(std::vector<std::int32_t>{0, 1, 2, 3}),
                                      arrow::Buffer::FromString("a\xff" "c")},
                                     1);
  EXPECT_EQ(first_malformed_text_row(*arrow::MakeArray(data)).value(), std::nullopt);

  auto child = raw_texts({"a", "\xff"});
  auto hidden = unwrap(arrow::StructArray::Make({child}, {arrow::field("k", child->type())},
                                                arrow::Buffer::FromVector(std::vector<std::uint8_t>{0b01}), 1));
  EXPECT_EQ(first_malformed_text_row(*hidden).value(), std::nullopt);
}

TEST(TextValidation, ImportRefusesMalformedTextNamingTheColumnAndTheRow) {
  auto first = make_batch({"n", "s"}, {int64_array({1, 2}), raw_texts({"a", "b"})});
  auto second = make_batch({"n", "s"}, {int64_array({3, 4}), raw_texts({"c", "\xfe"})});
  ArrowArrayStream stream = export_stream(first->schema(), {first, second});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "text column 's' is not valid UTF-8 at row 3");
  EXPECT_EQ(stream.release, nullptr) << "the stream is released however the import ends";
}

TEST(TextValidation, OffsetsThatRunBackwardsAreLeftToTheDecoder) {
  // The decoder names the broken element; the check does not guess at it.
  auto data = arrow::ArrayData::Make(arrow::utf8(), 3,
                                     {nullptr, arrow::Buffer::FromVector(std::vector<std::int32_t>{0, 2, 1, 3}),
                                      arrow::Buffer::FromString("abc")},
                                     0);
  EXPECT_EQ(first_malformed_text_row(*arrow::MakeArray(data)).value(), std::nullopt);
}

// Run by hand in a Release build:
//   ./build/dev/varnel_core_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Measure*'
TEST(TextValidation, DISABLED_MeasureTheCheckOfAMillionTexts) {
  std::vector<std::optional<std::string>> values;
  for (int i = 0; i < 1'000'000; ++i) {
    values.push_back("customer name " + std::to_string(i) + (i % 7 == 0 ? " caf\xc3\xa9" : ""));
  }
  auto array = raw_texts(values);
  const auto& strings = static_cast<const arrow::StringArray&>(*array);
  const double bytes = static_cast<double>(strings.total_values_length());
  double best = 1e30;
  for (int round = 0; round < 20; ++round) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(first_malformed_text_row(*array).value(), std::nullopt);
    best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count());
  }
  double decode = 1e30;
  for (int round = 0; round < 5; ++round) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(decode_slot_values_from_array(*array).has_value());
    decode = std::min(decode, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count());
  }
  std::printf("%.0f bytes of text in 1,000,000 rows checked in %.3f ms: %.2f bytes per ns; "
              "decoding the same chunk takes %.1f ms (the check is %.1f%% of it)\n",
              bytes, best / 1e6, bytes / best, decode / 1e6, 100.0 * best / decode);
}

}  // namespace
}  // namespace varnel

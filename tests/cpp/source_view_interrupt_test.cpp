/*
 * Tests that source import, slot decoding and cached reads ask an interrupt poll and give up with
 * kInterruptedMessage when it says stop. counting_poll keeps its count in globals, so each test
 * calls reset_poll before handing the poll over.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "arrow_test_support.h"
#include "source_view/native_source_view.h"
#include "source_view/slot_decode.h"

namespace varnel {
namespace {

using testing::describe;
using testing::export_stream;
using testing::make_batch;
using testing::unwrap;

// A poll that asks to stop from its `stop_at`-th call on (counting from 1).
int polls = 0;
int stop_at = 0;
bool counting_poll() { return ++polls >= stop_at; }
void reset_poll(int stop_from_call) {
  polls = 0;
  stop_at = stop_from_call;
}

std::shared_ptr<arrow::Array> texts(std::int64_t rows) {
  arrow::StringBuilder builder;
  for (std::int64_t i = 0; i < rows; ++i) testing::check(builder.Append(std::string(1, 't').append(std::to_string(i))));
  return unwrap(builder.Finish());
}

TEST(SourceInterrupts, ImportStopsBetweenBatchesAndReleasesTheStream) {
  auto batch = make_batch({"s"}, {texts(3)});
  ArrowArrayStream stream = export_stream(batch->schema(), {batch, batch, batch});
  // The first poll, before the first batch, lets import go on; the second, before the second
  // batch, stops it.
  reset_poll(2);
  auto view = NativeSourceView::from_arrow_stream(&stream, counting_poll);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), kInterruptedMessage);
  EXPECT_EQ(polls, 2) << "the poll is asked before each batch";
  EXPECT_EQ(stream.release, nullptr);
}

TEST(SourceInterrupts, LongChunksDecodeInSlicesWithRowsCountedFromTheChunk) {
  constexpr std::int64_t kRows = 200'000;
  auto chunk = texts(kRows);
  // With stop_at at 1,000 the poll never stops: 200,000 rows make four slices of at most 65,536
  // rows, so there are three polls.
  reset_poll(1'000);
  auto sliced = decode_slot_values_from_array(*chunk, counting_poll);
  ASSERT_TRUE(sliced.has_value()) << sliced.error();
  EXPECT_EQ(polls, 3) << "a poll between each two slices of 65,536 rows";
  auto whole = decode_slot_values_from_array(*chunk).value();
  ASSERT_EQ(sliced->size(), whole.size());
  EXPECT_EQ(describe((*sliced)[kRows - 1]), describe(whole[kRows - 1]));

  arrow::Time32Builder seconds(arrow::time32(arrow::TimeUnit::SECOND), arrow::default_memory_pool());
  // Row 150,000 lies in the third slice, yet the error counts it from the start of the chunk.
  for (std::int64_t i = 0; i < kRows; ++i) testing::check(seconds.Append(i == 150'000 ? 86'400 : 0));
  auto times = unwrap(seconds.Finish());
  reset_poll(1'000);
  EXPECT_EQ(decode_slot_values_from_array(*times, counting_poll).error(),
            "failed to decode time32[s] value at row 150000");

  // Stopping at the first poll interrupts before the second slice.
  reset_poll(1);
  EXPECT_EQ(decode_slot_values_from_array(*chunk, counting_poll).error(), kInterruptedMessage);
}

TEST(SourceInterrupts, AnInterruptedDecodeKeepsNothingInTheCache) {
  auto view = testing::view_of({make_batch({"s"}, {texts(100'000)})});
  view->interrupt_poll = counting_poll;
  // The failed read leaves the cell undecoded, so a later read without the poll decodes it afresh.
  reset_poll(1);
  EXPECT_EQ(view->value_at(5, 0).error(), kInterruptedMessage);
  EXPECT_FALSE(view->decode_cache[0][0].decoded.has_value());

  view->interrupt_poll = nullptr;
  EXPECT_EQ(describe(*view->value_at(5, 0).value()), "Text(\"t5\")");
}

}  // namespace
}  // namespace varnel

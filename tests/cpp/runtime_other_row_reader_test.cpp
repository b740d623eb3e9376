// The other-row reader of lead() and shift() over the runtime state: the row
// arithmetic, what a positioned view answers, and that the current row is
// left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "arrow_test_support.h"
#include "runtime/state/eval_runtime_state.h"
#include "runtime/state/other_row_reader.h"

namespace varnel {
namespace {

using testing::describe;
using testing::int64_array;
using testing::make_batch;

std::string read_text(const EvalRuntimeState& state, std::string_view name, std::int64_t offset) {
  Result<std::optional<ScalarValue>> value = read_other_row_value(state, name, offset);
  if (!value) return "error: " + value.error();
  if (!*value) return "nothing";
  return describe(**value);
}

TEST(OffsetRowIndex, StaysInsideTheRowsWhateverTheOffset) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t current;
    std::int64_t offset;
    std::size_t rows;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {0, 1, 4, 1},         {2, 1, 4, 3},          {3, 1, 4, std::nullopt}, {0, -1, 4, std::nullopt},
      {3, -3, 4, 0},        {0, 0, 0, std::nullopt}, {1, kMax, 4, std::nullopt}, {1, kMin, 4, std::nullopt},
      {kHuge - 1, kMax, kHuge, std::nullopt},      {kHuge - 1, kMin, kHuge, kHuge - 1 - (std::size_t{1} << 63)},
      {kHuge - 2, 1, kHuge, kHuge - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offset_row_index(c.current, c.offset, c.rows), c.expected)
        << c.current << " + " << c.offset << " within " << c.rows;
  }
}

// x = [5, null, 7 | 8, 9] over two batches and a Struct s, with the owned
// column "total" prepared up front as the row loop prepares the program's
// variables.
struct OtherRowReaderTest : ::testing::Test {
  EvalRuntimeState state;

  void SetUp() override {
    state.registry = testing::registry_of({testing::view_of({
        make_batch({"x", "s"}, {int64_array({5, std::nullopt, 7}), testing::struct_array({1, 2, 3})}),
        make_batch({"x", "s"}, {int64_array({8, 9}), testing::struct_array({4, 5})}),
    })});
    state.current_cursor = state.registry->handles[0].cursor;
    state.row_view = build_logical_row_schema_view(state.registry, state.current_cursor, state.names).value();
    ASSERT_TRUE(state.row_view->ensure_owned_column("total").has_value());
    start_row(0, 1);
  }

  void start_row(std::size_t row, std::uint64_t iteration) {
    state.row_view->reset_row_layout(row, 3);
    state.current_row_index = row;
    ASSERT_TRUE(reset_automatic_scalars(state, iteration).has_value());
  }
};

TEST_F(OtherRowReaderTest, ReadsSourceColumnsOnOtherRows) {
  EXPECT_EQ(read_text(state, "x", 0), "Integer(5)");
  EXPECT_EQ(read_text(state, "x", 1), "Null") << "a missing value stays missing";
  EXPECT_EQ(read_text(state, " X ", 2), "Integer(7)");
  EXPECT_EQ(read_text(state, "x", 4), "Integer(9)") << "across the batch boundary";
  EXPECT_EQ(read_text(state, "x", 5), "nothing");
  EXPECT_EQ(read_text(state, "x", -1), "nothing");
  start_row(3, 4);
  EXPECT_EQ(read_text(state, "x", -3), "Integer(5)");
  EXPECT_EQ(read_text(state, "x", -1), "Integer(7)");
  EXPECT_EQ(read_text(state, "x", 1), "Integer(9)");
  EXPECT_EQ(read_text(state, "x", 2), "nothing");
}

TEST_F(OtherRowReaderTest, AnswersAsAViewPositionedOnTheRow) {
  // A program's assignment to the source column does not show on other rows.
  ASSERT_TRUE(store_runtime_scalar(state, "x", ScalarValue::number(100)).has_value());
  EXPECT_EQ(read_text(state, "x", 0), "Integer(5)");
  EXPECT_EQ(read_text(state, "nosuch", 1), "nothing");
  EXPECT_EQ(read_text(state, "_N_", 1), "nothing") << "automatic values belong to the current row";
  EXPECT_EQ(read_text(state, "total", 1),
            "error: owned value for logical column 'total' is missing (binding=TOTAL)");
  EXPECT_EQ(read_text(state, "s", 2),
            "error: complex access is unsupported for column 's' during shift(): nested source cell "
            "access is unsupported for shift() (source_id=SourceId(0), row=2, slot=1)");
  EXPECT_EQ(read_text(state, " ", 1),
            "error: invalid logical column alias ' ': logical name must not be empty");
  // Out of range wins over every name problem.
  EXPECT_EQ(read_text(state, " ", 9), "nothing");
}

TEST_F(OtherRowReaderTest, LeavesTheCurrentRowAlone) {
  start_row(1, 2);
  const std::uint64_t layout = state.row_view->layout_id();
  EXPECT_EQ(read_text(state, "x", 3), "Integer(9)");
  EXPECT_EQ(read_text(state, "x", -1), "Integer(5)");
  EXPECT_EQ(state.row_view->row(), 1u);
  EXPECT_EQ(state.current_row_index, 1u);
  EXPECT_EQ(state.row_view->layout_id(), layout);
  Result<std::optional<OwnedValue>> current = get_stateful_owned_value(state, "x");
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(describe((*current)->scalar_value()), "Null");
}

TEST_F(OtherRowReaderTest, ReachesTheFunctionsThroughTheContext) {
  FunctionContext context = function_context(state);
  EXPECT_EQ(context.row_histories, &state.row_histories);
  ASSERT_NE(context.other_rows.read, nullptr);
  Result<std::optional<ScalarValue>> value = context.other_rows.read(context.other_rows.runtime, "x", 2);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(describe(**value), "Integer(7)");
}

TEST(OtherRowReader, ReportsARowThePositionedViewCannotReach) {
  // The second batch lacks the column s: a view positioned on its rows
  // fails, whichever column is read.
  auto full = make_batch({"x", "s"}, {int64_array({1, 2}), testing::struct_array({1, 2})});
  auto narrow = make_batch({"x"}, {int64_array({3})});
  EvalRuntimeState state;
  state.registry = testing::registry_of({NativeSourceView::from_record_batches_with_schema(
      full->schema(), {full, narrow})});
  state.current_cursor = state.registry->handles[0].cursor;
  state.row_view = build_logical_row_schema_view(state.registry, state.current_cursor, state.names).value();
  EXPECT_EQ(read_text(state, "x", 1), "Integer(2)");
  EXPECT_EQ(read_text(state, "x", 2),
            "error: invalid source binding for logical column 's' (source_id=SourceId(0), slot=1): source "
            "slot index out of range: 1");
}

TEST(OtherRowReader, NeedsARowView) {
  EvalRuntimeState state;
  EXPECT_EQ(read_text(state, "x", 1), "error: logical row view is required for shift() variable lookup");
}

}  // namespace
}  // namespace varnel

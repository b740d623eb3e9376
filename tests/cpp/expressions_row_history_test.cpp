// The value queues of lag() and shift() and the argument handling of the
// shift family, with the other-row reader replaced by a fake.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "expressions/functions/function_dispatch.h"
#include "expressions/functions/row_history.h"
#include "expressions/functions/shift_functions.h"
#include "values/scalar_debug.h"
#include "values_scalar_test_values.h"

namespace varnel {
namespace {

using namespace test_values;

// Gives one string for either outcome: the value's debug text, or "error: " followed by the
// message.
std::string result_text(const Result<ScalarValue>& result) {
  return result ? scalar_debug_text(*result) : "error: " + result.error();
}

// Dispatches by name through evaluate_function_with_context, passing the name twice and an empty
// fourth argument. It compares the rendered result.
std::string call_text(FunctionContext& context, std::string_view name, std::vector<ScalarValue> arguments) {
  return result_text(evaluate_function_with_context(name, name, arguments, {}, context));
}

// The value of one queue-mode call: the exchanged value, or the default.
ScalarValue exchange(RowHistories& histories, std::uint64_t distance, ScalarValue value,
                     ScalarValue fallback) {
  // The trace below shows what comes back. While the distance's queue is still filling, the
  // exchange reports no value and the fallback is returned. Afterwards value comes back holding
  // the entry passed distance calls earlier.
  return exchange_row_history(histories, distance, value) ? value : fallback;
}

// Distance 3 with inputs 1 to 6: the first three calls only fill the queue and return -1. The
// fourth returns 1, the fifth 2 and the sixth 3, and the queue stays at three entries.
TEST(RowHistories, ReturnsTheValuePassedDistanceCallsEarlier) {
  RowHistories histories;
  std::vector<std::string> got;
  for (int i = 1; i <= 6; ++i) {
    got.push_back(scalar_debug_text(exchange(histories, 3, number(i), number(-1))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Number(-1.0)", "Number(-1.0)", "Number(-1.0)", "Number(1.0)",
                                            "Number(2.0)", "Number(3.0)"}));
  ASSERT_NE(histories.find(3), nullptr);
  EXPECT_EQ(histories.find(3)->values.size(), 3u);
  EXPECT_EQ(histories.find(2), nullptr) << "a distance no call used has no queue";
}

TEST(RowHistories, QueuesOfDifferentDistancesAreIndependent) {
  // Short distances live inline, long ones in the map; both keep one queue
  // per distance.
  for (std::uint64_t distance : {std::uint64_t{1}, RowHistories::kInlineDistances,
                                 RowHistories::kInlineDistances + 1, std::uint64_t{1} << 40}) {
    RowHistories histories;
    exchange(histories, distance, text("other distance"), null());
    // The cap of 40 keeps the 2^40 case short.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(distance, 40); ++i) {
      exchange(histories, distance == 1 ? 2 : distance - 1, integer(-1), null());
    }
    // The neighbour's calls leave this queue holding its single entry.
    EXPECT_EQ(histories.find(distance)->values.size(), 1u) << "distance " << distance;
  }
}

TEST(RowHistories, NeverReservesMoreThanTheCallsNeedOrTheDistance) {
  RowHistories histories;
  // huge is 2^63, so 1000 calls never reach the distance and the queue keeps every value.
  const std::uint64_t huge = std::uint64_t{1} << 63;
  for (int i = 0; i < 1000; ++i) exchange(histories, huge, number(i), null());
  const RowHistoryQueue* queue = histories.find(huge);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->values.size(), 1000u);
  EXPECT_LE(queue->values.capacity(), 2000u) << "growth follows the calls, not the distance";

  // 300 calls exceed each of these distances, so each queue is full at exactly its distance.
  for (std::uint64_t distance : {1, 3, 5, 16, 17, 100}) {
    for (int i = 0; i < 300; ++i) exchange(histories, distance, number(i), null());
    EXPECT_EQ(histories.find(distance)->values.size(), distance);
    EXPECT_EQ(histories.find(distance)->values.capacity(), distance) << "bounded by the distance";
  }
}

TEST(RowHistories, RefusedCallsLeaveTheQueuesUnchanged) {
  RowHistories histories;
  FunctionContext context;
  context.row_histories = &histories;
  ScalarValue value = number(7);
  ScalarValue fallback;
  // Queue mode refuses a positive offset, since that direction needs a variable name.
  EXPECT_EQ(result_text(shift_value_queue(context, value, 1, fallback)),
            "error: shift() with positive offset requires variable name text argument");
  // The lag offset must be at least 1, text must convert to a number, and a date offset is
  // refused.
  EXPECT_EQ(call_text(context, "lag", {number(1), number(0)}), "error: lag() offset must be >= 1");
  EXPECT_EQ(call_text(context, "lag", {number(1), text("x")}), "error: numeric value required, got 'x'");
  EXPECT_EQ(call_text(context, "shift", {number(1), date(2024, 1, 1)}),
            "error: date value cannot be converted to number");
  // Offset 0 returns the value itself without touching any queue.
  EXPECT_EQ(result_text(shift_value_queue(context, value, 0, fallback)), "Number(7.0)");
  // None of the calls above created a queue for distances 1 to 3.
  for (std::uint64_t distance = 1; distance <= 3; ++distance) EXPECT_EQ(histories.find(distance), nullptr);
}

TEST(ShiftFamily, OffsetsAtTheIntegerLimits) {
  RowHistories histories;
  FunctionContext context;
  context.row_histories = &histories;
  // -1e19 saturates to the most negative offset: a distance of 2^63.
  EXPECT_EQ(call_text(context, "shift", {number(1), number(-1e19), text("d")}), "Text(\"d\")");
  // The queue exists under 2^63, a distance beyond the int64 range.
  EXPECT_NE(histories.find(std::uint64_t{1} << 63), nullptr);
  // 1e19 saturates to the int64 maximum. With no default given, the first call yields Null.
  EXPECT_EQ(call_text(context, "lag", {number(1), number(1e19)}), "Null");
  EXPECT_NE(histories.find(std::numeric_limits<std::int64_t>::max()), nullptr);
}

// A reader that records what it was asked and answers from a fixed table.
struct FakeReader {
  // The name and offset of the last request, so a test can check what was looked up.
  std::string name;
  std::int64_t offset = 0;
  // Returned as is. The default empty optional means no value was found, which leads to the
  // default or Null.
  Result<std::optional<ScalarValue>> answer = std::optional<ScalarValue>();

  static Result<std::optional<ScalarValue>> read(const void* runtime, std::string_view name,
                                                 std::int64_t offset) {
    // The runtime pointer is the FakeReader itself, and const_cast lets the read record the
    // request.
    auto* self = const_cast<FakeReader*>(static_cast<const FakeReader*>(runtime));
    self->name = std::string(name);
    self->offset = offset;
    return self->answer;
  }
};

TEST(ShiftFamily, VariableLookupPassesNameAndOffsetAndAppliesTheDefault) {
  FakeReader reader;
  FunctionContext context;
  context.other_rows = OtherRowReader{FakeReader::read, &reader};

  // Offset 2.9 is passed as 2. The empty answer yields the given default 0.
  EXPECT_EQ(call_text(context, "lead", {text("x"), number(2.9), number(0)}), "Number(0.0)");
  EXPECT_EQ(reader.name, "x");
  EXPECT_EQ(reader.offset, 2);
  // A number in the name position is converted to the text name "5". With no default the result is
  // Null.
  EXPECT_EQ(call_text(context, "lead", {number(5)}), "Null");
  EXPECT_EQ(reader.name, "5");
  // The negative offset reaches the reader unchanged. Without an offset the reader sees 1.
  EXPECT_EQ(call_text(context, "shift", {text("y"), number(-3)}), "Null");
  EXPECT_EQ(reader.offset, -3);
  EXPECT_EQ(call_text(context, "shift", {text("y")}), "Null");
  EXPECT_EQ(reader.offset, 1);

  // A present Null is a found value, so the default -1 is not applied.
  reader.answer = std::optional<ScalarValue>(null());
  EXPECT_EQ(call_text(context, "lead", {text("x"), number(1), number(-1)}), "Null")
      << "a missing value stays missing";
  reader.answer = std::optional<ScalarValue>(text("there"));
  EXPECT_EQ(call_text(context, "shift", {text("x"), number(-1), number(-1)}), "Text(\"there\")");
  // The reader's error is returned with its message unchanged.
  reader.answer = fail("reader message");
  EXPECT_EQ(call_text(context, "lead", {text("x")}), "error: reader message");
}

TEST(ShiftFamily, ArgumentsAreConvertedNameFirstThenOffset) {
  FakeReader reader;
  FunctionContext context;
  context.other_rows = OtherRowReader{FakeReader::read, &reader};
  // The name is converted first, so a raw time fails before the offset is read.
  EXPECT_EQ(call_text(context, "lead", {raw_time(1, TimeUnit::Second), number(0)}),
            "error: raw time (value=1, unit=Second) cannot be converted to text");
  EXPECT_EQ(call_text(context, "lead", {text("x"), text("n")}), "error: numeric value required, got 'n'");
  // Like lag, lead refuses an offset below 1.
  EXPECT_EQ(call_text(context, "lead", {text("x"), number(-1)}), "error: lead() offset must be >= 1");
  // reader.name is still empty, so none of the refused calls reached the reader.
  EXPECT_EQ(reader.name, "") << "no lookup after a refused argument";
}

TEST(ShiftFamily, MissingResourcesFailWithMessages) {
  FunctionContext context;
  // A lookup fails without other_rows set, and a queue call fails without row_histories.
  EXPECT_EQ(call_text(context, "lead", {text("x")}),
            "error: logical row view is required for shift() variable lookup");
  EXPECT_EQ(call_text(context, "lag", {number(1)}), "error: row histories are not available");
}

}  // namespace
}  // namespace varnel

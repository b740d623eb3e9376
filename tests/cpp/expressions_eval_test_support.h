// A runtime state over one small source for the evaluator tests, and short
// builders for expression trees. Results are shown in the engine's debug
// form (Number(6.0), Text("ab"), Null) or as "error: {message}", so a failing
// case prints what the engine answered in its own words.
#pragma once

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "arrow_test_support.h"
#include "expressions/evaluate.h"
#include "expressions/expr.h"
#include "runtime/state/eval_runtime_state.h"
#include "values/calendar.h"
#include "values/scalar_debug.h"

namespace varnel::testing {

inline ExprPtr lit(ScalarValue value) { return make_literal(std::move(value)); }
inline ExprPtr num(double value) { return lit(ScalarValue::number(value)); }
inline ExprPtr integer(std::int64_t value) { return lit(ScalarValue::integer(value)); }
inline ExprPtr unsigned_lit(std::uint64_t value) { return lit(ScalarValue::unsigned_integer(value)); }
inline ExprPtr str(std::string_view value) { return lit(ScalarValue::text(value)); }
inline ExprPtr missing() { return lit(ScalarValue::null()); }
inline ExprPtr var(std::string name) { return make_variable(std::move(name)); }
inline ExprPtr bin(BinaryOp op, ExprPtr left, ExprPtr right) {
  return make_binary(op, std::move(left), std::move(right));
}
inline ExprPtr elem(std::string array, ExprPtr index) {
  return make_array_element(std::move(array), std::move(index));
}
template <class... Arguments>
ExprPtr call(std::string name, Arguments... arguments) {
  std::vector<ExprPtr> list;
  (list.push_back(std::move(arguments)), ...);
  return make_call(std::move(name), std::move(list));
}

inline std::string shown(const Result<ScalarValue>& result) {
  return result ? scalar_debug_text(*result) : "error: " + result.error();
}
inline std::string shown(const Result<bool>& result) {
  return result ? (*result ? "true" : "false") : "error: " + result.error();
}

// Midnight of 1970-01-02 plus nanos: the instant of the ts column (86400 s).
inline ScalarValue day_two_at(std::int64_t nanos) {
  return ScalarValue::datetime(CivilDateTime{CivilDate{1}, TimeOfDay{nanos}});
}

// Columns, by slot: x Int64 [5, null], miss Int64 [null, 0], n Float64
// [2.5, 2.5], name Utf8 ["Bob ", "Bob"], empty Utf8 ["", ""], s Struct,
// ts Timestamp(s) [86400, 86400], tz Timestamp(ms, UTC) [86400000, 0],
// tm Time64(ns) [1 s, 1 s], d Date32 [19000, 19000], u UInt64 [3, 3],
// neg Int64 [-1, -1]. An owned column "hold" is prepared before the first
// row, as the row loop prepares the program's variables.
struct EvalFixture : ::testing::Test {
  static constexpr std::size_t kStructSlot = 5;
  EvalRuntimeState state;

  void SetUp() override {
    using arrow::TimeUnit;
    auto batch = make_batch(
        {"x", "miss", "n", "name", "empty", "s", "ts", "tz", "tm", "d", "u", "neg"},
        {int64_array({5, std::nullopt}), int64_array({std::nullopt, 0}), float64_array({2.5, 2.5}),
         utf8_array({"Bob ", "Bob"}), utf8_array({"", ""}), struct_array({1, 2}),
         build_array<arrow::TimestampBuilder>(arrow::timestamp(TimeUnit::SECOND), {86400, 86400}),
         build_array<arrow::TimestampBuilder>(arrow::timestamp(TimeUnit::MILLI, "UTC"),
                                              {86400000, 0}),
         build_array<arrow::Time64Builder>(arrow::time64(TimeUnit::NANO),
                                           {1'000'000'000, 1'000'000'000}),
         build_array<arrow::Date32Builder>(arrow::date32(), {19000, 19000}),
         build_array<arrow::UInt64Builder>(arrow::uint64(), {3, 3}), int64_array({-1, -1})});
    state.registry = registry_of({view_of({batch})});
    state.current_cursor = state.registry->handles[0].cursor;
    state.row_view = build_logical_row_schema_view(state.registry, state.current_cursor).value();
    ASSERT_TRUE(state.row_view->ensure_owned_column("hold").has_value());
    start_row(0, 1);
  }

  void start_row(std::size_t row, std::uint64_t iteration) {
    state.row_view->reset_row_layout(row, 13);
    state.current_row_index = row;
    ASSERT_TRUE(reset_automatic_scalars(state, iteration).has_value());
  }

  std::string eval(const ExprPtr& expr) { return shown(eval_expression_tree(*expr, state)); }

  // The cell reference of the struct column s on the current row.
  SourceCellRef struct_cell() {
    auto resolved = state.row_view->resolve("s");
    EXPECT_TRUE(resolved.has_value() && resolved->has_value());
    return std::get<ResolvedSourceCell>(**resolved).cell;
  }

  // "... (source_id=SourceId(0), row={row}, slot=5)" for the struct column.
  static std::string struct_cell_text(std::string_view operation, std::size_t row = 0) {
    return "nested source cell access is unsupported for " + std::string(operation) +
           " (source_id=SourceId(0), row=" + std::to_string(row) + ", slot=5)";
  }
};

// One expression and the engine's answer; source is the case in the
// language's notation, shown when the case fails.
struct EvalCase {
  std::string source;
  ExprPtr expr;
  std::string expected;
};

}  // namespace varnel::testing

/*
 * Tests the evaluation state that ties together a source registry, the current cursor and row, a
 * logical row view, and maps of automatic variables and per-row assignments. Values are stored by
 * normalized key through set_automatic_scalar and store_runtime_scalar. They are read back as
 * owned values through get_stateful_owned_value, which needs a row view. Each row starts by
 * positioning the view and then calling reset_automatic_scalars. That call sets _N_ to the
 * iteration, sets _error_ to 0 and drops the previous row's assignments.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "arrow_test_support.h"
#include "runtime/state/eval_runtime_state.h"

namespace varnel {
namespace {

using testing::describe;
using testing::int64_array;
using testing::make_batch;

// Flattens a lookup into one string: the error text, "nothing" for no value, the row and slot of a
// source cell, or the scalar's description.
std::string value_text(const Result<std::optional<OwnedValue>>& value) {
  if (!value) return "error: " + value.error();
  if (!*value) return "nothing";
  if ((*value)->is_cell()) {
    const SourceCellRef& cell = (*value)->cell_ref();
    return "cell row " + std::to_string(cell.row) + " slot " + std::to_string(cell.slot);
  }
  return describe((*value)->scalar_value());
}

std::string status_text(const Status& status) { return status ? std::string("ok") : status.error(); }

// A state over a source with x = [5, null, 7] and a Struct s, with the owned
// column "total" prepared before the first row, as the row loop prepares the
// program's variables.
struct RuntimeStateTest : ::testing::Test {
  EvalRuntimeState state;

  // s is a Struct so that reading it yields a cell reference rather than a scalar; total becomes
  // the view's third column.
  void SetUp() override {
    state.registry = testing::registry_of({testing::view_of(
        {make_batch({"x", "s"}, {int64_array({5, std::nullopt, 7}), testing::struct_array({1, 2, 3})})})});
    state.current_cursor = state.registry->handles[0].cursor;
    state.row_view = build_logical_row_schema_view(state.registry, state.current_cursor).value();
    ASSERT_TRUE(state.row_view->ensure_owned_column("total").has_value());
  }

  // Positions the view on a row and starts it, as the row loop does.
  void start_row(std::size_t row, std::uint64_t iteration) {
    // A failing ASSERT here returns only from this helper, and the calling test keeps running with
    // a row that was not started.
    state.row_view->reset_row_layout(row, 3);
    state.current_row_index = row;
    ASSERT_TRUE(reset_automatic_scalars(state, iteration).has_value());
  }
};

TEST(EvalRuntimeState, StartsEmptyWithAFreshRegistry) {
  EvalRuntimeState state;
  EXPECT_FALSE(state.row_view.has_value());
  ASSERT_NE(state.registry, nullptr);
  EXPECT_EQ(state.registry->handle_count(), 0u);
  EXPECT_EQ(state.current_row_index, 0u);
  EXPECT_EQ(state.current_cursor, nullptr);
  EXPECT_EQ(state.apply_registry, nullptr);
  EXPECT_TRUE(state.automatic_variables.empty());
  EXPECT_TRUE(state.format_catalogs.numeric_formats.empty());
  EXPECT_NE(EvalRuntimeState().registry, state.registry) << "every state gets its own registry";
}

TEST(EvalRuntimeState, WithoutARowViewValuesGoToTheStateMapsOnly) {
  EvalRuntimeState state;
  // Names are trimmed and uppercased into keys: " in_a " is stored as IN_A and y as Y.
  ASSERT_TRUE(set_automatic_scalar(state, " in_a ", ScalarValue::boolean(true)).has_value());
  ASSERT_TRUE(store_runtime_scalar(state, "y", ScalarValue::integer(3)).has_value());
  EXPECT_EQ(describe(state.automatic_variables.find("IN_A")->scalar_value()), "Bool(true)");
  EXPECT_EQ(describe(state.row_assignments.find("Y")->scalar_value()), "Integer(3)");
  // Both stores succeeded without a view, but reading needs one.
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "y")),
            "error: logical row view is required for runtime value resolution");
  EXPECT_TRUE(set_automatic_scalar(state, "  ", ScalarValue()).has_value())
      << "an empty name is only refused by a row view";
  // With no view, reset only fills the map: _N_ becomes Number(4), not an Integer, and the
  // assignment to y is dropped.
  ASSERT_TRUE(reset_automatic_scalars(state, 4).has_value());
  EXPECT_EQ(describe(state.automatic_variables.find("_N_")->scalar_value()), "Number(4)");
  EXPECT_TRUE(state.row_assignments.empty());
}

TEST_F(RuntimeStateTest, ResetSetsTheCountersAndForgetsTheRow) {
  start_row(0, 1);
  ASSERT_TRUE(store_runtime_scalar(state, "total", ScalarValue::integer(1)).has_value());
  // X reaches source column x by key, so until the next reset reading x gives 50 instead of the
  // source's 5.
  ASSERT_TRUE(store_runtime_scalar(state, "X", ScalarValue::integer(50)).has_value());
  ASSERT_TRUE(store_runtime_scalar(state, "scratch", ScalarValue::integer(2)).has_value());
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "x")), "Integer(50)");

  start_row(1, 2);
  // Row 1 was started with iteration 2, so _N_ reads 2; a name that is neither a column nor an
  // automatic variable reads as nothing rather than Null.
  const std::pair<std::string, std::string> cases[] = {
      {"_N_", "Number(2)"},
      {"_error_", "Number(0)"},
      {"total", "Null"},  // assigned last row, not retained
      {"x", "Null"},      // the source value of row 1, no longer the assignment
      {"scratch", "nothing"},  // created during row 0, gone with its row
      {"nosuch", "nothing"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(value_text(get_stateful_owned_value(state, name)), expected) << name;
  }
  // Only _N_ and _error_ remain after the reset.
  EXPECT_EQ(state.automatic_variables.size(), 2u);
  EXPECT_TRUE(state.row_assignments.empty());
  EXPECT_EQ(state.row_view->column_count(), 3u) << "the prepared owned column stays in the layout";
}

TEST_F(RuntimeStateTest, StoringANewNameAddsAnOwnedColumnNamedByItsKey) {
  start_row(0, 1);
  // The owned column takes the trimmed, uppercased key as its name rather than the spelling given.
  ASSERT_TRUE(store_runtime_scalar(state, "  newVar ", ScalarValue::text("v")).has_value());
  EXPECT_EQ(state.row_view->columns().back().name, "NEWVAR");
  EXPECT_EQ(describe(state.row_assignments.find("NEWVAR")->scalar_value()), "Text(\"v\")");
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "newvar")), "Text(\"v\")");
  // Once a view exists, a name that trims to nothing is refused, whether it is given as a name or
  // as an already normalized key.
  EXPECT_EQ(status_text(store_runtime_scalar(state, " ", ScalarValue())),
            "invalid logical column alias ' ': logical name must not be empty");
  EXPECT_EQ(status_text(store_runtime_scalar_key(state, "", ScalarValue())),
            "invalid logical column alias '': logical name must not be empty");

  // After this projection the view no longer shows OTHER, so the store is refused before any map
  // is written.
  ASSERT_TRUE(state.row_view->project_columns({}, {}, std::vector<RenameEntry>{}).has_value());
  EXPECT_EQ(status_text(store_runtime_scalar(state, "other", ScalarValue::integer(1))),
            "logical column 'OTHER' is not visible and cannot be written");
  EXPECT_FALSE(state.row_assignments.contains("OTHER")) << "a refused store changes nothing";
}

TEST_F(RuntimeStateTest, AutomaticVariablesShareOneKeyAcrossSpellings) {
  start_row(0, 1);
  ASSERT_TRUE(set_automatic_scalar(state, "first.x", ScalarValue::boolean(true)).has_value());
  // Both spellings normalize to one key, so the second write replaces the first, leaving three
  // automatic values: _N_, _error_ and that key.
  ASSERT_TRUE(set_automatic_scalar(state, "FIRST.x", ScalarValue::boolean(false)).has_value());
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "First.X")), "Bool(false)");
  EXPECT_EQ(state.automatic_variables.size(), 3u);
  EXPECT_EQ(state.row_view->automatic_values().size(), 3u);
  EXPECT_EQ(status_text(set_automatic_scalar(state, "\t", ScalarValue())),
            "invalid logical column alias '\t': logical name must not be empty");
}

TEST_F(RuntimeStateTest, ValuesAreOwnedCopiesAndNestedCellsStayReferences) {
  // Row 2 holds x = 7, and s sits at slot 1, the second source column.
  start_row(2, 3);
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "x")), "Integer(7)");
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "s")), "cell row 2 slot 1");
  EXPECT_EQ(value_text(get_stateful_owned_value_key(state, NameKey::of("_N_"))), "Number(3)");
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "")),
            "error: invalid logical column alias '': logical name must not be empty");

  // Kept from iteration 3; starting row 0 with iteration 4 afterwards leaves it unchanged because
  // it owns its scalar.
  Result<std::optional<OwnedValue>> kept = get_stateful_owned_value(state, "_n_");
  start_row(0, 4);
  EXPECT_EQ(value_text(kept), "Number(3)") << "a returned value does not change with the row";
}

TEST_F(RuntimeStateTest, SourceReadErrorsComeBackAsText) {
  // The registry and view are replaced by a single Float16 column, and its binding error reaches
  // value_text, which prefixes it with "error: ".
  state.registry = testing::registry_of({testing::view_of(
      {make_batch({"h"}, {testing::build_array<arrow::HalfFloatBuilder>(arrow::float16(), {0})})})});
  state.row_view = build_logical_row_schema_view(state.registry, state.registry->handles[0].cursor).value();
  EXPECT_EQ(value_text(get_stateful_owned_value(state, "h")),
            "error: invalid source binding for logical column 'h' (source_id=SourceId(0), slot=0): unsupported Arrow "
            "source column type for native cursor: Float16");
}

}  // namespace
}  // namespace varnel

/*
 * Exercises the output side of a two-source registry. This covers target-name resolution, the
 * insertion-ordered OutputBuilders collection, accumulators built from a handoff spec, and shaping
 * a target's columns from a LogicalRowView under a projection and exclusion list. It also covers
 * row commit and abandon, and OutputColumnValues storage. The fixture builds schema views over
 * both sources, whose x fields differ in type while s matches, so shaping the same target from
 * both sources shows when recorded source fields conflict. The helpers render every stored value
 * as text, so each check compares strings or vectors of strings.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "arrow_test_support.h"
#include "output/excluded_names.h"
#include "output/output_builder.h"
#include "output/output_column_values.h"
#include "row_view/logical_row_view.h"

namespace varnel {
namespace {

using testing::describe;
using testing::int64_array;
using testing::make_batch;
using testing::utf8_array;

// Source 0: x Int64, name Utf8, s Struct(a: Int64); three rows.
std::shared_ptr<NativeSourceView> people_view() {
  return testing::view_of({make_batch({"x", "name", "s"},
                                      {int64_array({10, 20, 30}), utf8_array({"a", "b", "c"}),
                                       testing::struct_array({1, 2, 3})})});
}

// Source 1: x Float64 (another type than source 0's x), s as in source 0.
std::shared_ptr<NativeSourceView> other_view() {
  return testing::view_of(
      {make_batch({"x", "s"}, {testing::float64_array({1.5, 2.5}), testing::struct_array({4, 5})})});
}

// A local Cell is rendered from its stored source, row and slot. A foreign cell carries its own
// SourceCellRef data, reached through the foreign pointer.
std::string value_text(const OutputValue& value) {
  if (value.kind == OutputValue::Kind::Scalar) return describe(value.scalar);
  const std::string prefix = value.kind == OutputValue::Kind::Cell ? "cell " : "foreign cell ";
  if (value.kind == OutputValue::Kind::Cell) {
    return prefix + "SourceId(" + std::to_string(value.cell.source) + ") row " + std::to_string(value.cell.row) +
           " slot " + std::to_string(value.cell.slot);
  }
  return prefix + to_string(value.foreign->source_id) + " row " + std::to_string(value.foreign->row) + " slot " +
         std::to_string(value.foreign->slot);
}

std::vector<std::string> column_texts(const OutputColumnValues& values) {
  std::vector<std::string> texts;
  for (std::size_t row = 0; row < values.size(); ++row) texts.push_back(value_text(values.at(row)));
  return texts;
}

// Every column of the accumulator: name, then its values.
std::map<std::string, std::vector<std::string>> table_texts(const OutputBuilderAccumulator& accumulator) {
  // Columns are keyed by name in a sorted map, so comparisons ignore column order.
  std::map<std::string, std::vector<std::string>> texts;
  for (std::size_t i = 0; i < accumulator.columns().size(); ++i) {
    texts[accumulator.columns()[i]] = column_texts(accumulator.column_values(i));
  }
  return texts;
}

std::vector<std::string> names(std::span<const std::string> columns) {
  return std::vector<std::string>(columns.begin(), columns.end());
}

// Maps success to "ok" so a whole status compares as one string.
std::string status_text(const Status& status) { return status ? "ok" : status.error(); }

struct OutputBuilderTest : ::testing::Test {
  // Source 0 is people_view and source 1 is other_view; the handles index follows the registry
  // order.
  std::shared_ptr<ExecutionSourceRegistry> registry = testing::registry_of({people_view(), other_view()});
  LogicalRowView people = build_logical_row_schema_view(registry, registry->handles[0].cursor).value();
  LogicalRowView other = build_logical_row_schema_view(registry, registry->handles[1].cursor).value();
  // An empty projection, used both as the projection and as the fifth shaping argument.
  OutputProjection none;
  ExcludedNames no_exclusions;

  // An accumulator built only from the registry has no declared columns; shaping adds them.
  OutputBuilders undeclared(const std::string& target = "out") {
    OutputBuilders builders;
    builders.insert(target, OutputBuilderAccumulator(registry));
    return builders;
  }

  // No renames and no type expectations, only the listed columns.
  OutputBuilders declared(std::vector<std::string> columns) {
    OutputBuilders builders;
    builders.insert("out", OutputBuilderAccumulator(OutputHandoffTargetSpec{std::move(columns), {}, {}}, registry));
    return builders;
  }
};

// Names are compared after Unicode lower-casing, and the declared spelling is returned. "Out"
// lowers to match both "out" and "OUT", and the earlier one wins. A name with no match, or an
// empty declared list, comes back unchanged.
TEST(OutputTargetNames, DeclaredNameMatchesAfterUnicodeLowerCasing) {
  const std::vector<std::string> declared = {"Ärger", "out", "OUT", "k_all"};
  const std::pair<std::string, std::string> cases[] = {
      {"ÄRGER", "Ärger"},
      {"\u212A_ALL", "k_all"},  // the Kelvin sign lowers to an ASCII k
      {"Out", "out"},  // the first match in declared order
      {"out", "out"},
      {"other", "other"},
      {"ärger ", "ärger "},  // no trimming
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(resolve_declared_target_name(name, declared), expected) << name;
  }
  EXPECT_EQ(resolve_declared_target_name("x", {}), "x");
}

// A repeated insert keeps the target's first position but swaps in the new accumulator.
TEST(OutputBuilders, KeepDeclaredOrderAndReplaceRepeatedTargetsInPlace) {
  OutputBuilders builders;
  builders.insert("b", OutputBuilderAccumulator(nullptr));
  builders.insert("a", OutputBuilderAccumulator(nullptr));
  builders.insert("b", OutputBuilderAccumulator(OutputHandoffTargetSpec{{"z"}, {}, {}}, nullptr));
  std::vector<std::string> order;
  for (const auto& [target, accumulator] : builders) order.push_back(target);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
  ASSERT_NE(builders.find("b"), nullptr);
  EXPECT_TRUE(builders.find("b")->declared()) << "the later accumulator replaces the earlier one";
  EXPECT_EQ(builders.find("B"), nullptr) << "lookups are exact";
}

TEST(OutputHandoffSpec, BuildsDeclaredColumnsReverseRenamesAndTypes) {
  // The spec fields are the declared columns, renames (old to new) and type expectations by column
  // name.
  OutputHandoffTargetSpec spec{{"B", "a", "B"}, {{"old", "New"}}, {{"a", "int"}}};
  OutputBuilderAccumulator accumulator(spec, nullptr);
  EXPECT_TRUE(accumulator.declared());
  // Declared columns are kept as given, including the repeated "B".
  EXPECT_EQ(names(accumulator.columns()), (std::vector<std::string>{"B", "a", "B"}));
  // Reverse renames match the new name regardless of case and yield the old name. The old name
  // itself has no entry.
  EXPECT_EQ(accumulator.reverse_rename("new"), "old");
  EXPECT_EQ(accumulator.reverse_rename("NEW"), "old");
  EXPECT_EQ(accumulator.reverse_rename("old"), std::nullopt);
  EXPECT_EQ(accumulator.type_expectation("a"), "int");
  EXPECT_EQ(accumulator.type_expectation("A"), std::nullopt) << "type expectations match exactly";

  // Renames alone do not make a target declared.
  OutputBuilderAccumulator renames_only(OutputHandoffTargetSpec{{}, {{"x", "y"}}, {}}, nullptr);
  EXPECT_FALSE(renames_only.declared());
  EXPECT_TRUE(renames_only.columns().empty());
}

TEST_F(OutputBuilderTest, ExcludedNamesNeverBecomeColumnsInAnyLetterCase) {
  OutputBuilders builders = undeclared();
  // The owned columns are added to the view after its three source fields, which explains the
  // expected column order.
  for (const char* name : {"In_A", "first.X", "kept"}) ASSERT_TRUE(people.ensure_owned_column(name).has_value());
  const std::vector<std::string> excluded_list = {"in_a", "FIRST.x"};
  ExcludedNames excluded(excluded_list);
  EXPECT_TRUE(excluded.contains("IN_A"));
  EXPECT_FALSE(excluded.contains(" in_a")) << "no trimming";
  // The exclusions are compared without letter case, so In_A and first.X are dropped. kept
  // survives and follows the source fields.
  ASSERT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", people, none, none, excluded)), "ok");
  EXPECT_EQ(names(builders.find("out")->columns()), (std::vector<std::string>{"x", "name", "s", "kept"}));
  EXPECT_EQ(builders.find("out")->row_count(), 0u) << "shaping appends no row";
}

TEST_F(OutputBuilderTest, SourceFieldsOfOneColumnMustAgreeAcrossSources) {
  OutputBuilders builders = undeclared();
  // The first shaping records which source field owns each output column.
  ASSERT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", people, none, none, no_exclusions)),
            "ok");
  const std::vector<std::string> drop_x = {"x"};
  OutputProjection without_x{{}, drop_x, nullptr};
  // With x dropped, only s remains from source 1, and its struct type matches the recorded s.
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", other, without_x, none, no_exclusions)),
            "ok")
      << "s has the same struct type in both sources";
  // Source 1's Float64 x cannot join the column already recorded from source 0's Int64 x.
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", other, none, none, no_exclusions)),
            "output column 'x' has incompatible source field ownership");

  // A rename may bring another source column under a recorded name.
  RenameMap s_as_x{{"s", "X"}};
  OutputBuilders fresh = undeclared();
  ASSERT_EQ(status_text(ensure_output_target_shape_from_view(fresh, "out", people, none, none, no_exclusions)), "ok");
  // Dropping x and renaming s to X puts source field s under the x column already recorded from
  // source field x.
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(fresh, "out", people, OutputProjection{{}, drop_x, &s_as_x},
                                                             none, no_exclusions)),
            "output column 'X' has incompatible source field ownership");
}

TEST_F(OutputBuilderTest, ShapingNeedsADeclaredTargetAndAProjectionThatHolds) {
  OutputBuilders builders = undeclared();
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "nope", people, none, none, no_exclusions)),
            "output target is not declared: nope");
  RenameMap collide{{"x", "name"}};
  // Renaming x to name duplicates the existing name column. This fails before the undeclared
  // target "nope" is looked up.
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "nope", people, OutputProjection{{}, {}, &collide},
                                                             none, no_exclusions)),
            "logical column name collision for 'NAME': 'name' and 'name'")
      << "the projection is checked before the target";
}

TEST_F(OutputBuilderTest, AnAbandonedRowLeavesNoValuesBehind) {
  OutputBuilders builders = declared({"x", "y"});
  OutputBuilderAccumulator& out = *builders.find("out");
  // The values of a row are appended column by column, and commit_row makes them one row.
  out.column_buffer(0).append_scalar(ScalarValue::integer(1));
  out.column_buffer(1).append_scalar(ScalarValue::integer(2));
  out.commit_row();
  out.column_buffer(0).append_scalar(ScalarValue::integer(3));
  // Abandoning drops the pending 3 from column 0, so every column is back to one value.
  out.abandon_row();
  EXPECT_EQ(out.row_count(), 1u);
  EXPECT_EQ(table_texts(out), (std::map<std::string, std::vector<std::string>>{{"x", {"Integer(1)"}},
                                                                               {"y", {"Integer(2)"}}}));
}

// --- Column storage -----------------------------------------------------------

TEST(OutputColumnValues, PlainValuesStayTypedUntilTheFirstCell) {
  // The registry holds only people_view, so a cell refers to source 0 with its three rows.
  auto registry = testing::registry_of({people_view()});
  OutputColumnValues values;
  values.append_scalar(ScalarValue::integer(1));
  values.append_null();
  // Integers and nulls keep the compact Integer form.
  EXPECT_EQ(values.form(), OutputColumnForm::Integer);

  // The cell points at row 2, slot 2 of source 0, which is the struct field s.
  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 2, 2).value();
  values.append_cell(cell, registry);
  values.append_nulls(2);
  values.append_scalar(ScalarValue::text("t"));
  auto other_registry = testing::registry_of({people_view()});
  // This cell comes from a second registry, so it is stored foreign rather than as a local cell of
  // the owner registry.
  values.append_cell(SourceCellRef::create(other_registry, SourceId{0}, 1, 2).value(), registry);
  // Appending the cell switched storage to the cell table, and later text still fits there.
  EXPECT_EQ(values.form(), OutputColumnForm::CellTable);
  EXPECT_EQ(column_texts(values),
            (std::vector<std::string>{"Integer(1)", "Null", "cell SourceId(0) row 2 slot 2", "Null", "Null",
                                      "Text(\"t\")", "foreign cell SourceId(0) row 1 slot 2"}));
  EXPECT_EQ(values.size(), 7u);
  // The four non-null entries are 1, the local cell, "t" and the foreign cell. The three nulls are
  // not counted.
  EXPECT_EQ(values.non_null_count(), 4u);
  EXPECT_EQ(values.cell_count(), 2u);
  // A stored local cell keeps only ids; cell_ref rebuilds the full reference from the owning
  // registry.
  SourceCellRef rebuilt = OutputColumnValues::cell_ref(values.at(2).cell, registry);
  EXPECT_EQ(rebuilt.batch_local_row().value(), 2u);

  // Truncation keeps the first four entries and recounts: 1 and the cell stay non-null, and one
  // cell remains.
  values.truncate(4);
  EXPECT_EQ(column_texts(values),
            (std::vector<std::string>{"Integer(1)", "Null", "cell SourceId(0) row 2 slot 2", "Null"}));
  EXPECT_EQ(values.non_null_count(), 2u);
  EXPECT_EQ(values.cell_count(), 1u);
  values.append_scalar(ScalarValue::text("after"));
  // With a null owner registry the cell cannot be stored as local ids, so it is kept whole as a
  // foreign cell.
  values.append_cell(cell, nullptr);
  EXPECT_EQ(value_text(values.at(4)), "Text(\"after\")");
  EXPECT_EQ(value_text(values.at(5)), "foreign cell SourceId(0) row 2 slot 2") << "without an owner cells stay whole";

  OutputColumnValues plain;
  plain.append_scalar(ScalarValue::integer(1));
  plain.append_null();
  plain.append_scalar(ScalarValue::integer(3));
  // Truncating a column still in typed form works as well, leaving one non-null entry.
  plain.truncate(1);
  EXPECT_EQ(column_texts(plain), (std::vector<std::string>{"Integer(1)"}));
  EXPECT_EQ(plain.non_null_count(), 1u);
}


}  // namespace
}  // namespace varnel

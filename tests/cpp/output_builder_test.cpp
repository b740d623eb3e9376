#include <arrow/api.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
  std::map<std::string, std::vector<std::string>> texts;
  for (std::size_t i = 0; i < accumulator.columns().size(); ++i) {
    texts[accumulator.columns()[i]] = column_texts(accumulator.column_values(i));
  }
  return texts;
}

std::vector<std::string> names(std::span<const std::string> columns) {
  return std::vector<std::string>(columns.begin(), columns.end());
}

std::string status_text(const Status& status) { return status ? "ok" : status.error(); }

struct OutputBuilderTest : ::testing::Test {
  std::shared_ptr<ExecutionSourceRegistry> registry = testing::registry_of({people_view(), other_view()});
  LogicalRowView people = build_logical_row_schema_view(registry, registry->handles[0].cursor).value();
  LogicalRowView other = build_logical_row_schema_view(registry, registry->handles[1].cursor).value();
  OutputProjection none;
  ExcludedNames no_exclusions;

  OutputBuilders undeclared(const std::string& target = "out") {
    OutputBuilders builders;
    builders.insert(target, OutputBuilderAccumulator(registry));
    return builders;
  }

  OutputBuilders declared(std::vector<std::string> columns) {
    OutputBuilders builders;
    builders.insert("out", OutputBuilderAccumulator(OutputHandoffTargetSpec{std::move(columns), {}, {}}, registry));
    return builders;
  }

  Status append(OutputBuilders& builders, const LogicalRowView& view, const OutputProjection& first,
                const OutputProjection& second, const ExcludedNames& excluded) {
    return append_projected_row_to_target(builders, "out", &view, first, second, excluded);
  }
  Status append(OutputBuilders& builders, const LogicalRowView& view) {
    return append(builders, view, none, none, no_exclusions);
  }
};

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
  OutputHandoffTargetSpec spec{{"B", "a", "B"}, {{"old", "New"}}, {{"a", "int"}}};
  OutputBuilderAccumulator accumulator(spec, nullptr);
  EXPECT_TRUE(accumulator.declared());
  EXPECT_EQ(names(accumulator.columns()), (std::vector<std::string>{"B", "a", "B"}));
  EXPECT_EQ(accumulator.reverse_rename("new"), "old");
  EXPECT_EQ(accumulator.reverse_rename("NEW"), "old");
  EXPECT_EQ(accumulator.reverse_rename("old"), std::nullopt);
  EXPECT_EQ(accumulator.type_expectation("a"), "int");
  EXPECT_EQ(accumulator.type_expectation("A"), std::nullopt) << "type expectations match exactly";

  OutputBuilderAccumulator renames_only(OutputHandoffTargetSpec{{}, {{"x", "y"}}, {}}, nullptr);
  EXPECT_FALSE(renames_only.declared());
  EXPECT_TRUE(renames_only.columns().empty());
}

TEST_F(OutputBuilderTest, UndeclaredTargetsFollowTheRowsAndBackFillLateColumns) {
  OutputBuilders builders = undeclared();
  people.reset_row_layout(1, people.column_count());
  ASSERT_EQ(status_text(append(builders, people)), "ok");

  ASSERT_TRUE(people.ensure_owned_column("extra").has_value());
  people.owned_values().set("EXTRA", OwnedValue::scalar(ScalarValue::text("e")));
  people.reset_row_layout(2, people.column_count());
  ASSERT_EQ(status_text(append(builders, people)), "ok");

  const OutputBuilderAccumulator& out = *builders.find("out");
  EXPECT_FALSE(out.declared());
  EXPECT_EQ(out.row_count(), 2u);
  EXPECT_EQ(names(out.columns()), (std::vector<std::string>{"x", "name", "s", "extra"}));
  EXPECT_EQ(table_texts(out), (std::map<std::string, std::vector<std::string>>{
                                  {"x", {"Integer(20)", "Integer(30)"}},
                                  {"name", {"Text(\"b\")", "Text(\"c\")"}},
                                  {"s", {"cell SourceId(0) row 1 slot 2", "cell SourceId(0) row 2 slot 2"}},
                                  {"extra", {"Null", "Text(\"e\")"}},
                              }));
}

TEST_F(OutputBuilderTest, DeclaredTargetsKeepThePlanOrderAndNeverGrow) {
  OutputBuilders builders = declared({"name", "x", "missing"});
  ASSERT_TRUE(people.ensure_owned_column("c").has_value());
  people.owned_values().set("C", OwnedValue::scalar(ScalarValue::integer(1)));
  ASSERT_EQ(status_text(append(builders, people)), "ok");
  const OutputBuilderAccumulator& out = *builders.find("out");
  EXPECT_EQ(names(out.columns()), (std::vector<std::string>{"name", "x", "missing"}));
  EXPECT_EQ(table_texts(out), (std::map<std::string, std::vector<std::string>>{
                                  {"name", {"Text(\"a\")"}}, {"x", {"Integer(10)"}}, {"missing", {"Null"}}}));
  ASSERT_NE(out.source_field("X"), nullptr) << "a declared column still records its source field";
  EXPECT_EQ(out.source_field("X")->type()->id(), arrow::Type::INT64);
}

TEST_F(OutputBuilderTest, APlanListingAColumnTwiceFillsBothCopiesOncePerRow) {
  OutputBuilders builders = declared({"x", "x"});
  ASSERT_EQ(status_text(append(builders, people)), "ok");
  people.reset_row_layout(1, people.column_count());
  ASSERT_EQ(status_text(append(builders, people)), "ok");
  const OutputBuilderAccumulator& out = *builders.find("out");
  ASSERT_EQ(out.columns().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(column_texts(out.column_values(i)), (std::vector<std::string>{"Integer(10)", "Integer(20)"})) << i;
  }
}

TEST_F(OutputBuilderTest, ExcludedNamesNeverBecomeColumnsInAnyLetterCase) {
  OutputBuilders builders = undeclared();
  for (const char* name : {"In_A", "first.X", "kept"}) ASSERT_TRUE(people.ensure_owned_column(name).has_value());
  const std::vector<std::string> excluded_list = {"in_a", "FIRST.x"};
  ExcludedNames excluded(excluded_list);
  EXPECT_TRUE(excluded.contains("IN_A"));
  EXPECT_FALSE(excluded.contains(" in_a")) << "no trimming";
  ASSERT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", people, none, none, excluded)), "ok");
  EXPECT_EQ(names(builders.find("out")->columns()), (std::vector<std::string>{"x", "name", "s", "kept"}));
  EXPECT_EQ(builders.find("out")->row_count(), 0u) << "shaping appends no row";
}

TEST_F(OutputBuilderTest, SourceFieldsOfOneColumnMustAgreeAcrossSources) {
  OutputBuilders builders = undeclared();
  ASSERT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", people, none, none, no_exclusions)),
            "ok");
  const std::vector<std::string> drop_x = {"x"};
  OutputProjection without_x{{}, drop_x, nullptr};
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", other, without_x, none, no_exclusions)),
            "ok")
      << "s has the same struct type in both sources";
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "out", other, none, none, no_exclusions)),
            "output column 'x' has incompatible source field ownership");
  EXPECT_EQ(status_text(append(builders, other)), "output column 'x' has incompatible source field ownership");

  // A rename may bring another source column under a recorded name.
  RenameMap s_as_x{{"s", "X"}};
  OutputBuilders fresh = undeclared();
  ASSERT_EQ(status_text(append(fresh, people)), "ok");
  EXPECT_EQ(status_text(append(fresh, people, OutputProjection{{}, drop_x, &s_as_x}, none, no_exclusions)),
            "output column 'X' has incompatible source field ownership");
}

TEST_F(OutputBuilderTest, TargetAndViewMustBePresent) {
  OutputBuilders builders = undeclared();
  EXPECT_EQ(status_text(append_projected_row_to_target(builders, "OUT", &people, none, none, no_exclusions)),
            "output target is not declared: OUT");
  EXPECT_EQ(status_text(append_projected_row_to_target(builders, "out", nullptr, none, none, no_exclusions)),
            "logical row view is required for output projection");
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "nope", people, none, none, no_exclusions)),
            "output target is not declared: nope");
  RenameMap collide{{"x", "name"}};
  EXPECT_EQ(status_text(ensure_output_target_shape_from_view(builders, "nope", people, OutputProjection{{}, {}, &collide},
                                                             none, no_exclusions)),
            "logical column name collision for 'NAME': 'name' and 'name'")
      << "the projection is checked before the target";
}

struct ProjectionCase {
  std::string label;
  std::vector<std::string> first_keep, first_drop;
  RenameMap first_rename;
  std::vector<std::string> second_keep, second_drop;
  RenameMap second_rename;
  std::vector<std::string> expected;  // column=value texts in column order, or the error
};

TEST_F(OutputBuilderTest, RowsPassTheProgramsProjectionThenTheTargets) {
  const ProjectionCase cases[] = {
      {"keep then rename", {"x", "NAME"}, {}, {}, {}, {}, {{"name", "label"}},
       {"x=Integer(10)", "label=Text(\"a\")"}},
      {"drop then keep in another case", {}, {"s"}, {}, {"X"}, {}, {}, {"x=Integer(10)"}},
      {"renames chain", {}, {"s"}, {{"x", "y"}}, {}, {}, {{"Y", "z"}}, {"z=Integer(10)", "name=Text(\"a\")"}},
      {"swap", {}, {"s"}, {{"x", "name"}, {"name", "x"}}, {}, {}, {}, {"name=Integer(10)", "x=Text(\"a\")"}},
      {"rename collision", {}, {}, {{"x", "name"}}, {}, {}, {},
       {"logical column name collision for 'NAME': 'name' and 'name'"}},
      {"second collides", {}, {}, {}, {}, {}, {{"s", "X"}}, {"logical column name collision for 'X': 'x' and 'X'"}},
  };
  for (const ProjectionCase& c : cases) {
    OutputBuilders builders = undeclared();
    OutputProjection first{c.first_keep, c.first_drop, &c.first_rename};
    OutputProjection second{c.second_keep, c.second_drop, &c.second_rename};
    Status appended = append(builders, people, first, second, no_exclusions);
    std::vector<std::string> got;
    if (!appended) {
      got.push_back(appended.error());
    } else {
      const OutputBuilderAccumulator& out = *builders.find("out");
      for (std::size_t i = 0; i < out.columns().size(); ++i) {
        got.push_back(out.columns()[i] + "=" + value_text(out.column_values(i).at(0)));
      }
    }
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

// Whatever the plan caches, a row must read as resolving each output column
// in the projected copy of the view would.
TEST_F(OutputBuilderTest, AppendedValuesEqualResolvingThroughTheProjectedCopy) {
  ASSERT_TRUE(people.ensure_owned_column("y").has_value());
  ASSERT_TRUE(people.ensure_owned_column("w").has_value());
  const std::vector<std::string> declared_columns = {"x", "name", "s", "y", "w", "z", "_N_", "label", "old", "Y"};
  struct Scenario {
    std::string label;
    RenameMap first_rename;
    RenameMap second_rename;
  };
  const Scenario scenarios[] = {
      {"no projection", {}, {}},
      {"assigned source column renamed", {{"x", "z"}}, {}},
      {"owned column renamed twice", {{"y", "old"}}, {{"old", "label"}}},
      {"swap of a source and an owned column", {{"name", "y"}, {"y", "name"}}, {}},
      {"rename onto an earlier assigned name", {{"w", "z"}}, {{"z", "label"}, {"x", "w"}}},
  };
  for (const Scenario& scenario : scenarios) {
    for (int values = 0; values < 3; ++values) {
      LogicalRowView view = people;
      view.reset_row_layout(static_cast<std::size_t>(values), view.column_count());
      view.owned_values().clear();
      if (values >= 1) {
        view.owned_values().set("X", OwnedValue::scalar(ScalarValue::integer(-1)));
        view.owned_values().set("Y", OwnedValue::scalar(ScalarValue::text("y")));
        view.owned_values().set("W", OwnedValue::scalar(ScalarValue::text("w")));
        view.automatic_values().set("_N_", OwnedValue::scalar(ScalarValue::number(values)));
      }
      if (values >= 2) {
        view.owned_values().set("Z", OwnedValue::scalar(ScalarValue::text("z")));
        view.owned_values().set("LABEL", OwnedValue::scalar(ScalarValue::text("label")));
        view.automatic_values().set("NAME", OwnedValue::scalar(ScalarValue::text("automatic")));
      }
      OutputProjection first{{}, {}, &scenario.first_rename};
      OutputProjection second{{}, {}, &scenario.second_rename};
      ProjectedView projected = project_output_view(view, first, second).value();
      std::vector<std::string> expected_texts;
      std::string first_error;
      for (const std::string& column : declared_columns) {
        Result<OwnedValue> expected = resolve_logical_value(projected.view(), column);
        if (!expected) {
          if (first_error.empty()) first_error = expected.error();
          expected_texts.push_back(expected.error());
        } else if (expected->is_cell()) {
          expected_texts.push_back("cell SourceId(0) row " + std::to_string(expected->cell_ref().row) + " slot " +
                                   std::to_string(expected->cell_ref().slot));
        } else {
          expected_texts.push_back(describe(expected->scalar_value()));
        }
      }

      OutputBuilders builders = declared(declared_columns);
      // Twice, so that the second row goes through the kept plan.
      for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(status_text(append(builders, view, first, second, no_exclusions)),
                  first_error.empty() ? "ok" : first_error)
            << scenario.label << ", values " << values;
      }
      const OutputBuilderAccumulator& out = *builders.find("out");
      if (!first_error.empty()) {
        EXPECT_EQ(out.row_count(), 0u);
        continue;
      }
      for (std::size_t i = 0; i < declared_columns.size(); ++i) {
        EXPECT_EQ(column_texts(out.column_values(i)), (std::vector<std::string>{expected_texts[i], expected_texts[i]}))
            << scenario.label << ", values " << values << ", column " << declared_columns[i];
      }
    }
  }
}

TEST_F(OutputBuilderTest, ResolveLogicalValueCopiesWhatTheViewHolds) {
  people.reset_row_layout(1, people.column_count());
  people.automatic_values().set("_N_", OwnedValue::scalar(ScalarValue::integer(2)));
  const std::pair<std::string, std::string> cases[] = {
      {"X", "Integer(20)"},
      {"nosuch", "Null"},
      {"_n_", "Integer(2)"},
      {" ", "invalid logical column alias ' ': logical name must not be empty"},
  };
  for (const auto& [name, expected] : cases) {
    Result<OwnedValue> value = resolve_logical_value(people, name);
    EXPECT_EQ(value ? describe(value->scalar_value()) : value.error(), expected) << name;
  }
  Result<OwnedValue> cell = resolve_logical_value(people, "s");
  ASSERT_TRUE(cell && cell->is_cell());
  EXPECT_EQ(cell->cell_ref().row, 1u);
}

TEST_F(OutputBuilderTest, ThePlanFollowsLayoutAndProjectionChanges) {
  OutputBuilders builders = undeclared();
  std::vector<std::string> keep = {"x"};
  OutputProjection first{keep, {}, nullptr};
  const std::size_t layout = people.column_count();
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");

  // The same list object with other contents must be noticed.
  keep[0] = "name";
  people.reset_row_layout(1, layout);
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");

  // A column added during a row, then another in its place on the next row:
  // same column count, other layout.
  keep = {"name", "t1", "t2"};
  first = OutputProjection{keep, {}, nullptr};
  ASSERT_TRUE(people.ensure_owned_column("t1").has_value());
  people.owned_values().set("T1", OwnedValue::scalar(ScalarValue::integer(1)));
  people.reset_row_layout(2, people.column_count());
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");
  people.reset_row_layout(0, layout);
  ASSERT_TRUE(people.ensure_owned_column("t2").has_value());
  people.owned_values().set("T2", OwnedValue::scalar(ScalarValue::integer(2)));
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");

  const OutputBuilderAccumulator& out = *builders.find("out");
  EXPECT_EQ(table_texts(out), (std::map<std::string, std::vector<std::string>>{
                                  {"x", {"Integer(10)", "Null", "Null", "Null"}},
                                  {"name", {"Null", "Text(\"b\")", "Text(\"c\")", "Text(\"a\")"}},
                                  {"t1", {"Null", "Null", "Integer(1)", "Null"}},
                                  {"t2", {"Null", "Null", "Null", "Integer(2)"}},
                              }));

  // Excluded names are part of what a plan is made for.
  const std::vector<std::string> excluded_list = {"s"};
  OutputBuilders fresh = undeclared();
  ASSERT_EQ(status_text(append(fresh, people, none, none, ExcludedNames(excluded_list))), "ok");
  ASSERT_EQ(status_text(append(fresh, people, none, none, no_exclusions)), "ok");
  EXPECT_EQ(names(fresh.find("out")->columns()), (std::vector<std::string>{"x", "name", "t2", "s"}));
  EXPECT_EQ(column_texts(*fresh.find("out")->buffer("s")),
            (std::vector<std::string>{"Null", "cell SourceId(0) row 0 slot 2"}));
}

TEST_F(OutputBuilderTest, AFailedRowLeavesNoValuesBehind) {
  OutputBuilders builders = declared({"x", "y", "name"});
  ASSERT_TRUE(people.ensure_owned_column("y").has_value());
  people.owned_values().clear();  // y is visible but has no value
  EXPECT_EQ(status_text(append(builders, people)), "owned value for logical column 'y' is missing (binding=Y)");
  const OutputBuilderAccumulator& out = *builders.find("out");
  EXPECT_EQ(out.row_count(), 0u);
  for (std::size_t i = 0; i < out.columns().size(); ++i) EXPECT_EQ(out.column_values(i).size(), 0u) << i;

  people.owned_values().set("Y", OwnedValue::scalar(ScalarValue::integer(5)));
  ASSERT_EQ(status_text(append(builders, people)), "ok");
  EXPECT_EQ(table_texts(out), (std::map<std::string, std::vector<std::string>>{
                                  {"x", {"Integer(10)"}}, {"y", {"Integer(5)"}}, {"name", {"Text(\"a\")"}}}));
}

TEST_F(OutputBuilderTest, ATargetWithoutColumnsStillCountsRows) {
  OutputBuilders builders = declared({});
  const std::vector<std::string> keep_nothing = {"nosuch"};
  OutputProjection first{keep_nothing, {}, nullptr};
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");
  ASSERT_EQ(status_text(append(builders, people, first, none, no_exclusions)), "ok");
  EXPECT_TRUE(builders.find("out")->columns().empty());
  EXPECT_EQ(builders.find("out")->row_count(), 2u);
}

// --- Column storage -----------------------------------------------------------

TEST(OutputColumnValues, PlainValuesStayTypedUntilTheFirstCell) {
  auto registry = testing::registry_of({people_view()});
  OutputColumnValues values;
  values.append_scalar(ScalarValue::integer(1));
  values.append_null();
  EXPECT_EQ(values.form(), OutputColumnForm::Integer);

  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 2, 2).value();
  values.append_cell(cell, registry);
  values.append_nulls(2);
  values.append_scalar(ScalarValue::text("t"));
  auto other_registry = testing::registry_of({people_view()});
  values.append_cell(SourceCellRef::create(other_registry, SourceId{0}, 1, 2).value(), registry);
  EXPECT_EQ(values.form(), OutputColumnForm::CellTable);
  EXPECT_EQ(column_texts(values),
            (std::vector<std::string>{"Integer(1)", "Null", "cell SourceId(0) row 2 slot 2", "Null", "Null",
                                      "Text(\"t\")", "foreign cell SourceId(0) row 1 slot 2"}));
  EXPECT_EQ(values.size(), 7u);
  EXPECT_EQ(values.non_null_count(), 4u);
  EXPECT_EQ(values.cell_count(), 2u);
  SourceCellRef rebuilt = OutputColumnValues::cell_ref(values.at(2).cell, registry);
  EXPECT_EQ(rebuilt.batch_local_row().value(), 2u);

  values.truncate(4);
  EXPECT_EQ(column_texts(values),
            (std::vector<std::string>{"Integer(1)", "Null", "cell SourceId(0) row 2 slot 2", "Null"}));
  EXPECT_EQ(values.non_null_count(), 2u);
  EXPECT_EQ(values.cell_count(), 1u);
  values.append_scalar(ScalarValue::text("after"));
  values.append_cell(cell, nullptr);
  EXPECT_EQ(value_text(values.at(4)), "Text(\"after\")");
  EXPECT_EQ(value_text(values.at(5)), "foreign cell SourceId(0) row 2 slot 2") << "without an owner cells stay whole";

  OutputColumnValues plain;
  plain.append_scalar(ScalarValue::integer(1));
  plain.append_null();
  plain.append_scalar(ScalarValue::integer(3));
  plain.truncate(1);
  EXPECT_EQ(column_texts(plain), (std::vector<std::string>{"Integer(1)"}));
  EXPECT_EQ(plain.non_null_count(), 1u);
}


// Run by hand in a Release build:
//   ./build/dev/varnel_core_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Measure*'
TEST(OutputBuilderAppend, DISABLED_MeasureAppendWithProjectionsAgainstProjectingEveryRow) {
  constexpr std::int64_t kRows = 200'000;
  std::vector<std::string> names;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (int c = 0; c < 8; ++c) {
    arrow::Int64Builder builder;
    for (std::int64_t i = 0; i < kRows; ++i) testing::check(builder.Append(i * c));
    names.push_back("c" + std::to_string(c));
    columns.push_back(testing::unwrap(builder.Finish()));
  }
  auto registry = testing::registry_of({testing::view_of({make_batch(names, columns)})});
  LogicalRowView view = build_logical_row_schema_view(registry, registry->handles[0].cursor).value();
  const std::size_t width = view.column_count();
  const std::vector<std::string> drop = {"c7"};
  const RenameMap rename = {{"c0", "first"}};
  OutputProjection first{{}, drop, &rename};
  OutputProjection none;
  ExcludedNames excluded;

  // Decode the columns before timing: both ways read the same cache.
  for (const std::string& name : names) ASSERT_TRUE(view.resolve(name).has_value());

  OutputBuilders builders;
  builders.insert("out", OutputBuilderAccumulator(registry));
  auto started = std::chrono::steady_clock::now();
  for (std::int64_t row = 0; row < kRows; ++row) {
    view.reset_row_layout(static_cast<std::size_t>(row), width);
    ASSERT_TRUE(append_projected_row_to_target(builders, "out", &view, first, none, excluded).has_value());
  }
  auto planned = std::chrono::steady_clock::now();

  // What each row costs when the view is projected and every name resolved.
  std::vector<OutputColumnValues> naive(7);
  const std::vector<std::string> output_names = {"first", "c1", "c2", "c3", "c4", "c5", "c6"};
  for (std::int64_t row = 0; row < kRows; ++row) {
    view.reset_row_layout(static_cast<std::size_t>(row), width);
    ProjectedView projected = project_output_view(view, first, none).value();
    for (std::size_t c = 0; c < output_names.size(); ++c) {
      naive[c].append_scalar(resolve_logical_value(projected.view(), output_names[c])->scalar_value());
    }
  }
  auto finished = std::chrono::steady_clock::now();
  std::printf("%lld rows x 7 columns: kept plan %.1f ns per row, projecting every row %.1f ns per row\n",
              static_cast<long long>(kRows),
              std::chrono::duration<double, std::nano>(planned - started).count() / kRows,
              std::chrono::duration<double, std::nano>(finished - planned).count() / kRows);
  EXPECT_EQ(builders.find("out")->row_count(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace varnel

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <map>

#include "arrow_test_support.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "row_view/logical_row_view.h"
#include "source_registry/execution_source_registry.h"
#include "value_ref/source_cell_ref.h"

namespace varnel {
namespace {

using testing::int64_array;
using testing::make_batch;
using testing::utf8_array;

// x: Int64, name: Utf8, s: Struct, h: Float16 (undecodable); three rows.
std::shared_ptr<NativeSourceView> people_view() {
  return testing::view_of({make_batch(
      {"x", "name", "s", "h"},
      {int64_array({10, 20, 30}), utf8_array({"a", "b", "c"}), testing::struct_array({1, 2, 3}),
       testing::build_array<arrow::HalfFloatBuilder>(arrow::float16(), {0, 0, 0})})});
}

struct RowViewTest : ::testing::Test {
  std::shared_ptr<ExecutionSourceRegistry> registry = testing::registry_of({people_view()});
  LogicalRowView view = build_logical_row_schema_view(registry, registry->handles[0].cursor).value();
};

std::string error_text(const LogicalRowStatus& status) {
  return status ? std::string("ok") : to_string(status.error());
}

TEST(LogicalRowErrors, DisplayTexts) {
  const std::pair<LogicalRowError, std::string> cases[] = {
      {InvalidLogicalAlias{" ", "logical name must not be empty"},
       "invalid logical column alias ' ': logical name must not be empty"},
      {InvalidBindingName{"y", "Yy", "binding name must already be normalized"},
       "invalid binding name 'Yy' for logical column 'y': binding name must already be normalized"},
      {LogicalNameCollision{"X", "x", "X "}, "logical column name collision for 'X': 'x' and 'X '"},
      {InvalidSourceBinding{SourceId{2}, 4, "x", "source field is not available"},
       "invalid source binding for logical column 'x' (source_id=SourceId(2), slot=4): source field is not "
       "available"},
      {LogicalColumnNotWritable{"z"}, "logical column 'z' is not visible and cannot be written"},
      {OwnedValueMissing{"z", "Z"}, "owned value for logical column 'z' is missing (binding=Z)"},
      {AutomaticValueMissing{"n", "_N_"}, "automatic value for logical column 'n' is missing (binding=_N_)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
}

TEST(LogicalRowNames, NormalisationAndBindingKeys) {
  EXPECT_EQ(normalize_logical_name("  straße\t").value(), "STRASSE");
  EXPECT_EQ(to_string(normalize_logical_name("").error()),
            "invalid logical column alias '': logical name must not be empty");
  EXPECT_EQ(to_string(normalize_logical_name(" \u00a0 ").error()),
            "invalid logical column alias ' \u00a0 ': logical name must not be empty");
  EXPECT_TRUE(validate_binding_name("y", "Y").has_value());
  EXPECT_EQ(error_text(validate_binding_name("y", "Yy")),
            "invalid binding name 'Yy' for logical column 'y': binding name must already be normalized");
  EXPECT_EQ(error_text(validate_binding_name("y", " Y")),
            "invalid binding name ' Y' for logical column 'y': binding name must already be normalized");
  EXPECT_EQ(error_text(validate_binding_name("y", "  ")),
            "invalid binding name '  ' for logical column 'y': binding name must not be empty");
}

TEST(LogicalRowNames, ValidateColumnsReportsTheFirstProblem) {
  const std::pair<std::vector<LogicalColumn>, std::string> cases[] = {
      {{{"x", OwnedBinding{"X"}}, {"X ", OwnedBinding{"Y"}}},
       "logical column name collision for 'X': 'x' and 'X '"},
      {{{"a", OwnedBinding{"A"}}, {"  ", OwnedBinding{"B"}}},
       "invalid logical column alias '  ': logical name must not be empty"},
      {{{"a", AutomaticBinding{"a"}}}, "invalid binding name 'a' for logical column 'a': binding name must already be normalized"},
  };
  for (const auto& [columns, message] : cases) {
    auto index = validate_columns(columns);
    ASSERT_FALSE(index.has_value()) << message;
    EXPECT_EQ(to_string(index.error()), message);
  }
  auto index = validate_columns(std::vector<LogicalColumn>{{"a", OwnedBinding{"A"}}, {" b", AutomaticBinding{"B"}}});
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->at("B"), 1u);
}

TEST_F(RowViewTest, SchemaViewBindsEverySlotToItsField) {
  ASSERT_EQ(view.column_count(), 4u);
  std::vector<VisibleColumn> visible = view.visible_columns();
  EXPECT_EQ(visible[1].name, "name");
  EXPECT_EQ(std::get<SourceBinding>(*visible[1].binding).slot, 1u);
  EXPECT_EQ((*visible[1].field)->name(), "name");
  EXPECT_EQ((*visible[1].field)->type()->id(), arrow::Type::STRING);
  EXPECT_EQ(view.column_position("NAME"), 1u);
  EXPECT_FALSE(view.column_position("name").has_value()) << "positions are looked up by key form";
  EXPECT_EQ(view.normalized_names()[3], "H");
}

TEST_F(RowViewTest, SchemaViewNeedsARegisteredCursor) {
  auto unregistered = NativeArrowRowCursor::from_source_view(people_view()).value();
  EXPECT_EQ(build_logical_row_schema_view(registry, unregistered).error(),
            "source cursor is not registered in an execution registry");
}

TEST_F(RowViewTest, OwnedAndAutomaticBindingsHaveNoField) {
  auto built = LogicalRowView::from_schema(
      {{"x", SourceBinding{SourceId{0}, 0}}, {"y", OwnedBinding{"Y"}}, {"n", AutomaticBinding{"_N_"}}}, registry);
  ASSERT_TRUE(built.has_value()) << to_string(built.error());
  EXPECT_NE(built->column_fields()[0], nullptr);
  EXPECT_EQ(built->column_fields()[1], nullptr);
  EXPECT_EQ(built->column_fields()[2], nullptr);
}

TEST_F(RowViewTest, FromSchemaRefusesBadSourceBindings) {
  auto other = testing::registry_of({people_view(), people_view()});
  // The second cursor already carries another id.
  ASSERT_TRUE(NativeArrowRowCursor::from_source_view(people_view()).has_value());
  other->handles[1].cursor->source_id = SourceId{5};
  const std::pair<std::vector<LogicalColumn>, std::string> cases[] = {
      {{{"x", SourceBinding{SourceId{3}, 0}}},
       "invalid source binding for logical column 'x' (source_id=SourceId(3), slot=0): invalid source id: SourceId(3)"},
      {{{"x", SourceBinding{SourceId{0}, 4}}},
       "invalid source binding for logical column 'x' (source_id=SourceId(0), slot=4): source field is not available"},
      {{{"x", SourceBinding{SourceId{1}, 0}}},
       "invalid source binding for logical column 'x' (source_id=SourceId(1), slot=0): source cursor already "
       "belongs to source id SourceId(5)"},
      {{{"x", SourceBinding{SourceId{0}, 0}}, {"X", OwnedBinding{"X"}}},
       "logical column name collision for 'X': 'x' and 'X'"},
  };
  for (const auto& [columns, message] : cases) {
    auto built = LogicalRowView::from_schema(columns, other);
    ASSERT_FALSE(built.has_value()) << message;
    EXPECT_EQ(to_string(built.error()), message);
  }
}

TEST_F(RowViewTest, FromSchemaGivesCursorsTheirIdAndRegistry) {
  auto registry2 = ExecutionSourceRegistry::create();
  auto cursor = NativeArrowRowCursor::from_source_view(people_view()).value();
  registry2->register_source(cursor);
  auto built = LogicalRowView::from_schema({{"x", SourceBinding{SourceId{0}, 0}}}, registry2);
  ASSERT_TRUE(built.has_value()) << to_string(built.error());
  EXPECT_EQ(cursor->source_id, SourceId{0});
  ASSERT_TRUE(cursor->registry.has_value());
  EXPECT_EQ(cursor->registry->lock(), registry2);
  EXPECT_EQ(built->cursors()[0], cursor);
}

TEST_F(RowViewTest, OwnedColumnsGrowTheViewUntilItIsProjected) {
  ASSERT_TRUE(view.ensure_owned_column("  total ").has_value());
  EXPECT_EQ(view.columns().back().name, "total");
  EXPECT_EQ(std::get<OwnedBinding>(view.columns().back().binding).key, "TOTAL");
  EXPECT_EQ(view.column_fields().back(), nullptr);
  ASSERT_TRUE(view.ensure_owned_column("X").has_value()) << "a visible name is left alone";
  EXPECT_EQ(view.column_count(), 5u);
  EXPECT_EQ(error_text(view.ensure_owned_column(" ")),
            "invalid logical column alias ' ': logical name must not be empty");

  ASSERT_TRUE(view.project_columns({}, {}, std::vector<RenameEntry>{}).has_value());
  EXPECT_TRUE(view.projected());
  EXPECT_EQ(view.column_count(), 5u);
  EXPECT_EQ(error_text(view.ensure_owned_column("fresh ")),
            "logical column 'fresh ' is not visible and cannot be written");
  EXPECT_TRUE(view.ensure_owned_column("total").has_value());
}

TEST_F(RowViewTest, TheViewKeepsSourcesAlive) {
  std::weak_ptr<ExecutionSourceRegistry> weak_registry = registry;
  std::weak_ptr<NativeArrowRowCursor> weak_cursor = registry->handles[0].cursor;
  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 2, 2).value();
  registry.reset();
  EXPECT_EQ(cell.batch_local_row().value(), 2u) << "the view holds the registry, and through it the cursor";
  LogicalRowView copy = view;
  { LogicalRowView released = std::move(view); }
  EXPECT_FALSE(weak_registry.expired()) << "the copy still holds it";
  { LogicalRowView released = std::move(copy); }
  EXPECT_TRUE(weak_registry.expired());
  EXPECT_TRUE(weak_cursor.expired()) << "with the registry gone nothing holds the cursor";
  EXPECT_EQ(cell.array().error(),
            "nested source cell access is unsupported for registry lookup (source_id=SourceId(0), row=2, slot=2)");
}

std::vector<std::string> column_names(const LogicalRowView& view) {
  std::vector<std::string> names;
  for (const LogicalColumn& column : view.columns()) names.push_back(column.name);
  return names;
}

struct ProjectionCase {
  std::string label;
  std::vector<std::string> keep;
  std::vector<std::string> drop;
  std::vector<RenameEntry> rename;
  std::vector<std::string> expected;  // column names, or the error text
};

TEST_F(RowViewTest, ProjectionKeepsDropsAndRenames) {
  const ProjectionCase cases[] = {
      {"keep then drop", {"X", "name"}, {"NAME"}, {}, {"x"}},
      {"drop only", {}, {"s", "h"}, {}, {"x", "name"}},
      {"keep matches ASCII case only, untrimmed", {" x", "NAME"}, {}, {}, {"name"}},
      {"rename", {}, {}, {{"X", "amount"}}, {"amount", "name", "s", "h"}},
      {"first rename entry wins", {}, {}, {{"x", "first"}, {"X", "second"}}, {"first", "name", "s", "h"}},
      {"rename onto an existing name", {}, {}, {{"x", "Name"}},
       {"logical column name collision for 'NAME': 'Name' and 'name'"}},
      {"rename to blanks", {}, {}, {{"x", " "}}, {"invalid logical column alias ' ': logical name must not be empty"}},
  };
  for (const ProjectionCase& c : cases) {
    LogicalRowView copy = view;
    LogicalRowStatus projected = copy.project_columns(c.keep, c.drop, c.rename);
    if (!projected) {
      EXPECT_EQ(std::vector<std::string>{to_string(projected.error())}, c.expected) << c.label;
      EXPECT_EQ(column_names(copy), column_names(view)) << c.label << ": a failed projection changes nothing";
      EXPECT_FALSE(copy.projected()) << c.label;
      continue;
    }
    EXPECT_EQ(column_names(copy), c.expected) << c.label;
    EXPECT_TRUE(copy.projected()) << c.label;
  }
}

TEST_F(RowViewTest, RenamedColumnsKeepTheirBindingAndSourceField) {
  std::map<std::string, std::string> rename{{"name", "label"}, {"x", "amount"}};
  ASSERT_TRUE(view.project_columns({}, {}, rename).has_value());
  EXPECT_EQ(column_names(view), (std::vector<std::string>{"amount", "label", "s", "h"}));
  EXPECT_EQ(std::get<SourceBinding>(view.columns()[1].binding).slot, 1u);
  EXPECT_EQ((*view.visible_columns()[0].field)->name(), "x") << "the field keeps the source's name";
  EXPECT_EQ(view.column_position("AMOUNT"), 0u);
  EXPECT_FALSE(view.column_position("X").has_value());
}

}  // namespace
}  // namespace varnel

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "arrow_test_support.h"
#include "value_ref/owned_value.h"
#include "value_ref/source_cell_ref.h"
#include "value_ref/source_value_ref.h"

namespace varnel {
namespace {

using testing::int64_array;
using testing::make_batch;

// One source of two batches of 5 rows: x (Int64) and s (Struct).
std::shared_ptr<ExecutionSourceRegistry> nested_registry() {
  auto first = make_batch({"x", "s"}, {int64_array({0, 1, 2, 3, 4}), testing::struct_array({0, 1, 2, 3, 4})});
  auto second = make_batch({"x", "s"}, {int64_array({5, 6, 7, 8, 9}), testing::struct_array({5, 6, 7, 8, 9})});
  return testing::registry_of({testing::view_of({first, second})});
}

TEST(SourceCellRef, CreationChecksRegistryThenIdThenLocation) {
  auto registry = nested_registry();
  auto cell = SourceCellRef::create(registry, SourceId{0}, 7, 1);
  ASSERT_TRUE(cell.has_value()) << cell.error();
  EXPECT_EQ(cell->row, 7u);

  EXPECT_EQ(SourceCellRef::create(registry, SourceId{3}, 0, 0).error(), "invalid source id: SourceId(3)");
  EXPECT_EQ(SourceCellRef::create(registry, SourceId{0}, 10, 0).error(), "row index out of range: 10");
  EXPECT_EQ(SourceCellRef::create(registry, SourceId{0}, 0, 2).error(), "source slot index out of range: 2");

  std::weak_ptr<ExecutionSourceRegistry> weak = registry;
  registry.reset();
  EXPECT_EQ(SourceCellRef::create(weak, SourceId{99}, 0, 0).error(),
            "source registry was released before cell creation")
      << "a released registry is reported before the id is looked at";
}

TEST(SourceCellRef, AccessorsReachTheCellThroughTheRegistry) {
  auto registry = nested_registry();
  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 7, 1).value();
  EXPECT_EQ(cell.cursor().value(), registry->handles[0].cursor);
  EXPECT_EQ(cell.batch_index().value(), 1u);
  EXPECT_EQ(cell.batch_local_row().value(), 2u);
  EXPECT_EQ(cell.array().value(), registry->handles[0].cursor->view->batches[1]->column(1));
  std::shared_ptr<arrow::Field> field = cell.field().value();
  EXPECT_EQ(field->name(), "s");
  EXPECT_EQ(field->type()->id(), arrow::Type::STRUCT);
  EXPECT_EQ(registry.use_count(), 1) << "a cell reference does not keep the registry alive";
}

TEST(SourceCellRef, AccessAfterTheRegistryIsGoneFailsWithoutTouchingTheSource) {
  auto registry = nested_registry();
  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 1, 1).value();
  registry.reset();
  const std::string gone =
      "nested source cell access is unsupported for registry lookup (source_id=SourceId(0), row=1, slot=1)";
  EXPECT_EQ(cell.cursor().error(), gone);
  EXPECT_EQ(cell.field().error(), gone);
  EXPECT_EQ(cell.array().error(), gone);
  EXPECT_EQ(cell.batch_index().error(), gone);
  EXPECT_EQ(cell.batch_local_row().error(), gone);
}

TEST(SourceCellRef, UnknownIdIsReportedBehindTheAccessError) {
  auto registry = nested_registry();
  SourceCellRef cell{registry, SourceId{7}, 0, 0};
  EXPECT_EQ(cell.cursor().error(),
            "nested source cell access is unsupported for registry lookup (source_id=SourceId(7), row=0, "
            "slot=0): invalid source id: SourceId(7)");
}

TEST(SourceCellRef, FieldNeedsTheSlotInTheStreamSchema) {
  // Slot names came from the batch because the schema has no fields.
  auto batch = make_batch({"s"}, {testing::struct_array({1})});
  auto view = NativeSourceView::from_record_batches_with_schema(arrow::schema(arrow::FieldVector{}), {batch});
  auto registry = testing::registry_of({view});
  SourceCellRef cell = SourceCellRef::create(registry, SourceId{0}, 0, 0).value();
  EXPECT_EQ(cell.field().error(), "source slot index out of range: 0");
  EXPECT_TRUE(cell.array().has_value());
}

TEST(ValueRefs, ScalarConversionOfACellNamesTheCell) {
  auto registry = nested_registry();
  SourceCellRef cell{registry, SourceId{0}, 5, 2};
  const std::string message =
      "nested source cell access is unsupported for scalar conversion (source_id=SourceId(0), row=5, slot=2)";
  EXPECT_EQ(OwnedValue::cell(cell).as_scalar().error(), message);
  EXPECT_EQ(SourceValueRef::cell(cell).as_scalar().error(), message);
  EXPECT_EQ(cell.access_error("shift()"),
            "nested source cell access is unsupported for shift() (source_id=SourceId(0), row=5, slot=2)");

  ScalarValue cached = ScalarValue::integer(4);
  EXPECT_EQ(SourceValueRef::scalar(cached).as_scalar().value(), &cached);
  OwnedValue owned = OwnedValue::from_source(SourceValueRef::scalar(cached));
  EXPECT_EQ(owned.as_scalar().value()->as_integer(), 4);
  EXPECT_NE(owned.as_scalar().value(), &cached) << "an owned value holds its own copy";
  EXPECT_TRUE(OwnedValue().scalar_value().is_null());
}

TEST(ValueRefs, CopiesOfACellReferenceAreIndependent) {
  auto registry = nested_registry();
  OwnedValue original = OwnedValue::cell(SourceCellRef::create(registry, SourceId{0}, 3, 1).value());
  {
    OwnedValue copy = original;
    EXPECT_EQ(copy.cell_ref().registry.use_count(), 1);
  }
  EXPECT_EQ(original.cell_ref().batch_local_row().value(), 3u);
  EXPECT_FALSE(original.cell_ref().registry.expired());
}

}  // namespace
}  // namespace varnel

// The other-row reader of lead() and shift() over a bound source: the row
// arithmetic and what a view positioned on the other row answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "arrow_test_support.h"
#include "program/compile_program.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "runtime/source_binding.h"
#include "source_registry/execution_source_registry.h"

namespace varnel {
namespace {

using testing::describe;
using testing::int64_array;
using testing::make_batch;

// A step that assigns "total" over the source of registry, bound to it.
struct BoundStep {
  LoweredProgram program;
  CompiledProgram compiled;
  BoundSource source;

  explicit BoundStep(const std::shared_ptr<ExecutionSourceRegistry>& registry) {
    LoweredStatement statement;
    statement.kind = "ASSIGN";
    LoweredNameTarget target;
    target.name = "total";
    target.key = "TOTAL";
    statement.payload = LoweredAssign{std::move(target), LoweredExpression{TypedExpression{}, make_literal(ScalarValue::number(1))}};
    program.statements.push_back(std::move(statement));
    const std::shared_ptr<NativeArrowRowCursor>& cursor = registry->handles[0].cursor;
    ProgramInputs inputs;
    inputs.program = &program;
    inputs.source_columns.push_back(cursor->slot_names);
    compiled = compile_program(inputs);
    std::vector<std::uint8_t> used(compiled.variable_slots, 1);
    source = bind_source(compiled, "a", registry, cursor, used).value();
  }
};

std::string read_text(const BoundSource& source, std::size_t row, std::string_view name, std::int64_t offset) {
  Result<std::optional<ScalarValue>> value = value_on_other_row(source, row, name, offset);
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

// x = [5, null, 7 | 8, 9] over two batches and a Struct s; the program
// assigns the variable "total".
struct OtherRowReaderTest : ::testing::Test {
  std::shared_ptr<ExecutionSourceRegistry> registry = testing::registry_of({testing::view_of({
      make_batch({"x", "s"}, {int64_array({5, std::nullopt, 7}), testing::struct_array({1, 2, 3})}),
      make_batch({"x", "s"}, {int64_array({8, 9}), testing::struct_array({4, 5})}),
  })});
  BoundStep step{registry};
};

TEST_F(OtherRowReaderTest, ReadsSourceColumnsOnOtherRows) {
  const BoundSource& source = step.source;
  EXPECT_EQ(read_text(source, 0, "x", 0), "Integer(5)");
  EXPECT_EQ(read_text(source, 0, "x", 1), "Null") << "a missing value stays missing";
  EXPECT_EQ(read_text(source, 0, " X ", 2), "Integer(7)");
  EXPECT_EQ(read_text(source, 0, "x", 4), "Integer(9)") << "across the batch boundary";
  EXPECT_EQ(read_text(source, 0, "x", 5), "nothing");
  EXPECT_EQ(read_text(source, 0, "x", -1), "nothing");
  EXPECT_EQ(read_text(source, 3, "x", -3), "Integer(5)");
  EXPECT_EQ(read_text(source, 3, "x", -1), "Integer(7)");
  EXPECT_EQ(read_text(source, 3, "x", 1), "Integer(9)");
  EXPECT_EQ(read_text(source, 3, "x", 2), "nothing");
}

TEST_F(OtherRowReaderTest, AnswersAsAViewPositionedOnTheRow) {
  const BoundSource& source = step.source;
  EXPECT_EQ(read_text(source, 0, "nosuch", 1), "nothing");
  EXPECT_EQ(read_text(source, 0, "_N_", 1), "nothing") << "automatic values belong to the current row";
  EXPECT_EQ(read_text(source, 0, "total", 1),
            "error: owned value for logical column 'total' is missing (binding=TOTAL)");
  EXPECT_EQ(read_text(source, 0, "s", 2),
            "error: complex access is unsupported for column 's' during shift(): nested source cell "
            "access is unsupported for shift() (source_id=SourceId(0), row=2, slot=1)");
  EXPECT_EQ(read_text(source, 0, " ", 1),
            "error: invalid logical column alias ' ': logical name must not be empty");
  // Out of range wins over every name problem.
  EXPECT_EQ(read_text(source, 0, " ", 9), "nothing");
}

TEST(OtherRowReader, ReportsARowThePositionedViewCannotReach) {
  // The second batch lacks the column s: a view positioned on its rows
  // fails, whichever column is read.
  auto full = make_batch({"x", "s"}, {int64_array({1, 2}), testing::struct_array({1, 2})});
  auto narrow = make_batch({"x"}, {int64_array({3})});
  auto registry = testing::registry_of({NativeSourceView::from_record_batches_with_schema(
      full->schema(), {full, narrow})});
  BoundStep step(registry);
  EXPECT_EQ(read_text(step.source, 0, "x", 1), "Integer(2)");
  EXPECT_EQ(read_text(step.source, 0, "x", 2),
            "error: invalid source binding for logical column 's' (source_id=SourceId(0), slot=1): source "
            "slot index out of range: 1");
}

}  // namespace
}  // namespace varnel

// A compiled program bound to a source: which slots the source fills and
// how each column's cells reach them per batch.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "expressions_eval_test_support.h"
#include "program/compile_program.h"
#include "runtime/source_binding.h"
#include "util/unicode.h"

namespace varnel {
namespace {

using namespace testing;

// x: Int64 [10, null | 30], name: Utf8 ["a", "b" | "c"], s: Struct, h: Float16
// (undecodable): two batches, the first of two rows, the second of one.
std::shared_ptr<ExecutionSourceRegistry> people() {
  // Both batches list the same four columns in the same order, so each column keeps one slot
  // across them; the first batch holds rows 0 and 1 and the second holds row 2.
  auto first = make_batch({"x", "name", "s", "h"},
                          {int64_array({10, std::nullopt}), utf8_array({"a", "b"}), struct_array({1, 2}),
                           build_array<arrow::HalfFloatBuilder>(arrow::float16(), {0, 0})});
  auto second = make_batch({"x", "name", "s", "h"},
                           {int64_array({30}), utf8_array({"c"}), struct_array({3}),
                            build_array<arrow::HalfFloatBuilder>(arrow::float16(), {0})});
  return registry_of({view_of({first, second})});
}

// The target carries both the name as written and its normalized key, so the compiled program
// files the variable under the key that slot() and compiled.variable() look up.
LoweredStatement assignment(std::string name, ExprPtr value) {
  LoweredNameTarget target;
  target.name = name;
  target.key = normalize_key(name);
  return lowered_statement("ASSIGN", LoweredAssign{std::move(target), lowered(std::move(value))});
}

struct SourceBindingTest : ::testing::Test {
  std::shared_ptr<ExecutionSourceRegistry> registry = people();
  std::shared_ptr<NativeArrowRowCursor> cursor = registry->handles[0].cursor;
  LoweredProgram program;
  CompiledProgram compiled;

  // Declares two sources: this cursor's columns, and a second source holding only only_elsewhere,
  // so the program knows a variable this source never fills. Statements must be pushed before
  // calling.
  void compile() {
    ProgramInputs inputs;
    inputs.program = &program;
    inputs.source_columns.push_back(cursor->slot_names);
    inputs.source_columns.push_back({"only_elsewhere"});
    compiled = compile_program(inputs);
  }
  // Valid only after compile(); the name is normalized before the lookup, so a spelling that
  // normalizes to a declared key finds that variable's read slot.
  std::uint32_t slot(std::string_view name) const {
    return compiled.variables[compiled.variable(normalize_key(name))].read_slot;
  }
};

TEST_F(SourceBindingTest, ColumnsLoadTheirCellsOrStandForThem) {
  program.statements.push_back(assignment("y", var("x")));
  compile();
  // One flag per variable slot, all set, so every source column counts as used and gets a reader.
  std::vector<std::uint8_t> used(compiled.variable_slots, 1);
  BoundSource bound = bind_source(compiled, "people", registry, cursor, used).value();
  Frame frame(compiled);
  frame.source = &bound.frame_source;
  auto row_of = [&](std::size_t row) {
    // A batch is bound on row 0 and again once the row reaches batch_end; with two rows in the
    // first batch, row 2 crosses it and binds the second batch.
    if (row == 0 || row >= bound.batch_end) bind_batch(bound, row, frame);
    frame.row = row;
    load_row(bound, row, frame);
    std::vector<std::string> shown;
    for (const char* name : {"x", "name", "s", "h"}) {
      const std::uint32_t s = slot(name);
      // Slots that hold no value show the message a scalar conversion would give, which is how the
      // Struct and Float16 columns surface.
      shown.push_back(frame.states[s] == SlotState::Value ? scalar_debug_text(frame.values[s])
                                                          : slot_state_message(frame, s, "scalar conversion"));
    }
    return shown;
  };
  // The Float16 message names the slot but no row, while the nested Struct message below names
  // both.
  const std::string h_error =
      "invalid source binding for logical column 'h' (source_id=SourceId(0), slot=3): unsupported Arrow "
      "source column type for native cursor: Float16";
  EXPECT_EQ(row_of(0), (std::vector<std::string>{
                          "Integer(10)", "Text(\"a\")",
                          "nested source cell access is unsupported for scalar conversion (source_id=SourceId(0), "
                          "row=0, slot=2)",
                          h_error}));
  EXPECT_EQ(row_of(1)[0], "Null");
  EXPECT_EQ(row_of(1)[2], "nested source cell access is unsupported for scalar conversion (source_id=SourceId(0), "
                          "row=1, slot=2)");
  EXPECT_EQ(row_of(2)[0], "Integer(30)") << "the readers follow the rows into the second batch";
  EXPECT_EQ(row_of(2)[1], "Text(\"c\")");
  EXPECT_EQ(bound.batch, 1u);
}

TEST_F(SourceBindingTest, TheLayoutDecidesWhatEveryRowStartsWith) {
  program.statements.push_back(assignment("y", integer(1)));
  program.statements.push_back(assignment("X", integer(2)));
  compile();
  // All flags are clear, so no column is read; the binding still decides which slots it owns and
  // which it hides.
  std::vector<std::uint8_t> used(compiled.variable_slots, 0);
  BoundSource bound = bind_source(compiled, "people", registry, cursor, used).value();
  // X normalizes to the key of source column x, so only y is left for the binding to own.
  EXPECT_EQ(bound.owned_slots, (std::vector<std::uint32_t>{slot("y")}))
      << "x is a source column the program assigns: the source fills it";
  EXPECT_TRUE(bound.readers.empty()) << "nothing reads the columns";
  const bool hidden = std::ranges::find(bound.hidden_slots, slot("only_elsewhere")) != bound.hidden_slots.end();
  EXPECT_TRUE(hidden) << "a column of another source is missing on this one's rows";
  EXPECT_TRUE(bound.frame_source.visible[slot("name")]);
  EXPECT_FALSE(bound.frame_source.visible[slot("only_elsewhere")]);
  // The owned variable is appended after the source's columns.
  EXPECT_EQ(bound.layout->columns().back().name, "y");
}

TEST_F(SourceBindingTest, AutomaticVariablesAreWrittenApartFromWhereTheyAreRead) {
  program.statements.push_back(assignment("_n_", integer(7)));
  compile();
  // Assigning to _n_ reached the automatic variable looked up here as _N_, since variables are
  // found by normalized key.
  const ProgramVariable& n = compiled.variables[compiled.variable("_N_")];
  EXPECT_TRUE(n.automatic);
  // An automatic variable is read from one slot and written to another, and its write slot still
  // lies inside the frame's variable slots; an ordinary variable such as X uses one slot for both.
  EXPECT_NE(n.read_slot, n.write_slot);
  EXPECT_LT(n.write_slot, compiled.variable_slots);
  const ProgramVariable& y = compiled.variables[compiled.variable("X")];
  EXPECT_EQ(y.read_slot, y.write_slot);
}

}  // namespace
}  // namespace varnel

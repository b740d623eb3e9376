// The statements of a row run once per row: over numbers they must not touch
// the heap. Counted through the sanitizer's allocation hook, so this check
// runs in sanitizer builds (the suite's CI configuration); other builds skip
// it, since the global operator new there is already replaced by another
// test.
#include <gtest/gtest.h>

#include "expressions_eval_test_support.h"
#include "util/unicode.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
namespace {
std::size_t eval_allocations = 0;
void count_eval_allocation(const volatile void*, std::size_t) { ++eval_allocations; }
void ignore_eval_release(const volatile void*) {}
bool install_eval_allocation_hook() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(count_eval_allocation, ignore_eval_release) != 0;
  return installed;
}
}  // namespace
#endif

namespace varnel {
namespace {

using namespace testing;
using Op = BinaryOp;

struct EvalAllocations : EvalFixture {};

#if defined(__SANITIZE_ADDRESS__)
LoweredStatement assignment(std::string name, ExprPtr value) {
  LoweredNameTarget target;
  target.name = name;
  target.key = normalize_key(name);
  return lowered_statement("ASSIGN", LoweredAssign{std::move(target), lowered(std::move(value))});
}
#endif

// Statements over numbers, run row after row on the same frame, as the row
// loop runs them: after the first row nothing touches the heap.
TEST_F(EvalAllocations, StatementsOverNumbersDoNotAllocatePerRow) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are counted in sanitizer builds";
#else
  ASSERT_TRUE(install_eval_allocation_hook()) << "the allocation hook could not be installed";
  LoweredProgram program;
  program.statements.push_back(assignment("y1", bin(Op::Add, var("x"), integer(1))));
  program.statements.push_back(assignment("y2", bin(Op::Multiply, var("n"), var("y1"))));
  program.statements.push_back(assignment("y3", bin(Op::Less, var("x"), var("n"))));
  program.statements.push_back(assignment("y4", bin(Op::Equal, var("name"), str("Bob "))));
  program.statements.push_back(assignment("y5", bin(Op::GreaterEqual, var("u"), var("neg"))));
  program.statements.push_back(assignment("y6", bin(Op::Equal, var("ts"), var("tz"))));
  program.statements.push_back(assignment("y7", bin(Op::And, var("x"), var("_N_"))));
  program.statements.push_back(
      assignment("y8", bin(Op::Add, bin(Op::Multiply, var("x"), num(2)), var("miss"))));
  program.statements.push_back(assignment("y9", make_not(var("miss"))));
  program.statements.push_back(assignment("y10", make_negate(var("n"))));
  LoweredSum sum;
  sum.target = LoweredNameTarget{"total", {}, "TOTAL"};
  sum.increment = lowered(var("n"));
  program.statements.push_back(lowered_statement("SUM", std::move(sum)));
  LoweredIf branch;
  branch.condition = lowered(bin(Op::Greater, var("total"), num(3)));
  branch.then_action = std::make_unique<LoweredStatement>(assignment("big", num(1)));
  program.statements.push_back(lowered_statement("IF", std::move(branch)));
  LoweredDo loop;
  loop.loop_var = "i";
  loop.loop_key = "I";
  loop.start = lowered(integer(1));
  loop.end = lowered(integer(3));
  program.statements.push_back(lowered_statement("DO", std::move(loop)));
  program.statements.push_back(assignment("y11", bin(Op::Add, var("y11"), var("i"))));
  program.statements.push_back(lowered_statement("END", LoweredEnd{}));

  ProgramInputs inputs;
  inputs.program = &program;
  inputs.source_columns.push_back(cursor->slot_names);
  const CompiledProgram compiled = compile_program(inputs);
  std::vector<std::uint8_t> used(compiled.variable_slots, 1);
  BoundSource bound = bind_source(compiled, "a", registry, cursor, used).value();
  Frame frame(compiled);
  frame.source = &bound.frame_source;
  FunctionContext functions;
  RunContext context{&functions, OutputSink{}, nullptr};
  for (int pass = 0; pass < 4; ++pass) {
    const std::size_t row = static_cast<std::size_t>(pass % 2);
    const std::size_t before = eval_allocations;
    bind_batch(bound, row, frame);
    frame.row = row;
    load_row(bound, row, frame);
    for (std::uint32_t slot : bound.owned_slots) frame.values[slot].assign_null();
    Result<RunEnd> ended = run_code(compiled, compiled.statements_entry, frame, context);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    // The first pass decodes the rows' chunks.
    if (pass >= 2) EXPECT_EQ(eval_allocations - before, 0u) << "allocated on row " << row;
  }
#endif
}

}  // namespace
}  // namespace varnel

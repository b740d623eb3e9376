// Expressions compiled and run on one row of a small source, for the
// evaluator tests, and short builders for expression trees. An expression is
// compiled as a program would compile it where a value is needed (the
// condition of a WHERE statement, before its truth value is taken), after
// the ARRAY statements and assignments a test declares. Results are shown in
// the engine's debug form (Number(6.0), Text("ab"), Null) or as
// "error: {message}", so a failing case prints what the engine answered in
// its own words.
#pragma once

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "arrow_test_support.h"
#include "expressions/expr.h"
#include "program/compile_program.h"
#include "program/run_program.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "runtime/source_binding.h"
#include "source_registry/execution_source_registry.h"
#include "util/unicode.h"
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

// Midnight of 1970-01-02 plus nanos: the instant of the ts column (86400 s).
inline ScalarValue day_two_at(std::int64_t nanos) {
  return ScalarValue::datetime(CivilDateTime{CivilDate{1}, TimeOfDay{nanos}});
}

inline LoweredStatement lowered_statement(std::string kind, LoweredStatementPayload payload) {
  LoweredStatement statement;
  statement.kind = std::move(kind);
  statement.display_text = statement.kind;
  statement.payload = std::move(payload);
  return statement;
}

inline LoweredExpression lowered(ExprPtr expr) { return LoweredExpression{TypedExpression{}, std::move(expr)}; }

// Columns, by slot: x Int64 [5, null], miss Int64 [null, 0], n Float64
// [2.5, 2.5], name Utf8 ["Bob ", "Bob"], empty Utf8 ["", ""], s Struct,
// ts Timestamp(s) [86400, 86400], tz Timestamp(ms, UTC) [86400000, 0],
// tm Time64(ns) [1 s, 1 s], d Date32 [19000, 19000], u UInt64 [3, 3],
// neg Int64 [-1, -1].
struct EvalFixture : ::testing::Test {
  std::shared_ptr<ExecutionSourceRegistry> registry;
  std::shared_ptr<NativeArrowRowCursor> cursor;
  std::vector<std::pair<std::string, std::vector<std::string>>> arrays;
  std::vector<std::pair<std::string, ScalarValue>> assignments;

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
    registry = registry_of({view_of({batch})});
    cursor = registry->handles[0].cursor;
  }

  // An ARRAY statement run before the expression.
  void define_array(std::string name, std::vector<std::string> variables) {
    arrays.emplace_back(std::move(name), std::move(variables));
  }
  // An assignment run before the expression.
  void assign(std::string name, ScalarValue value) { assignments.emplace_back(std::move(name), std::move(value)); }

  // The program of the fixture around expr: the statements it declared, then
  // a WHERE statement whose condition is expr.
  LoweredProgram program_around(ExprPtr expr) const {
    LoweredProgram program;
    for (const auto& [name, variables] : arrays) {
      LoweredArray array;
      array.array_name = name;
      array.variables = variables;
      program.statements.push_back(lowered_statement("ARRAY", std::move(array)));
    }
    for (const auto& [name, value] : assignments) {
      LoweredNameTarget target;
      target.name = name;
      target.key = normalize_key(name);
      program.statements.push_back(
          lowered_statement("ASSIGN", LoweredAssign{std::move(target), lowered(make_literal(value))}));
    }
    program.statements.push_back(lowered_statement("WHERE", LoweredWhere{lowered(std::move(expr))}));
    return program;
  }

  // The value of expr on a row; the expression is handed back to the caller.
  Result<ScalarValue> value(ExprPtr& expr, std::size_t row = 0) {
    LoweredProgram program = program_around(std::move(expr));
    ProgramInputs inputs;
    inputs.program = &program;
    inputs.where_statement = &program.statements.back();
    inputs.source_columns.push_back(cursor->slot_names);
    const CompiledProgram compiled = compile_program(inputs);
    Result<ScalarValue> answer = run(compiled, row);
    expr = std::move(std::get<LoweredWhere>(program.statements.back().payload).condition.expr);
    return answer;
  }
  std::string eval(ExprPtr& expr, std::size_t row = 0) { return shown(value(expr, row)); }

  Result<ScalarValue> run(const CompiledProgram& compiled, std::size_t row) {
    std::vector<std::uint8_t> used(compiled.variable_slots, 1);
    VARNEL_TRY(BoundSource bound, bind_source(compiled, "a", registry, cursor, used));
    Frame frame(compiled);
    frame.source = &bound.frame_source;
    bind_batch(bound, row, frame);
    frame.row = row;
    load_row(bound, row, frame);
    frame.values[compiled.variables[compiled.iteration_slot].read_slot].assign_number(1);
    frame.values[compiled.variables[compiled.error_slot].read_slot].assign_number(0);
    FunctionContext functions;
    RunContext context{&functions, OutputSink{}, nullptr};
    VARNEL_CHECK(run_code(compiled, compiled.statements_entry, frame, context));
    VARNEL_CHECK(run_code(compiled, *compiled.where_entry, frame, context));
    return frame.values[compiled.where_result];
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

inline void run_cases(EvalFixture& fixture, std::vector<EvalCase>& cases) {
  for (EvalCase& c : cases) EXPECT_EQ(fixture.eval(c.expr), c.expected) << c.source;
}

}  // namespace varnel::testing

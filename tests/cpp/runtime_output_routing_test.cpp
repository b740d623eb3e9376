// Rows reaching an output target through routing: the columns a target
// gets, the projections of the program and of the target, and the values a
// RENAME carries along, read from the frame by the slot maps worked out when
// the source is bound.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "expressions_eval_test_support.h"
#include "output/output_builder.h"
#include "program/compile_program.h"
#include "runtime/output_routing.h"
#include "runtime/source_binding.h"
#include "util/unicode.h"

namespace varnel {
namespace {

using namespace testing;

// x Int64, name Utf8, s Struct(a: Int64); three rows.
std::shared_ptr<NativeSourceView> people_view() {
  return view_of({make_batch({"x", "name", "s"},
                             {int64_array({10, 20, 30}), utf8_array({"a", "b", "c"}), struct_array({1, 2, 3})})});
}

std::string value_text(const OutputValue& value) {
  if (value.kind == OutputValue::Kind::Scalar) return scalar_debug_text(value.scalar);
  return "cell row " + std::to_string(value.cell.row) + " slot " + std::to_string(value.cell.slot);
}

LoweredStatement assignment(std::string name, ScalarValue value) {
  LoweredNameTarget target;
  target.name = name;
  target.key = normalize_key(name);
  return lowered_statement("ASSIGN", LoweredAssign{std::move(target), lowered(make_literal(std::move(value)))});
}

struct Projections {
  std::vector<std::string> keep, drop;
  RenameMap rename;
  OutputProjection view() const { return OutputProjection{keep, drop, &rename}; }
};

// One target "out" fed the rows of the people source by a program of
// assignments.
struct Routed {
  std::vector<std::string> columns;
  std::map<std::string, std::vector<std::string>> values;
  std::string error;  // the first failure, of shaping, binding or a row
};

Routed route_rows(const std::vector<std::pair<std::string, ScalarValue>>& assigned,
                  std::optional<std::vector<std::string>> declared, const Projections& first,
                  const Projections& second, const std::vector<std::size_t>& rows,
                  const std::vector<std::string>& excluded_names = {}) {
  Routed routed;
  auto registry = registry_of({people_view()});
  auto cursor = registry->handles[0].cursor;
  LoweredProgram program;
  program.output_targets = {"out"};
  program.default_target = "out";
  for (const auto& [name, value] : assigned) program.statements.push_back(assignment(name, value));
  ProgramInputs inputs;
  inputs.program = &program;
  inputs.source_columns.push_back(cursor->slot_names);
  const CompiledProgram compiled = compile_program(inputs);

  OutputBuilders builders;
  builders.insert("out", declared ? OutputBuilderAccumulator(OutputHandoffTargetSpec{*declared, {}, {}}, registry)
                                  : OutputBuilderAccumulator(registry));
  std::map<std::string, AstDatasetRefOptions> options;
  options["out"].keep_vars = second.keep;
  options["out"].drop_vars = second.drop;
  options["out"].rename_map = second.rename;
  const ExcludedNames excluded(excluded_names);
  OutputRouting routing = make_output_routing(compiled, options, first.view(), builders, excluded);
  LogicalRowView layout = build_source_layout(registry, cursor, compiled.mutable_names).value();
  Status shaped = ensure_output_target_shape_from_view(builders, "out", layout, first.view(), second.view(), excluded);
  std::vector<std::uint8_t> used = compiled.read_slots;
  if (shaped) shaped = bind_output_routing(routing, layout, used);
  if (!shaped) {
    routed.error = shaped.error();
    return routed;
  }
  BoundSource bound = bind_source(compiled, "people", registry, cursor, used).value();
  Frame frame(compiled);
  frame.source = &bound.frame_source;
  FunctionContext functions;
  RunContext context{&functions, OutputSink{}, nullptr};
  for (std::size_t row : rows) {
    bind_batch(bound, row, frame);
    frame.row = row;
    load_row(bound, row, frame);
    for (std::uint32_t slot : bound.owned_slots) frame.values[slot].assign_null();
    std::memset(frame.assigned.data(), 0, compiled.variable_slots);
    frame.values[compiled.variables[compiled.iteration_slot].read_slot].assign_number(static_cast<double>(row + 1));
    Result<RunEnd> ran = run_code(compiled, compiled.statements_entry, frame, context);
    Status written = ran ? route_output_row(routing, kDefaultTarget, frame) : Status(fail(ran.error()));
    if (!written && routed.error.empty()) routed.error = written.error();
  }
  const OutputBuilderAccumulator& out = *builders.find("out");
  for (std::size_t i = 0; i < out.columns().size(); ++i) {
    routed.columns.push_back(out.columns()[i]);
    std::vector<std::string>& texts = routed.values[out.columns()[i]];
    for (std::size_t row = 0; row < out.column_values(i).size(); ++row) {
      texts.push_back(value_text(out.column_values(i).at(row)));
    }
    if (out.column_values(i).size() != out.row_count()) routed.error += " uneven column " + out.columns()[i];
  }
  return routed;
}

TEST(OutputRouting, UndeclaredTargetsTakeTheLayoutsColumns) {
  Routed routed = route_rows({{"extra", ScalarValue::text("e")}}, std::nullopt, {}, {}, {1, 2});
  EXPECT_EQ(routed.error, "");
  EXPECT_EQ(routed.columns, (std::vector<std::string>{"x", "name", "s", "extra"}));
  EXPECT_EQ(routed.values, (std::map<std::string, std::vector<std::string>>{
                               {"x", {"Integer(20)", "Integer(30)"}},
                               {"name", {"Text(\"b\")", "Text(\"c\")"}},
                               {"s", {"cell row 1 slot 2", "cell row 2 slot 2"}},
                               {"extra", {"Text(\"e\")", "Text(\"e\")"}},
                           }));
}

TEST(OutputRouting, DeclaredTargetsKeepThePlanOrderAndReadMissingColumnsAsNull) {
  Routed routed = route_rows({{"c", ScalarValue::integer(1)}}, std::vector<std::string>{"name", "x", "missing", "x"},
                             {}, {}, {0});
  EXPECT_EQ(routed.error, "");
  EXPECT_EQ(routed.columns, (std::vector<std::string>{"name", "x", "missing", "x"}));
  EXPECT_EQ(routed.values["name"], (std::vector<std::string>{"Text(\"a\")"}));
  EXPECT_EQ(routed.values["missing"], (std::vector<std::string>{"Null"}));
  EXPECT_EQ(routed.values["x"], (std::vector<std::string>{"Integer(10)", "Integer(10)"}))
      << "a column the plan lists twice is filled in both places, once each";
}

TEST(OutputRouting, ExcludedNamesAndTheRuntimesOwnValues) {
  Routed routed = route_rows({{"In_A", ScalarValue::boolean(true)}, {"kept", ScalarValue::integer(1)}},
                             std::nullopt, {}, {}, {0}, {"in_a"});
  EXPECT_EQ(routed.columns, (std::vector<std::string>{"x", "name", "s", "kept"}));
  Routed automatic = route_rows({}, std::vector<std::string>{"_n_", "nosuch"}, {}, {}, {2});
  EXPECT_EQ(automatic.values["_n_"], (std::vector<std::string>{"Number(3.0)"}))
      << "an automatic variable is readable under its name without being a column";
  EXPECT_EQ(automatic.values["nosuch"], (std::vector<std::string>{"Null"}));
  Routed blank = route_rows({}, std::vector<std::string>{"x", " "}, {}, {}, {0});
  EXPECT_EQ(blank.error, "invalid logical column alias ' ': logical name must not be empty");
  EXPECT_TRUE(blank.values["x"].empty()) << "a failed row leaves no value behind";
}

TEST(OutputRouting, RowsPassTheProgramsProjectionThenTheTargets) {
  struct Case {
    std::string label;
    Projections first, second;
    std::vector<std::string> expected;  // column=value in column order, or the error
  };
  const Case cases[] = {
      {"keep then rename", {{"x", "NAME"}, {}, {}}, {{}, {}, {{"name", "label"}}},
       {"x=Integer(10)", "label=Text(\"a\")"}},
      {"drop then keep in another case", {{}, {"s"}, {}}, {{"X"}, {}, {}}, {"x=Integer(10)"}},
      {"renames chain", {{}, {"s"}, {{"x", "y"}}}, {{}, {}, {{"Y", "z"}}}, {"z=Integer(10)", "name=Text(\"a\")"}},
      {"swap", {{}, {"s"}, {{"x", "name"}, {"name", "x"}}}, {}, {"name=Integer(10)", "x=Text(\"a\")"}},
      {"rename collision", {{}, {}, {{"x", "name"}}}, {},
       {"logical column name collision for 'NAME': 'name' and 'name'"}},
  };
  for (const Case& c : cases) {
    Routed routed = route_rows({}, std::nullopt, c.first, c.second, {0});
    std::vector<std::string> got;
    if (!routed.error.empty()) got.push_back(routed.error);
    for (const std::string& column : routed.columns) got.push_back(column + "=" + routed.values[column][0]);
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

// What a row reads under each output column, stated from the rule itself: a
// projection keeps, drops and renames columns, and a RENAME carries a value
// the row holds under the old name (else one under the new name) to the new
// name; a column then reads the runtime's own value of its name, else: a
// source column the value the row holds under its name, or its source; a
// variable the value held under the variable's own key, else under its
// (new) name.
std::string reference_value(const std::vector<std::pair<std::string, ScalarValue>>& assigned,
                            const RenameMap& first, const RenameMap& second, std::size_t row,
                            const std::string& column) {
  struct Column {
    std::string name;
    std::string source;  // the source column it reads, or "" for a variable
    std::string key;     // the variable's key
  };
  std::vector<Column> columns = {{"x", "x", ""}, {"name", "name", ""}, {"s", "s", ""}};
  std::map<std::string, ScalarValue> held;  // key -> value the row holds
  for (const auto& [name, value] : assigned) {
    const std::string key = normalize_key(name);
    held[key] = value;
    const bool is_column = std::ranges::any_of(columns, [&](const Column& c) { return normalize_key(c.name) == key; });
    if (!is_column) columns.push_back(Column{name, "", key});
  }
  for (const RenameMap* rename : {&first, &second}) {
    std::vector<Column> next;
    std::map<std::string, ScalarValue> carried;
    for (const Column& c : columns) {
      std::string name = c.name;
      for (const auto& [from, to] : *rename) {
        if (ascii_iequals(from, c.name)) {
          name = to;
          break;
        }
      }
      const std::string old_key = normalize_key(c.name);
      const std::string new_key = normalize_key(name);
      if (held.contains(old_key)) {
        carried[new_key] = held[old_key];
      } else if (held.contains(new_key)) {
        carried[new_key] = held[new_key];
      }
      next.push_back(Column{name, c.source, c.key});
    }
    for (auto& [key, value] : carried) held[key] = value;
    columns = std::move(next);
  }
  const std::string key = normalize_key(column);
  if (key == "_N_") return scalar_debug_text(ScalarValue::number(static_cast<double>(row + 1)));
  for (const Column& c : columns) {
    if (normalize_key(c.name) != key) continue;
    if (c.source.empty()) {
      if (held.contains(c.key)) return scalar_debug_text(held[c.key]);
      if (held.contains(key)) return scalar_debug_text(held[key]);
      return "owned value missing";
    }
    if (held.contains(key)) return scalar_debug_text(held[key]);
    if (c.source == "x") return "Integer(" + std::to_string(10 * (row + 1)) + ")";
    if (c.source == "name") return "Text(\"" + std::string(1, static_cast<char>('a' + row)) + "\")";
    return "cell row " + std::to_string(row) + " slot 2";
  }
  return "Null";
}

// Whether renaming gives two columns one name.
bool collides(const std::vector<std::pair<std::string, ScalarValue>>& assigned, const RenameMap& first,
              const RenameMap& second) {
  std::vector<std::string> names = {"x", "name", "s"};
  for (const auto& [name, value] : assigned) {
    if (std::ranges::none_of(names, [&](const std::string& n) { return normalize_key(n) == normalize_key(name); })) {
      names.push_back(name);
    }
  }
  for (const RenameMap* rename : {&first, &second}) {
    StringSet keys;
    for (std::string& name : names) {
      for (const auto& [from, to] : *rename) {
        if (ascii_iequals(from, name)) {
          name = to;
          break;
        }
      }
      if (!keys.insert(normalize_key(name)).second) return true;
    }
  }
  return false;
}

TEST(OutputRouting, RenamesCarryWhatTheRowHolds) {
  const std::vector<std::string> declared = {"x", "name", "s", "y", "w", "z", "_N_", "label", "old", "Y"};
  struct Scenario {
    std::string label;
    RenameMap first, second;
  };
  const Scenario scenarios[] = {
      {"no projection", {}, {}},
      {"assigned source column renamed", {{"x", "z"}}, {}},
      {"variable renamed twice", {{"y", "old"}}, {{"old", "label"}}},
      {"swap of a source column and a variable", {{"name", "y"}, {"y", "name"}}, {}},
      {"rename onto an earlier assigned name", {{"w", "z"}}, {{"z", "label"}, {"x", "w"}}},
      {"rename onto an unassigned variable", {{"x", "q"}}, {}},
  };
  const std::vector<std::vector<std::pair<std::string, ScalarValue>>> assignments = {
      {{"y", ScalarValue::text("y")}, {"w", ScalarValue::text("w")}},
      {{"x", ScalarValue::integer(-1)}, {"y", ScalarValue::text("y")}, {"w", ScalarValue::text("w")}},
      {{"x", ScalarValue::integer(-1)}, {"y", ScalarValue::text("y")}, {"w", ScalarValue::text("w")},
       {"z", ScalarValue::text("z")}, {"label", ScalarValue::text("label")}},
  };
  for (const Scenario& scenario : scenarios) {
    for (std::size_t values = 0; values < assignments.size(); ++values) {
      Projections first{{}, {}, scenario.first};
      Projections second{{}, {}, scenario.second};
      Routed routed = route_rows(assignments[values], declared, first, second, {1});
      if (collides(assignments[values], scenario.first, scenario.second)) {
        EXPECT_TRUE(routed.error.starts_with("logical column name collision"))
            << scenario.label << ", values " << values << ": " << routed.error;
        continue;
      }
      ASSERT_EQ(routed.error, "") << scenario.label << ", values " << values;
      for (const std::string& column : declared) {
        EXPECT_EQ(routed.values[column].at(0),
                  reference_value(assignments[values], scenario.first, scenario.second, 1, column))
            << scenario.label << ", values " << values << ", column " << column;
      }
    }
  }
}

}  // namespace
}  // namespace varnel

// The execution driver: the one place where failures become either the
// single diagnostic record of the result or a raised Python exception. The
// steps run in a fixed order because callers rely on which failure wins when
// a payload has several (a program that cannot be read is reported before a
// missing "preparation_kind" is noticed, for example).
#include <Python.h>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "expressions/functions/apply_registry.h"
#include "python/python_compat.h"
#include "python/python_conversions.h"
#include "python/python_error.h"
#include "runtime/diagnostic.h"
#include "runtime/driver_step.h"
#include "runtime/execute_block.h"
#include "runtime/format_catalog_payload.h"
#include "runtime/plan_access.h"
#include "runtime/preparation_kind.h"
#include "runtime/row_loop_contract.h"
#include "runtime/open_sources.h"
#include "output/output_builder.h"
#include "output/output_export.h"
#include "output/output_handoff_plan.h"
#include "runtime/memory_guard.h"
#include "runtime/row_loop.h"
#include "runtime/row_loop_facts.h"
#include "runtime/state/eval_runtime_state.h"
#include "typed_ast/parse_typed_program.h"
#include "typed_lowering/lower_program.h"
#include "util/result.h"
#include "util/unicode.h"

namespace varnel {
namespace {

namespace nb = nanobind;
using Clock = std::chrono::steady_clock;

// A payload key: absent when missing; a failing lookup leaves the Python
// error set.
Step<std::optional<nb::object>> payload_item(nb::handle payload, const char* key) {
  PyObject* item = nullptr;
  int found = py::dict_get_item_string_ref(payload.ptr(), key, &item);
  if (found < 0) return raised();
  if (found == 0) return std::optional<nb::object>();
  return std::optional<nb::object>(nb::steal(item));
}

// Message texts may quote bytes from the data (Arrow error texts, source
// values); a malformed sequence must not turn a diagnostic into a crash.
nb::object text_object(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

nb::dict diagnostic_record(const Diagnostic& diagnostic) {
  nb::dict record;
  record["code"] = text_object(diagnostic.code);
  record["severity"] = nb::str("error");
  record["location"] = text_object(diagnostic.location);
  record["message"] = text_object(diagnostic.message);
  return record;
}

double elapsed_ms(Clock::time_point since) {
  auto elapsed = Clock::now() - since;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

std::unexpected<Stop> invalid_ast_payload(const std::string& detail) {
  return report("PARSE_KOVRA_AST_DESERIALIZE_FAILED", "ast",
                "Kovra native parser/runtime failed to deserialize AST payload: " + detail);
}

// --- Step 2: the program text -------------------------------------------------

Step<std::string> read_program_text(nb::handle payload) {
  auto item = payload_item(payload, "native_program_json");
  if (!item) return std::unexpected(std::move(item).error());
  if (!item->has_value()) return invalid_ast_payload("payload.native_program_json is required");
  auto text = python_text(**item);
  if (!text) return invalid_ast_payload("payload.native_program_json must be a string: " + text.error());
  return std::move(*text);
}

// --- Step 6: preparation kind ---------------------------------------------------

Step<PreparationKind> parse_preparation_kind(nb::handle payload) {
  auto item = payload_item(payload, "preparation_kind");
  if (!item) return std::unexpected(std::move(item).error());
  if (!item->has_value()) return raise(PyExc_ValueError, "payload.preparation_kind is required");
  auto text = py::extract_text(**item);
  if (!text) return raised();
  std::optional<PreparationKind> kind = preparation_kind_from_text(*text);
  if (!kind) return raise(PyExc_ValueError, "payload.preparation_kind is invalid: " + *text);
  return *kind;
}

// --- Step 7: the strategy contract ---------------------------------------------

template <class T>
Step<T> plan_read(Result<T> value) {
  if (!value) return raise(PyExc_ValueError, value.error());
  return std::move(*value);
}

// Returns the plan's source slot order (empty when the contract is skipped).
Step<std::vector<std::string>> check_strategy_contract(const std::optional<nb::object>& plan,
                                                       PreparationKind kind) {
  if (kind == PreparationKind::PreparedMerge) return std::vector<std::string>();
  if (!plan.has_value() || plan->is_none()) return std::vector<std::string>();
  auto row_loop = plan_read(get_plan_item(*plan, "row_loop_plan"));
  if (!row_loop) return std::unexpected(std::move(row_loop).error());
  if (!row_loop->has_value()) return std::vector<std::string>();
  nb::handle row_loop_plan = **row_loop;

  auto slot_order = plan_read(get_plan_text_list(row_loop_plan, "source_slot_order"));
  if (!slot_order) return std::unexpected(std::move(slot_order).error());
  auto reason = plan_read(get_plan_text(row_loop_plan, "unsupported_reason"));
  if (!reason) return std::unexpected(std::move(reason).error());
  if (is_unsupported_reason(*reason)) {
    return report(**reason, "row_loop_plan",
                  "Execution plan indicates row-loop unsupported condition for native runtime.");
  }

  // Every key is read before any is compared, so a key that cannot be read
  // raises even when an earlier key already breaks the contract.
  RowLoopPlanKeys keys;
  std::pair<const char*, std::optional<std::string>*> text_keys[] = {
      {"mode", &keys.mode},
      {"requested_mode", &keys.requested_mode},
      {"strategy", &keys.strategy},
      {"engine", &keys.engine},
  };
  for (auto& [key, slot] : text_keys) {
    auto value = plan_read(get_plan_text(row_loop_plan, key));
    if (!value) return std::unexpected(std::move(value).error());
    *slot = std::move(*value);
  }
  auto reason_codes = plan_read(get_plan_text_list(row_loop_plan, "reason_codes"));
  if (!reason_codes) return std::unexpected(std::move(reason_codes).error());
  keys.reason_codes = std::move(*reason_codes);
  std::pair<const char*, std::optional<std::string>*> later_keys[] = {
      {"where_mode", &keys.where_mode},
      {"rewrite_mode", &keys.rewrite_mode},
      {"cursor_kind", &keys.cursor_kind},
      {"builder_mode", &keys.builder_mode},
      {"output_mode", &keys.output_mode},
      {"materialization_policy", &keys.materialization_policy},
  };
  for (auto& [key, slot] : later_keys) {
    auto value = plan_read(get_plan_text(row_loop_plan, key));
    if (!value) return std::unexpected(std::move(value).error());
    *slot = std::move(*value);
  }
  if (!satisfies_strategy_contract(keys)) {
    return report("ROW_LOOP_UNSUPPORTED_PLAN", "row_loop_plan",
                  "Native runtime requires the strategy-aware "
                  "arrow_row_loop/targeted_output_handoff contract.");
  }
  return std::move(*slot_order);
}

// --- Step 8: inputs, apply registry, catalogs -----------------------------------

struct PayloadResources {
  nb::object input_streams;
  std::shared_ptr<ApplyRegistry> apply_registry = std::make_shared<ApplyRegistry>();
  FormatCatalogs format_catalogs;
};

Step<PayloadResources> read_payload_resources(nb::handle payload) {
  PayloadResources resources;
  auto streams = payload_item(payload, "input_streams");
  if (!streams) return std::unexpected(std::move(streams).error());
  if (!streams->has_value()) return raise(PyExc_ValueError, "payload.input_streams is required");
  if (!PyDict_Check((*streams)->ptr())) {
    return raise(PyExc_ValueError, "payload.input_streams must be a dict");
  }
  resources.input_streams = std::move(**streams);

  auto registry = payload_item(payload, "apply_registry");
  if (!registry) return std::unexpected(std::move(registry).error());
  if (registry->has_value()) {
    if (!PyDict_Check((*registry)->ptr())) {
      return raise(PyExc_ValueError, "payload.apply_registry must be a dict");
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next((*registry)->ptr(), &position, &key, &value)) {
      auto name = py::extract_text(key);
      if (!name) return raised();
      resources.apply_registry->targets.insert_or_assign(std::move(*name), nb::borrow(value));
    }
  }

  auto catalogs = payload_item(payload, "format_catalog_payload");
  if (!catalogs) return std::unexpected(std::move(catalogs).error());
  auto format_catalogs =
      read_format_catalog_payload(catalogs->has_value() ? nb::handle(**catalogs) : nb::handle());
  if (!format_catalogs) return raised();
  resources.format_catalogs = std::move(*format_catalogs);
  return resources;
}

// --- Step 11: input options the front end left unapplied -------------------------

// The front end applies input dataset options while it prepares the Arrow
// streams; options still present would be silently ignored, so they are
// refused. IN= is applied here and allowed.
Step<bool> refuse_unapplied_input_options(const RowLoopFacts& facts,
                                          const std::vector<OpenedSource>& sources) {
  for (const OpenedSource& source : sources) {
    auto it = facts.input_options.find(to_lower_full(source.name));
    if (it == facts.input_options.end()) continue;
    const AstDatasetRefOptions& options = it->second;
    if (options.firstobs || options.obs || !options.keep_vars.empty() ||
        !options.drop_vars.empty() || options.where_expr || !options.rename_map.empty()) {
      return report("RUNTIME_PREPARED_INPUT_OPTION_REMAINING", "statement:set",
                    "Input dataset options must be consumed by Arrow preparation before native "
                    "row execution.");
    }
  }
  return true;
}

// --- The whole run ---------------------------------------------------------------

struct RunMetrics {
  double input_import_ms = 0;
  double row_execution_ms = 0;
  double output_export_ms = 0;
};

struct RunOutput {
  RunMetrics metrics;
  nb::object output_streams;
};

// The row loop runs without the interpreter lock unless the program calls
// into Python (apply()): other Python threads, and other executions, run
// meanwhile. The lock is taken back for every interrupt poll and when the
// loop ends, however it ends.
struct RowLoopLock {
  const EvalRuntimeState* state = nullptr;
  PyThreadState* released = nullptr;  // non-null while the lock is released

  void release() { released = PyEval_SaveThread(); }
  void reacquire() {
    if (released != nullptr) PyEval_RestoreThread(std::exchange(released, nullptr));
  }
  ~RowLoopLock() { reacquire(); }
};

// The row loop polls this every few thousand rows and loop iterations: a
// pending Ctrl-C raises KeyboardInterrupt out of the run, and memory about to
// run out raises MemoryError before the kernel kills the whole process.
bool run_must_stop(void* context) {
  RowLoopLock& lock = *static_cast<RowLoopLock*>(context);
  std::optional<std::string> memory;
  if (lock.state->interrupt.polls % 64 == 0) memory = memory_exhaustion_message(read_memory_readings());
  const bool was_released = lock.released != nullptr;
  lock.reacquire();
  bool stop = PyErr_CheckSignals() != 0;
  if (!stop && memory) {
    PyErr_SetString(PyExc_MemoryError, memory->c_str());
    stop = true;
  }
  if (was_released) lock.release();
  return stop;
}

Step<bool> row_loop_stop(RowLoopStop stop);

Step<bool> row_loop_step(RowLoopStatus status) {
  if (status) return true;
  return row_loop_stop(std::move(status).error());
}

Step<bool> row_loop_stop(RowLoopStop stop) {
  return std::visit(
      [](auto& stop) -> Step<bool> {
        using T = std::decay_t<decltype(stop)>;
        if constexpr (std::is_same_v<T, Diagnostic>) {
          return report(std::move(stop));
        } else if constexpr (std::is_same_v<T, RowLoopRaise>) {
          return raise(PyExc_ValueError, stop.message);
        } else {
          return raised();
        }
      },
      stop);
}

Step<RunOutput> run(nb::handle payload) {
  const Clock::time_point run_start = Clock::now();

  auto program_text = read_program_text(payload);
  if (!program_text) return std::unexpected(std::move(program_text).error());
  Result<TypedAstPayload> typed_program = parse_typed_program(*program_text);
  if (!typed_program) return invalid_ast_payload(typed_program.error());
  Result<LoweredProgram> program = lower_program(*typed_program);
  if (!program) return invalid_ast_payload(program.error());

  if (auto skipped = find_skipped_statement(*program)) {
    return report("RUNTIME_KOVRA_STATEMENT_UNSUPPORTED", "statement:" + std::to_string(skipped->first),
                  "Kovra native runtime does not support statement kind: " + skipped->second);
  }
  RowLoopFacts facts = collect_row_loop_facts(*program);
  if (facts.set_datasets.empty()) {
    return report("RUNTIME_SET_DATASET_NOT_FOUND", "statement:set",
                  "SET statement requires at least one input dataset.");
  }

  auto preparation_kind = parse_preparation_kind(payload);
  if (!preparation_kind) return std::unexpected(std::move(preparation_kind).error());

  // Read once: the plan serves the strategy contract and the output builders.
  auto plan = payload_item(payload, "execution_plan");
  if (!plan) return std::unexpected(std::move(plan).error());
  auto slot_order = check_strategy_contract(*plan, *preparation_kind);
  if (!slot_order) return std::unexpected(std::move(slot_order).error());

  auto resources = read_payload_resources(payload);
  if (!resources) return std::unexpected(std::move(resources).error());

  auto opened = open_sources(resources->input_streams, facts.set_datasets, *preparation_kind, *slot_order);
  if (!opened) return std::unexpected(std::move(opened).error());

  nb::handle plan_handle = plan->has_value() ? nb::handle(**plan) : nb::handle();
  Result<OutputBuilders> builders =
      initialize_output_builders(program->output_targets, plan_handle, opened->registry);
  if (!builders) {
    if (py::propagating_exception_pending()) return raised();
    return report("ROW_LOOP_UNSUPPORTED_PLAN", "output_handoff_plan",
                  "Kovra output handoff plan resolution failed: " + builders.error());
  }

  EvalRuntimeState state;
  state.registry = opened->registry;
  state.apply_registry = resources->apply_registry;
  state.call_apply = call_python_apply;
  state.format_catalogs = std::move(resources->format_catalogs);
  RowLoopLock lock{&state};
  state.interrupt.requested = run_must_stop;
  state.interrupt.context = &lock;
  if (auto refused = refuse_unapplied_input_options(facts, opened->sources); !refused) {
    return std::unexpected(std::move(refused).error());
  }
  RowLoopInputs loop_inputs{&*program, &facts, opened->sources, &*builders};
  RowLoopResult<std::unique_ptr<PreparedRowLoop>> prepared = prepare_row_loop(loop_inputs, state);
  if (!prepared) {
    auto stopped = row_loop_stop(std::move(prepared).error());
    return std::unexpected(std::move(stopped).error());
  }

  RunOutput output;
  output.metrics.input_import_ms = elapsed_ms(run_start);
  const Clock::time_point loop_start = Clock::now();
  if (!(*prepared)->program.calls_python) lock.release();
  RowLoopStatus looped = run_row_loop(loop_inputs, **prepared, state);
  lock.reacquire();
  if (auto step = row_loop_step(std::move(looped)); !step) return std::unexpected(std::move(step).error());
  output.metrics.row_execution_ms = elapsed_ms(loop_start);

  const Clock::time_point export_start = Clock::now();
  Result<nb::object> streams = export_output_streams(*builders);
  if (!streams) {
    if (py::propagating_exception_pending()) return raised();
    return report("RUNTIME_KOVRA_NATIVE_EXECUTION_FAILED", "output_streams",
                  "Kovra native runtime failed to export output streams: " + streams.error());
  }
  output.output_streams = std::move(*streams);
  output.metrics.output_export_ms = elapsed_ms(export_start);
  return output;
}

}  // namespace

PyObject* execute_block(PyObject* payload_object) {
  nb::handle payload(payload_object);
  nb::dict result;
  nb::list diagnostics;
  auto output = run(payload);
  // An exception that must reach the caller unchanged (a Ctrl-C inside an
  // apply() callable) may still be set when a step reported the failure it
  // caused as a diagnostic: the exception wins.
  if (PyErr_Occurred()) return nullptr;
  if (!output) {
    if (std::holds_alternative<RaisePython>(output.error().outcome)) return nullptr;
    diagnostics.append(diagnostic_record(std::get<Diagnostic>(output.error().outcome)));
    result["diagnostics"] = diagnostics;
    return result.release().ptr();
  }
  nb::dict metrics;
  metrics["input_import_ms"] = nb::float_(output->metrics.input_import_ms);
  metrics["row_execution_ms"] = nb::float_(output->metrics.row_execution_ms);
  metrics["output_export_ms"] = nb::float_(output->metrics.output_export_ms);
  result["phase_metrics"] = metrics;
  result["output_streams"] = output->output_streams;
  result["diagnostics"] = diagnostics;
  return result.release().ptr();
}

}  // namespace varnel

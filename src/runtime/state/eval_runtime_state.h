// EvalRuntimeState: the resources of one execution that outlive its rows
// and that the row loop hands to what it runs: the sources, the apply()
// targets, the format catalogs, the queues of the row-history functions,
// and the hook that lets a long run be interrupted. The values of the rows
// themselves live in the compiled program's frame (program/frame.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expressions/functions/function_context.h"
#include "program/run_program.h"
#include "util/string_map.h"
#include "values/scalar_value.h"

namespace varnel {

struct ExecutionSourceRegistry;
// The Python callables of apply(), defined by the Python layer.
struct ApplyRegistry;

// Format name (as the payload spells it) -> (value, label) entries in payload
// order; a lookup takes the first entry whose value equals the looked-up one.
using FormatCatalog = StringMap<std::vector<std::pair<ScalarValue, std::string>>>;
// Informat name -> (input value, number) entries in payload order.
using InformatCatalog = StringMap<std::vector<std::pair<ScalarValue, double>>>;

struct EvalRuntimeState {
  // Distance -> the last values passed to lag()/shift() with that distance,
  // oldest first.
  std::unordered_map<std::uint64_t, std::vector<ScalarValue>> row_histories;
  std::shared_ptr<ExecutionSourceRegistry> registry;
  std::shared_ptr<const ApplyRegistry> apply_registry;
  FormatCatalog numeric_formats;
  FormatCatalog character_formats;
  InformatCatalog informats;
  // Polled every few thousand rows and loop iterations so that a long run
  // can be interrupted (Ctrl-C); its hook is set by the driver.
  InterruptPoll interrupt;

  // Empty maps and a new empty registry.
  EvalRuntimeState();
};

// What the builtin functions of this execution may reach.
FunctionContext function_context(EvalRuntimeState& state);

}  // namespace varnel

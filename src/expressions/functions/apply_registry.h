// ApplyRegistry: the Python callables that apply() may call, taken from the
// payload's "apply_registry" for one execution, and the hook through which
// apply() calls them. It holds references to Python objects, so only
// *_py.cpp files include this header; the rest of the engine passes it
// around through a forward declaration.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <string>
#include <string_view>

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "util/string_map.h"
#include "values/scalar_value.h"

namespace varnel {

struct ApplyRegistry {
  // Target name exactly as the payload spells it -> callable object.
  StringMap<nanobind::object> targets;

  const nanobind::object* find(std::string_view name) const {
    auto it = targets.find(name);
    return it == targets.end() ? nullptr : &it->second;
  }
};

// The call_apply hook of the function context: looks the target's text up
// in the registry (exactly, case-sensitively), checks that it is callable
// and calls it. A Python exception that must reach the caller of
// execute_block stays set and raises the context's interrupted flag.
Result<ScalarValue> call_python_apply(BuiltinCall& call);

// One call of a callable: every argument converted to a Python object, one
// vectorcall with them as positional arguments, the result converted back.
// No reference outlives the call, whichever way it ends. labels names the
// arguments in messages (an empty or missing label reads "argument").
Result<ScalarValue> call_python_apply_target(nanobind::handle callable, std::span<const ScalarValue> arguments,
                                             std::span<const std::string> labels);

}  // namespace varnel

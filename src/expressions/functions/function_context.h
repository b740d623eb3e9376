// FunctionContext: everything a builtin function may reach beyond its own
// arguments. It is deliberately narrow: the functions never see the row
// loop's state, only the few resources the library needs, so that any row
// path (a tree walker or a compiled program) can call the same function code.
//
// Every member may be absent (null); a function that needs an absent
// resource fails with its own message rather than crashing. The resources
// live for one execution and are owned by the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// The queues of lag() and shift(), one per distance (row_history.h).
struct RowHistories;
// The user-defined formats and informats of put() and input() (format_catalog.h).
struct FormatCatalogs;
// The patterns prxmatch() and prxchange() compiled during this execution
// (pattern_cache.h).
struct PatternCache;
// The Python callables of apply(); only *_py.cpp files see inside it.
struct ApplyRegistry;

// lead() and shift() read a variable on another row of the current source.
// The runtime answers through this reader: nothing when the row is out of
// range or no column carries the name (the function then gives its default),
// otherwise the value (a missing value stays missing), or a message.
struct OtherRowReader {
  using ReadFn = Result<std::optional<ScalarValue>> (*)(const void* runtime, std::string_view name,
                                                        std::int64_t offset);
  ReadFn read = nullptr;
  const void* runtime = nullptr;
};

struct BuiltinCall;

// apply() calls into Python through this hook, which the Python layer
// installs; the engine core itself never touches the interpreter. The call
// holds the target first, then the arguments, and labels naming each
// argument after the target for messages. The hook runs with the
// interpreter lock held.
using ApplyCallFn = Result<ScalarValue> (*)(BuiltinCall& call);

struct FunctionContext {
  RowHistories* row_histories = nullptr;
  const FormatCatalogs* catalogs = nullptr;
  PatternCache* patterns = nullptr;
  const ApplyRegistry* apply_registry = nullptr;
  ApplyCallFn call_apply = nullptr;
  OtherRowReader other_rows;
  // The runtime's interrupted flag. A function sets it when it fails
  // because of a Python exception that must reach the caller of
  // execute_block unchanged (a Ctrl-C inside an apply() callable); the
  // exception is then still set and the run stops with it.
  bool* interrupted = nullptr;
};

}  // namespace varnel

// How a step of the execution driver ends when it does not simply succeed:
// with the one diagnostic record of the run, or with a Python exception
// already set. Only the driver's own *_py.cpp files use this.
#pragma once

#include <Python.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "runtime/diagnostic.h"

namespace varnel {

struct RaisePython {};

struct Stop {
  std::variant<Diagnostic, RaisePython> outcome;
};

template <class T>
using Step = std::expected<T, Stop>;

inline std::unexpected<Stop> report(std::string code, std::string location, std::string message) {
  return std::unexpected(
      Stop{Diagnostic{std::move(code), std::move(location), std::move(message)}});
}

inline std::unexpected<Stop> report(Diagnostic diagnostic) {
  return std::unexpected(Stop{std::move(diagnostic)});
}

// A failure that a Python exception caused, and that exception must reach
// the caller unchanged (python_error.h: a Ctrl-C while a plan key was read),
// stops the run with that exception instead of the ValueError.
inline std::unexpected<Stop> raise(PyObject* type, const std::string& message) {
  if (PyErr_Occurred() == nullptr) PyErr_SetString(type, message.c_str());
  return std::unexpected(Stop{RaisePython{}});
}

inline std::unexpected<Stop> raised() { return std::unexpected(Stop{RaisePython{}}); }

}  // namespace varnel

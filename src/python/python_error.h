// Python exceptions seen from the engine: how they read in messages, which
// of them must reach the caller of execute_block unchanged, and the error
// type of operations that end with an exception set.
//
// Wherever a Python failure becomes message text, the text is the
// exception's display as Python prints it: the type name (module-qualified
// unless built in), ": " and str() of the exception, or the type name alone
// when str() is empty. The binding layer's conversion errors read the same
// way: "TypeError: 'int' object is not an instance of 'str'".
//
// Include only from *_py.cpp files.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include <expected>
#include <string>
#include <string_view>

namespace varnel::py {

namespace nb = nanobind;

// The failure of an operation that left a Python exception set, for the
// caller to raise as it is (or to turn into text with take_failure_display).
struct PythonRaised {};
template <class T>
using PyResult = std::expected<T, PythonRaised>;
using PyStatus = PyResult<void>;

inline std::unexpected<PythonRaised> python_raised() { return std::unexpected(PythonRaised{}); }
// Sets an exception of the given type with message and fails.
std::unexpected<PythonRaised> raise_python(PyObject* type, std::string_view message);

// "{type}: {message}", or the type name alone for an empty message.
std::string display_text(std::string_view type_name, std::string_view message);
// The display of a TypeError with this message.
inline std::string type_error_display(std::string_view message) {
  return display_text("TypeError", message);
}

// Display text of an exception object.
std::string exception_display(nb::handle exception);

// Display text of a caught nanobind exception.
std::string exception_display(const nb::python_error& error);

// Whether a raised exception is a failure of the data, which the engine
// reports as a message, or must reach the caller of execute_block
// unchanged: an interrupt (KeyboardInterrupt), an exit request (SystemExit),
// anything else that does not derive from Exception, and MemoryError. A
// program cannot meaningfully go on after any of these, and turning them
// into a diagnostic would swallow a user's Ctrl-C or a failing allocation.
bool exception_must_propagate(nb::handle exception);

// For every site that reports Python failures as text: the display text of
// the raised exception. An exception that must propagate stays set, and the
// execution driver stops the run with it (propagating_exception_pending),
// whatever the site made of the text; any other exception is cleared. There
// is deliberately no variant that always clears.
std::string take_failure_display();

// True when a failure just reported left an exception that must propagate.
inline bool propagating_exception_pending() { return PyErr_Occurred() != nullptr; }

// The UTF-8 text of a str object, or an empty view and false when it has none
// (a lone surrogate); the Python error is cleared.
bool utf8_view(nb::handle text, std::string_view& out);

}  // namespace varnel::py

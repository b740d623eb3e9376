// Conversions between engine values and Python objects.
//
// Engine values to Python come in two flavours because the two callers need
// different things: apply() hands values to user code as they are, while the
// output export snaps numbers to few decimals and refuses raw temporal
// values, which only make sense with their Arrow type.
//
// Python objects to engine values (apply() results, catalog keys) follow one
// order of tests: None, the datetime types, decimal.Decimal, list, tuple,
// dict, bool, anything a float conversion accepts, and finally the text of
// str(object). Python ints therefore arrive as Number, never as Integer.
//
// Every failure is a message. When a Python operation raised, the message
// is the exception's display text; an exception that must reach the caller
// of execute_block unchanged (python_error.h) is then still set.
//
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

namespace nb = nanobind;

enum class PythonValueFlavour { Apply, Export };

// The classes the conversions construct, imported when a value first needs
// one and kept for the rest of one conversion run.
struct PythonValueClasses {
  nb::object date;
  nb::object datetime;
  nb::object time;
  nb::object decimal;
};

// Imports the datetime classes up front, for a run that converts many
// values.
Result<PythonValueClasses> import_python_value_classes();

Result<nb::object> scalar_to_python(const ScalarValue& value, PythonValueFlavour flavour,
                                    PythonValueClasses& classes);

// The apply() flavour: Integer and Unsigned as int, Number as float, Decimal
// as decimal.Decimal, Text as str, Bool, Date, DateTime and Time as their
// Python types (microseconds truncated from the nanosecond fraction), List as
// list, Struct as dict (a later duplicate field name wins), Null as None; a
// raw temporal value fails.
Result<nb::object> scalar_to_pyobject(const ScalarValue& value, PythonValueClasses& classes);

Result<ScalarValue> convert_py_to_scalar(nb::handle object);

// A datetime.datetime, date or time as DateTime, Date or Time (any time zone
// ignored: the wall-clock fields as they are); nothing for any other object.
Result<std::optional<ScalarValue>> py_temporal_to_scalar(nb::handle object);

// The items of a list or tuple (or a subclass), converted in order.
Result<ScalarList> py_sequence_to_scalar_list(nb::handle sequence);

}  // namespace varnel

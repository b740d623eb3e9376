// Conversion of engine values to Python objects. Two flavours exist because
// the two callers need different things: apply() hands values to user code
// as they are, while the output export snaps numbers to few decimals and
// refuses raw temporal values, which only make sense with their Arrow type.
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

namespace nb = nanobind;

enum class PythonValueFlavour { Apply, Export };

// The classes the conversions construct, imported once per conversion run
// rather than once per value.
struct PythonValueClasses {
  nb::object date;
  nb::object datetime;
  nb::object time;
  nb::object decimal;
};

// Imports datetime (and decimal when needed later); the error is the Python
// exception's display text.
Result<PythonValueClasses> import_python_value_classes();

Result<nb::object> scalar_to_python(const ScalarValue& value, PythonValueFlavour flavour,
                                    PythonValueClasses& classes);

}  // namespace varnel

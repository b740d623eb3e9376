// The binding layer's conversions of payload values to engine types. Each
// gives the value or fails with a Python exception set: the TypeError a
// binding layer raises ("'int' object is not an instance of 'str'", "Can't
// extract `str` to `Vec`", "must be real number, not str"), or whatever
// reading the object raised. Callers that raise pass the exception on as it
// is; callers that report text take its display (python_error.h), so the
// message names the exception type in both cases.
//
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "python/python_error.h"

namespace varnel::py {

// "'{type}' object is not an instance of '{target}'".
std::string not_an_instance_message(nb::handle value, const char* target);

// A str (or subclass) as UTF-8 text.
PyResult<std::string> extract_text(nb::handle value);
// A sequence of str, a str itself being refused rather than split into
// characters.
PyResult<std::vector<std::string>> extract_text_list(nb::handle value);
// A float, or anything a float conversion accepts (int, __float__,
// __index__).
PyResult<double> extract_double(nb::handle value);

}  // namespace varnel::py

// Reads of the execution plan. The front end may pass plain dicts or plan
// objects with attributes, so every read accepts either: a dict is read by
// key, anything else by attribute, and AttributeError means "absent".
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace varnel {

namespace nb = nanobind;

// The item stored under key: absent when missing. A read that raises fails
// with "failed to read plan key '{key}': {error}" (dict) or
// "failed to read plan attr '{key}': {error}" (object).
Result<std::optional<nb::object>> get_plan_item(nb::handle plan, const char* key);

// Absent or None gives no value; a str gives its text.
Result<std::optional<std::string>> get_plan_text(nb::handle plan, const char* key);

// Absent or None gives an empty list; a str is refused rather than split
// into characters; any other sequence of str gives the list.
Result<std::vector<std::string>> get_plan_text_list(nb::handle plan, const char* key);

// Conversions shared with other readers of Python payloads
// (python_conversions.h). A failure is the display text of the binding
// layer's exception: "TypeError: 'int' object is not an instance of 'str'",
// "TypeError: Can't extract `str` to `Vec`". not_an_instance_message is the
// bare message, for callers that build such an error themselves.
Result<std::string> python_text(nb::handle value);
Result<std::vector<std::string>> python_text_list(nb::handle value);
std::string not_an_instance_message(nb::handle value, const char* target);

}  // namespace varnel

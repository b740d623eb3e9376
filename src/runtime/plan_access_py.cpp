#include "runtime/plan_access.h"

#include "python/python_compat.h"
#include "python/python_conversions.h"
#include "python/python_error.h"

namespace varnel {

std::string not_an_instance_message(nb::handle value, const char* target) {
  return py::not_an_instance_message(value, target);
}

Result<std::string> python_text(nb::handle value) {
  py::PyResult<std::string> text = py::extract_text(value);
  if (!text) return fail(py::take_failure_display());
  return std::move(*text);
}

Result<std::vector<std::string>> python_text_list(nb::handle value) {
  py::PyResult<std::vector<std::string>> texts = py::extract_text_list(value);
  if (!texts) return fail(py::take_failure_display());
  return std::move(*texts);
}

Result<std::optional<nb::object>> get_plan_item(nb::handle plan, const char* key) {
  if (PyDict_Check(plan.ptr())) {
    PyObject* item = nullptr;
    int found = py::dict_get_item_string_ref(plan.ptr(), key, &item);
    if (found < 0) {
      return fail(std::string("failed to read plan key '") + key + "': " +
                  py::take_failure_display());
    }
    if (found == 0) return std::optional<nb::object>();
    return std::optional<nb::object>(nb::steal(item));
  }
  PyObject* item = PyObject_GetAttrString(plan.ptr(), key);
  if (item == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return std::optional<nb::object>();
    }
    return fail(std::string("failed to read plan attr '") + key + "': " +
                py::take_failure_display());
  }
  return std::optional<nb::object>(nb::steal(item));
}

Result<std::optional<std::string>> get_plan_text(nb::handle plan, const char* key) {
  VARNEL_TRY(std::optional<nb::object> item, get_plan_item(plan, key));
  if (!item || item->is_none()) return std::optional<std::string>();
  auto text = python_text(*item);
  if (!text) {
    return fail(std::string("failed to parse plan field '") + key + "' as text: " + text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<std::vector<std::string>> get_plan_text_list(nb::handle plan, const char* key) {
  VARNEL_TRY(std::optional<nb::object> item, get_plan_item(plan, key));
  if (!item || item->is_none()) return std::vector<std::string>();
  auto texts = python_text_list(*item);
  if (!texts) {
    return fail(std::string("failed to parse plan field '") + key + "' as list[str]: " +
                texts.error());
  }
  return std::move(*texts);
}

}  // namespace varnel

#include "output/output_handoff_plan.h"

#include <string>
#include <utility>
#include <vector>

#include "python/python_compat.h"
#include "python/python_error.h"
#include "runtime/plan_access.h"
#include "util/text.h"

namespace varnel {

namespace {

Result<nb::object> text_object(std::string_view text) {
  PyObject* object = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (object == nullptr) return fail(py::take_failure_display());
  return nb::steal(object);
}

// get(key) through an already looked-up get method: absent for None; a
// call that raises fails with the Python error's text.
Result<std::optional<nb::object>> call_get(nb::handle get, std::string_view key) {
  VARNEL_TRY(nb::object key_object, text_object(key));
  PyObject* value = PyObject_CallOneArg(get.ptr(), key_object.ptr());
  if (value == nullptr) return fail(py::take_failure_display());
  nb::object result = nb::steal(value);
  if (result.is_none()) return std::optional<nb::object>();
  return std::optional<nb::object>(std::move(result));
}

Result<std::optional<nb::object>> dict_item(nb::handle dict, std::string_view key) {
  VARNEL_TRY(nb::object key_object, text_object(key));
  PyObject* item = nullptr;
  int found = py::dict_get_item_ref(dict.ptr(), key_object.ptr(), &item);
  if (found < 0) return fail(py::take_failure_display());
  if (found == 0) return std::optional<nb::object>();
  return std::optional<nb::object>(nb::steal(item));
}

// A str -> str mapping: a dict, or any object whose items() gives pairs.
Result<std::vector<std::pair<std::string, std::string>>> python_text_map(nb::handle value) {
  std::vector<std::pair<std::string, std::string>> entries;
  auto add = [&](nb::handle key, nb::handle item) -> Status {
    VARNEL_TRY(std::string key_text, python_text(key));
    VARNEL_TRY(std::string item_text, python_text(item));
    entries.emplace_back(std::move(key_text), std::move(item_text));
    return ok();
  };
  if (PyDict_Check(value.ptr())) {
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(value.ptr(), &position, &key, &item)) {
      // Borrowed references: hold them, since reading them runs no Python
      // code but a str subclass could.
      nb::object held_key = nb::borrow(key);
      nb::object held_item = nb::borrow(item);
      VARNEL_CHECK(add(held_key, held_item));
    }
    return entries;
  }
  const auto not_a_mapping = [&] { return fail(py::type_error_display(not_an_instance_message(value, "Mapping"))); };
  if (PyUnicode_Check(value.ptr())) return not_a_mapping();
  // Looked up rather than asked with hasattr, which would swallow whatever
  // the lookup raised (a Ctrl-C included).
  nb::object items_method = nb::steal(PyObject_GetAttrString(value.ptr(), "items"));
  if (!items_method.is_valid()) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(py::take_failure_display());
    PyErr_Clear();
    return not_a_mapping();
  }
  nb::object items = nb::steal(PyObject_CallNoArgs(items_method.ptr()));
  if (!items.is_valid()) return fail(py::take_failure_display());
  nb::object iterator = nb::steal(PyObject_GetIter(items.ptr()));
  if (!iterator.is_valid()) return fail(py::take_failure_display());
  while (PyObject* raw = PyIter_Next(iterator.ptr())) {
    nb::object pair = nb::steal(raw);
    if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
      return fail(py::type_error_display(not_an_instance_message(pair, "tuple[str, str]")));
    }
    VARNEL_CHECK(add(PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1)));
  }
  if (PyErr_Occurred()) return fail(py::take_failure_display());
  return entries;
}


}  // namespace

Result<std::optional<nb::object>> get_attr_or_item(nb::handle object, std::string_view key) {
  if (!object.is_valid()) return std::optional<nb::object>();
  const std::string mapping_error = "failed to read " + single_quoted(key) + " from mapping: ";
  if (PyDict_Check(object.ptr())) {
    auto item = dict_item(object, key);
    if (!item) return fail(mapping_error + item.error());
    return std::move(*item);
  }
  nb::object get = nb::steal(PyObject_GetAttrString(object.ptr(), "get"));
  if (get.is_valid()) {
    auto item = call_get(get, key);
    if (!item) return fail(mapping_error + item.error());
    return std::move(*item);
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(mapping_error + py::take_failure_display());
  PyErr_Clear();

  const std::string name(key);
  PyObject* attribute = PyObject_GetAttrString(object.ptr(), name.c_str());
  if (attribute == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return std::optional<nb::object>();
    }
    return fail("failed to read attribute " + single_quoted(key) + ": " + py::take_failure_display());
  }
  return std::optional<nb::object>(nb::steal(attribute));
}

Result<std::optional<nb::object>> get_nested_mapping_item(nb::handle object, std::string_view key,
                                                          std::string_view subkey) {
  VARNEL_TRY(std::optional<nb::object> inner, get_attr_or_item(object, key));
  if (!inner || inner->is_none()) return std::optional<nb::object>();
  Result<std::optional<nb::object>> item = std::optional<nb::object>();
  if (PyDict_Check(inner->ptr())) {
    item = dict_item(*inner, subkey);
  } else {
    nb::object get = nb::steal(PyObject_GetAttrString(inner->ptr(), "get"));
    item = get.is_valid() ? call_get(get, subkey) : fail(py::take_failure_display());
  }
  if (!item) {
    return fail("failed to read '" + std::string(key) + "[" + std::string(subkey) + "]': " + item.error());
  }
  if (*item && (*item)->is_none()) return std::optional<nb::object>();
  return std::move(*item);
}

Result<OutputBuilders> initialize_output_builders(std::span<const std::string> targets, nb::handle plan,
                                                  std::shared_ptr<ExecutionSourceRegistry> registry) {
  OutputBuilders builders;
  for (const std::string& target : targets) {
    VARNEL_TRY(std::optional<nb::object> handoff, get_attr_or_item(plan, "output_handoff_plan"));
    OutputHandoffTargetSpec spec;
    if (handoff && !handoff->is_none()) {
      VARNEL_TRY(std::optional<nb::object> projected,
                 get_nested_mapping_item(*handoff, "projected_columns_by_target", target));
      if (projected) {
        auto columns = python_text_list(*projected);
        if (!columns) {
          return fail("failed to deserialize projected columns for " + single_quoted(target) + ": " + columns.error());
        }
        spec.projected_columns = std::move(*columns);
      }
      VARNEL_TRY(std::optional<nb::object> renames,
                 get_nested_mapping_item(*handoff, "rename_map_by_target", target));
      if (renames) {
        auto entries = python_text_map(*renames);
        if (!entries) {
          return fail("failed to deserialize rename map for " + single_quoted(target) + ": " + entries.error());
        }
        spec.rename_map = std::move(*entries);
      }
      VARNEL_TRY(std::optional<nb::object> types,
                 get_nested_mapping_item(*handoff, "type_expectations_by_target", target));
      if (types) {
        auto entries = python_text_map(*types);
        if (!entries) {
          return fail("failed to deserialize type expectations for " + single_quoted(target) + ": " + entries.error());
        }
        spec.type_expectations = std::move(*entries);
      }
    }
    builders.insert(target, OutputBuilderAccumulator(spec, registry));
  }
  return builders;
}

}  // namespace varnel

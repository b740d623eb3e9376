#include "runtime/format_catalog_payload.h"

#include <optional>
#include <string>
#include <utility>

#include "expressions/python_values.h"
#include "python/python_compat.h"
#include "python/python_conversions.h"

namespace varnel {
namespace {

namespace nb = nanobind;

// A key of a dict level: an invalid handle when absent.
py::PyResult<nb::object> dict_item(nb::handle dict, const char* key) {
  PyObject* item = nullptr;
  if (py::dict_get_item_string_ref(dict.ptr(), key, &item) < 0) return py::python_raised();
  return nb::steal(item);
}

// A value's engine form; a conversion failure is raised as ValueError with
// its message, unless an exception that must propagate is already set.
py::PyResult<ScalarValue> catalog_value(nb::handle value) {
  Result<ScalarValue> converted = convert_py_to_scalar(value);
  if (converted) return std::move(*converted);
  if (py::propagating_exception_pending()) return py::python_raised();
  return py::raise_python(PyExc_ValueError, converted.error());
}

// The (name, entries) pairs of a group, each entries dict's pairs read by
// read_entry(value, right-hand side). Keys and values are held while they
// are converted, since conversion may run Python code.
template <class Entry, class ReadEntry>
py::PyResult<StringMap<std::vector<std::pair<ScalarValue, Entry>>>> parse_group(
    nb::handle group, const char* group_message, const char* entries_message, ReadEntry read_entry) {
  StringMap<std::vector<std::pair<ScalarValue, Entry>>> catalog;
  if (!group.is_valid()) return catalog;
  if (!PyDict_Check(group.ptr())) return py::raise_python(PyExc_ValueError, group_message);
  PyObject* raw_name = nullptr;
  PyObject* raw_entries = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(group.ptr(), &position, &raw_name, &raw_entries)) {
    nb::object name_object = nb::borrow(raw_name);
    nb::object entries = nb::borrow(raw_entries);
    py::PyResult<std::string> name = py::extract_text(name_object);
    if (!name) return py::python_raised();
    if (!PyDict_Check(entries.ptr())) return py::raise_python(PyExc_ValueError, entries_message);
    std::vector<std::pair<ScalarValue, Entry>> list;
    list.reserve(static_cast<std::size_t>(PyDict_Size(entries.ptr())));
    PyObject* raw_value = nullptr;
    PyObject* raw_result = nullptr;
    Py_ssize_t entry_position = 0;
    while (PyDict_Next(entries.ptr(), &entry_position, &raw_value, &raw_result)) {
      nb::object value = nb::borrow(raw_value);
      nb::object result = nb::borrow(raw_result);
      py::PyResult<ScalarValue> key = catalog_value(value);
      if (!key) return py::python_raised();
      py::PyResult<Entry> entry = read_entry(result);
      if (!entry) return py::python_raised();
      list.emplace_back(std::move(*key), std::move(*entry));
    }
    catalog.insert_or_assign(std::move(*name), std::move(list));
  }
  return catalog;
}

}  // namespace

py::PyResult<FormatCatalog> parse_text_catalog_group(nb::handle group) {
  return parse_group<std::string>(group, "format catalog group must be a dict",
                                  "format catalog entries must be a dict",
                                  [](nb::handle label) { return py::extract_text(label); });
}

py::PyResult<InformatCatalog> parse_numeric_catalog_group(nb::handle group) {
  return parse_group<double>(group, "informat catalog group must be a dict",
                             "informat catalog entries must be a dict",
                             [](nb::handle number) { return py::extract_double(number); });
}

py::PyResult<FormatCatalogs> read_format_catalog_payload(nb::handle catalog_payload) {
  FormatCatalogs catalogs;
  if (!catalog_payload.is_valid()) return catalogs;
  if (!PyDict_Check(catalog_payload.ptr())) {
    return py::raise_python(PyExc_ValueError, "payload.format_catalog_payload must be a dict");
  }
  py::PyResult<nb::object> informats = dict_item(catalog_payload, "informats");
  if (!informats) return py::python_raised();
  py::PyResult<nb::object> formats = dict_item(catalog_payload, "formats");
  if (!formats) return py::python_raised();
  nb::object numeric;
  nb::object character;
  if (formats->is_valid()) {
    if (!PyDict_Check(formats->ptr())) {
      return py::raise_python(PyExc_ValueError, "payload.format_catalog_payload.formats must be a dict");
    }
    py::PyResult<nb::object> numeric_group = dict_item(*formats, "numeric");
    if (!numeric_group) return py::python_raised();
    py::PyResult<nb::object> character_group = dict_item(*formats, "character");
    if (!character_group) return py::python_raised();
    numeric = std::move(*numeric_group);
    character = std::move(*character_group);
  }
  py::PyResult<FormatCatalog> numeric_formats = parse_text_catalog_group(numeric);
  if (!numeric_formats) return py::python_raised();
  py::PyResult<FormatCatalog> character_formats = parse_text_catalog_group(character);
  if (!character_formats) return py::python_raised();
  py::PyResult<InformatCatalog> informat_catalog = parse_numeric_catalog_group(*informats);
  if (!informat_catalog) return py::python_raised();
  catalogs.numeric_formats = std::move(*numeric_formats);
  catalogs.character_formats = std::move(*character_formats);
  catalogs.informats = std::move(*informat_catalog);
  return catalogs;
}

}  // namespace varnel

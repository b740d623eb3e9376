#include "python/python_conversions.h"

namespace varnel::py {

std::string not_an_instance_message(nb::handle value, const char* target) {
  return std::string("'") + Py_TYPE(value.ptr())->tp_name + "' object is not an instance of '" +
         target + "'";
}

PyResult<std::string> extract_text(nb::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    return raise_python(PyExc_TypeError, not_an_instance_message(value, "str"));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) return python_raised();
  return std::string(data, static_cast<size_t>(size));
}

PyResult<std::vector<std::string>> extract_text_list(nb::handle value) {
  if (PyUnicode_Check(value.ptr())) return raise_python(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(value.ptr())) {
    return raise_python(PyExc_TypeError, not_an_instance_message(value, "Sequence"));
  }
  Py_ssize_t size = PySequence_Size(value.ptr());
  if (size < 0) return python_raised();
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    nb::object item = nb::steal(PySequence_GetItem(value.ptr(), i));
    if (!item.is_valid()) return python_raised();
    PyResult<std::string> text = extract_text(item);
    if (!text) return python_raised();
    texts.push_back(std::move(*text));
  }
  return texts;
}

PyResult<double> extract_double(nb::handle value) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) return python_raised();
  return number;
}

}  // namespace varnel::py

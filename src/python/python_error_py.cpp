#include "python/python_error.h"

namespace varnel::py {

namespace {

std::string type_display_name(nb::handle exception) {
  nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr()));
  nb::object module = nb::steal(PyObject_GetAttrString(type.ptr(), "__module__"));
  nb::object qualname = nb::steal(PyObject_GetAttrString(type.ptr(), "__qualname__"));
  PyErr_Clear();
  std::string_view module_text;
  std::string_view qualname_text;
  if (!qualname.is_valid() || !PyUnicode_Check(qualname.ptr()) ||
      !utf8_view(qualname, qualname_text)) {
    return Py_TYPE(exception.ptr())->tp_name;
  }
  std::string name;
  if (module.is_valid() && PyUnicode_Check(module.ptr()) && utf8_view(module, module_text) &&
      module_text != "builtins" && module_text != "__main__") {
    name.append(module_text);
    name.push_back('.');
  }
  name.append(qualname_text);
  return name;
}

// The raised exception, taken out of the interpreter's error indicator
// (which is left clear), and put back.
struct FetchedException {
#if PY_VERSION_HEX >= 0x030C0000
  nb::object value;

  static FetchedException take() { return FetchedException{nb::steal(PyErr_GetRaisedException())}; }
  void restore() { PyErr_SetRaisedException(value.release().ptr()); }
#else
  nb::object type;
  nb::object value;
  nb::object traceback;

  static FetchedException take() {
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    if (raw_value != nullptr && raw_traceback != nullptr) PyException_SetTraceback(raw_value, raw_traceback);
    return FetchedException{nb::steal(raw_type), nb::steal(raw_value), nb::steal(raw_traceback)};
  }
  void restore() {
    PyErr_Restore(type.release().ptr(), value.release().ptr(), traceback.release().ptr());
  }
#endif
};

}  // namespace

std::unexpected<PythonRaised> raise_python(PyObject* type, std::string_view message) {
  nb::object text = nb::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text.is_valid()) PyErr_SetObject(type, text.ptr());
  return python_raised();
}

std::string display_text(std::string_view type_name, std::string_view message) {
  std::string text(type_name);
  if (!message.empty()) {
    text.append(": ");
    text.append(message);
  }
  return text;
}

bool utf8_view(nb::handle text, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    out = {};
    return false;
  }
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

std::string exception_display(nb::handle exception) {
  std::string name = type_display_name(exception);
  std::string_view message;
  nb::object text = nb::steal(PyObject_Str(exception.ptr()));
  if (!text.is_valid()) {
    PyErr_Clear();
  } else {
    utf8_view(text, message);
  }
  return display_text(name, message);
}

std::string exception_display(const nb::python_error& error) {
  return exception_display(error.value());
}

bool exception_must_propagate(nb::handle exception) {
  return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_MemoryError) ||
         !PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception);
}

std::string take_failure_display() {
  FetchedException fetched = FetchedException::take();
  if (!fetched.value.is_valid()) return "unknown Python error";
  std::string text = exception_display(fetched.value);
  if (exception_must_propagate(fetched.value)) fetched.restore();
  return text;
}

}  // namespace varnel::py

#include "source_view/arrow_stream_capsule.h"

#include <Python.h>

#include <nanobind/nanobind.h>

#include <string>

#include "python/python_error.h"

namespace varnel {

namespace {

namespace nb = nanobind;

std::string type_name(PyObject* object) {
  nb::object name = nb::steal(PyType_GetName(Py_TYPE(object)));
  std::string_view text;
  if (name.is_valid() && py::utf8_view(name, text)) return std::string(text);
  PyErr_Clear();
  return Py_TYPE(object)->tp_name;
}

}  // namespace

Result<std::shared_ptr<NativeSourceView>> source_view_from_python(PyObject* stream, InterruptCheck poll) {
  if (stream == nullptr || !PyCapsule_CheckExact(stream)) {
    std::string actual = stream == nullptr ? std::string("NULL") : type_name(stream);
    return fail("Arrow C stream payload is not a capsule: '" + actual +
                "' object is not an instance of 'PyCapsule'");
  }
  void* pointer = PyCapsule_GetPointer(stream, "arrow_array_stream");
  if (pointer == nullptr) {
    return fail("failed to access Arrow C stream capsule: " + py::take_failure_display());
  }
  return NativeSourceView::from_arrow_stream(static_cast<ArrowArrayStream*>(pointer), poll);
}

}  // namespace varnel

#include "expressions/python_values.h"

#include "output/temporal_output_type.h"
#include "python/python_error.h"
#include "values/calendar.h"
#include "values/coercions.h"

namespace varnel {
namespace {

Result<nb::object> checked(PyObject* object) {
  if (object == nullptr) return fail(py::take_exception_display());
  return nb::steal(object);
}

Result<nb::object> call(const nb::object& callable, std::initializer_list<long long> arguments) {
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
  if (!tuple.is_valid()) return fail(py::take_exception_display());
  Py_ssize_t i = 0;
  for (long long argument : arguments) {
    PyObject* item = PyLong_FromLongLong(argument);
    if (item == nullptr) return fail(py::take_exception_display());
    PyTuple_SET_ITEM(tuple.ptr(), i++, item);
  }
  return checked(PyObject_Call(callable.ptr(), tuple.ptr(), nullptr));
}

Result<nb::object> text_object(std::string_view text) {
  return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

Result<nb::object> convert_date(CivilDate date, PythonValueClasses& classes) {
  CivilFields fields = civil_from_days(date.days);
  return call(classes.date, {static_cast<long long>(fields.year), fields.month, fields.day});
}

Result<nb::object> convert_datetime(CivilDateTime value, PythonValueClasses& classes) {
  CivilFields fields = civil_from_days(value.date.days);
  std::int64_t seconds = value.time.nanos / kNanosPerSecond;
  std::int64_t micros = (value.time.nanos % kNanosPerSecond) / 1000;
  return call(classes.datetime, {static_cast<long long>(fields.year), fields.month, fields.day,
                                 seconds / 3600, (seconds / 60) % 60, seconds % 60, micros});
}

Result<nb::object> convert_time(TimeOfDay value, PythonValueClasses& classes) {
  std::int64_t seconds = value.nanos / kNanosPerSecond;
  std::int64_t micros = (value.nanos % kNanosPerSecond) / 1000;
  return call(classes.time, {seconds / 3600, (seconds / 60) % 60, seconds % 60, micros});
}

}  // namespace

Result<PythonValueClasses> import_python_value_classes() {
  PythonValueClasses classes;
  VARNEL_TRY(nb::object datetime_module, checked(PyImport_ImportModule("datetime")));
  VARNEL_TRY(classes.date, checked(PyObject_GetAttrString(datetime_module.ptr(), "date")));
  VARNEL_TRY(classes.datetime, checked(PyObject_GetAttrString(datetime_module.ptr(), "datetime")));
  VARNEL_TRY(classes.time, checked(PyObject_GetAttrString(datetime_module.ptr(), "time")));
  return classes;
}

Result<nb::object> scalar_to_python(const ScalarValue& value, PythonValueFlavour flavour,
                                    PythonValueClasses& classes) {
  switch (value.kind()) {
    case ScalarKind::Integer:
      return checked(PyLong_FromLongLong(value.as_integer()));
    case ScalarKind::Unsigned:
      return checked(PyLong_FromUnsignedLongLong(value.as_unsigned()));
    case ScalarKind::Number: {
      double number = value.as_number();
      if (flavour == PythonValueFlavour::Export) number = snap_to_few_decimals(number);
      return checked(PyFloat_FromDouble(number));
    }
    case ScalarKind::RawTimestamp:
      if (flavour == PythonValueFlavour::Export) {
        return fail("raw timestamp cannot be converted to a Python object without losing its Arrow type");
      }
      return fail(raw_temporal_conversion_error(value, "a Python object"));
    case ScalarKind::RawTime:
      if (flavour == PythonValueFlavour::Export) {
        return fail("raw time cannot be converted to a Python object without losing its Arrow type");
      }
      return fail(raw_temporal_conversion_error(value, "a Python object"));
    case ScalarKind::Decimal: {
      if (!classes.decimal.is_valid()) {
        VARNEL_TRY(nb::object decimal_module, checked(PyImport_ImportModule("decimal")));
        VARNEL_TRY(classes.decimal, checked(PyObject_GetAttrString(decimal_module.ptr(), "Decimal")));
      }
      VARNEL_TRY(nb::object digits, text_object(value.text()));
      return checked(PyObject_CallOneArg(classes.decimal.ptr(), digits.ptr()));
    }
    case ScalarKind::Text:
      return text_object(value.text());
    case ScalarKind::Bool:
      return nb::borrow(value.as_bool() ? Py_True : Py_False);
    case ScalarKind::Date:
      return convert_date(value.as_date(), classes);
    case ScalarKind::DateTime:
      return convert_datetime(value.as_datetime(), classes);
    case ScalarKind::Time:
      return convert_time(value.as_time(), classes);
    case ScalarKind::List: {
      const ScalarList& items = value.list_items();
      VARNEL_TRY(nb::object list, checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
      for (std::size_t i = 0; i < items.size(); ++i) {
        VARNEL_TRY(nb::object item, scalar_to_python(items[i], flavour, classes));
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
      }
      return list;
    }
    case ScalarKind::Struct: {
      VARNEL_TRY(nb::object dict, checked(PyDict_New()));
      for (const ScalarField& field : value.struct_fields()) {
        VARNEL_TRY(nb::object key, text_object(field.first));
        VARNEL_TRY(nb::object item, scalar_to_python(field.second, flavour, classes));
        if (PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) < 0) {
          return fail(py::take_exception_display());
        }
      }
      return dict;
    }
    case ScalarKind::Null:
      return nb::borrow(Py_None);
  }
  return nb::borrow(Py_None);
}

}  // namespace varnel

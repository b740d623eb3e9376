/*
 * Converts engine scalars to Python objects and Python objects back to scalars through the CPython
 * API. Each new reference is held in an nb::object, so any early return releases it. A CPython
 * call that can fail is passed through checked() or tested for its error value, and the pending
 * exception becomes the failure message. The datetime and decimal classes are looked up only when
 * needed and cached in a PythonValueClasses for as long as the caller keeps it. Conversion to
 * Python recurses through lists and structs with the same flavour; conversion from Python recurses
 * through lists, tuples and dicts via convert_py_to_scalar.
 */
#include "expressions/python_values.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "output/temporal_output_type.h"
#include "python/python_error.h"
#include "values/calendar.h"
#include "values/coercions.h"

namespace varnel {
namespace {

// CPython signals an error with a null result and a set exception, whose display text becomes the
// failure. A non-null result is a new reference, so it is stolen rather than borrowed.
Result<nb::object> checked(PyObject* object) {
  if (object == nullptr) return fail(py::take_failure_display());
  return nb::steal(object);
}

Result<nb::object> call(const nb::object& callable, std::initializer_list<long long> arguments) {
  // PyTuple_SET_ITEM takes over each item's reference, so items need no release here; if building
  // an item fails, dropping the tuple also drops the items already placed.
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
  if (!tuple.is_valid()) return fail(py::take_failure_display());
  Py_ssize_t i = 0;
  for (long long argument : arguments) {
    PyObject* item = PyLong_FromLongLong(argument);
    if (item == nullptr) return fail(py::take_failure_display());
    PyTuple_SET_ITEM(tuple.ptr(), i++, item);
  }
  return checked(PyObject_Call(callable.ptr(), tuple.ptr(), nullptr));
}

Result<nb::object> text_object(std::string_view text) {
  // "replace" turns malformed UTF-8 into U+FFFD instead of raising, so a text holding malformed
  // sequences still converts.
  return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

Result<nb::object> module_attribute(const char* module_name, const char* name) {
  VARNEL_TRY(nb::object module, checked(PyImport_ImportModule(module_name)));
  return checked(PyObject_GetAttrString(module.ptr(), name));
}

// The datetime classes, imported on first use.
Status ensure_datetime_classes(PythonValueClasses& classes) {
  // date, datetime and time come from one import of the datetime module, and a valid date is taken
  // to mean the lookup has already run.
  if (classes.date.is_valid()) return ok();
  VARNEL_TRY(nb::object datetime_module, checked(PyImport_ImportModule("datetime")));
  VARNEL_TRY(classes.date, checked(PyObject_GetAttrString(datetime_module.ptr(), "date")));
  VARNEL_TRY(classes.datetime, checked(PyObject_GetAttrString(datetime_module.ptr(), "datetime")));
  VARNEL_TRY(classes.time, checked(PyObject_GetAttrString(datetime_module.ptr(), "time")));
  return ok();
}

Status ensure_decimal_class(PythonValueClasses& classes) {
  if (classes.decimal.is_valid()) return ok();
  VARNEL_TRY(classes.decimal, module_attribute("decimal", "Decimal"));
  return ok();
}

Result<nb::object> convert_date(CivilDate date, PythonValueClasses& classes) {
  VARNEL_CHECK(ensure_datetime_classes(classes));
  // civil_from_days splits the day count into year, month and day, which datetime.date takes as
  // positional arguments.
  CivilFields fields = civil_from_days(date.days);
  return call(classes.date, {static_cast<long long>(fields.year), fields.month, fields.day});
}

Result<nb::object> convert_datetime(CivilDateTime value, PythonValueClasses& classes) {
  VARNEL_CHECK(ensure_datetime_classes(classes));
  CivilFields fields = civil_from_days(value.date.days);
  std::int64_t seconds = value.time.nanos / kNanosPerSecond;
  // The nanosecond fraction is cut to whole microseconds: 1'234'567'890 ns gives 1 second and
  // 234'567 microseconds.
  std::int64_t micros = (value.time.nanos % kNanosPerSecond) / 1000;
  // Hours, minutes and seconds come from the whole seconds of the day: 3'725 s gives 1, 2 and 5.
  return call(classes.datetime, {static_cast<long long>(fields.year), fields.month, fields.day,
                                 seconds / 3600, (seconds / 60) % 60, seconds % 60, micros});
}

Result<nb::object> convert_time(TimeOfDay value, PythonValueClasses& classes) {
  VARNEL_CHECK(ensure_datetime_classes(classes));
  std::int64_t seconds = value.nanos / kNanosPerSecond;
  std::int64_t micros = (value.nanos % kNanosPerSecond) / 1000;
  return call(classes.time, {seconds / 3600, (seconds / 60) % 60, seconds % 60, micros});
}

// --- Python to engine ------------------------------------------------------------

// The UTF-8 text of a str object.
Result<ScalarValue> text_of_str(nb::handle text) {
  Py_ssize_t size = 0;
  // The returned buffer belongs to the str object and is read here while the caller still holds
  // that object.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) return fail(py::take_failure_display());
  return ScalarValue::text(std::string_view(data, static_cast<std::size_t>(size)));
}

Result<std::string> str_text(nb::handle object) {
  // str() may run user Python code and may raise; that exception becomes the failure.
  VARNEL_TRY(nb::object text, checked(PyObject_Str(object.ptr())));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) return fail(py::take_failure_display());
  return std::string(data, static_cast<std::size_t>(size));
}

Result<bool> is_instance(nb::handle object, const nb::object& type) {
  const int result = PyObject_IsInstance(object.ptr(), type.ptr());
  if (result < 0) return fail(py::take_failure_display());
  return result == 1;
}

// An int attribute of a datetime object read as a 32-bit integer.
Result<long> int32_attribute(nb::handle object, const char* name) {
  VARNEL_TRY(nb::object value, checked(PyObject_GetAttrString(object.ptr(), name)));
  // -1 is both a legal value and the error marker of PyLong_AsLong, so only a pending exception
  // marks a failure.
  const long number = PyLong_AsLong(value.ptr());
  if (number == -1 && PyErr_Occurred()) return fail(py::take_failure_display());
  // Where long is 64 bits, values outside the 32-bit range pass PyLong_AsLong, so that range is
  // tested here.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return fail("OverflowError: Python int too large to convert to C int");
  }
  return number;
}

Result<std::optional<TimeOfDay>> read_clock(nb::handle object) {
  VARNEL_TRY(long hour, int32_attribute(object, "hour"));
  VARNEL_TRY(long minute, int32_attribute(object, "minute"));
  VARNEL_TRY(long second, int32_attribute(object, "second"));
  VARNEL_TRY(long microsecond, int32_attribute(object, "microsecond"));
  // Negative fields, or a microsecond of a million or more, give no time rather than a failure,
  // and each caller then words its own message. No upper bound on hour, minute or second is tested
  // here.
  if (hour < 0 || minute < 0 || second < 0 || microsecond < 0 || microsecond >= 1'000'000) {
    return std::optional<TimeOfDay>();
  }
  // Microseconds become nanoseconds: 250'000 µs gives 250'000'000 ns.
  return make_time_of_day(static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                          static_cast<unsigned>(second), std::int64_t{microsecond} * 1000);
}

Result<std::optional<CivilDate>> read_date(nb::handle object) {
  VARNEL_TRY(long year, int32_attribute(object, "year"));
  VARNEL_TRY(long month, int32_attribute(object, "month"));
  VARNEL_TRY(long day, int32_attribute(object, "day"));
  // Only a month outside 1 to 12 or a day outside 1 to 31 is refused here; whether the day fits
  // the month is not tested at this point.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::optional<CivilDate>();
  return make_civil_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// The fields of a dict as a Struct, in iteration order. Keys and values are
// held while they are converted: converting runs Python code (str()), which
// could drop the dict's own references.
Result<ScalarValue> dict_to_struct(nb::handle dict) {
  ScalarFields fields;
  fields.reserve(static_cast<std::size_t>(PyDict_Size(dict.ptr())));
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(dict.ptr(), &position, &raw_key, &raw_value)) {
    nb::object key = nb::borrow(raw_key);
    nb::object value = nb::borrow(raw_value);
    std::string name;
    // A str key is taken as its UTF-8 text. Any other key goes through str(), so the int key 1
    // becomes the field name "1"; keys 1 and "1" then give two fields with the same name.
    if (PyUnicode_Check(key.ptr())) {
      VARNEL_TRY(ScalarValue text, text_of_str(key));
      name = std::string(text.text());
    } else {
      VARNEL_TRY(name, str_text(key));
    }
    VARNEL_TRY(ScalarValue converted, convert_py_to_scalar(value));
    fields.emplace_back(std::move(name), std::move(converted));
  }
  return ScalarValue::structure(std::move(fields));
}

}  // namespace

Result<PythonValueClasses> import_python_value_classes() {
  PythonValueClasses classes;
  // Only the datetime classes are imported up front; decimal is still imported on first need.
  VARNEL_CHECK(ensure_datetime_classes(classes));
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
      // Only the export flavour snaps numbers; apply() receives the double unchanged.
      if (flavour == PythonValueFlavour::Export) number = snap_to_few_decimals(number);
      return checked(PyFloat_FromDouble(number));
    }
    case ScalarKind::RawTimestamp:
      // Export refuses a raw timestamp with its own message, while the apply flavour takes its
      // message from raw_temporal_conversion_error.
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
      VARNEL_CHECK(ensure_decimal_class(classes));
      // The Decimal's text is handed to decimal.Decimal, so its digits reach Python without
      // passing through a double.
      VARNEL_TRY(nb::object digits, text_object(value.text()));
      return checked(PyObject_CallOneArg(classes.decimal.ptr(), digits.ptr()));
    }
    case ScalarKind::Text:
      return text_object(value.text());
    case ScalarKind::Bool:
      // Py_True and Py_False are shared singletons, so they are borrowed, which adds a reference
      // for the caller.
      return nb::borrow(value.as_bool() ? Py_True : Py_False);
    case ScalarKind::Date:
      return convert_date(value.as_date(), classes);
    case ScalarKind::DateTime:
      return convert_datetime(value.as_datetime(), classes);
    case ScalarKind::Time:
      return convert_time(value.as_time(), classes);
    case ScalarKind::List: {
      const ScalarList& items = value.list_items();
      // PyList_New leaves the slots empty, and PyList_SET_ITEM fills each slot once, taking over
      // the reference released from item. If a later item fails, dropping the list also drops the
      // items already placed.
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
        // PyDict_SetItem adds its own references, so key and item stay owned here and are released
        // after each pass. A later field with the same name replaces the earlier value.
        if (PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) < 0) {
          return fail(py::take_failure_display());
        }
      }
      return dict;
    }
    case ScalarKind::Null:
      return nb::borrow(Py_None);
  }
  // Reached only for a kind value outside the listed cases, which gives None.
  return nb::borrow(Py_None);
}

Result<nb::object> scalar_to_pyobject(const ScalarValue& value, PythonValueClasses& classes) {
  return scalar_to_python(value, PythonValueFlavour::Apply, classes);
}

Result<std::optional<ScalarValue>> py_temporal_to_scalar(nb::handle object) {
  // No cache survives between calls, so each call looks up the datetime classes again.
  PythonValueClasses classes;
  VARNEL_CHECK(ensure_datetime_classes(classes));
  // datetime derives from date, so it is tested first.
  VARNEL_TRY(bool is_datetime, is_instance(object, classes.datetime));
  if (is_datetime) {
    VARNEL_TRY(std::optional<CivilDate> date, read_date(object));
    // The date is read before the clock, so a datetime with both parts invalid reports its date.
    if (!date) return fail("invalid python datetime date component");
    VARNEL_TRY(std::optional<TimeOfDay> time, read_clock(object));
    if (!time) return fail("invalid python datetime time component");
    return std::optional<ScalarValue>(ScalarValue::datetime(CivilDateTime{*date, *time}));
  }
  VARNEL_TRY(bool is_date, is_instance(object, classes.date));
  if (is_date) {
    VARNEL_TRY(std::optional<CivilDate> date, read_date(object));
    if (!date) return fail("invalid python date component");
    return std::optional<ScalarValue>(ScalarValue::date(*date));
  }
  VARNEL_TRY(bool is_time, is_instance(object, classes.time));
  if (is_time) {
    VARNEL_TRY(std::optional<TimeOfDay> time, read_clock(object));
    if (!time) return fail("invalid python time component");
    return std::optional<ScalarValue>(ScalarValue::time(*time));
  }
  return std::optional<ScalarValue>();
}

Result<ScalarList> py_sequence_to_scalar_list(nb::handle sequence) {
  ScalarList items;
  // A tuple cannot change while its items are converted, so its size is read once and its items
  // are used through borrowed pointers.
  if (PyTuple_Check(sequence.ptr())) {
    const Py_ssize_t size = PyTuple_GET_SIZE(sequence.ptr());
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      VARNEL_TRY(ScalarValue item, convert_py_to_scalar(PyTuple_GET_ITEM(sequence.ptr(), i)));
      items.push_back(std::move(item));
    }
    return items;
  }
  // A list may change while its items are converted (str() runs Python
  // code): its size is read again for every item, and the item is held.
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(sequence.ptr())));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sequence.ptr()); ++i) {
    nb::object item = nb::borrow(PyList_GET_ITEM(sequence.ptr(), i));
    VARNEL_TRY(ScalarValue converted, convert_py_to_scalar(item));
    items.push_back(std::move(converted));
  }
  return items;
}

Result<ScalarValue> convert_py_to_scalar(nb::handle object) {
  PyObject* raw = object.ptr();
  if (raw == Py_None) return ScalarValue::null();
  // Objects of these exact built-in types can be nothing the earlier tests
  // look for, so the common results skip them (and the datetime import).
  if (PyFloat_CheckExact(raw)) return ScalarValue::number(PyFloat_AS_DOUBLE(raw));
  // bool is a subclass of int, so this test must come before the int path; otherwise True would go
  // through the float conversion and become 1.0.
  if (PyBool_Check(raw)) return ScalarValue::boolean(raw == Py_True);
  if (PyUnicode_CheckExact(raw)) return text_of_str(object);

  // An exact int skips the temporal, decimal and container tests and goes straight to the float
  // conversion, so 3 becomes Number 3.0.
  if (!PyLong_CheckExact(raw)) {
    VARNEL_TRY(std::optional<ScalarValue> temporal, py_temporal_to_scalar(object));
    if (temporal) return std::move(*temporal);
    // This PythonValueClasses is local, so decimal is imported again for each object that reaches
    // this point.
    PythonValueClasses classes;
    VARNEL_CHECK(ensure_decimal_class(classes));
    VARNEL_TRY(bool is_decimal, is_instance(object, classes.decimal));
    if (is_decimal) {
      VARNEL_TRY(std::string digits, str_text(object));
      // str() of a Decimal keeps its digits as written: Decimal("1.50") gives "1.50".
      return ScalarValue::decimal(digits);
    }
    if (PyList_Check(raw) || PyTuple_Check(raw)) {
      VARNEL_TRY(ScalarList items, py_sequence_to_scalar_list(object));
      return ScalarValue::list(std::move(items));
    }
    // PyList_Check, PyTuple_Check and PyDict_Check also accept subclasses, so those convert as
    // their base types.
    if (PyDict_Check(raw)) return dict_to_struct(object);
  }

  // Anything a float conversion accepts is a number; what it refuses (an
  // int beyond the doubles, an object without __float__ or __index__) is
  // read as text instead, unless the refusal must stop the run.
  const double number = PyFloat_AsDouble(raw);
  // -1.0 is a legal result, so only a pending exception marks a refusal.
  if (!(number == -1.0 && PyErr_Occurred())) return ScalarValue::number(number);
  {
    // Taking the refusal clears the error, so str() below runs with no exception set.
    std::string refusal = py::take_failure_display();
    // A refusal that must stop the run keeps its exception set for the caller of execute_block.
    if (py::propagating_exception_pending()) return fail(std::move(refusal));
  }
  VARNEL_TRY(std::string text, str_text(object));
  return ScalarValue::text(text);
}

}  // namespace varnel

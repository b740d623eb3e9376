/*
 * Turns each output accumulator's collected columns into a pyarrow Table and returns a dict
 * mapping each target to the Table's Arrow C stream capsule. export_output_streams imports pyarrow
 * and the Python value classes once, then calls build_output_arrays for each target.
 * build_output_arrays uses column_path to send each column down one path: a typed null or missing
 * column, an engine-built array from typed buffers, a per-value conversion through pyarrow.array,
 * or a gather from source arrays. A typed column falls back to the per-value path whenever the
 * engine's array would not have the type pyarrow.array would give. Small helpers wrap the Python C
 * API so that a null result becomes a failure whose message is a prefix followed by the pending
 * Python error.
 */
#include "output/output_export.h"

#include <arrow/array.h>
#include <arrow/type.h>

#include <string>
#include <utility>

#include "output/arrow_c_data_capsule.h"
#include "output/arrow_type_expectation.h"
#include "output/native_scalar_column.h"
#include "output/output_column_values.h"
#include "output/source_backed_column.h"
#include "python/python_error.h"
#include "source_view/slot_decode.h"
#include "util/interrupt_check.h"
#include "util/text.h"

namespace varnel {

namespace {

// Building the columns of millions of rows takes a while, and Python runs no
// signal handler while this code does: a Ctrl-C is looked for between
// targets, between columns and every so many values, and stops the export
// with KeyboardInterrupt set, which the driver raises as it is.
constexpr std::size_t kValuesPerSignalCheck = 1 << 16;

// PyErr_CheckSignals runs any pending Python signal handlers. A nonzero return means a handler
// raised, and that exception stays set while the export fails with kInterruptedMessage.
Status check_signals() {
  if (PyErr_CheckSignals() != 0) return fail(kInterruptedMessage);
  return ok();
}

// A null PyObject* is how the C API reports failure. nb::steal adopts the new reference without
// adding one, so the object is released once, when the returned nb::object goes.
Result<nb::object> checked(PyObject* object, std::string_view prefix) {
  if (object == nullptr) return fail(std::string(prefix) + py::take_failure_display());
  return nb::steal(object);
}

// PyObject_GetAttrString returns a new reference, or null with an error set, which is exactly what
// checked expects.
Result<nb::object> attribute(nb::handle object, const char* name, std::string_view prefix) {
  return checked(PyObject_GetAttrString(object.ptr(), name), prefix);
}

// The bytes are decoded as UTF-8. Malformed text makes PyUnicode_FromStringAndSize return null,
// which becomes a failure carrying the prefix.
Result<nb::object> text_object(std::string_view text, std::string_view prefix) {
  return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), prefix);
}

// PyList_Append takes its own reference to item, so the caller's handle stays valid and is
// released by the caller as usual.
Status list_append(nb::handle list, nb::handle item, std::string_view prefix) {
  if (PyList_Append(list.ptr(), item.ptr()) < 0) return fail(std::string(prefix) + py::take_failure_display());
  return ok();
}

// A dict holding one keyword argument.
Result<nb::object> keywords(const char* key, nb::handle value, std::string_view prefix) {
  // PyDict_SetItemString adds a reference to value, so the caller still owns its handle.
  VARNEL_TRY(nb::object dict, checked(PyDict_New(), prefix));
  if (PyDict_SetItemString(dict.ptr(), key, value.ptr()) < 0) {
    return fail(std::string(prefix) + py::take_failure_display());
  }
  return dict;
}

Result<nb::object> call(nb::handle callable, std::initializer_list<nb::handle> arguments, nb::handle kwargs,
                        std::string_view prefix) {
  // The new tuple's slots start null, and every slot must be filled before the tuple is used.
  VARNEL_TRY(nb::object tuple, checked(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())), prefix));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM steals a reference, so each borrowed handle is first given a reference of its
  // own (borrow) and then handed over (release).
  for (nb::handle argument : arguments) PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(argument).release().ptr());
  // kwargs may be a null handle; PyObject_Call takes NULL as "no keyword arguments".
  return checked(PyObject_Call(callable.ptr(), tuple.ptr(), kwargs.ptr()), prefix);
}

// Appends an array and field built by the engine. The messages differ only
// in the word they put before "Arrow array" ("source-backed ", "typed null ",
// or nothing for a plain column).
Status append_native_column(nb::handle pyarrow, const NativeOutputColumn& column, std::string_view name,
                            std::string_view kind, OutputArrays& out) {
  // Both the array and the field are imported before anything is appended, so a failed import
  // leaves both lists untouched.
  VARNEL_TRY(nb::object array, import_native_array(pyarrow, column.array, name));
  VARNEL_TRY(nb::object field, import_native_field(pyarrow, column.field, name));
  VARNEL_CHECK(list_append(out.arrays, array,
                           "failed to append " + std::string(kind) + "Arrow array for " + single_quoted(name) + ": "));
  VARNEL_CHECK(list_append(out.fields, field,
                           "failed to append " + std::string(kind) + "Arrow field for " + single_quoted(name) + ": "));
  return ok();
}

// Raw forms keep one unit (and, for timestamps, one zone) per column, carried by raw_prototype.
bool is_raw_form(OutputColumnForm form) {
  return form == OutputColumnForm::RawTimestamp || form == OutputColumnForm::RawTime;
}

std::string incompatible_temporal_values(std::string_view column, const TemporalOutputType& expected,
                                         const TemporalOutputType& got) {
  return "output column " + single_quoted(column) + " contains incompatible temporal values: expected " +
         temporal_output_type_debug_text(expected) + ", got " + temporal_output_type_debug_text(got);
}

// The temporal type a column of plain values exports as: the temporal
// expectation, else the type of its raw temporal values; nothing for other
// columns. Checks that the raw values agree with it. A typed column answers
// from its form; only a generic one is read value by value.
Result<std::optional<TemporalOutputType>> column_temporal_type(std::string_view column,
                                                               const OutputColumnValues& values,
                                                               std::optional<std::string_view> expectation) {
  // parsed holds a value only when the expectation names a temporal type; a non-temporal
  // expectation such as an integer type leaves it empty while expectation is set.
  std::optional<TemporalOutputType> parsed;
  if (expectation) {
    VARNEL_TRY(parsed, parse_temporal_type_name(*expectation));
  }
  const auto does_not_match = [&] {
    return fail("output column " + single_quoted(column) + " does not match its temporal type expectation");
  };
  const auto non_temporal_expectation = [&] {
    return fail("raw temporal output column " + single_quoted(column) + " has non-temporal type expectation " +
                single_quoted(*expectation));
  };
  // A column of only Null rows has nothing to check, so the temporal expectation, if any, types
  // it.
  if (values.non_null_count() == 0) return parsed;
  if (is_typed_output_form(values.form())) {
    // A typed Number, Integer, Text, Bool or Date column holds no raw temporal value, so a
    // temporal expectation cannot match it.
    if (!is_raw_form(values.form())) {
      if (parsed) return does_not_match();
      return parsed;
    }
    // Every value in a raw form shares the unit and zone of raw_prototype, so one comparison
    // checks the whole column.
    TemporalOutputType type = *temporal_type_of(values.raw_prototype());
    if (parsed && *parsed != type) return fail(incompatible_temporal_values(column, *parsed, type));
    // Raw temporal values under a non-temporal expectation fail, because their counts mean nothing
    // without a unit.
    if (!parsed && expectation) return non_temporal_expectation();
    return std::optional<TemporalOutputType>(std::move(type));
  }
  // Only a generic column reaches this loop. The first raw value fixes the type when there is no
  // expectation, and every later raw value must equal it.
  std::optional<TemporalOutputType> expected = parsed;
  bool raw_seen = false;
  for (std::size_t row = 0; row < values.size(); ++row) {
    const OutputValue value = values.at(row);
    if (value.is_null()) continue;
    std::optional<TemporalOutputType> type = temporal_type_of(value.scalar);
    if (!type) {
      // A non-temporal value is an error only under a temporal expectation; otherwise it is
      // skipped. For example, [Text, RawTime] with no expectation still yields the RawTime's type.
      if (parsed) return does_not_match();
      continue;
    }
    raw_seen = true;
    if (!expected) {
      expected = std::move(type);
    } else if (*expected != *type) {
      return fail(incompatible_temporal_values(column, *expected, *type));
    }
  }
  // This is checked after the loop so that a mismatch between raw values is reported first, as it
  // is in the typed branch.
  if (raw_seen && expectation && !parsed) return non_temporal_expectation();
  // Returns the parsed expectation if there is one; otherwise the type of the raw values, if any
  // were seen; otherwise nothing.
  return parsed ? parsed : (raw_seen ? expected : std::nullopt);
}

// A column of only integers can mix negative values with values above the
// int64 maximum; no Arrow integer type holds both, so inference fails on it.
Status check_integers_share_a_type(std::string_view column, const OutputColumnValues& values) {
  // Only a generic column can hold both kinds, because a typed Integer column turns generic rather
  // than mix them.
  if (values.form() != OutputColumnForm::Generic) return ok();
  bool negative = false;
  bool above = false;
  for (std::size_t row = 0; row < values.size(); ++row) {
    const OutputValue value = values.at(row);
    // The Scalar path has no cells, so each value read here is a plain scalar.
    switch (value.scalar.kind()) {
      case ScalarKind::Null:
        break;
      case ScalarKind::Integer:
        negative = negative || value.scalar.as_integer() < 0;
        break;
      case ScalarKind::Unsigned:
        above = above || value.scalar.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX);
        break;
      // Any value that is not an integer (a Number, Text and so on) ends the check, since
      // pyarrow's inference then faces more than an integer mix.
      default:
        return ok();
    }
  }
  // For example, [-1, 2^63] fails here, while [-1, 5] and [5, 2^63] pass.
  if (negative && above) {
    return fail("output column " + single_quoted(column) +
                " mixes negative integers with integers above the int64 maximum, which no Arrow integer type "
                "holds together");
  }
  return ok();
}

// The Python object of one row for the per-value conversion. Numbers are
// snapped already; raw temporal values of a temporal column are their
// counts, the column's Arrow type carrying unit and zone.
Result<nb::object> python_value_at(const OutputColumnValues& values, std::size_t row, bool temporal,
                                   PythonValueClasses& classes, std::string_view append_error) {
  // A missing row becomes None without reading any buffer; is_valid reads the bitmap only once one
  // exists.
  if (values.form() == OutputColumnForm::Missing || !values.is_valid(row)) return nb::borrow(Py_None);
  const OutputValue value = values.at(row);
  const ScalarValue& scalar = value.scalar;
  switch (scalar.kind()) {
    case ScalarKind::Number:
      // Numbers were snapped when appended, so they are converted directly.
      return checked(PyFloat_FromDouble(scalar.as_number()), append_error);
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime:
      // Only under a temporal column type do raw values become bare counts. That type was checked
      // in column_temporal_type to match every raw value, so each count is read in the right unit.
      if (temporal) return checked(PyLong_FromLongLong(scalar.raw_value()), append_error);
      break;
    default:
      break;
  }
  return scalar_to_python(scalar, PythonValueFlavour::Export, classes);
}

// The per-value path: every value becomes a Python object, and
// pyarrow.array builds the column.
Status append_python_scalar_column(nb::handle pyarrow, nb::handle array_function,
                                   const OutputBuilderAccumulator& accumulator, std::string_view column,
                                   const OutputColumnValues& values, PythonValueClasses& classes,
                                   OutputArrays& out) {
  const std::optional<std::string_view> expectation = accumulator.type_expectation(column);
  // This runs before any conversion, so a temporal mismatch is reported before any value error.
  VARNEL_TRY(std::optional<TemporalOutputType> temporal, column_temporal_type(column, values, expectation));

  const std::string append_error = "failed to append output value for " + single_quoted(column) + ": ";
  // The list is created at full size. Its slots start null and each is filled exactly once below.
  VARNEL_TRY(nb::object list, checked(PyList_New(static_cast<Py_ssize_t>(values.size())), append_error));
  for (std::size_t row = 0; row < values.size(); ++row) {
    // The check fires at rows 65535, 131071 and so on. Shorter columns rely on the check between
    // columns.
    if (row % kValuesPerSignalCheck == kValuesPerSignalCheck - 1) VARNEL_CHECK(check_signals());
    VARNEL_TRY(nb::object item, python_value_at(values, row, temporal.has_value(), classes, append_error));
    // PyList_SET_ITEM steals the reference that item releases.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(row), item.release().ptr());
  }

  // The temporal type already accounts for a temporal expectation. Otherwise the expectation is
  // resolved, and an expectation that asks for inference leaves type empty.
  std::optional<nb::object> type;
  if (temporal) {
    VARNEL_TRY(type, temporal_type_to_pyarrow(*temporal, pyarrow));
  } else if (expectation) {
    VARNEL_TRY(type, resolve_arrow_type(pyarrow, *expectation));
  }
  nb::object array;
  if (type) {
    VARNEL_TRY(nb::object kwargs,
               keywords("type", *type, "failed to set Arrow type keyword for " + single_quoted(column) + ": "));
    VARNEL_TRY(array, call(array_function, {list}, kwargs,
                           "failed to build typed Arrow array for " + single_quoted(column) + ": "));
  } else {
    // The integer-mix check runs only when pyarrow infers the type; with an explicit type, pyarrow
    // itself decides whether the values fit.
    VARNEL_CHECK(check_integers_share_a_type(column, values));
    VARNEL_TRY(array, call(array_function, {list}, nb::handle(),
                           "failed to build Arrow array for " + single_quoted(column) + ": "));
  }
  VARNEL_CHECK(list_append(out.arrays, array, "failed to append Arrow array for " + single_quoted(column) + ": "));

  // The field is built from the array's actual type, so an inferred type is the one the schema
  // records.
  VARNEL_TRY(nb::object field_function, attribute(pyarrow, "field", "pyarrow.field is missing: "));
  VARNEL_TRY(nb::object array_type,
             attribute(array, "type", "failed to inspect Arrow array type for " + single_quoted(column) + ": "));
  const std::string field_error = "failed to build Arrow field for " + single_quoted(column) + ": ";
  VARNEL_TRY(nb::object name, text_object(column, field_error));
  VARNEL_TRY(nb::object field, call(field_function, {name, array_type}, nb::handle(), field_error));
  return list_append(out.fields, field, "failed to append Arrow field for " + single_quoted(column) + ": ");
}

// Builds a typed column as the given integer reading and appends it when
// its pyarrow type equals type, the type pyarrow.array would build the
// column's Python values as; false (nothing appended) otherwise.
Result<bool> append_typed_column_if_of_type(nb::handle pyarrow, std::string_view column,
                                            const OutputColumnValues& values, IntegerArrayType integers,
                                            nb::handle type, OutputArrays& out) {
  // The engine array is built and imported before the comparison, because its pyarrow type is only
  // known after the import.
  VARNEL_TRY(std::shared_ptr<arrow::Array> array, build_typed_column_array(column, values, integers));
  VARNEL_TRY(nb::object imported, import_native_array(pyarrow, array, column));
  VARNEL_TRY(nb::object imported_type,
             attribute(imported, "type", "failed to inspect Arrow array type for " + single_quoted(column) + ": "));
  // PyObject_RichCompareBool returns -1 on error, 0 when the types differ and 1 when they are
  // equal.
  const int equal = PyObject_RichCompareBool(imported_type.ptr(), type.ptr(), Py_EQ);
  if (equal < 0) {
    // A type that cannot be compared is left to pyarrow.array, which
    // either builds the column or says what is wrong; a Ctrl-C meanwhile
    // still stops the export.
    std::string failure = py::take_failure_display();
    // An exception that must propagate, such as KeyboardInterrupt, fails the export instead of
    // falling back.
    if (py::propagating_exception_pending()) return fail(std::move(failure));
    return false;
  }
  if (equal == 0) return false;
  // array->type() equals the requested type here, so the field carries exactly that type.
  VARNEL_TRY(nb::object field, import_native_field(pyarrow, arrow::field(std::string(column), array->type()), column));
  VARNEL_CHECK(list_append(out.arrays, imported, "failed to append Arrow array for " + single_quoted(column) + ": "));
  VARNEL_CHECK(list_append(out.fields, field, "failed to append Arrow field for " + single_quoted(column) + ": "));
  return true;
}

// A typed column: built by the engine whenever the per-value conversion
// would give the same array (the type checks and type resolution run as
// they do there, and raise the same messages in the same order); otherwise
// converted value by value.
Status append_typed_scalar_column(nb::handle pyarrow, nb::handle array_function,
                                  const OutputBuilderAccumulator& accumulator, std::string_view column,
                                  const OutputColumnValues& values, PythonValueClasses& classes,
                                  OutputArrays& out) {
  const std::optional<std::string_view> expectation = accumulator.type_expectation(column);
  // This runs in the same order as in append_python_scalar_column, so a failure gives the same
  // message whichever path the column takes. On fallback it runs again and gets the same result.
  VARNEL_TRY(std::optional<TemporalOutputType> temporal, column_temporal_type(column, values, expectation));
  if (typed_column_builds_natively(values)) {
    // Converting these values to Python objects cannot fail, so the type
    // is what comes next.
    std::optional<nb::object> type;
    if (temporal) {
      VARNEL_TRY(type, temporal_type_to_pyarrow(*temporal, pyarrow));
    } else if (expectation) {
      VARNEL_TRY(type, resolve_arrow_type(pyarrow, *expectation));
    }
    // With no type named, pyarrow would infer one, and the default integer reading of
    // build_typed_column_array builds that array directly.
    if (!type) {
      NativeOutputColumn native;
      VARNEL_TRY(native.array, build_typed_column_array(column, values));
      native.field = arrow::field(std::string(column), native.array->type());
      return append_native_column(pyarrow, native, column, "", out);
    }
    // First the signed reading is tried (unsigned once a value is above the int64 maximum); it is
    // used when its type equals the resolved one.
    VARNEL_TRY(bool appended,
               append_typed_column_if_of_type(pyarrow, column, values, IntegerArrayType::AsValuesSay, *type, out));
    if (appended) return ok();
    // Non-negative integers fit a uint64 expectation as well.
    if (values.form() == OutputColumnForm::Integer && !values.integers_above_int64() &&
        integer_column_fits_uint64(values)) {
      VARNEL_TRY(appended,
                 append_typed_column_if_of_type(pyarrow, column, values, IntegerArrayType::UInt64, *type, out));
      if (appended) return ok();
    }
  }
  // This is reached when the typed buffers cannot be built natively, or when neither reading gives
  // the resolved type. pyarrow.array then converts to that type or reports why it cannot.
  return append_python_scalar_column(pyarrow, array_function, accumulator, column, values, classes, out);
}

// A column whose values are all missing and that no source field types:
// pyarrow would infer type null for its list of None.
Status append_missing_column(nb::handle pyarrow, nb::handle array_function,
                             const OutputBuilderAccumulator& accumulator, std::string_view column,
                             const OutputColumnValues& values, PythonValueClasses& classes, OutputArrays& out) {
  // With an expectation, the per-value path builds a list of None with the expected type, as
  // pyarrow would.
  if (accumulator.type_expectation(column)) {
    return append_python_scalar_column(pyarrow, array_function, accumulator, column, values, classes, out);
  }
  NativeOutputColumn nulls;
  // With no expectation, pyarrow would infer type null for a list of None, and this array of
  // size() nulls is that array.
  nulls.array = inferred_null_array(static_cast<std::int64_t>(values.size()));
  nulls.field = arrow::field(std::string(column), nulls.array->type());
  return append_native_column(pyarrow, nulls, column, "", out);
}

enum class ColumnPath { TypedNullOrMissing, Typed, Scalar, Gathered };

// The all-Null test comes first. Cells count as non-Null, so a column of only cells is gathered,
// and any single cell sends the whole column, plain values included, to the gather path.
ColumnPath column_path(const OutputColumnValues& values) {
  if (values.non_null_count() == 0) return ColumnPath::TypedNullOrMissing;
  if (values.cell_count() != 0) return ColumnPath::Gathered;
  if (is_typed_output_form(values.form())) return ColumnPath::Typed;
  return ColumnPath::Scalar;
}

}  // namespace

Result<nb::object> temporal_type_to_pyarrow(const TemporalOutputType& type, nb::handle pyarrow) {
  // A time type has only a unit, so pyarrow.time64 is called with the unit text alone.
  if (const auto* time = std::get_if<TemporalTime64>(&type)) {
    VARNEL_TRY(nb::object constructor, attribute(pyarrow, "time64", "failed to resolve pyarrow.time64: "));
    VARNEL_TRY(nb::object unit, text_object(time_unit_arrow_text(time->unit), "failed to construct time64 type: "));
    return call(constructor, {unit}, nb::handle(), "failed to construct time64 type: ");
  }
  const auto& stamp = std::get<TemporalTimestamp>(type);
  VARNEL_TRY(nb::object constructor, attribute(pyarrow, "timestamp", "failed to resolve pyarrow.timestamp: "));
  VARNEL_TRY(nb::object unit,
             text_object(time_unit_arrow_text(stamp.unit), "failed to construct timestamp type: "));
  // kwargs stays a null handle when there is no zone, so pyarrow.timestamp gets the unit alone and
  // the timestamp carries no zone.
  nb::object kwargs;
  if (stamp.timezone) {
    VARNEL_TRY(nb::object zone, text_object(*stamp.timezone, "failed to set timestamp timezone: "));
    VARNEL_TRY(kwargs, keywords("tz", zone, "failed to set timestamp timezone: "));
  }
  return call(constructor, {unit}, kwargs, "failed to construct timestamp type: ");
}

Result<std::optional<nb::object>> resolve_arrow_type(nb::handle pyarrow, std::string_view expectation) {
  // The order of the branches: inference gives nothing, then temporal names, then named
  // constructors, then decimal128, and anything else goes to pyarrow.type_for_alias.
  VARNEL_TRY(ArrowTypeExpectation kind, classify_type_expectation(expectation));
  const std::string construct_error = "failed to construct Arrow type " + single_quoted(expectation) + ": ";
  if (std::holds_alternative<InferredArrowType>(kind)) return std::optional<nb::object>();
  if (const auto* temporal = std::get_if<TemporalOutputType>(&kind)) {
    VARNEL_TRY(nb::object type, temporal_type_to_pyarrow(*temporal, pyarrow));
    return std::optional<nb::object>(std::move(type));
  }
  if (const auto* constructor = std::get_if<ArrowTypeConstructor>(&kind)) {
    const std::string name(constructor->name);
    VARNEL_TRY(nb::object function, attribute(pyarrow, name.c_str(),
                                              "failed to resolve Arrow type constructor " + single_quoted(name) + ": "));
    // A named constructor such as an integer or string type is called with no arguments.
    VARNEL_TRY(nb::object type, call(function, {}, nb::handle(), construct_error));
    return std::optional<nb::object>(std::move(type));
  }
  if (const auto* decimal = std::get_if<ArrowDecimal128Type>(&kind)) {
    VARNEL_TRY(nb::object function, attribute(pyarrow, "decimal128", "failed to resolve pyarrow.decimal128: "));
    VARNEL_TRY(nb::object precision, checked(PyLong_FromLong(decimal->precision), construct_error));
    VARNEL_TRY(nb::object scale, checked(PyLong_FromLong(decimal->scale), construct_error));
    VARNEL_TRY(nb::object type, call(function, {precision, scale}, nb::handle(), construct_error));
    return std::optional<nb::object>(std::move(type));
  }
  const std::string alias_error = "failed to resolve Arrow type alias " + single_quoted(expectation) + ": ";
  VARNEL_TRY(nb::object function,
             attribute(pyarrow, "type_for_alias", "failed to resolve pyarrow.type_for_alias: "));
  VARNEL_TRY(nb::object text, text_object(expectation, alias_error));
  // type_for_alias raises for an unknown name, and that error becomes a failure prefixed with the
  // expectation.
  VARNEL_TRY(nb::object type, call(function, {text}, nb::handle(), alias_error));
  return std::optional<nb::object>(std::move(type));
}

Result<OutputArrays> build_output_arrays(nb::handle pyarrow, const OutputBuilderAccumulator& accumulator,
                                         PythonValueClasses& classes) {
  VARNEL_TRY(nb::object array_function, attribute(pyarrow, "array", "pyarrow.array is missing: "));
  OutputArrays out;
  // arrays and fields are parallel lists: every path appends one entry to each, in column order.
  VARNEL_TRY(out.arrays, checked(PyList_New(0), "failed to build Arrow arrays: "));
  VARNEL_TRY(out.fields, checked(PyList_New(0), "failed to build Arrow arrays: "));
  const std::span<const std::string> columns = accumulator.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    VARNEL_CHECK(check_signals());
    const std::string& column = columns[i];
    const OutputColumnValues& values = accumulator.column_values(i);
    // Every column must hold one value per accumulated row; a short column fails here instead of
    // producing a table with misaligned rows.
    if (values.size() != accumulator.row_count()) {
      return fail("missing collected output values for " + single_quoted(column));
    }
    switch (column_path(values)) {
      case ColumnPath::TypedNullOrMissing: {
        // typed_null_column gives a null array when no source field types the column, and the
        // column is then handled as missing.
        VARNEL_TRY(NativeOutputColumn nulls, typed_null_column(accumulator, column, values.size()));
        if (nulls.array != nullptr) {
          // The nested test only chooses the word used in the failure messages.
          const bool nested = is_source_backed_nested_type(*nulls.array->type());
          VARNEL_CHECK(append_native_column(pyarrow, nulls, column, nested ? "source-backed " : "typed null ", out));
          break;
        }
        VARNEL_CHECK(append_missing_column(pyarrow, array_function, accumulator, column, values, classes, out));
        break;
      }
      case ColumnPath::Typed:
        VARNEL_CHECK(append_typed_scalar_column(pyarrow, array_function, accumulator, column, values, classes, out));
        break;
      case ColumnPath::Scalar:
        VARNEL_CHECK(append_python_scalar_column(pyarrow, array_function, accumulator, column, values, classes, out));
        break;
      case ColumnPath::Gathered: {
        // The accumulator's registry resolves the cells' source ids, rows and slots against the
        // source arrays.
        VARNEL_TRY(NativeOutputColumn gathered,
                   gather_source_backed_column(column, values, accumulator.registry()));
        VARNEL_CHECK(append_native_column(pyarrow, gathered, column, "source-backed ", out));
        break;
      }
    }
  }
  return out;
}

Result<nb::object> export_output_streams(const OutputBuilders& builders) {
  VARNEL_TRY(nb::object pyarrow, checked(PyImport_ImportModule("pyarrow"), "failed to import pyarrow: "));
  VARNEL_TRY(nb::object table_class, attribute(pyarrow, "Table", "pyarrow.Table is missing: "));
  VARNEL_TRY(nb::object streams, checked(PyDict_New(), "failed to set output stream: "));
  // The value classes are imported once and shared by every target's per-value conversions.
  VARNEL_TRY(PythonValueClasses classes, import_python_value_classes());
  for (const auto& [target, accumulator] : builders) {
    VARNEL_CHECK(check_signals());
    VARNEL_TRY(OutputArrays output, build_output_arrays(pyarrow, accumulator, classes));
    VARNEL_TRY(nb::object schema_function, attribute(pyarrow, "schema", "pyarrow.schema is missing: "));
    // The schema is built from the fields, so each array keeps the name and type its column gave
    // it.
    VARNEL_TRY(nb::object schema, call(schema_function, {output.fields}, nb::handle(),
                                       "failed to build output schema for " + single_quoted(target) + ": "));
    VARNEL_TRY(nb::object kwargs,
               keywords("schema", schema, "failed to set Arrow table schema for " + single_quoted(target) + ": "));
    const std::string convert_error = "failed to convert output rows to Arrow table: ";
    VARNEL_TRY(nb::object from_arrays, attribute(table_class, "from_arrays", convert_error));
    VARNEL_TRY(nb::object table, call(from_arrays, {output.arrays}, kwargs, convert_error));
    // Calling __arrow_c_stream__ with no requested schema exports the table in its own schema.
    VARNEL_TRY(nb::object stream, checked(PyObject_CallMethod(table.ptr(), "__arrow_c_stream__", nullptr),
                                          "failed to export output Arrow C stream: "));
    VARNEL_TRY(nb::object key, text_object(target, "failed to set output stream: "));
    // PyDict_SetItem adds references to both key and stream. The dict is returned only after every
    // target has succeeded.
    if (PyDict_SetItem(streams.ptr(), key.ptr(), stream.ptr()) < 0) {
      return fail("failed to set output stream: " + py::take_failure_display());
    }
  }
  return streams;
}

}  // namespace varnel

#include "output/arrow_c_data_capsule.h"

#include <arrow/array.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/type.h>

#include <cstring>
#include <string>

#include "python/python_error.h"
#include "util/text.h"

namespace varnel {

namespace {

constexpr const char* kSchemaCapsuleName = "arrow_schema";
constexpr const char* kArrayCapsuleName = "arrow_array";


// Capsule destructors run wherever Python frees the capsule, possibly while
// an exception is being raised: keep its state untouched.
template <class Structure>
void release_capsule(PyObject* capsule, const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  auto* structure = static_cast<Structure*>(PyCapsule_GetPointer(capsule, name));
  if (structure == nullptr) {
    PyErr_Clear();
  } else {
    if (structure->release != nullptr) structure->release(structure);
    delete structure;
  }
  PyErr_Restore(type, value, traceback);
}

void release_schema_capsule(PyObject* capsule) { release_capsule<ArrowSchema>(capsule, kSchemaCapsuleName); }
void release_array_capsule(PyObject* capsule) { release_capsule<ArrowArray>(capsule, kArrayCapsuleName); }

Status check_capsule_name(std::string_view name) {
  if (name.empty()) return fail("invalid Arrow capsule name: the name is empty");
  if (name.find('\0') != std::string_view::npos) {
    return fail("invalid Arrow capsule name: the name contains a NUL byte");
  }
  return ok();
}

template <class Structure, class Release>
Result<nb::object> make_capsule(std::unique_ptr<Structure, Release> structure, const char* name,
                                PyCapsule_Destructor destructor) {
  VARNEL_CHECK(check_capsule_name(name));
  PyObject* capsule = PyCapsule_New(structure.get(), name, destructor);
  if (capsule == nullptr) {
    return fail("failed to create Arrow C Data capsule: " + py::take_failure_display());
  }
  structure.release();  // the capsule owns it now
  return nb::steal(capsule);
}

Result<nb::object> call_importer(nb::handle pyarrow, const char* class_name, const std::string& missing,
                                 const std::string& failed, std::initializer_list<nb::handle> arguments) {
  nb::object cls = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), class_name));
  if (!cls.is_valid()) return fail(missing + py::take_failure_display());
  nb::object importer = nb::steal(PyObject_GetAttrString(cls.ptr(), "_import_from_c_capsule"));
  if (!importer.is_valid()) return fail(failed + py::take_failure_display());
  PyObject* argv[3] = {nullptr, nullptr, nullptr};
  std::size_t count = 0;
  for (nb::handle argument : arguments) argv[count++] = argument.ptr();
  PyObject* imported = PyObject_Vectorcall(importer.ptr(), argv, count, nullptr);
  if (imported == nullptr) return fail(failed + py::take_failure_display());
  return nb::steal(imported);
}

}  // namespace

void ArrowSchemaRelease::operator()(ArrowSchema* schema) const {
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

void ArrowArrayRelease::operator()(ArrowArray* array) const {
  if (array->release != nullptr) array->release(array);
  delete array;
}

Result<nb::object> ffi_capsule(ExportedSchema schema) {
  return make_capsule(std::move(schema), kSchemaCapsuleName, release_schema_capsule);
}

Result<nb::object> ffi_capsule(ExportedArray array) {
  return make_capsule(std::move(array), kArrayCapsuleName, release_array_capsule);
}

Result<nb::object> import_native_array(nb::handle pyarrow, const std::shared_ptr<arrow::Array>& array,
                                       std::string_view column) {
  // Released-state structures: the deleters do nothing more than free them
  // until the export fills them in.
  ExportedSchema schema(new ArrowSchema{});
  ExportedArray data(new ArrowArray{});
  arrow::Status exported = arrow::ExportArray(*array, data.get(), schema.get());
  if (!exported.ok()) {
    return fail("failed to export source-backed Arrow array for " + single_quoted(column) + ": " + exported.ToString());
  }
  VARNEL_TRY(nb::object schema_capsule, ffi_capsule(std::move(schema)));
  VARNEL_TRY(nb::object array_capsule, ffi_capsule(std::move(data)));
  return call_importer(pyarrow, "Array", "pyarrow.Array is missing: ",
                       "failed to import source-backed Arrow array for " + single_quoted(column) + ": ",
                       {schema_capsule, array_capsule});
}

Result<nb::object> import_native_field(nb::handle pyarrow, const std::shared_ptr<arrow::Field>& field,
                                       std::string_view column) {
  ExportedSchema schema(new ArrowSchema{});
  arrow::Status exported = arrow::ExportField(*field, schema.get());
  if (!exported.ok()) {
    return fail("failed to export source-backed Arrow field for " + single_quoted(column) + ": " + exported.ToString());
  }
  VARNEL_TRY(nb::object schema_capsule, ffi_capsule(std::move(schema)));
  return call_importer(pyarrow, "Field", "pyarrow.Field is missing: ",
                       "failed to import source-backed Arrow field for " + single_quoted(column) + ": ",
                       {schema_capsule});
}

}  // namespace varnel

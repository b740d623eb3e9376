#include <Python.h>

#include <array>
#include <string>
#include <vector>

#include "expressions/functions/apply_registry.h"
#include "expressions/functions/function_arguments.h"
#include "expressions/python_values.h"
#include "python/python_error.h"

namespace varnel {
namespace {

namespace nb = nanobind;

std::string_view argument_label(std::span<const std::string> labels, std::size_t index) {
  if (index < labels.size() && !labels[index].empty()) return labels[index];
  return "argument";
}

// The converted arguments of one call, in the layout vectorcall wants: a
// free slot in front (PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee use it),
// then one new reference per argument. Each reference is released when the
// call's frame ends, however it ends.
class CallArguments {
 public:
  explicit CallArguments(std::size_t count) : count_(count) {
    if (count + 1 > kInline) heap_.resize(count + 1);
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  ~CallArguments() {
    for (std::size_t i = 1; i <= filled_; ++i) Py_DECREF(slots()[i]);
  }

  void push(nb::object object) { slots()[++filled_] = object.release().ptr(); }
  PyObject* const* arguments() { return slots() + 1; }
  std::size_t count() const { return count_; }

 private:
  static constexpr std::size_t kInline = 9;

  PyObject** slots() { return heap_.empty() ? inline_.data() : heap_.data(); }

  std::array<PyObject*, kInline> inline_{};
  std::vector<PyObject*> heap_;
  std::size_t count_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

Result<ScalarValue> call_python_apply_target(nb::handle callable, std::span<const ScalarValue> arguments,
                                             std::span<const std::string> labels) {
  CallArguments call_arguments(arguments.size());
  // Only values of the datetime and decimal types import their module, and
  // only for this call: nothing Python is kept from one row to the next.
  PythonValueClasses classes;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    Result<nb::object> object = scalar_to_pyobject(arguments[i], classes);
    if (!object) {
      return fail("apply() argument " + std::to_string(i) + " (" + std::string(argument_label(labels, i)) +
                  ") could not cross the Python boundary: " + object.error());
    }
    call_arguments.push(std::move(*object));
  }
  nb::object result = nb::steal(PyObject_Vectorcall(
      callable.ptr(), call_arguments.arguments(), call_arguments.count() | PY_VECTORCALL_ARGUMENTS_OFFSET,
      nullptr));
  if (!result.is_valid()) return fail(py::take_failure_display());
  Result<ScalarValue> value = convert_py_to_scalar(result);
  if (!value) return fail("apply() result conversion failed: " + value.error());
  return value;
}

Result<ScalarValue> call_python_apply(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(std::string_view target, text_argument(call.arguments[0], scratch));
  const nb::object* callable =
      call.context.apply_registry != nullptr ? call.context.apply_registry->find(target) : nullptr;
  if (callable == nullptr) return fail("Unknown apply function: " + std::string(target));
  if (!PyCallable_Check(callable->ptr())) {
    return fail("Resolved apply target is not callable: " + std::string(target));
  }
  Result<ScalarValue> value = call_python_apply_target(*callable, call.arguments.subspan(1), call.labels);
  if (!value && py::propagating_exception_pending() && call.context.interrupted != nullptr) {
    *call.context.interrupted = true;
  }
  return value;
}

}  // namespace varnel

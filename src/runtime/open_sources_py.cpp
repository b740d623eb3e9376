#include "runtime/open_sources.h"

#include <map>

#include "python/interpreter_lock.h"
#include "python/python_compat.h"
#include "python/python_error.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "source_registry/execution_source_registry.h"
#include "source_view/arrow_stream_capsule.h"

namespace varnel {
namespace {

std::string dataset_location(const std::string& name) { return "dataset:" + name; }

std::unexpected<Stop> stream_missing(const std::string& name) {
  return report("RUNTIME_SET_INPUT_STREAM_MISSING", dataset_location(name),
                "Kovra native runtime requires an input stream for SET source '" + name + "'.");
}

// An exception that must reach the caller (a Ctrl-C while the stream was
// read) stops the run as it is; any other failure is the dataset's.
std::unexpected<Stop> read_failed(const std::string& name, const std::string& error) {
  if (py::propagating_exception_pending()) return raised();
  return report("RUNTIME_KOVRA_BRIDGE_ARROW_EXPORT_FAILED", dataset_location(name),
                "Kovra native runtime failed to read input rows: " + error);
}

std::unexpected<Stop> registry_error(const std::string& name, const char* what,
                                     const std::string& error) {
  return report("RUNTIME_SOURCE_REGISTRY_ERROR", dataset_location(name),
                std::string("Kovra source registry ") + what + ": " + error);
}

// 1 with a new reference when present, 0 when absent, -1 with the Python
// error set when the lookup raised.
int lookup_stream(nb::handle streams, const std::string& name, nb::object& out) {
  nb::object key = nb::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!key.is_valid()) return -1;
  PyObject* item = nullptr;
  int found = py::dict_get_item_ref(streams.ptr(), key.ptr(), &item);
  if (found == 1) out = nb::steal(item);
  return found;
}

}  // namespace

Step<OpenedSources> open_sources(nb::handle input_streams, std::span<const std::string> set_datasets,
                                 PreparationKind kind, std::span<const std::string> slot_order) {
  const std::string& first_name = set_datasets.front();
  const bool prepared_set = kind == PreparationKind::PreparedSet;

  // Every required stream must be there before any is read.
  for (const std::string& name : set_datasets) {
    if (prepared_set && &name != &set_datasets.front()) break;
    nb::object stream;
    int found = lookup_stream(input_streams, name, stream);
    if (found < 0) return raised();
    if (found == 0) return stream_missing(name);
  }

  OpenedSources opened;
  // A dataset named twice (SET a a) is one capsule, and a capsule's stream
  // can be read only once: the second occurrence reads the same rows again
  // through the view the first one imported.
  std::map<PyObject*, std::shared_ptr<NativeSourceView>> imported;
  for (const std::string& name : set_datasets) {
    nb::object stream;
    int found = lookup_stream(input_streams, name, stream);
    if (found < 0) return read_failed(name, "input_streams lookup failed: " + py::take_failure_display());
    if (found == 0) {
      if (prepared_set && name != first_name) continue;
      return stream_missing(name);
    }
    std::shared_ptr<NativeSourceView> view;
    if (auto it = imported.find(stream.ptr()); it != imported.end()) {
      view = it->second;
    } else {
      Result<std::shared_ptr<NativeSourceView>> fresh =
          source_view_from_python(stream.ptr(), py::python_interrupt_requested);
      if (!fresh) return read_failed(name, fresh.error());
      view = *fresh;
      imported.emplace(stream.ptr(), view);
    }
    Result<std::shared_ptr<NativeArrowRowCursor>> cursor = NativeArrowRowCursor::from_source_view(view);
    if (!cursor) return read_failed(name, cursor.error());
    if (Status order = (*cursor)->validate_source_slot_order(slot_order); !order) {
      return report("ROW_LOOP_UNSUPPORTED_PLAN", dataset_location(name),
                    "Kovra row cursor failed source slot order validation: " + order.error());
    }
    opened.sources.push_back(OpenedSource{name, std::move(*cursor)});
  }

  if (kind == PreparationKind::PreparedMerge && opened.sources.size() >= 2) {
    return report("RUNTIME_PREPARED_MERGE_MULTIPLE_SOURCES", "statement:set",
                  "Prepared MERGE requires exactly one loaded SET source carrier.");
  }

  opened.registry = ExecutionSourceRegistry::create(opened.sources.size());
  for (const OpenedSource& source : opened.sources) {
    SourceId id;
    if (kind == PreparationKind::PreparedMerge) {
      auto registered = opened.registry->register_prepared_merge(source.cursor);
      if (!registered) {
        return registry_error(source.name, "rejected prepared MERGE", to_string(registered.error()));
      }
      id = *registered;
    } else {
      id = opened.registry->register_source(source.cursor);
    }
    if (Status assigned = source.cursor->assign_source_id(id); !assigned) {
      return registry_error(source.name, "could not assign source id", assigned.error());
    }
    if (auto handle = opened.registry->lookup(id); !handle) {
      return registry_error(source.name, "lookup failed", to_string(handle.error()));
    }
  }
  std::weak_ptr<ExecutionSourceRegistry> weak_registry = opened.registry;
  for (const OpenedSource& source : opened.sources) {
    if (Status assigned = source.cursor->assign_source_registry(weak_registry); !assigned) {
      return registry_error(source.name, "handle assignment failed", assigned.error());
    }
  }
  return opened;
}

}  // namespace varnel

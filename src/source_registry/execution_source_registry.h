// ExecutionSourceRegistry: the input sources of one execution. It owns the
// row cursors; everything that names a source later (row views, cell
// references, output gathering) names it by SourceId and finds the cursor here
// by position.
//
// Invariants: the handle at position i has id i; handles are only appended,
// never removed, during an execution; at most one source is the prepared
// MERGE source. The registry is held by a std::shared_ptr so that cursors and
// cell references can point back at it weakly: nothing forms a cycle, and
// once the last owner lets go the cursors are released with it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "source_registry/source_id.h"

namespace varnel {

struct NativeArrowRowCursor;

struct SourceHandle {
  std::shared_ptr<NativeArrowRowCursor> cursor;
  SourceId id;
};

struct UnknownSourceError {
  SourceId id;
};
struct PreparedMergeAlreadyRegisteredError {};

using SourceRegistryError = std::variant<UnknownSourceError, PreparedMergeAlreadyRegisteredError>;

// "invalid source id: SourceId(n)" or "prepared MERGE source is already registered".
std::string to_string(const SourceRegistryError& error);

// Where a message is expected, a registry error propagates as its text.
inline std::string convert_error(std::type_identity<std::string>, const SourceRegistryError& error) {
  return to_string(error);
}

struct ExecutionSourceRegistry {
  std::optional<SourceId> prepared_merge;
  std::vector<SourceHandle> handles;

  static std::shared_ptr<ExecutionSourceRegistry> create(std::size_t expected_sources = 0);

  std::size_t handle_count() const { return handles.size(); }

  // Appends a handle whose id is its position.
  SourceId register_source(std::shared_ptr<NativeArrowRowCursor> cursor);

  // As register_source, and records the id as the prepared MERGE source; a
  // second one is refused and appends nothing.
  std::expected<SourceId, SourceRegistryError> register_prepared_merge(
      std::shared_ptr<NativeArrowRowCursor> cursor);

  // The handle at position id.
  std::expected<const SourceHandle*, SourceRegistryError> lookup(SourceId id) const;
};

}  // namespace varnel

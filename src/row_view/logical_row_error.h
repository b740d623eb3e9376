// LogicalRowError: the typed error of the logical row view, seven variants in
// a fixed order, each with a fixed display text (to_string). Source read
// errors are wrapped into InvalidSourceBinding with the source's own message
// as the reason, so a message names both the logical column and the physical
// source position.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <type_traits>
#include <variant>

#include "source_registry/source_id.h"

namespace varnel {

// "invalid logical column alias '{alias}': {reason}"
struct InvalidLogicalAlias {
  std::string alias;
  std::string reason;
};

// "invalid binding name '{binding}' for logical column '{name}': {reason}"
struct InvalidBindingName {
  std::string name;
  std::string binding;
  std::string reason;
};

// "logical column name collision for '{normalized}': '{first}' and '{second}'"
struct LogicalNameCollision {
  std::string normalized;
  std::string first;
  std::string second;
};

// "invalid source binding for logical column '{name}' (source_id={id}, slot={slot}): {reason}"
struct InvalidSourceBinding {
  SourceId source_id;
  std::size_t slot = 0;
  std::string name;
  std::string reason;
};

// "logical column '{name}' is not visible and cannot be written"
struct LogicalColumnNotWritable {
  std::string name;
};

// "owned value for logical column '{name}' is missing (binding={binding})"
struct OwnedValueMissing {
  std::string name;
  std::string binding;
};

// "automatic value for logical column '{name}' is missing (binding={binding})"
struct AutomaticValueMissing {
  std::string name;
  std::string binding;
};

using LogicalRowError =
    std::variant<InvalidLogicalAlias, InvalidBindingName, LogicalNameCollision,
                 InvalidSourceBinding, LogicalColumnNotWritable, OwnedValueMissing,
                 AutomaticValueMissing>;

template <class T>
using LogicalRowResult = std::expected<T, LogicalRowError>;
using LogicalRowStatus = LogicalRowResult<void>;

std::string to_string(const LogicalRowError& error);

// Where a message is expected, a row view error propagates as its text.
inline std::string convert_error(std::type_identity<std::string>, const LogicalRowError& error) {
  return to_string(error);
}

}  // namespace varnel

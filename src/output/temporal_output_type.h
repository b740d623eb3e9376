// TemporalOutputType: the Arrow temporal type of an output column, either
// named by the plan's type expectation ("timestamp[ms, tz=UTC]",
// "time64[ns]") or taken from the raw temporal values the column holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "output/number_snapping.h"  // snap_to_few_decimals, which some users of this header call
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

struct TemporalTime64 {
  TimeUnit unit;  // Microsecond or Nanosecond
  friend bool operator==(const TemporalTime64&, const TemporalTime64&) = default;
};

struct TemporalTimestamp {
  TimeUnit unit;
  std::optional<std::string> timezone;
  friend bool operator==(const TemporalTimestamp&, const TemporalTimestamp&) = default;
};

using TemporalOutputType = std::variant<TemporalTime64, TemporalTimestamp>;

// Time64 { unit: Microsecond } / Timestamp { unit: Second, timezone: Some("UTC") }
std::string temporal_output_type_debug_text(const TemporalOutputType& type);

// "s", "ms", "us", "ns".
std::string_view time_unit_arrow_text(TimeUnit unit);

// The type of a RawTimestamp or RawTime value; nothing for other values.
std::optional<TemporalOutputType> temporal_type_of(const ScalarValue& value);

// Parses a type expectation text. Ok(nothing) means "not a temporal type
// name"; an error means a malformed temporal type name.
Result<std::optional<TemporalOutputType>> parse_temporal_type_name(std::string_view text);

}  // namespace varnel

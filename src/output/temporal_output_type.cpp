#include "output/temporal_output_type.h"

#include "util/text.h"

namespace varnel {

std::string_view time_unit_arrow_text(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Millisecond: return "ms";
    case TimeUnit::Microsecond: return "us";
    case TimeUnit::Nanosecond: return "ns";
  }
  return "s";
}

std::string temporal_output_type_debug_text(const TemporalOutputType& type) {
  if (const auto* time = std::get_if<TemporalTime64>(&type)) {
    return "Time64 { unit: " + std::string(time_unit_name(time->unit)) + " }";
  }
  const auto& stamp = std::get<TemporalTimestamp>(type);
  std::string text = "Timestamp { unit: " + std::string(time_unit_name(stamp.unit)) + ", timezone: ";
  if (stamp.timezone) {
    text += "Some(\"" + *stamp.timezone + "\")";
  } else {
    text += "None";
  }
  return text + " }";
}

std::optional<TemporalOutputType> temporal_type_of(const ScalarValue& value) {
  if (value.is(ScalarKind::RawTimestamp)) {
    std::optional<std::string> zone;
    if (auto z = value.raw_timezone()) zone = std::string(*z);
    return TemporalTimestamp{value.raw_unit(), std::move(zone)};
  }
  if (value.is(ScalarKind::RawTime)) return TemporalTime64{value.raw_unit()};
  return std::nullopt;
}

namespace {

std::optional<TimeUnit> unit_from_text(std::string_view text) {
  if (text == "s") return TimeUnit::Second;
  if (text == "ms") return TimeUnit::Millisecond;
  if (text == "us") return TimeUnit::Microsecond;
  if (text == "ns") return TimeUnit::Nanosecond;
  return std::nullopt;
}


}  // namespace

Result<std::optional<TemporalOutputType>> parse_temporal_type_name(std::string_view text) {
  constexpr std::string_view kTimestamp = "timestamp[";
  constexpr std::string_view kTime64 = "time64[";
  constexpr std::string_view kZoneSeparator = ", tz=";
  if (text.size() > 9 && text.starts_with(kTimestamp)) {
    if (text.size() < 11 || !text.ends_with("]")) {
      return fail("invalid timestamp type expectation: " + single_quoted(text));
    }
    std::string_view inside = text.substr(kTimestamp.size(), text.size() - kTimestamp.size() - 1);
    std::string_view unit_text = inside;
    std::optional<std::string> zone;
    if (std::size_t separator = inside.find(kZoneSeparator); separator != std::string_view::npos) {
      unit_text = inside.substr(0, separator);
      std::string_view zone_text = inside.substr(separator + kZoneSeparator.size());
      if (zone_text.empty()) return fail("timestamp type has an empty timezone: " + single_quoted(text));
      zone = std::string(zone_text);
    }
    std::optional<TimeUnit> unit = unit_from_text(unit_text);
    if (!unit) return fail("unsupported timestamp unit in " + single_quoted(text));
    return std::optional<TemporalOutputType>(TemporalTimestamp{*unit, std::move(zone)});
  }
  if (text.size() < 7) return std::optional<TemporalOutputType>();
  if (text.starts_with(kTime64)) {
    if (!text.ends_with("]") || text.size() <= 7) {
      return fail("invalid time64 type expectation: " + single_quoted(text));
    }
    std::string_view unit_text = text.substr(kTime64.size(), text.size() - kTime64.size() - 1);
    if (text.size() != 10 || (unit_text != "us" && unit_text != "ns")) {
      return fail("unsupported time64 unit in " + single_quoted(text));
    }
    return std::optional<TemporalOutputType>(TemporalTime64{*unit_from_text(unit_text)});
  }
  return std::optional<TemporalOutputType>();
}

}  // namespace varnel

#include "values/coercions.h"

#include <cmath>
#include <limits>

#include "values/number_text.h"
#include "values/scalar_debug.h"
#include "values/temporal_text.h"

namespace varnel {
namespace {

constexpr double kTruthEpsilon = std::numeric_limits<double>::epsilon();

// "{prefix}'{text}'": the shape of every message that quotes user text.
std::string quoting_message(std::string_view prefix, std::string_view text) {
  std::string message;
  message.reserve(prefix.size() + text.size() + 2);
  message.append(prefix);
  message.push_back('\'');
  message.append(text);
  message.push_back('\'');
  return message;
}

// The double nearest to an integer, when it converts back to the same
// integer. The round trip is checked in 128 bits because the nearest double
// of a 64-bit value can be 2^63 or 2^64, which no 64-bit type holds.
template <class Integer>
std::optional<double> lossless_number(Integer value) {
  const double nearest = static_cast<double>(value);
  if (static_cast<__int128>(nearest) != static_cast<__int128>(value)) return std::nullopt;
  return nearest;
}

Result<double> lossless_or_message(std::optional<double> number, const ScalarValue& value,
                                   std::string_view context) {
  if (number) return *number;
  std::string message = "exact integer requires lossless numeric coercion during ";
  message.append(context);
  message.append(": ");
  append_scalar_debug(message, value);
  message.append(" cannot be represented losslessly as f64");
  return fail(std::move(message));
}

}  // namespace

std::string raw_temporal_conversion_error(const ScalarValue& value, std::string_view target) {
  std::string message;
  if (value.is(ScalarKind::RawTimestamp)) {
    message = "raw timestamp (value=";
    append_integer_text(message, value.raw_value());
    message.append(", unit=");
    message.append(time_unit_name(value.raw_unit()));
    message.append(", timezone=");
    append_zone_debug(message, value.raw_timezone());
  } else if (value.is(ScalarKind::RawTime)) {
    message = "raw time (value=";
    append_integer_text(message, value.raw_value());
    message.append(", unit=");
    message.append(time_unit_name(value.raw_unit()));
  } else {
    return "internal error: entered unreachable code: raw temporal conversion error requires a raw "
           "temporal value";
  }
  message.append(") cannot be converted to ");
  message.append(target);
  return message;
}

Result<double> coerce_scalar_to_number_for_operation(const ScalarValue& value,
                                                     std::string_view context) {
  switch (value.kind()) {
    case ScalarKind::Number: return value.as_number();
    case ScalarKind::Integer:
      return lossless_or_message(lossless_number(value.as_integer()), value, context);
    case ScalarKind::Unsigned:
      return lossless_or_message(lossless_number(value.as_unsigned()), value, context);
    case ScalarKind::Decimal: {
      if (const std::optional<double> number = parse_number_text(value.text())) return *number;
      std::string prefix = "numeric value required during ";
      prefix.append(context);
      prefix.append(", got ");
      return fail(quoting_message(prefix, value.text()));
    }
    case ScalarKind::Text: {
      if (const std::optional<double> number = parse_number_text(value.text())) return *number;
      return fail(quoting_message("numeric value required, got ", value.text()));
    }
    case ScalarKind::Bool: return value.as_bool() ? 1.0 : 0.0;
    case ScalarKind::Null: return 0.0;
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: {
      std::string message = raw_temporal_conversion_error(value, "number");
      message.append(" during ");
      message.append(context);
      return fail(std::move(message));
    }
    case ScalarKind::Date: return fail("date value cannot be converted to number");
    case ScalarKind::DateTime: return fail("datetime value cannot be converted to number");
    case ScalarKind::Time: return fail("time value cannot be converted to number");
    case ScalarKind::List: return fail("list value cannot be converted to number");
    case ScalarKind::Struct: return fail("struct value cannot be converted to number");
  }
  return fail("struct value cannot be converted to number");
}

Result<bool> coerce_scalar_to_bool(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Bool: return value.as_bool();
    case ScalarKind::Integer: return value.as_integer() != 0;
    case ScalarKind::Unsigned: return value.as_unsigned() != 0;
    case ScalarKind::Number: return std::fabs(value.as_number()) >= kTruthEpsilon;
    case ScalarKind::Decimal: {
      if (const std::optional<double> number = parse_number_text(value.text())) {
        return std::fabs(*number) >= kTruthEpsilon;
      }
      return fail(quoting_message("boolean value required, got ", value.text()));
    }
    case ScalarKind::Text: return !value.text().empty();
    case ScalarKind::Date:
    case ScalarKind::DateTime:
    case ScalarKind::Time: return true;
    case ScalarKind::List: return !value.list_items().empty();
    case ScalarKind::Struct: return !value.struct_fields().empty();
    case ScalarKind::Null: return false;
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: return fail(raw_temporal_conversion_error(value, "boolean"));
  }
  return false;
}

std::optional<std::string_view> scalar_text_view(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Text:
    case ScalarKind::Decimal: return value.text();
    case ScalarKind::Null: return std::string_view();
    default: return std::nullopt;
  }
}

namespace {

// Appends the text of value; on failure out may hold a partial rendering,
// which append_scalar_text takes back.
Status append_text_unchecked(std::string& out, const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Text:
    case ScalarKind::Decimal: out.append(value.text()); return ok();
    case ScalarKind::Integer: append_integer_text(out, value.as_integer()); return ok();
    case ScalarKind::Unsigned: append_integer_text(out, value.as_unsigned()); return ok();
    case ScalarKind::Number: append_number_text(out, value.as_number()); return ok();
    case ScalarKind::Bool: out.append(value.as_bool() ? "true" : "false"); return ok();
    case ScalarKind::Date: append_date_text(out, value.as_date()); return ok();
    case ScalarKind::DateTime: append_datetime_text(out, value.as_datetime()); return ok();
    case ScalarKind::Time: append_time_text(out, value.as_time()); return ok();
    case ScalarKind::Null: return ok();
    case ScalarKind::List: {
      out.push_back('[');
      bool first = true;
      for (const ScalarValue& item : value.list_items()) {
        if (!first) out.append(", ");
        first = false;
        VARNEL_CHECK(append_text_unchecked(out, item));
      }
      out.push_back(']');
      return ok();
    }
    case ScalarKind::Struct: {
      out.push_back('{');
      bool first = true;
      for (const ScalarField& field : value.struct_fields()) {
        if (!first) out.append(", ");
        first = false;
        out.append(field.first);
        out.append(": ");
        VARNEL_CHECK(append_text_unchecked(out, field.second));
      }
      out.push_back('}');
      return ok();
    }
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: return fail(raw_temporal_conversion_error(value, "text"));
  }
  return ok();
}

}  // namespace

Status append_scalar_text(std::string& out, const ScalarValue& value) {
  const std::size_t original_size = out.size();
  Status status = append_text_unchecked(out, value);
  if (!status) out.resize(original_size);
  return status;
}

Result<std::string> scalar_to_text(const ScalarValue& value) {
  if (const std::optional<std::string_view> text = scalar_text_view(value)) {
    return std::string(*text);
  }
  std::string out;
  VARNEL_CHECK(append_text_unchecked(out, value));
  return out;
}

Result<CivilDate> scalar_to_date(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Date: return value.as_date();
    case ScalarKind::DateTime: return value.as_datetime().date;
    case ScalarKind::Text: {
      if (const std::optional<CivilDate> date = parse_date_text(value.text())) return *date;
      return fail(quoting_message("date value required, got ", value.text()));
    }
    case ScalarKind::List: return fail("date value required, got list");
    case ScalarKind::Struct: return fail("date value required, got struct");
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: return fail(raw_temporal_conversion_error(value, "date"));
    default: return fail("date value required");
  }
}

Result<TimeOfDay> scalar_to_time(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Time: return value.as_time();
    case ScalarKind::DateTime: return value.as_datetime().time;
    case ScalarKind::Text: {
      if (const std::optional<TimeOfDay> time = parse_time_text(value.text())) return *time;
      return fail(quoting_message("time value required, got ", value.text()));
    }
    case ScalarKind::List: return fail("time value required, got list");
    case ScalarKind::Struct: return fail("time value required, got struct");
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: return fail(raw_temporal_conversion_error(value, "time"));
    default: return fail("time value required");
  }
}

Result<CivilDateTime> scalar_to_datetime(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::DateTime: return value.as_datetime();
    case ScalarKind::Date: return CivilDateTime{value.as_date(), TimeOfDay{0}};
    case ScalarKind::Text: {
      if (const std::optional<CivilDateTime> datetime = parse_datetime_text(value.text())) {
        return *datetime;
      }
      return fail(quoting_message("datetime value required, got ", value.text()));
    }
    case ScalarKind::List: return fail("datetime value required, got list");
    case ScalarKind::Struct: return fail("datetime value required, got struct");
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime: return fail(raw_temporal_conversion_error(value, "datetime"));
    default: return fail("datetime value required");
  }
}

Result<__int128> scale_temporal_value(std::int64_t value, TimeUnit from, TimeUnit to) {
  const int steps = time_unit_rank(to) - time_unit_rank(from);
  if (steps < 0) {
    std::string message = "temporal conversion from ";
    message.append(time_unit_name(from));
    message.append(" to ");
    message.append(time_unit_name(to));
    message.append(" would discard precision");
    return fail(std::move(message));
  }
  __int128 factor = 1;
  for (int i = 0; i < steps; ++i) factor *= 1000;
  __int128 scaled = 0;
  // A 64-bit count times at most 10^9 always fits in 128 bits; the check
  // keeps the contract should the count type ever widen.
  if (__builtin_mul_overflow(static_cast<__int128>(value), factor, &scaled)) {
    std::string message = "temporal value ";
    append_integer_text(message, value);
    message.append(" overflowed during ");
    message.append(time_unit_name(from));
    message.append("->");
    message.append(time_unit_name(to));
    message.append(" conversion");
    return fail(std::move(message));
  }
  return scaled;
}

}  // namespace varnel

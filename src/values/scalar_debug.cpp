#include "values/scalar_debug.h"

#include <charconv>
#include <cstdint>

#include "util/unicode.h"
#include "values/number_text.h"
#include "values/temporal_text.h"

namespace varnel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_code_point_escape(std::string& out, char32_t c) {
  char buffer[8];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(c), 16);
  out.append("\\u{");
  out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out.push_back('}');
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out.append("\\x");
  // The high nibble comes first and the digits are lowercase, so byte 0xC3 becomes \xc3.
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // utf8_next moves pos past the whole sequence, so start..pos is the span of original bytes
    // behind c, which the branches below reuse.
    const std::size_t start = pos;
    const char32_t c = utf8_next(text, pos);
    switch (c) {
      // Inside the switch, continue goes to the next code point and skips the range checks below.
      case U'"': out.append("\\\""); continue;
      case U'\\': out.append("\\\\"); continue;
      case U'\n': out.append("\\n"); continue;
      case U'\r': out.append("\\r"); continue;
      case U'\t': out.append("\\t"); continue;
      case U'\0': out.append("\\0"); continue;
      default: break;
    }
    // These are the C0 controls not named above, plus DEL and the C1 range 0x80 to 0x9F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      append_code_point_escape(out, c);
    } else if (c == U'\uFFFD' && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      // A malformed sequence: show its bytes rather than a replacement.
      for (std::size_t i = start; i < pos; ++i) {
        // This is reached only when a decoded U+FFFD did not come from its own three-byte
        // encoding, so every byte of that span is shown as \xHH.
        append_byte_escape(out, static_cast<unsigned char>(text[i]));
      }
    } else {
      // The original bytes are copied rather than re-encoded from c.
      out.append(text.substr(start, pos - start));
    }
  }
  out.push_back('"');
}

void append_scalar_debug(std::string& out, const ScalarValue& value) {
  const ScalarKind kind = value.kind();
  // Null carries no payload, so it skips both the brace form and the parentheses.
  if (kind == ScalarKind::Null) {
    out.append("Null");
    return;
  }
  out.append(scalar_kind_name(kind));
  // The raw variants use a brace form with named fields and return before the '(' below is
  // written.
  switch (kind) {
    case ScalarKind::RawTimestamp: {
      out.append(" { value: ");
      append_integer_text(out, value.raw_value());
      out.append(", unit: ");
      out.append(time_unit_name(value.raw_unit()));
      out.append(", timezone: ");
      append_zone_debug(out, value.raw_timezone());
      out.append(" }");
      return;
    }
    case ScalarKind::RawTime:
      out.append(" { value: ");
      append_integer_text(out, value.raw_value());
      out.append(", unit: ");
      out.append(time_unit_name(value.raw_unit()));
      out.append(" }");
      return;
    default:
      break;
  }
  out.push_back('(');
  switch (kind) {
    case ScalarKind::Integer: append_integer_text(out, value.as_integer()); break;
    case ScalarKind::Unsigned: append_integer_text(out, value.as_unsigned()); break;
    case ScalarKind::Number: append_number_debug(out, value.as_number()); break;
    case ScalarKind::Decimal:
    // Decimal digits are quoted like text, so Decimal("12.50") reads differently from
    // Number(12.5).
    case ScalarKind::Text: append_debug_quoted(out, value.text()); break;
    case ScalarKind::Bool: out.append(value.as_bool() ? "true" : "false"); break;
    case ScalarKind::Date: append_date_text(out, value.as_date()); break;
    case ScalarKind::DateTime: {
      const CivilDateTime datetime = value.as_datetime();
      append_datetime_text(out, datetime);
      // The text form stops at whole seconds; half a second adds ".5", and a zero fraction adds
      // nothing.
      append_time_fraction(out, datetime.time);
      break;
    }
    case ScalarKind::Time:
      append_time_text(out, value.as_time());
      append_time_fraction(out, value.as_time());
      break;
    case ScalarKind::List: {
      // The brackets sit inside the parentheses, giving List([Integer(1), Null]).
      out.push_back('[');
      bool first = true;
      for (const ScalarValue& item : value.list_items()) {
        if (!first) out.append(", ");
        first = false;
        append_scalar_debug(out, item);
      }
      out.push_back(']');
      break;
    }
    case ScalarKind::Struct: {
      out.push_back('[');
      bool first = true;
      for (const ScalarField& field : value.struct_fields()) {
        if (!first) out.append(", ");
        first = false;
        // Each field is written as a pair of its quoted name and its value's debug form.
        out.push_back('(');
        append_debug_quoted(out, field.first);
        out.append(", ");
        append_scalar_debug(out, field.second);
        out.push_back(')');
      }
      out.push_back(']');
      break;
    }
    // These kinds returned or were handled above; they are listed so that the switch names every
    // enumerator.
    case ScalarKind::RawTimestamp:
    case ScalarKind::RawTime:
    case ScalarKind::Null:
      break;
  }
  // This closes the parenthesis opened before the payload switch.
  out.push_back(')');
}

void append_zone_debug(std::string& out, std::optional<std::string_view> zone) {
  if (!zone) {
    out.append("None");
    return;
  }
  out.append("Some(");
  append_debug_quoted(out, *zone);
  out.push_back(')');
}

std::string scalar_debug_text(const ScalarValue& value) {
  std::string out;
  append_scalar_debug(out, value);
  return out;
}

}  // namespace varnel

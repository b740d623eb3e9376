/*
 * Compares two ScalarValues as stored data. Values of different kinds are unequal at once. The
 * plain variants compare their stored fields, and lists and structs recurse element by element
 * through the same function. There is no identity shortcut, so NaN handling reaches every nested
 * element.
 */
#include "values/scalar_equality.h"

namespace varnel {

bool scalar_data_equals(const ScalarValue& a, const ScalarValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ScalarKind::Integer: return a.as_integer() == b.as_integer();
    case ScalarKind::Unsigned: return a.as_unsigned() == b.as_unsigned();
    // This uses double ==, so NaN is unequal to NaN and 0.0 equals -0.0.
    case ScalarKind::Number: return a.as_number() == b.as_number();
    case ScalarKind::RawTimestamp:
      return a.raw_value() == b.raw_value() && a.raw_unit() == b.raw_unit() &&
             a.raw_timezone() == b.raw_timezone();
    case ScalarKind::RawTime: return a.raw_value() == b.raw_value() && a.raw_unit() == b.raw_unit();
    case ScalarKind::Decimal:
    case ScalarKind::Text: return a.text() == b.text();
    case ScalarKind::Bool: return a.as_bool() == b.as_bool();
    case ScalarKind::Date: return a.as_date() == b.as_date();
    case ScalarKind::DateTime: return a.as_datetime() == b.as_datetime();
    case ScalarKind::Time: return a.as_time() == b.as_time();
    case ScalarKind::List: {
      // No shortcut for a shared block: a NaN inside must still make the
      // list unequal to itself.
      const ScalarList& left = a.list_items();
      const ScalarList& right = b.list_items();
      // Checking the size first keeps index i valid in both lists.
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!scalar_data_equals(left[i], right[i])) return false;
      }
      return true;
    }
    case ScalarKind::Struct: {
      const ScalarFields& left = a.struct_fields();
      const ScalarFields& right = b.struct_fields();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        // Names are compared in position order, so two structs with the same fields in a different
        // order are unequal.
        if (left[i].first != right[i].first) return false;
        if (!scalar_data_equals(left[i].second, right[i].second)) return false;
      }
      return true;
    }
    case ScalarKind::Null: return true;
  }
  // Reached only for a kind byte outside the enumerators.
  return false;
}

}  // namespace varnel

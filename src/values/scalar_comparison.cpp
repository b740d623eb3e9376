/*
 * Compares two scalar values for the language's ordering and equality operators. Both public entry
 * points first try exact_temporal_comparison, which only decides pairs involving a raw timestamp
 * or raw time. After that, ordering tries exact same-kind rules and falls back to coercing both
 * sides to doubles. Equality takes its own route: integers exactly, then a numeric left operand,
 * then same-kind rules, then a numeric right operand. Only temporal failures get " during
 * <context>" appended here, because the coercion functions already receive the context themselves.
 */
#include "values/scalar_comparison.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "values/calendar.h"
#include "values/coercions.h"
#include "values/scalar_debug.h"
#include "values/scalar_equality.h"

namespace varnel {
namespace {

// An absolute tolerance, not a relative one. For example, 0.1 + 0.2 and 0.3 differ by about
// 5.6e-17, which is below 2.2e-16, so they are equal. Above a magnitude of 2 the spacing between
// adjacent doubles exceeds this epsilon, so only identical doubles match there.
constexpr double kEqualityEpsilon = std::numeric_limits<double>::epsilon();

bool is_raw_temporal(const ScalarValue& value) {
  return value.is(ScalarKind::RawTimestamp) || value.is(ScalarKind::RawTime);
}

bool is_numeric_kind(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Integer:
    case ScalarKind::Unsigned:
    case ScalarKind::Number:
    case ScalarKind::Decimal:
    case ScalarKind::Bool:
      return true;
    default:
      return false;
  }
}

template <class T>
std::strong_ordering order_of(const T& a, const T& b) {
  return a < b ? std::strong_ordering::less
               : (b < a ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Byte-wise, as unsigned bytes; a proper prefix is less.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return order_of(a.size(), b.size());
}

// Two raw counts, each brought to the finer of the two units.
Result<std::strong_ordering> compare_raw_counts(const ScalarValue& a, const ScalarValue& b) {
  // The higher rank is taken as the finer unit, since scale_temporal_value refuses a coarser
  // target. On equal rank a's unit is used. Scaling up cannot lose precision, and the __int128
  // result leaves room for the multiplied count.
  const TimeUnit finer = time_unit_rank(a.raw_unit()) >= time_unit_rank(b.raw_unit()) ? a.raw_unit()
                                                                                      : b.raw_unit();
  VARNEL_TRY(__int128 left, scale_temporal_value(a.raw_value(), a.raw_unit(), finer));
  VARNEL_TRY(__int128 right, scale_temporal_value(b.raw_value(), b.raw_unit(), finer));
  return order_of(left, right);
}

// Nanoseconds are the target unit because date-times and times are compared here as nanosecond
// counts, so this scaling is the only conversion needed.
Result<__int128> raw_nanos(const ScalarValue& raw) {
  return scale_temporal_value(raw.raw_value(), raw.raw_unit(), TimeUnit::Nanosecond);
}

// Integer against Unsigned: a negative integer is below every unsigned value.
std::strong_ordering compare_signed_unsigned(std::int64_t i, std::uint64_t u) {
  if (i < 0) return std::strong_ordering::less;
  // With i non-negative the cast keeps its value, so i = 5 against u = 5 orders as equal.
  return order_of(static_cast<std::uint64_t>(i), u);
}

// The same-kind orderings that need no coercion; nothing for other pairings.
Result<std::optional<std::strong_ordering>> compare_same_kind(const ScalarValue& a,
                                                              const ScalarValue& b) {
  using Ordering = std::optional<std::strong_ordering>;
  const ScalarKind left = a.kind();
  const ScalarKind right = b.kind();
  if (left == ScalarKind::Integer && right == ScalarKind::Integer) {
    return Ordering(order_of(a.as_integer(), b.as_integer()));
  }
  if (left == ScalarKind::Unsigned && right == ScalarKind::Unsigned) {
    return Ordering(order_of(a.as_unsigned(), b.as_unsigned()));
  }
  if (left == ScalarKind::Integer && right == ScalarKind::Unsigned) {
    return Ordering(compare_signed_unsigned(a.as_integer(), b.as_unsigned()));
  }
  if (left == ScalarKind::Unsigned && right == ScalarKind::Integer) {
    // The helper orders b against a; "0 <=> ordering" reverses it, so less becomes greater.
    return Ordering(0 <=> compare_signed_unsigned(b.as_integer(), a.as_unsigned()));
  }
  // Mixed kinds other than the integer pairs return nothing, which sends
  // scalar_compare_for_operation to numeric coercion.
  if (left != right) return Ordering();
  switch (left) {
    case ScalarKind::Text:
      return Ordering(compare_bytes(a.text(), b.text()));
    case ScalarKind::Date:
      return Ordering(order_of(a.as_date().days, b.as_date().days));
    case ScalarKind::DateTime:
      return Ordering(order_of(datetime_epoch_nanos(a.as_datetime()),
                               datetime_epoch_nanos(b.as_datetime())));
    case ScalarKind::Time:
      return Ordering(order_of(a.as_time().nanos, b.as_time().nanos));
    case ScalarKind::List:
    case ScalarKind::Struct: {
      // The renderings compare byte-wise, so [1, 10] sorts before [1, 2] ('1' < '2'). A list or
      // struct holding a raw temporal value fails to render, and that error propagates.
      VARNEL_TRY(std::string left_text, scalar_to_text(a));
      VARNEL_TRY(std::string right_text, scalar_to_text(b));
      return Ordering(compare_bytes(left_text, right_text));
    }
    // Number, Decimal, Bool and Null pairs land here and are ordered as doubles by the caller.
    default:
      return Ordering();
  }
}

// Either coercion can fail, for example on a text that does not match the numeric grammar. That
// failure is returned as an error rather than as inequality.
Result<bool> numeric_equality(const ScalarValue& a, const ScalarValue& b, std::string_view context) {
  VARNEL_TRY(double left, coerce_scalar_to_number_for_operation(a, context));
  VARNEL_TRY(double right, coerce_scalar_to_number_for_operation(b, context));
  // Equal infinities differ by NaN, which the epsilon test alone would call
  // unequal; 1/0 = 1/0 must hold.
  return left == right || std::fabs(left - right) < kEqualityEpsilon;
}

// Suffixes a message from exact_temporal_comparison, which has no context of its own.
std::string during(std::string message, std::string_view context) {
  message.append(" during ");
  message.append(context);
  return message;
}

}  // namespace

Result<std::optional<std::strong_ordering>> exact_temporal_comparison(const ScalarValue& a,
                                                                      const ScalarValue& b) {
  using Ordering = std::optional<std::strong_ordering>;
  const ScalarKind left = a.kind();
  const ScalarKind right = b.kind();
  // Returning nothing here lets every pair without a raw value fall through to the ordinary rules.
  if (!is_raw_temporal(a) && !is_raw_temporal(b)) return Ordering();
  if (left == ScalarKind::RawTimestamp && right == ScalarKind::RawTimestamp) {
    VARNEL_TRY(std::strong_ordering order, compare_raw_counts(a, b));
    return Ordering(order);
  }
  if (left == ScalarKind::RawTime && right == ScalarKind::RawTime) {
    VARNEL_TRY(std::strong_ordering order, compare_raw_counts(a, b));
    return Ordering(order);
  }
  if (left == ScalarKind::RawTimestamp && right == ScalarKind::DateTime) {
    VARNEL_TRY(__int128 nanos, raw_nanos(a));
    return Ordering(order_of(nanos, datetime_epoch_nanos(b.as_datetime())));
  }
  if (left == ScalarKind::DateTime && right == ScalarKind::RawTimestamp) {
    VARNEL_TRY(__int128 nanos, raw_nanos(b));
    return Ordering(order_of(datetime_epoch_nanos(a.as_datetime()), nanos));
  }
  if (left == ScalarKind::RawTime && right == ScalarKind::Time) {
    VARNEL_TRY(__int128 nanos, raw_nanos(a));
    return Ordering(order_of(nanos, static_cast<__int128>(b.as_time().nanos)));
  }
  if (left == ScalarKind::Time && right == ScalarKind::RawTime) {
    VARNEL_TRY(__int128 nanos, raw_nanos(b));
    return Ordering(order_of(static_cast<__int128>(a.as_time().nanos), nanos));
  }
  // Reached for a raw value paired with any other kind, including a raw timestamp against a raw
  // time.
  std::string message = "raw temporal values cannot be compared with ";
  append_scalar_debug(message, a);
  message.append(" and ");
  append_scalar_debug(message, b);
  return fail(std::move(message));
}

Result<std::strong_ordering> scalar_compare_for_operation(const ScalarValue& a, const ScalarValue& b,
                                                          std::string_view context) {
  Result<std::optional<std::strong_ordering>> exact = exact_temporal_comparison(a, b);
  if (!exact) return fail(during(std::move(exact).error(), context));
  if (*exact) return **exact;
  VARNEL_TRY(std::optional<std::strong_ordering> same_kind, compare_same_kind(a, b));
  if (same_kind) return *same_kind;
  VARNEL_TRY(double left, coerce_scalar_to_number_for_operation(a, context));
  VARNEL_TRY(double right, coerce_scalar_to_number_for_operation(b, context));
  // Text such as "nan" coerces to NaN. Ordering then fails instead of returning an arbitrary
  // result.
  if (std::isnan(left) || std::isnan(right)) return fail("comparison failed");
  return order_of(left, right);
}

Result<bool> scalar_eq_for_operation(const ScalarValue& a, const ScalarValue& b,
                                     std::string_view context) {
  Result<std::optional<std::strong_ordering>> exact = exact_temporal_comparison(a, b);
  if (!exact) return fail(during(std::move(exact).error(), context));
  if (*exact) return **exact == std::strong_ordering::equal;

  const ScalarKind left = a.kind();
  const ScalarKind right = b.kind();
  const bool left_integral = left == ScalarKind::Integer || left == ScalarKind::Unsigned;
  const bool right_integral = right == ScalarKind::Integer || right == ScalarKind::Unsigned;
  // Integral pairs are compared exactly, since as doubles 2^53 + 1 and 2^53 would round to the
  // same value.
  if (left_integral && right_integral) {
    if (left == right) {
      return left == ScalarKind::Integer ? a.as_integer() == b.as_integer()
                                         : a.as_unsigned() == b.as_unsigned();
    }
    // When left is Integer, a supplies the signed side and b the unsigned side; otherwise the
    // roles swap.
    return compare_signed_unsigned(left == ScalarKind::Integer ? a.as_integer() : b.as_integer(),
                                   left == ScalarKind::Unsigned ? a.as_unsigned()
                                                                : b.as_unsigned()) ==
           std::strong_ordering::equal;
  }
  // Checked before the same-kind switch, so Decimal = Decimal and Bool = Bool are decided
  // numerically, and Integer against Text coerces the text.
  if (is_numeric_kind(left)) return numeric_equality(a, b, context);
  if (left == right) {
    switch (left) {
      case ScalarKind::Text:
        return a.text() == b.text();
      case ScalarKind::Date:
        return a.as_date() == b.as_date();
      case ScalarKind::DateTime:
        return a.as_datetime() == b.as_datetime();
      case ScalarKind::Time:
        return a.as_time() == b.as_time();
      case ScalarKind::List:
      case ScalarKind::Struct:
        // Element-wise data equality from scalar_equality.h, without coercion.
        return scalar_data_equals(a, b);
      case ScalarKind::Null:
        // Null against a number is not caught here. It reaches the numeric test below, where Null
        // reads as 0, so Null = 0 holds.
        return true;
      default:
        break;
    }
  }
  // A non-numeric left against a numeric right, for example Text "5" = Integer 5, is true. Text
  // "x" = 5 fails the coercion instead.
  if (is_numeric_kind(right)) return numeric_equality(a, b, context);
  // Remaining pairings, such as Text against Date or List against Struct, are unequal without an
  // error.
  return false;
}

}  // namespace varnel

// The calendar functions on the values Python cannot hand them directly
// (date-times, times of day with fractions, lists, structs) and at the edges
// of the calendar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow_test_support.h"
#include "expressions/functions/function_dispatch.h"
#include "values/scalar_debug.h"
#include "values_scalar_test_values.h"

namespace varnel {
namespace {

using namespace test_values;

// The result in the engine's debug form, or the message.
std::string call_text(std::string_view name, std::vector<ScalarValue> arguments) {
  FunctionContext context;
  Result<ScalarValue> result = evaluate_function_with_context(name, name, arguments, {}, context);
  if (!result) return "error: " + result.error();
  return scalar_debug_text(*result);
}

struct Case {
  const char* function;
  std::vector<ScalarValue> arguments;
  const char* expected;
};

TEST(DateFunctions, ResultsAndMessages) {
  const std::vector<Case> cases = {
      {"mdy", {number(2), number(29), number(2024)}, "Date(2024-02-29)"},
      {"mdy", {integer(12), unsigned_integer(31), decimal("9999.5")}, "Date(9999-12-31)"},
      {"mdy", {number(1), number(1), number(1)}, "Date(0001-01-01)"},
      {"mdy", {number(1), number(1), number(0)}, "error: invalid date in mdy()"},
      {"mdy", {number(1), number(1), number(10000)}, "error: invalid date in mdy()"},
      {"mdy", {number(4294967296.0 + 2), number(1), number(2024)}, "error: invalid date in mdy()"},
      {"mdy", {number(2), number(4294967296.0 + 1), number(2024)}, "error: invalid date in mdy()"},
      {"mdy", {number(1), number(1), number(4294967296.0 + 2024)}, "error: invalid date in mdy()"},
      {"mdy", {number(1), number(1), number(-1e300)}, "error: invalid date in mdy()"},
      {"mdy", {boolean(true), boolean(true), number(2024)}, "Date(2024-01-01)"},
      {"mdy", {date(2024, 1, 1), number(1), number(1)}, "error: date value cannot be converted to number"},
      {"year", {datetime(1999, 12, 31, 23, 59, 59)}, "Number(1999.0)"},
      {"year", {date(-44, 3, 15)}, "Number(-44.0)"},
      {"year", {time(10, 0, 0)}, "error: date value required"},
      {"year", {list({})}, "error: date value required, got list"},
      {"year", {structure({})}, "error: date value required, got struct"},
      {"year", {raw_timestamp(1, TimeUnit::Millisecond, "UTC")},
       "error: raw timestamp (value=1, unit=Millisecond, timezone=Some(\"UTC\")) cannot be converted to date"},
      {"hour", {datetime(2024, 1, 1, 10, 30, 0)}, "Number(10.5)"},
      {"hour", {time(10, 0, 36, 999'999'999)}, "Number(10.01)"},
      {"hour", {time(0, 0, 0)}, "Number(0.0)"},
      {"hour", {null()}, "Null"},
      {"hour", {text("\u00a007:45\t")}, "Number(7.75)"},
      {"hour", {text("")}, "error: time value required, got ''"},
      {"hour", {text("7:30:00.5")}, "error: time value required, got '7:30:00.5'"},
      {"hour", {raw_time(5, TimeUnit::Second)}, "error: hour() requires a time-like value"},
      {"hour", {list({})}, "error: hour() requires a time-like value"},
      {"hour", {decimal("10")}, "error: hour() requires a time-like value"},
      {"intck", {text("day"), datetime(2024, 1, 1, 23, 0, 0), date(2024, 1, 2)}, "Number(1.0)"},
      {"intck", {text("day"), date(-262144, 1, 1), date(262143, 12, 31)}, "Number(191492259.0)"},
      {"intck", {text("year"), date(2024, 12, 31), datetime(2025, 1, 1, 0, 0, 0)}, "Number(1.0)"},
      {"intck", {text("MONTH"), date(1, 1, 1), date(9999, 12, 31)}, "Number(119987.0)"},
      {"intck", {null(), date(2024, 1, 1), date(2024, 1, 1)}, "error: unsupported intck interval: "},
      {"intck", {number(1), date(2024, 1, 1), date(2024, 1, 1)}, "error: unsupported intck interval: 1"},
      {"intck", {text("D\u00c4Y"), date(2024, 1, 1), date(2024, 1, 1)},
       "error: unsupported intck interval: d\u00e4y"},
      {"intck", {text("day"), null(), date(2024, 1, 1)}, "error: date value required"},
      {"intck", {text("day"), date(2024, 1, 1), structure({})}, "error: date value required, got struct"},
      {"intck", {raw_time(1, TimeUnit::Second), text("x"), text("y")},
       "error: raw time (value=1, unit=Second) cannot be converted to text"},
  };
  for (const Case& c : cases) {
    std::vector<ScalarValue> arguments = c.arguments;
    EXPECT_EQ(call_text(c.function, std::move(arguments)), c.expected)
        << c.function << " with " << c.arguments.size() << " arguments";
  }
}

}  // namespace
}  // namespace varnel

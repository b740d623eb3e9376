#include <gtest/gtest.h>

#include "output/temporal_output_type.h"

namespace varnel {
namespace {

struct ParseCase {
  const char* text;
  const char* expected;  // debug text, "" for "not temporal", or "error: ..."
};

TEST(TemporalTypeName, ParsesTimestampAndTime64Names) {
  const ParseCase cases[] = {
      {"timestamp[us]", "Timestamp { unit: Microsecond, timezone: None }"},
      {"timestamp[ns, tz=UTC]", "Timestamp { unit: Nanosecond, timezone: Some(\"UTC\") }"},
      {"timestamp[ms, tz=Europe/Paris]", "Timestamp { unit: Millisecond, timezone: Some(\"Europe/Paris\") }"},
      {"timestamp[s]", "Timestamp { unit: Second, timezone: None }"},
      {"time64[ns]", "Time64 { unit: Nanosecond }"},
      {"time64[us]", "Time64 { unit: Microsecond }"},
      {"timestamp[us,tz=UTC]", "error: unsupported timestamp unit in 'timestamp[us,tz=UTC]'"},
      {"timestamp[ms, tz=]", "error: timestamp type has an empty timezone: 'timestamp[ms, tz=]'"},
      {"timestamp[]", "error: unsupported timestamp unit in 'timestamp[]'"},
      {"timestamp[u", "error: invalid timestamp type expectation: 'timestamp[u'"},
      {"timestamp[us", "error: invalid timestamp type expectation: 'timestamp[us'"},
      {"time64[ms]", "error: unsupported time64 unit in 'time64[ms]'"},
      {"time64[s]", "error: unsupported time64 unit in 'time64[s]'"},
      {"time64[ns", "error: invalid time64 type expectation: 'time64[ns'"},
      {"time64[]", "error: unsupported time64 unit in 'time64[]'"},
      {"timestamp", ""},
      {"int", ""},
      {"Timestamp[us]", ""},
      {"time32[s]", ""},
      {"dynamic", ""},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parse_temporal_type_name(c.text);
    std::string got;
    if (!parsed) {
      got = "error: " + parsed.error();
    } else if (parsed->has_value()) {
      got = temporal_output_type_debug_text(**parsed);
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace varnel

/*
 * Checks that ScalarValue keeps each variant's payload through construction, copy, move and
 * reassignment. The cases cover texts of several lengths for the inline and shared storage the
 * test names, lists holding longer texts, and raw timestamps whose zone can be shared with a
 * prototype.
 */
#include <gtest/gtest.h>

#include <string>

#include "values/calendar.h"
#include "values/scalar_value.h"

namespace varnel {
namespace {

TEST(ScalarValueStorage, TextsInlineAndSharedSurviveCopiesAndMoves) {
  // Lengths run from empty to 1000 characters so that both storages named by the test are reached.
  const std::string cases[] = {"", "abc", std::string(22, 'x'), std::string(23, 'y'),
                               std::string(1000, 'z')};
  for (const std::string& text : cases) {
    ScalarValue original = ScalarValue::text(text);
    ScalarValue copy = original;
    ScalarValue moved = std::move(original);
    // A moved-from value is left null rather than holding the old text.
    EXPECT_TRUE(original.is_null());
    EXPECT_EQ(copy.text(), text);
    EXPECT_EQ(moved.text(), text);
    // The copy is assigned from the moved value, which is then overwritten, so the copy must hold
    // the text on its own.
    copy = moved;
    moved = ScalarValue::integer(5);
    EXPECT_EQ(copy.text(), text);
    EXPECT_EQ(moved.as_integer(), 5);
  }
}

TEST(ScalarValueStorage, EveryVariantKeepsItsPayload) {
  EXPECT_EQ(ScalarValue::integer(-42).as_integer(), -42);
  EXPECT_EQ(ScalarValue::unsigned_integer(UINT64_MAX).as_unsigned(), UINT64_MAX);
  EXPECT_EQ(ScalarValue::number(0.5).as_number(), 0.5);
  EXPECT_TRUE(ScalarValue::boolean(true).as_bool());
  EXPECT_EQ(ScalarValue::decimal("12.50").text(), "12.50");
  EXPECT_EQ(ScalarValue::date(CivilDate{-1}).as_date().days, -1);
  ScalarValue dt = ScalarValue::datetime(CivilDateTime{CivilDate{19000}, TimeOfDay{123}});
  EXPECT_EQ(dt.as_datetime().date.days, 19000);
  EXPECT_EQ(dt.as_datetime().time.nanos, 123);
  ScalarValue ts = ScalarValue::raw_timestamp(5, TimeUnit::Millisecond, "Europe/Paris");
  ScalarValue ts_copy = ts;
  EXPECT_EQ(ts_copy.raw_value(), 5);
  EXPECT_EQ(ts_copy.raw_unit(), TimeUnit::Millisecond);
  EXPECT_EQ(ts_copy.raw_timezone(), "Europe/Paris");
  EXPECT_FALSE(ScalarValue::raw_timestamp(1, TimeUnit::Second, std::nullopt).raw_timezone());
  ScalarValue list = ScalarValue::list({ScalarValue::integer(1), ScalarValue::text(std::string(40, 'q'))});
  ScalarValue list_copy = list;
  // Resetting the original list leaves the copy's items intact, including the 40-character text.
  list = ScalarValue();
  ASSERT_EQ(list_copy.list_items().size(), 2u);
  EXPECT_EQ(list_copy.list_items()[1].text(), std::string(40, 'q'));
  EXPECT_TRUE(ScalarValue::structure({}).struct_fields().empty());
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(ScalarValueStorage, RawTimestampsBuiltFromAPrototypeShareItsZone) {
  ScalarValue prototype = ScalarValue::raw_timestamp(0, TimeUnit::Microsecond, "Asia/Tokyo");
  ScalarValue cell = ScalarValue::raw_timestamp_like(42, prototype);
  // The prototype is cleared before any read, so the zone must outlive it.
  prototype = ScalarValue();
  EXPECT_EQ(cell.raw_value(), 42);
  EXPECT_EQ(cell.raw_unit(), TimeUnit::Microsecond);
  EXPECT_EQ(cell.raw_timezone(), "Asia/Tokyo");
  // Equal data() pointers show that a timestamp built like another shares its zone's characters
  // instead of copying them.
  EXPECT_EQ(cell.raw_timezone()->data(),
            ScalarValue::raw_timestamp_like(1, cell).raw_timezone()->data());
}

}  // namespace
}  // namespace varnel

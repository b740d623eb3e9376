// The numeric, truth and temporal readings of the inline variants run once
// per operand per row, so they must not touch the heap. Allocations are
// counted through the sanitizer's allocation hook in sanitizer builds and
// through a replaced global operator new otherwise (the sanitizer keeps its
// own operator new, which must not be replaced there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "values/coercions.h"
#include "values_scalar_test_values.h"

namespace {
std::size_t allocation_count = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void count_allocation(const volatile void*, std::size_t) { ++allocation_count; }
void ignore_release(const volatile void*) {}
bool start_counting_allocations() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release) != 0;
  return installed;
}
}  // namespace
#else
void* operator new(std::size_t size) {
  ++allocation_count;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
namespace {
bool start_counting_allocations() { return true; }
}  // namespace
#endif

namespace varnel {
namespace {

using namespace test_values;

TEST(ConversionAllocations, InlineVariantsNeverTouchTheHeap) {
  ASSERT_TRUE(start_counting_allocations()) << "the allocation hook could not be installed";
  // Long texts keep their bytes in a shared block; reading them as numbers
  // or truth values must not copy them either. Failures are left out: their
  // messages are allocated.
  const ScalarValue values[] = {
      integer(42),      integer(-9007199254740992), unsigned_integer(7), number(0.5),
      boolean(true),    null(),                     text("12.5"),        decimal("-1e3"),
      text(std::string(40, '1')), decimal(std::string(30, '0') + ".5"), text("inf"),
  };
  const ScalarValue a_date = date(2024, 2, 29);
  const ScalarValue a_datetime = datetime(2024, 1, 31, 10, 15, 0, 5);
  const ScalarValue a_time = time(23, 59, 59);
  const std::size_t before = allocation_count;
  for (const ScalarValue& value : values) {
    EXPECT_TRUE(coerce_scalar_to_number_for_operation(value, "numeric expression").has_value());
    EXPECT_TRUE(coerce_scalar_to_bool(value).has_value());
  }
  EXPECT_TRUE(coerce_scalar_to_bool(a_date).has_value());
  EXPECT_TRUE(scalar_to_date(a_date).has_value());
  EXPECT_TRUE(scalar_to_datetime(a_date).has_value());
  EXPECT_TRUE(scalar_to_date(a_datetime).has_value());
  EXPECT_TRUE(scalar_to_time(a_datetime).has_value());
  EXPECT_TRUE(scalar_to_time(a_time).has_value());
  EXPECT_TRUE(scalar_to_date(text("2024-02-29")).has_value());
  EXPECT_TRUE(scalar_to_time(text("07:30")).has_value());
  EXPECT_TRUE(scale_temporal_value(5, TimeUnit::Second, TimeUnit::Nanosecond).has_value());
  EXPECT_EQ(allocation_count - before, 0u) << "conversions of inline values allocated";
}

}  // namespace
}  // namespace varnel

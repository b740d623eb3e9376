// The largest text a value may hold. A text that doubles in a loop reaches
// any machine's memory in a few dozen iterations, long before the loop's
// interruption or memory checks would notice, so the operations that grow
// texts refuse to go past this size with a message instead.
#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"

namespace varnel {

inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 28;

inline Status check_text_length(std::size_t bytes) {
  if (bytes <= kMaxTextBytes) return ok();
  return fail("text value of " + std::to_string(bytes) + " bytes exceeds the largest text of " +
              std::to_string(kMaxTextBytes) + " bytes");
}

}  // namespace varnel

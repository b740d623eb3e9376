// Cooperative interruption of long loops. The row loop and iterative DO
// loops call poll_interrupt on every iteration; every kInterruptPollInterval
// calls it asks the state's interrupt_requested hook, so the cost per
// iteration is a decrement.
#pragma once

#include <cstdint>

#include "runtime/state/eval_runtime_state.h"
#include "util/interrupt_poll.h"
#include "util/result.h"

namespace varnel {

inline constexpr std::uint32_t kInterruptPollInterval = 4096;

inline Status poll_interrupt(EvalRuntimeState& state) {
  if (--state.interrupt_countdown != 0) return ok();
  state.interrupt_countdown = kInterruptPollInterval;
  ++state.interrupt_polls;
  if (state.interrupt_requested != nullptr && state.interrupt_requested(state)) {
    state.interrupted = true;
    return fail(kInterruptedMessage);
  }
  return ok();
}

}  // namespace varnel

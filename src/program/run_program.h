// Running a compiled program's code on a frame: the statements of one row,
// or the condition of its WHERE statement.
#pragma once

#include <cstdint>

#include "expressions/functions/function_context.h"
#include "program/compiled_program.h"
#include "program/frame.h"
#include "util/interrupt_check.h"
#include "util/result.h"

namespace varnel {

inline constexpr std::uint32_t kInterruptPollInterval = 4096;

// Cooperative interruption of long loops: the row loop and iterative DO
// loops call poll() on every iteration; every kInterruptPollInterval calls
// it asks the hook, so the cost per iteration is a decrement.
struct InterruptPoll {
  // True means stop now; the hook has recorded why. Null when nothing can
  // interrupt the run.
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;
  std::uint32_t countdown = kInterruptPollInterval;
  std::uint64_t polls = 0;
  // Set once the hook has said stop.
  bool interrupted = false;

  Status poll() {
    if (--countdown != 0) return ok();
    countdown = kInterruptPollInterval;
    ++polls;
    if (requested != nullptr && requested(context)) {
      interrupted = true;
      return fail(kInterruptedMessage);
    }
    return ok();
  }
};

// Sends the frame's row to an output target: route is an index into the
// program's routes, or kDefaultTarget.
struct OutputSink {
  Status (*route)(void* routing, std::uint32_t route, const Frame& frame) = nullptr;
  void* routing = nullptr;
};

// What running code reaches besides the program and the frame.
struct RunContext {
  FunctionContext* functions = nullptr;
  OutputSink output;
  InterruptPoll* interrupt = nullptr;
};

// How the statements of a row ended when they did not fail: at their end,
// by DELETE or a false subsetting IF (the row is not output implicitly), or
// by STOP (no further row is read).
enum class RunEnd : std::uint8_t { Done, RowEnded, Stopped };

// Runs the code from entry until it returns. A failure is the message of
// the language's rules for it, wrapped by the constructs around it.
Result<RunEnd> run_code(const CompiledProgram& program, std::uint32_t entry, Frame& frame,
                        RunContext& context);

// The message a cell state of a variable slot gives when the variable is
// read as a value ("scalar conversion"), or the source's read error.
std::string slot_state_message(const Frame& frame, std::uint32_t slot, std::string_view operation);

}  // namespace varnel

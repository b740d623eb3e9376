// Long work below the row loop (importing an input stream, checking its text,
// decoding a large column chunk) asks an InterruptCheck every so often, so
// that Ctrl-C stops a run soon whatever phase it is in. The poll answers true
// when the work must stop; it has then recorded why (the Python layer sets
// the exception the run stops with), and the work fails with
// kInterruptedMessage, which no caller reports as a failure of the data.
#pragma once

namespace varnel {

using InterruptCheck = bool (*)();

inline constexpr const char* kInterruptedMessage = "execution interrupted";

// True when a poll is installed and asks to stop.
inline bool interrupt_requested(InterruptCheck poll) { return poll != nullptr && poll(); }

}  // namespace varnel

// The interpreter lock around long engine work. A row loop that never calls
// into Python runs with the lock released, so that the caller's other Python
// threads keep running meanwhile, and so that one of them can interrupt the
// run (_thread.interrupt_main() needs the lock to deliver its signal).
// Released work takes the lock back only briefly: to ask for pending signals
// every few thousand rows, to set the exception that stops the run, and
// around any call into Python.
//
// The protocol, for any row path:
//   - decide before the loop whether it may call Python; release only if not
//     (ReleasedInterpreterLock);
//   - touch no Python object while released: the loop's own data are C++;
//   - inside the poll and any Python call, hold the lock with
//     HeldInterpreterLock, which also works when the lock was never released.
// An exception set while the lock was held briefly stays set in this
// thread's state and is seen once the loop has ended.
//
// Include only from *_py.cpp files.
#pragma once

#include <Python.h>

namespace varnel::py {

// Releases the interpreter lock for its scope when asked to, and takes it
// back when the scope ends (a C++ exception included).
class ReleasedInterpreterLock {
 public:
  explicit ReleasedInterpreterLock(bool release) : saved_(release ? PyEval_SaveThread() : nullptr) {}
  ~ReleasedInterpreterLock() {
    if (saved_ != nullptr) PyEval_RestoreThread(saved_);
  }
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

  bool released() const { return saved_ != nullptr; }

 private:
  PyThreadState* saved_;
};

// Holds the interpreter lock for its scope: takes it when this thread had
// released it, and does nothing more than count when the thread holds it.
class HeldInterpreterLock {
 public:
  HeldInterpreterLock() : state_(PyGILState_Ensure()) {}
  ~HeldInterpreterLock() { PyGILState_Release(state_); }
  HeldInterpreterLock(const HeldInterpreterLock&) = delete;
  HeldInterpreterLock& operator=(const HeldInterpreterLock&) = delete;

 private:
  PyGILState_STATE state_;
};

// The InterruptPoll (util/interrupt_poll.h) of engine work, released or not:
// runs the interpreter's signal handlers (Ctrl-C raises KeyboardInterrupt
// there) and asks to stop when an exception is set.
inline bool python_interrupt_requested() {
  HeldInterpreterLock hold;
  if (PyErr_Occurred() != nullptr) return true;
  return PyErr_CheckSignals() != 0;
}

}  // namespace varnel::py

// Holding the interpreter lock for work that may run with it released. The
// row loop of a program without apply() runs released (the driver's
// RowLoopLock); input imports and decoding may run on either side of it.
// Whatever asks Python for pending signals from there holds the lock with
// HeldInterpreterLock, which also works when the lock was never released.
//
// Include only from *_py.cpp files.
#pragma once

#include <Python.h>

namespace varnel::py {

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

// The InterruptCheck (util/interrupt_check.h) of engine work, released or not:
// runs the interpreter's signal handlers (Ctrl-C raises KeyboardInterrupt
// there) and asks to stop when an exception is set.
inline bool python_interrupt_requested() {
  HeldInterpreterLock hold;
  if (PyErr_Occurred() != nullptr) return true;
  return PyErr_CheckSignals() != 0;
}

}  // namespace varnel::py

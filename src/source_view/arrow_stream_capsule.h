// Import of an input dataset handed over by Python as an Arrow C stream
// capsule (the object an "__arrow_c_stream__" method returns). The capsule
// must be passed itself, not an object that merely offers that method.
// Defined in a *_py.cpp file: only the extension module can call it.
#pragma once

#include <memory>

#include "source_view/native_source_view.h"
#include "util/interrupt_check.h"
#include "util/result.h"

struct _object;

namespace varnel {

// The stream structure is moved out of the capsule, so the capsule's own
// destructor later finds it released and does nothing. A Python failure
// that must reach the caller unchanged stays set (python_error.h).
Result<std::shared_ptr<NativeSourceView>> source_view_from_python(_object* stream, InterruptCheck poll);

}  // namespace varnel

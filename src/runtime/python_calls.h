// Whether a lowered program can call into Python while its rows run. Only
// apply() does; the execution driver runs a program that never calls it
// with the interpreter lock released.
#pragma once

#include "typed_lowering/lowered_program.h"

namespace varnel {

// True when any expression of any statement (nested THEN and ELSE actions
// included) calls a function named apply, in any letter case.
bool program_calls_python(const LoweredProgram& program);

}  // namespace varnel

// Turns a failing WHERE statement into the code and message of its
// diagnostic. The display text helpers it goes with (codepoint_to_byte,
// display_slice) live in util/unicode.h.
#pragma once

#include <string>
#include <string_view>

#include "util/unicode.h"

namespace varnel {

struct ConditionDiagnostic {
  std::string code;
  std::string message;
};

// "RUNTIME_OPERATOR_NOT_SUPPORTED" when error is one of the syntax errors the
// front end leaves for syntax it could not prepare, otherwise
// "RUNTIME_EXPRESSION_EVALUATION_ERROR". An empty detail falls back to error.
ConditionDiagnostic typed_condition_error_diagnostic(std::string_view display,
                                                     std::string_view error,
                                                     std::string_view detail);

}  // namespace varnel

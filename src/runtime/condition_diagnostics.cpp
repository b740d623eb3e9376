#include "runtime/condition_diagnostics.h"

namespace varnel {
namespace {

bool is_syntax_error(std::string_view error) {
  return error == "unexpected token at end of expression" ||
         error == "unterminated string literal" || error == "expression expected" ||
         error.starts_with("unexpected token:");
}

}  // namespace

ConditionDiagnostic typed_condition_error_diagnostic(std::string_view display,
                                                     std::string_view error,
                                                     std::string_view detail) {
  if (is_syntax_error(error)) {
    std::string_view reason = detail.empty() ? error : detail;
    std::string message = "Unsupported operator in expression '";
    message.append(display);
    message.append("': ");
    message.append(reason);
    return {"RUNTIME_OPERATOR_NOT_SUPPORTED", std::move(message)};
  }
  return {"RUNTIME_EXPRESSION_EVALUATION_ERROR",
          "Kovra WHERE evaluation failed: " + std::string(error)};
}

}  // namespace varnel

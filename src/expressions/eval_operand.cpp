#include "expressions/eval_operand.h"

#include <string>

#include "util/unicode.h"
#include "values/coercions.h"

namespace varnel {

Result<const ScalarValue*> as_scalar_for_operation(const EvalOperand& operand,
                                                   std::string_view context) {
  switch (operand.value.index()) {
    case 0: {
      const SourceValueRef& source = std::get<EvalOperand::FromSource>(operand.value).value;
      if (!source.is_cell()) return &source.scalar_value();
      std::string message = "complex access is unsupported for column '";
      message.append(trim_unicode_white_space(operand.name));
      message.append("' during ");
      message.append(context);
      message.append(": ");
      message.append(source.cell_ref().access_error("scalar conversion"));
      return fail(std::move(message));
    }
    case 1: {
      const OwnedValue& owned = *std::get<EvalOperand::FromState>(operand.value).value;
      if (!owned.is_cell()) return &owned.scalar_value();
      return fail(owned.cell_ref().access_error(context));
    }
    default:
      return &std::get<EvalOperand::OwnedScalar>(operand.value).value;
  }
}

Result<double> operand_to_number(const EvalOperand& operand) {
  constexpr std::string_view kContext = "numeric expression";
  VARNEL_TRY(const ScalarValue* value, as_scalar_for_operation(operand, kContext));
  return coerce_scalar_to_number_for_operation(*value, kContext);
}

Result<bool> operand_to_bool(const EvalOperand& operand) {
  VARNEL_TRY(const ScalarValue* value, as_scalar_for_operation(operand, "boolean expression"));
  return coerce_scalar_to_bool(*value);
}

}  // namespace varnel

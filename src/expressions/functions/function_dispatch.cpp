#include "expressions/functions/function_dispatch.h"

#include <algorithm>
#include <array>

#include "expressions/functions/apply_function.h"
#include "expressions/functions/date_functions.h"
#include "expressions/functions/put_input.h"
#include "expressions/functions/shift_functions.h"
#include "values/coercions.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

Result<ScalarValue> eval_cat(BuiltinCall& call) {
  std::string out;
  VARNEL_CHECK(append_concatenated_texts(out, call.arguments));
  return ScalarValue::text(out);
}

// A name of the table whose function has not been built yet answers as an
// unknown one.
Result<ScalarValue> unimplemented_builtin(BuiltinCall& call) {
  return fail("unsupported function: " + std::string(call.name));
}

// Every builtin name, sorted by its bytes: lookups are a binary search over
// a table that lives in read-only memory and needs no construction.
constexpr std::array kFunctions = {
    BuiltinFunction{"__dsl_concat__", 0, BuiltinFunction::kAnyCount, "", eval_cat},
    BuiltinFunction{"abs", 1, 1, "abs() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"apply", 1, BuiltinFunction::kAnyCount, "apply() expects at least 1 argument", eval_apply},
    BuiltinFunction{"cat", 0, BuiltinFunction::kAnyCount, "", eval_cat},
    BuiltinFunction{"cats", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"catt", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"catx", 1, BuiltinFunction::kAnyCount, "catx() expects at least 1 argument", unimplemented_builtin},
    BuiltinFunction{"ceil", 1, 1, "ceil() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"cmiss", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"compress", 1, 2, "compress() expects 1 or 2 arguments", unimplemented_builtin},
    BuiltinFunction{"countw", 1, 2, "countw() expects 1 or 2 arguments", unimplemented_builtin},
    BuiltinFunction{"exp", 1, 1, "exp() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"find", 2, 4, "find() expects 2 to 4 arguments", unimplemented_builtin},
    BuiltinFunction{"floor", 1, 1, "floor() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"hour", 1, 1, "hour() expects 1 argument", eval_hour},
    BuiltinFunction{"index", 2, 2, "index() expects 2 arguments", unimplemented_builtin},
    BuiltinFunction{"input", 2, 2, "input() expects 2 arguments", eval_input},
    BuiltinFunction{"int", 1, 1, "int() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"intck", 3, 3, "intck() expects 3 arguments", eval_intck},
    BuiltinFunction{"lag", 1, 3, "lag() expects 1 to 3 arguments", eval_lag},
    BuiltinFunction{"lead", 1, 3, "lead() expects 1 to 3 arguments", eval_lead},
    BuiltinFunction{"length", 1, 1, "length() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"lengthn", 1, 1, "lengthn() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"log", 1, 2, "log() expects 1 or 2 arguments", unimplemented_builtin},
    BuiltinFunction{"lowcase", 1, 1, "lowcase() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"max", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"mdy", 3, 3, "mdy() expects 3 arguments", eval_mdy},
    BuiltinFunction{"mean", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"min", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"missing", 1, 1, "missing() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"mod", 2, 2, "mod() expects 2 arguments", unimplemented_builtin},
    BuiltinFunction{"nmiss", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"pow", 2, 2, "pow() expects 2 arguments", unimplemented_builtin},
    BuiltinFunction{"propcase", 1, 1, "propcase() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"prxchange", 3, 3, "prxchange() expects 3 arguments", unimplemented_builtin},
    BuiltinFunction{"prxmatch", 2, 2, "prxmatch() expects 2 arguments", unimplemented_builtin},
    BuiltinFunction{"put", 2, 2, "put() expects 2 arguments", eval_put},
    BuiltinFunction{"repeat", 2, 2, "repeat() expects 2 arguments", unimplemented_builtin},
    BuiltinFunction{"reverse", 1, 1, "reverse() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"round", 1, 2, "round() expects 1 or 2 arguments", unimplemented_builtin},
    BuiltinFunction{"scan", 2, 3, "scan() expects 2 or 3 arguments", unimplemented_builtin},
    BuiltinFunction{"shift", 1, 3, "shift() expects 1 to 3 arguments", eval_shift},
    BuiltinFunction{"sign", 1, 1, "sign() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"sqrt", 1, 1, "sqrt() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"strip", 1, 1, "strip() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"substr", 2, 3, "substr() expects 2 or 3 arguments", unimplemented_builtin},
    BuiltinFunction{"sum", 0, BuiltinFunction::kAnyCount, "", unimplemented_builtin},
    BuiltinFunction{"translate", 3, 3, "translate() expects 3 arguments", unimplemented_builtin},
    BuiltinFunction{"tranwrd", 3, 3, "tranwrd() expects 3 arguments", unimplemented_builtin},
    BuiltinFunction{"trim", 1, 1, "trim() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"upcase", 1, 1, "upcase() expects 1 argument", unimplemented_builtin},
    BuiltinFunction{"year", 1, 1, "year() expects 1 argument", eval_year},
};

constexpr bool table_is_sorted() {
  for (std::size_t i = 1; i < kFunctions.size(); ++i) {
    if (!(kFunctions[i - 1].lower_name < kFunctions[i].lower_name)) return false;
  }
  return true;
}
static_assert(table_is_sorted(), "the function table must stay sorted by name");

}  // namespace

const BuiltinFunction* find_builtin_function(std::string_view lower_name) {
  auto it = std::lower_bound(
      kFunctions.begin(), kFunctions.end(), lower_name,
      [](const BuiltinFunction& entry, std::string_view name) { return entry.lower_name < name; });
  return it != kFunctions.end() && it->lower_name == lower_name ? &*it : nullptr;
}

Result<ScalarValue> call_builtin_function(const BuiltinFunction& function, BuiltinCall& call) {
  if (!function.accepts(call.arguments.size())) return fail(std::string(function.count_message));
  return function.impl(call);
}

Status append_concatenated_texts(std::string& out, std::span<const ScalarValue> values) {
  for (const ScalarValue& value : values) {
    if (std::optional<std::string_view> text = scalar_text_view(value)) {
      VARNEL_CHECK(check_text_length(out.size() + text->size()));
      out.append(*text);
      continue;
    }
    VARNEL_CHECK(append_scalar_text(out, value));
    VARNEL_CHECK(check_text_length(out.size()));
  }
  return ok();
}

Result<ScalarValue> evaluate_function_with_context(std::string_view name_as_written,
                                                   std::string_view lower_name,
                                                   std::span<ScalarValue> arguments,
                                                   std::span<const std::string> labels,
                                                   FunctionContext& context) {
  const BuiltinFunction* function = find_builtin_function(lower_name);
  if (function == nullptr) return fail("unsupported function: " + std::string(name_as_written));
  BuiltinCall call{name_as_written, arguments, labels, context};
  return call_builtin_function(*function, call);
}

}  // namespace varnel

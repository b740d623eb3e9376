#include "ast/dataset_options.h"

namespace varnel {

ScalarValue where_literal_value(const AstWhereLiteral& literal) {
  return std::visit(
      [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          return ScalarValue::integer(value);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return ScalarValue::unsigned_integer(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return ScalarValue::number(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return ScalarValue::boolean(value);
        } else {
          return ScalarValue::text(value);
        }
      },
      literal.value);
}

}  // namespace varnel

// Errors are values. Every fallible operation returns Result<T>: either its
// value or a plain message string. An outer operation that adds context puts
// its own text in front of the inner message ("failed to read ...: {inner}").
// Only the execution driver turns a message into a diagnostic record or a
// Python exception.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace varnel {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

// An error on its way out of a function. It becomes the error of whatever
// std::expected the enclosing function returns: unchanged when that function
// has the same error type, otherwise through the conversion the two types
// declare (a row view error becomes its text, a message becomes the row
// loop's stop signal). A conversion is either a constructor of the target
// error type or a function found by argument-dependent lookup:
//   TargetError convert_error(std::type_identity<TargetError>, SourceError error);
template <class E>
struct PropagatedError {
  E error;

  template <class T, class Target>
  operator std::expected<T, Target>() && {
    if constexpr (std::is_constructible_v<Target, E&&>) {
      return std::unexpected<Target>(Target(std::move(error)));
    } else {
      return std::unexpected<Target>(convert_error(std::type_identity<Target>{}, std::move(error)));
    }
  }
};

template <class E>
PropagatedError<std::decay_t<E>> propagate(E&& error) {
  return PropagatedError<std::decay_t<E>>{std::forward<E>(error)};
}

}  // namespace varnel

#define VARNEL_CONCAT_INNER(a, b) a##b
#define VARNEL_CONCAT(a, b) VARNEL_CONCAT_INNER(a, b)

// VARNEL_TRY(auto value, expr): evaluates expr (a std::expected); on error
// returns the error from the enclosing function, converted to its error
// type, otherwise binds the value.
#define VARNEL_TRY(decl, expr) \
  VARNEL_TRY_IMPL(VARNEL_CONCAT(varnel_try_, __LINE__), decl, expr)
#define VARNEL_TRY_IMPL(tmp, decl, expr)                            \
  auto tmp = (expr);                                                \
  if (!tmp) return ::varnel::propagate(std::move(tmp).error());     \
  decl = std::move(tmp).value()

// VARNEL_CHECK(expr): evaluates expr (a std::expected of any value type) and
// returns its error, converted as by VARNEL_TRY, from the enclosing function.
#define VARNEL_CHECK(expr)                                                 \
  do {                                                                     \
    auto varnel_check_result = (expr);                                     \
    if (!varnel_check_result)                                              \
      return ::varnel::propagate(std::move(varnel_check_result).error());  \
  } while (false)

// VARNEL_CHECK_CONTEXT(expr, prefix): as VARNEL_CHECK for a message error,
// with "{prefix}" put in front of the inner message.
#define VARNEL_CHECK_CONTEXT(expr, prefix)                                 \
  do {                                                                     \
    auto varnel_check_result = (expr);                                     \
    if (!varnel_check_result)                                              \
      return ::varnel::propagate(std::string(prefix) +                     \
                                 std::move(varnel_check_result).error());  \
  } while (false)

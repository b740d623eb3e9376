/*
 * Turns prxmatch and prxchange pattern text into a CompiledPrxPattern. The text is split, its
 * flags are parsed, and the engine source is built: a multi-line prefix, then the expression, with
 * extended syntax stripped when x is set. The source is compiled with the i and s options. For
 * prxchange the replacement template is parsed only after compiling, because it needs the compiled
 * expression's group count and named groups. Compile errors come back behind a prefix naming the
 * form.
 */
#include "expressions/functions/prx_pattern.h"

#include <string>

namespace varnel {
namespace {

// The engine's options cover i and s; multi-line mode exists only as an
// inline flag, so it is written in front of the expression.
constexpr std::string_view kMultiLinePrefix = "(?m)";

// The engine's description of a compile error, without the inline prefix
// the engine never saw written by the user.
std::string compile_error_reason(const RE2& regex, bool prefixed) {
  // Without the inline prefix the engine's message is returned unchanged.
  std::string reason = regex.error();
  if (!prefixed) return reason;
  const std::string& argument = regex.error_arg();
  // The message ends with the offending source fragment. When that fragment starts with the "(?m)"
  // written here, those four bytes are cut from the message's tail: "missing ): (?m)(a" becomes
  // "missing ): (a".
  if (argument.starts_with(kMultiLinePrefix) && reason.ends_with(argument)) {
    reason.erase(reason.size() - argument.size(), kMultiLinePrefix.size());
  }
  return reason;
}

Result<std::unique_ptr<RE2>> compile_expression(std::string_view expression,
                                                std::string_view flag_text,
                                                std::string_view error_prefix) {
  // Flags are parsed first, so an unsupported flag fails before any compiling is attempted.
  VARNEL_TRY(const PrxFlags flags, parse_prx_flags(flag_text));
  std::string source;
  if (flags.multi_line) source.append(kMultiLinePrefix);
  if (flags.extended) {
    source.append(strip_extended_syntax(expression));
  } else {
    source.append(expression);
  }
  RE2::Options options;
  // Keeps compile errors off standard error; they are reported only through the returned failure.
  options.set_log_errors(false);
  options.set_case_sensitive(!flags.case_insensitive);
  options.set_dot_nl(flags.dot_all);
  auto regex = std::make_unique<RE2>(re2::StringPiece(source.data(), source.size()), options);
  if (!regex->ok()) {
    return fail(std::string(error_prefix) + compile_error_reason(*regex, flags.multi_line));
  }
  return regex;
}

}  // namespace

Result<std::unique_ptr<CompiledPrxPattern>> compile_prx_pattern(std::string_view text) {
  const PrxMatchParts parts = split_prxmatch_pattern(text);
  auto compiled = std::make_unique<CompiledPrxPattern>();
  VARNEL_TRY(compiled->regex,
             compile_expression(parts.expression, parts.flags, "Invalid prxmatch pattern: "));
  return compiled;
}

Result<std::unique_ptr<CompiledPrxPattern>> parse_prxchange_pattern(std::string_view text) {
  VARNEL_TRY(const PrxChangeParts parts, split_prxchange_pattern(text));
  auto compiled = std::make_unique<CompiledPrxPattern>();
  VARNEL_TRY(compiled->regex,
             compile_expression(parts.expression, parts.flags, "Invalid prxchange pattern: "));
  compiled->replacement =
      parse_replacement_template(parts.replacement, compiled->regex->NumberOfCapturingGroups(),
                                 compiled->regex->NamedCapturingGroups());
  // One more than the highest inserted group, because group 0 counts too: a template using $2
  // needs 3 submatches. A template with no references gives -1 + 1 = 0, which is raised to 1 so
  // the whole match is still reported.
  compiled->submatches = compiled->replacement.highest_group + 1;
  if (compiled->submatches < 1) compiled->submatches = 1;
  return compiled;
}

}  // namespace varnel

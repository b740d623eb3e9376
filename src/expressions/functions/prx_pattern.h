// CompiledPrxPattern: a pattern of prxmatch() or prxchange() ready to run:
// the compiled expression with its flags applied and, for prxchange(), the
// compiled replacement template.
//
// The expression engine matches in linear time (no backtracking), so a
// pattern from the program or from the data can never hang a row. It never
// writes to the process's standard error: compile errors come back as the
// wrapped messages below and nothing else is logged.
//
// This header brings in the expression engine's; only the pattern function
// files include it.
#pragma once

#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "expressions/functions/pattern_syntax.h"
#include "util/result.h"

namespace varnel {

struct CompiledPrxPattern {
  std::unique_ptr<RE2> regex;
  ReplacementTemplate replacement;  // empty for the prxmatch form
  // The groups a match must report: the whole match and every group the
  // replacement inserts.
  int submatches = 1;
};

// The prxmatch form ("/expression/flags" or a bare expression). Fails with
// "Unsupported PRX flag: {flag}" or "Invalid prxmatch pattern: {reason}".
Result<std::unique_ptr<CompiledPrxPattern>> compile_prx_pattern(std::string_view text);

// The prxchange form ("s/expression/replacement/flags"). Fails with the
// separator messages of split_prxchange_pattern, "Unsupported PRX flag:
// {flag}" or "Invalid prxchange pattern: {reason}".
Result<std::unique_ptr<CompiledPrxPattern>> parse_prxchange_pattern(std::string_view text);

}  // namespace varnel

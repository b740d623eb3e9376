/*
 * Resolves a builtin name to its table entry and runs it. kFunctions is a sorted constant table,
 * and at compile time kSlots hashes each name by its first byte, last byte and length into an
 * open-addressing table of indexes into it. find_builtin_function probes those slots, and
 * find_builtin_function_as_written first lower-cases ASCII names into a stack buffer.
 * call_builtin_function checks the argument count against the entry before calling its
 * implementation, and evaluate_function_with_context chains lookup and call for the evaluator.
 */
#include "expressions/functions/function_dispatch.h"

#include <algorithm>
#include <array>

#include "expressions/functions/aggregate_functions.h"
#include "expressions/functions/apply_function.h"
#include "expressions/functions/character_functions.h"
#include "expressions/functions/date_functions.h"
#include "expressions/functions/numeric_functions.h"
#include "expressions/functions/pattern_functions.h"
#include "expressions/functions/put_input.h"
#include "expressions/functions/shift_functions.h"
#include "util/unicode.h"
#include "values/coercions.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

// A name of the table whose function has not been built yet answers as an
// unknown one.
Result<ScalarValue> unimplemented_builtin(BuiltinCall& call) {
  return fail("unsupported function: " + std::string(call.name));
}

// Every builtin name, sorted by its bytes. The table lives in read-only
// memory and needs no construction; lookups go through kSlots below.
constexpr std::array kFunctions = {
    BuiltinFunction{"__dsl_concat__", 0, BuiltinFunction::kAnyCount, "", builtin_cat},
    BuiltinFunction{"abs", 1, 1, "abs() expects 1 argument", builtin_abs},
    BuiltinFunction{"apply", 1, BuiltinFunction::kAnyCount, "apply() expects at least 1 argument", eval_apply},
    BuiltinFunction{"cat", 0, BuiltinFunction::kAnyCount, "", builtin_cat},
    BuiltinFunction{"cats", 0, BuiltinFunction::kAnyCount, "", builtin_cats},
    BuiltinFunction{"catt", 0, BuiltinFunction::kAnyCount, "", builtin_catt},
    BuiltinFunction{"catx", 1, BuiltinFunction::kAnyCount, "catx() expects at least 1 argument", builtin_catx},
    BuiltinFunction{"ceil", 1, 1, "ceil() expects 1 argument", builtin_ceil},
    BuiltinFunction{"cmiss", 0, BuiltinFunction::kAnyCount, "", builtin_nmiss},
    BuiltinFunction{"compress", 1, 2, "compress() expects 1 or 2 arguments", builtin_compress},
    BuiltinFunction{"countw", 1, 2, "countw() expects 1 or 2 arguments", builtin_countw},
    BuiltinFunction{"exp", 1, 1, "exp() expects 1 argument", builtin_exp},
    BuiltinFunction{"find", 2, 4, "find() expects 2 to 4 arguments", builtin_find},
    BuiltinFunction{"floor", 1, 1, "floor() expects 1 argument", builtin_floor},
    BuiltinFunction{"hour", 1, 1, "hour() expects 1 argument", eval_hour},
    BuiltinFunction{"index", 2, 2, "index() expects 2 arguments", builtin_index},
    BuiltinFunction{"input", 2, 2, "input() expects 2 arguments", eval_input},
    BuiltinFunction{"int", 1, 1, "int() expects 1 argument", builtin_int},
    BuiltinFunction{"intck", 3, 3, "intck() expects 3 arguments", eval_intck},
    BuiltinFunction{"lag", 1, 3, "lag() expects 1 to 3 arguments", eval_lag},
    BuiltinFunction{"lead", 1, 3, "lead() expects 1 to 3 arguments", eval_lead},
    BuiltinFunction{"length", 1, 1, "length() expects 1 argument", builtin_length},
    BuiltinFunction{"lengthn", 1, 1, "lengthn() expects 1 argument", builtin_length},
    BuiltinFunction{"log", 1, 2, "log() expects 1 or 2 arguments", builtin_log},
    BuiltinFunction{"lowcase", 1, 1, "lowcase() expects 1 argument", builtin_lowcase},
    BuiltinFunction{"max", 0, BuiltinFunction::kAnyCount, "", builtin_max},
    BuiltinFunction{"mdy", 3, 3, "mdy() expects 3 arguments", eval_mdy},
    BuiltinFunction{"mean", 0, BuiltinFunction::kAnyCount, "", builtin_mean},
    BuiltinFunction{"min", 0, BuiltinFunction::kAnyCount, "", builtin_min},
    BuiltinFunction{"missing", 1, 1, "missing() expects 1 argument", builtin_missing},
    BuiltinFunction{"mod", 2, 2, "mod() expects 2 arguments", builtin_mod},
    BuiltinFunction{"nmiss", 0, BuiltinFunction::kAnyCount, "", builtin_nmiss},
    BuiltinFunction{"pow", 2, 2, "pow() expects 2 arguments", builtin_pow},
    BuiltinFunction{"propcase", 1, 1, "propcase() expects 1 argument", builtin_propcase},
    BuiltinFunction{"prxchange", 3, 3, "prxchange() expects 3 arguments", eval_prxchange},
    BuiltinFunction{"prxmatch", 2, 2, "prxmatch() expects 2 arguments", eval_prxmatch},
    BuiltinFunction{"put", 2, 2, "put() expects 2 arguments", eval_put},
    BuiltinFunction{"repeat", 2, 2, "repeat() expects 2 arguments", builtin_repeat},
    BuiltinFunction{"reverse", 1, 1, "reverse() expects 1 argument", builtin_reverse},
    BuiltinFunction{"round", 1, 2, "round() expects 1 or 2 arguments", builtin_round},
    BuiltinFunction{"scan", 2, 3, "scan() expects 2 or 3 arguments", builtin_scan},
    BuiltinFunction{"shift", 1, 3, "shift() expects 1 to 3 arguments", eval_shift},
    BuiltinFunction{"sign", 1, 1, "sign() expects 1 argument", builtin_sign},
    BuiltinFunction{"sqrt", 1, 1, "sqrt() expects 1 argument", builtin_sqrt},
    BuiltinFunction{"strip", 1, 1, "strip() expects 1 argument", builtin_strip},
    BuiltinFunction{"substr", 2, 3, "substr() expects 2 or 3 arguments", builtin_substr},
    BuiltinFunction{"sum", 0, BuiltinFunction::kAnyCount, "", builtin_sum},
    BuiltinFunction{"translate", 3, 3, "translate() expects 3 arguments", builtin_translate},
    BuiltinFunction{"tranwrd", 3, 3, "tranwrd() expects 3 arguments", builtin_tranwrd},
    BuiltinFunction{"trim", 1, 1, "trim() expects 1 argument", builtin_strip},
    BuiltinFunction{"upcase", 1, 1, "upcase() expects 1 argument", builtin_upcase},
    BuiltinFunction{"year", 1, 1, "year() expects 1 argument", eval_year},
};

// Neighbours must compare strictly less, so the static_assert below rejects both an entry added
// out of order and a duplicated name.
constexpr bool table_is_sorted() {
  for (std::size_t i = 1; i < kFunctions.size(); ++i) {
    if (!(kFunctions[i - 1].lower_name < kFunctions[i].lower_name)) return false;
  }
  return true;
}
static_assert(table_is_sorted(), "the function table must stay sorted by name");

// The longest name bounds the early rejection in find_builtin_function and the size of the stack
// buffer in find_builtin_function_as_written.
constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (const BuiltinFunction& function : kFunctions) longest = std::max(longest, function.lower_name.size());
  return longest;
}();

// The tree evaluator looks a call's function up on every call, so the lookup
// is a hash probe rather than a search: an open-addressing table of entry
// indexes, built at compile time, four times as large as the table.
constexpr std::size_t kSlotCount = 256;
constexpr std::uint8_t kEmptySlot = 0xFF;
// 0xFF marks an empty slot, so every entry index must stay below it. With at most 64 entries in
// 256 slots, the table is never more than a quarter full, so every probe loop meets an empty slot.
static_assert(kFunctions.size() * 4 <= kSlotCount && kFunctions.size() < kEmptySlot);

// The first and last bytes and the length tell the names apart well enough
// (no probe sequence is longer than three) without reading every byte. name
// is not empty.
constexpr std::size_t name_slot(std::string_view name) {
  // Bytes are read as unsigned char, so a name outside ASCII still hashes to a non-negative value.
  const std::size_t first = static_cast<unsigned char>(name.front());
  const std::size_t last = static_cast<unsigned char>(name.back());
  // Example: for "abs", 'a' is 97 and 's' is 115, so ((97*31 + 115)*7 + 3) % 256 = 21857 % 256 =
  // 97.
  return ((first * 31 + last) * 7 + name.size()) % kSlotCount;
}

// Each entry takes its home slot or, when that is taken, the next free one, wrapping at 256.
// Lookups follow the same sequence and nothing is ever removed, so an entry is always reached
// before the first empty slot.
constexpr auto kSlots = [] {
  std::array<std::uint8_t, kSlotCount> slots{};
  // A zero-initialised slot would point at entry 0, so every slot is set to the empty marker
  // first.
  for (std::uint8_t& slot : slots) slot = kEmptySlot;
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    std::size_t slot = name_slot(kFunctions[i].lower_name);
    while (slots[slot] != kEmptySlot) slot = (slot + 1) % kSlotCount;
    slots[slot] = static_cast<std::uint8_t>(i);
  }
  return slots;
}();

// Names are a few bytes long: compared in place, they cost less than the
// call of a general comparison.
bool same_name(std::string_view candidate, std::string_view name) {
  // Lengths are compared first, so names of different sizes are rejected before any byte is read.
  if (candidate.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (candidate[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

const BuiltinFunction* find_builtin_function(std::string_view lower_name) {
  // An empty name would make name_slot read front() and back() of an empty view. A name longer
  // than every entry cannot match. Both return null without probing.
  if (lower_name.empty() || lower_name.size() > kLongestName) return nullptr;
  // The probe order is the same as in the construction of kSlots.
  for (std::size_t slot = name_slot(lower_name);; slot = (slot + 1) % kSlotCount) {
    const std::uint8_t entry = kSlots[slot];
    if (entry == kEmptySlot) return nullptr;
    if (same_name(kFunctions[entry].lower_name, lower_name)) return &kFunctions[entry];
  }
}

const BuiltinFunction* find_builtin_function_as_written(std::string_view name) {
  if (!is_ascii(name)) {
    // A name outside ASCII can still lower-case onto one of the table (the
    // Kelvin sign lower-cases to "k"); such names are rare enough to pay for
    // the full mapping.
    return find_builtin_function(to_lower_full(name));
  }
  // A longer name cannot match and would not fit the buffer below.
  if (name.size() > kLongestName) return nullptr;
  char lower[kLongestName];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Only A to Z change and other ASCII bytes are kept, so "ABS" and "Abs" both look up "abs".
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return find_builtin_function(std::string_view(lower, name.size()));
}

Result<ScalarValue> call_builtin_function(const BuiltinFunction& function, BuiltinCall& call) {
  // The count is checked against the entry's range before the implementation runs. Implementations
  // such as eval_mdy index their arguments directly and rely on this check. A rejected count fails
  // with the entry's fixed message.
  if (!function.accepts(call.arguments.size())) return fail(std::string(function.count_message));
  return function.impl(call);
}

Status append_concatenated_texts(std::string& out, std::span<const ScalarValue> values) {
  for (const ScalarValue& value : values) {
    if (std::optional<std::string_view> text = scalar_text_view(value)) {
      // A borrowed text is length-checked before it is appended, so an over-long result is refused
      // before out grows.
      VARNEL_CHECK(check_text_length(out.size() + text->size()));
      out.append(*text);
      continue;
    }
    // Other values render directly into out, so their length is checked after the append rather
    // than before.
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
  // The lookup uses the lower-cased name, while the failure message and the call carry the name as
  // written.
  const BuiltinFunction* function = find_builtin_function(lower_name);
  if (function == nullptr) return fail("unsupported function: " + std::string(name_as_written));
  BuiltinCall call{name_as_written, arguments, labels, context};
  return call_builtin_function(*function, call);
}

}  // namespace varnel

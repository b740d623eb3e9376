#include "expressions/functions/pattern_functions.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/functions/function_arguments.h"
#include "expressions/functions/pattern_cache.h"
#include "expressions/functions/prx_pattern.h"
#include "util/unicode.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

// Repeated passes of prxchange() restart on the whole text, so their cost
// is the number of passes times the size of the text. The passes of one
// call may handle this many bytes in all, each pass counting its text and
// a fixed cost; beyond that the call stops with a message rather than run
// for hours on a replacement that keeps re-creating its match.
constexpr std::uint64_t kMaxPassWorkBytes = std::uint64_t{4} * kMaxTextBytes;
constexpr std::uint64_t kPassCostBytes = 4096;

// A work buffer that grew past this size is given back after the call
// instead of being kept for the next row.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;

// Most replacements insert a few groups; their matches stay on the stack.
constexpr int kInlineSubmatches = 10;

re2::StringPiece as_piece(std::string_view text) { return {text.data(), text.size()}; }

// A matched group as a view; a group that took no part in the match is empty.
std::string_view as_view(const re2::StringPiece& piece) {
  return piece.data() == nullptr ? std::string_view() : std::string_view(piece.data(), piece.size());
}

// The engine reports a match in an empty text without a position when the
// text has no address, so an empty text is searched as one that has.
std::string_view addressed(std::string_view text) { return text.data() != nullptr ? text : ""; }

PrxCacheEntry compile_match_entry(std::string_view text) {
  Result<std::unique_ptr<CompiledPrxPattern>> compiled = compile_prx_pattern(text);
  if (!compiled) return {nullptr, std::move(compiled).error()};
  return {std::move(*compiled), {}};
}

PrxCacheEntry compile_change_entry(std::string_view text) {
  Result<std::unique_ptr<CompiledPrxPattern>> compiled = parse_prxchange_pattern(text);
  if (!compiled) return {nullptr, std::move(compiled).error()};
  return {std::move(*compiled), {}};
}

// The compiled pattern of text: from the execution's cache, or compiled
// into holder for this call alone when the context has no cache.
Result<const CompiledPrxPattern*> pattern_for(FunctionContext& context, PrxForm form,
                                              std::string_view text, PrxCacheEntry& holder) {
  const PrxCompileFn compile = form == PrxForm::Match ? compile_match_entry : compile_change_entry;
  const PrxCacheEntry* entry = &holder;
  if (context.patterns != nullptr) {
    entry = &find_or_compile_prx_pattern(*context.patterns, form, text, compile);
  } else {
    holder = compile(text);
  }
  if (entry->pattern == nullptr) return fail(entry->error);
  return entry->pattern.get();
}

// The match of one search, with the groups the replacement inserts.
struct PrxMatch {
  const CompiledPrxPattern& pattern;
  std::array<re2::StringPiece, kInlineSubmatches> inline_groups{};
  std::vector<re2::StringPiece> heap_groups;
  std::array<std::string_view, kInlineSubmatches> inline_views{};
  std::vector<std::string_view> heap_views;
  std::size_t begin = 0;
  std::size_t end = 0;

  explicit PrxMatch(const CompiledPrxPattern& compiled) : pattern(compiled) {
    if (compiled.submatches > kInlineSubmatches) {
      heap_groups.resize(static_cast<std::size_t>(compiled.submatches));
      heap_views.resize(static_cast<std::size_t>(compiled.submatches));
    }
  }
  re2::StringPiece* groups() { return heap_groups.empty() ? inline_groups.data() : heap_groups.data(); }
  std::string_view* views() { return heap_views.empty() ? inline_views.data() : heap_views.data(); }

  // The leftmost match in text that starts at or after from; the text
  // before from still counts for ^, $ and \b.
  bool find(std::string_view text, std::size_t from) {
    re2::StringPiece* found = groups();
    if (!pattern.regex->Match(as_piece(text), from, text.size(), RE2::UNANCHORED, found,
                              pattern.submatches)) {
      return false;
    }
    begin = static_cast<std::size_t>(found[0].data() - text.data());
    end = begin + found[0].size();
    return true;
  }

  // The groups of the last match found, as the replacement reads them.
  std::span<const std::string_view> group_views() {
    const re2::StringPiece* found = groups();
    std::string_view* views_out = views();
    for (int i = 0; i < pattern.submatches; ++i) views_out[i] = as_view(found[i]);
    return {views_out, static_cast<std::size_t>(pattern.submatches)};
  }
};

// One pass over text replacing every non-overlapping match, left to right,
// into out. As in the language's substitution, an empty match right where
// the previous match ended is passed over. False when nothing matched (out
// is then untouched).
Result<bool> replace_every_match(PrxMatch& match, std::string_view text, std::string& out) {
  const ReplacementTemplate& replacement = match.pattern.replacement;
  std::size_t copied = 0;
  std::size_t search = 0;
  std::size_t previous_end = std::string_view::npos;
  bool replaced = false;
  while (search <= text.size() && match.find(text, search)) {
    if (match.begin == match.end && match.begin == previous_end) {
      if (match.begin == text.size()) break;
      search = match.begin;
      utf8_next(text, search);
      continue;
    }
    if (!replaced) out.clear();
    replaced = true;
    const std::span<const std::string_view> groups = match.group_views();
    // The size is checked before the text is written, so that a result
    // past the limit is never built.
    VARNEL_CHECK_CONTEXT(check_text_length(out.size() + (match.begin - copied) +
                                           replacement_size(replacement, groups)),
                         "prxchange result is too large: ");
    out.append(text, copied, match.begin - copied);
    expand_replacement(replacement, groups, out);
    copied = search = previous_end = match.end;
  }
  if (!replaced) return false;
  VARNEL_CHECK_CONTEXT(check_text_length(out.size() + (text.size() - copied)),
                       "prxchange result is too large: ");
  out.append(text, copied);
  return true;
}

std::string passes_stopped(std::uint64_t passes) {
  return "prxchange stopped after " + std::to_string(passes) + " passes: ";
}

// Replaces the last match found in text by its replacement, into out (which
// may be text itself). False when the replacement equals the match: the
// text then stays as it was, and every later pass would find the same match.
Result<bool> replace_one_match(PrxMatch& match, std::string_view text, std::string& out,
                               std::string& replacement, std::uint64_t passes_done) {
  const std::span<const std::string_view> groups = match.group_views();
  const std::size_t matched_size = match.end - match.begin;
  VARNEL_CHECK_CONTEXT(check_text_length(text.size() - matched_size +
                                         replacement_size(match.pattern.replacement, groups)),
                       passes_stopped(passes_done));
  replacement.clear();
  expand_replacement(match.pattern.replacement, groups, replacement);
  if (text.substr(match.begin, matched_size) == replacement) return false;
  if (text.data() == out.data()) {
    out.replace(match.begin, matched_size, replacement);
  } else {
    out.clear();
    out.append(text, 0, match.begin);
    out.append(replacement);
    out.append(text, match.end);
  }
  return true;
}

// Up to passes passes, each replacing the leftmost match of the text the
// previous pass produced, into out. False when the text never changed.
Result<bool> replace_by_passes(PrxMatch& match, std::string_view text, std::int64_t passes,
                               std::string& out) {
  std::string replacement;
  if (!match.find(text, 0)) return false;
  VARNEL_TRY(const bool changed, replace_one_match(match, text, out, replacement, 0));
  if (!changed) return false;
  std::uint64_t work = text.size() + kPassCostBytes;
  for (std::int64_t pass = 1; pass < passes; ++pass) {
    const auto done = static_cast<std::uint64_t>(pass);
    work += out.size() + kPassCostBytes;
    if (work > kMaxPassWorkBytes) {
      return fail(passes_stopped(done) + "the passes would search more than " +
                  std::to_string(kMaxPassWorkBytes) + " bytes of text");
    }
    if (!match.find(out, 0)) break;
    VARNEL_TRY(const bool pass_changed, replace_one_match(match, out, out, replacement, done));
    if (!pass_changed) break;
  }
  return true;
}

}  // namespace

Result<ScalarValue> eval_prxmatch(BuiltinCall& call) {
  std::string pattern_scratch;
  std::string text_scratch;
  VARNEL_TRY(const std::string_view pattern, text_argument(call.arguments[0], pattern_scratch));
  VARNEL_TRY(std::string_view text, text_argument(call.arguments[1], text_scratch));
  PrxCacheEntry holder;
  VARNEL_TRY(const CompiledPrxPattern* compiled,
             pattern_for(call.context, PrxForm::Match, pattern, holder));
  text = addressed(text);
  re2::StringPiece found;
  if (!compiled->regex->Match(as_piece(text), 0, text.size(), RE2::UNANCHORED, &found, 1)) {
    return ScalarValue::number(0);
  }
  const auto byte_offset = static_cast<std::size_t>(found.data() - text.data());
  return ScalarValue::number(static_cast<double>(1 + scalar_count_before_byte(text, byte_offset)));
}

Result<ScalarValue> eval_prxchange(BuiltinCall& call) {
  std::string pattern_scratch;
  std::string text_scratch;
  VARNEL_TRY(const std::string_view pattern, text_argument(call.arguments[0], pattern_scratch));
  VARNEL_TRY(const std::int64_t passes, integer_argument(call.arguments[1]));
  VARNEL_TRY(std::string_view text, text_argument(call.arguments[2], text_scratch));
  PrxCacheEntry holder;
  VARNEL_TRY(const CompiledPrxPattern* compiled,
             pattern_for(call.context, PrxForm::Change, pattern, holder));
  text = addressed(text);

  std::string local_buffer;
  std::string& buffer =
      call.context.patterns != nullptr ? call.context.patterns->change_buffer : local_buffer;
  PrxMatch match(*compiled);
  Result<bool> changed = passes > 0 ? replace_by_passes(match, text, passes, buffer)
                                    : replace_every_match(match, text, buffer);
  Result<ScalarValue> result;
  if (!changed) {
    result = fail(std::move(changed).error());
  } else if (*changed) {
    result = ScalarValue::text(buffer);
  } else if (call.arguments[2].is(ScalarKind::Text)) {
    result = std::move(call.arguments[2]);  // unchanged: the argument's own text
  } else {
    result = ScalarValue::text(text);
  }
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
  return result;
}

}  // namespace varnel

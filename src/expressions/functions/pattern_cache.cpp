/*
 * Finds a compiled pattern for one form by checking the few recent hits by text, then the map,
 * compiling and storing on a miss. An oversized pattern bypasses the map, and a full map is
 * emptied at once.
 */
#include "expressions/functions/pattern_cache.h"

namespace varnel {

const PrxCacheEntry& find_or_compile_prx_pattern(PatternCache& cache, PrxForm form,
                                                 std::string_view text, PrxCompileFn compile) {
  PatternCache::FormEntries& form_entries = form == PrxForm::Match ? cache.match : cache.change;
  for (const auto& [recent_text, recent_entry] : form_entries.recent) {
    if (recent_text != nullptr && *recent_text == text) return *recent_entry;
  }
  if (text.size() > PatternCache::kMaxPatternBytes) {
    form_entries.oversized = compile(text);
    return form_entries.oversized;
  }
  auto found = form_entries.entries.find(text);
  if (found == form_entries.entries.end()) {
    // The text alone fits the byte bound (checked above), so a cleared map always has room for it.
    if (form_entries.entries.size() >= PatternCache::kMaxEntries ||
        form_entries.pattern_bytes + text.size() > PatternCache::kMaxPatternBytes) {
      form_entries.entries.clear();
      form_entries.pattern_bytes = 0;
      // Clearing destroys the nodes that the recent pointers name.
      for (auto& recent : form_entries.recent) recent = {};
    }
    form_entries.pattern_bytes += text.size();
    found = form_entries.entries.emplace(std::string(text), compile(text)).first;
  }
  // The ring overwrites its oldest slot, so the fifth lookup reuses slot 0.
  form_entries.recent[form_entries.next_recent] = {&found->first, &found->second};
  form_entries.next_recent = (form_entries.next_recent + 1) % PatternCache::kRecentEntries;
  return found->second;
}

}  // namespace varnel

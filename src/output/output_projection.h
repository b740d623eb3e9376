// OutputProjection: one set of KEEP, DROP and RENAME lists applied to a row
// on its way to an output target. A row passes two: the program's KEEP,
// DROP and RENAME statements first, then the target's own KEEP=, DROP= and
// RENAME= options. An empty projection has empty lists and a null or empty
// rename map. The projection borrows its lists; they must outlive it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/dataset_options.h"
#include "row_view/logical_row_view.h"
#include "util/result.h"

namespace varnel {

struct OutputProjection {
  std::span<const std::string> keep;
  std::span<const std::string> drop;
  const RenameMap* rename = nullptr;

  std::span<const std::pair<std::string, std::string>> rename_entries() const {
    if (rename == nullptr) return {};
    return *rename;
  }
  bool empty() const { return keep.empty() && drop.empty() && rename_entries().empty(); }
};

// The view a row is read through: the row's own view when neither
// projection has an entry, otherwise a projected copy of it.
struct ProjectedView {
  const LogicalRowView* original = nullptr;
  std::optional<LogicalRowView> copy;

  const LogicalRowView& view() const { return copy ? *copy : *original; }
};

// Applies first, then second, to a copy of view; a projection error is
// returned as its display text.
Result<ProjectedView> project_output_view(const LogicalRowView& view, const OutputProjection& first,
                                          const OutputProjection& second);

}  // namespace varnel

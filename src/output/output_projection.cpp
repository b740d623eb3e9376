#include "output/output_projection.h"

namespace varnel {

Result<ProjectedView> project_output_view(const LogicalRowView& view, const OutputProjection& first,
                                          const OutputProjection& second) {
  ProjectedView projected;
  projected.original = &view;
  if (first.empty() && second.empty()) return projected;
  LogicalRowView copy = view;
  for (const OutputProjection* projection : {&first, &second}) {
    VARNEL_CHECK(copy.project_columns(projection->keep, projection->drop, projection->rename_entries()));
  }
  projected.copy = std::move(copy);
  return projected;
}

}  // namespace varnel

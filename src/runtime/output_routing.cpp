#include "runtime/output_routing.h"

#include <algorithm>

#include "program/run_program.h"
#include "util/string_map.h"
#include "util/unicode.h"
#include "value_ref/source_cell_ref.h"

namespace varnel {
namespace {

constexpr std::string_view kWhereFailurePrefix = "dataset option WHERE= evaluation failed: ";

// Failures of a target's options carry the target; the location is always
// "output:{target}", whose kind word is "output".
std::string option_failure(const std::string& lower_target, const std::string& error) {
  if (std::string_view(error).starts_with(kWhereFailurePrefix)) {
    return "Dataset option WHERE= evaluation failed for output '" + lower_target +
           "': " + error.substr(kWhereFailurePrefix.size());
  }
  return "Invalid dataset option for output '" + lower_target + "': " + error;
}

// The declared target a name routes to: the declared name equal to it
// ignoring case.
std::optional<std::uint32_t> declared_target(const OutputRouting& routing, std::string_view requested) {
  const std::string name = resolve_declared_target_name(requested, routing.program->output_targets);
  for (std::uint32_t i = 0; i < routing.targets.size(); ++i) {
    if (routing.targets[i].name == name) return i;
  }
  return std::nullopt;
}

// ------------------------------------------------------------- column reads

// A column on its way through the projections: its name as written and its
// key form.
struct StagedColumn {
  std::string name;
  std::string key;
};

// For one projection: new key -> old key of every column it kept.
using CarriedKeys = StringMap<std::string>;

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& entry) { return ascii_iequals(entry, name); });
}

// The column list after a projection, and the keys it carries values
// under; the same walk as LogicalRowView::project_columns.
std::vector<StagedColumn> apply_stage(const std::vector<StagedColumn>& columns,
                                      const OutputProjection& projection, CarriedKeys& carried) {
  if (projection.empty()) return columns;
  std::vector<StagedColumn> next;
  next.reserve(columns.size());
  for (const StagedColumn& column : columns) {
    if (!projection.keep.empty() && !listed(projection.keep, column.name)) continue;
    if (listed(projection.drop, column.name)) continue;
    std::string_view new_name = column.name;
    for (const auto& [from, to] : projection.rename_entries()) {
      if (ascii_iequals(from, column.name)) {
        new_name = to;
        break;
      }
    }
    std::string new_key = normalize_key(new_name);
    carried.insert_or_assign(new_key, column.key);
    next.push_back(StagedColumn{std::string(new_name), std::move(new_key)});
  }
  return next;
}

// Every key a value of the row may sit under for key after the given
// projections, in lookup order: a value carried by a RENAME (looked up
// under the old key, recursively) before one stored under the new key.
void expand_key(std::span<const CarriedKeys> stages, const std::string& key, std::vector<std::string>& out) {
  if (stages.empty()) {
    if (std::ranges::find(out, key) == out.end()) out.push_back(key);
    return;
  }
  std::span<const CarriedKeys> earlier = stages.first(stages.size() - 1);
  auto carried = stages.back().find(key);
  if (carried != stages.back().end()) expand_key(earlier, carried->second, out);
  expand_key(earlier, key, out);
}

struct ReadPlanner {
  const CompiledProgram& program;
  const LogicalRowView& layout;
  const LogicalRowView& projected;
  std::vector<CarriedKeys> stages;

  // Whether the row's own values hold an entry for key whatever was
  // assigned: the owned columns of the layout start every row with one.
  bool owned_column(const std::string& key) const {
    std::optional<std::size_t> position = layout.column_position(key);
    return position && std::holds_alternative<OwnedBinding>(layout.columns()[*position].binding);
  }

  // The steps over keys in lookup order; true when one of them always holds
  // a value (the steps stop there).
  bool steps_over(const std::vector<std::string>& keys, std::vector<OutputColumnRead::Step>& steps) const {
    for (const std::string& key : keys) {
      const std::uint32_t variable = program.variable(key);
      if (variable == kNoSlot) continue;  // a name nothing writes holds no value
      const std::uint32_t slot = program.variables[variable].write_slot;
      if (owned_column(key)) {
        steps.push_back(OutputColumnRead::Step{slot, false});
        return true;
      }
      steps.push_back(OutputColumnRead::Step{slot, true});
    }
    return false;
  }

  OutputColumnRead read(std::string_view column, bool missing_fails) const {
    OutputColumnRead read;
    LogicalRowResult<std::string> key = normalize_logical_name(column);
    if (!key) {
      read.kind = OutputColumnRead::Kind::Fail;
      read.message = to_string(key.error());
      return read;
    }
    // The runtime's own values are readable under any name, visible or not.
    const std::uint32_t variable = program.variable(*key);
    if (variable != kNoSlot && program.variables[variable].automatic) {
      read.kind = OutputColumnRead::Kind::Slot;
      read.slot = program.variables[variable].read_slot;
      return read;
    }
    std::optional<std::size_t> position = projected.column_position(*key);
    if (!position) {
      if (missing_fails) {
        read.kind = OutputColumnRead::Kind::Fail;
        read.message = "column '" + std::string(column) + "' is not visible during dataset WHERE=";
      }
      return read;
    }
    const LogicalColumn& visible = projected.columns()[*position];
    std::vector<std::string> keys;
    if (const auto* source = std::get_if<SourceBinding>(&visible.binding)) {
      expand_key(stages, *key, keys);
      // The source cell, when nothing holds a value: the slot of the layout
      // column bound to it, which holds the source value unless assigned.
      std::uint32_t own_slot = kNoSlot;
      for (std::size_t i = 0; i < layout.column_count(); ++i) {
        const auto* binding = std::get_if<SourceBinding>(&layout.columns()[i].binding);
        if (binding != nullptr && binding->source_id == source->source_id && binding->slot == source->slot) {
          const std::uint32_t own = program.variable(layout.normalized_names()[i]);
          if (own != kNoSlot) own_slot = program.variables[own].write_slot;
          break;
        }
      }
      std::vector<OutputColumnRead::Step> steps;
      const bool decided = steps_over(keys, steps);
      if (!decided && own_slot == kNoSlot) {
        read.kind = OutputColumnRead::Kind::Fail;
        read.message = "output column '" + std::string(column) + "' has no source slot";
        return read;
      }
      if (!decided && steps.size() == 1 && steps[0].slot == own_slot) {
        read.kind = OutputColumnRead::Kind::Slot;
        read.slot = own_slot;
        return read;
      }
      if (decided && steps.size() == 1) {
        read.kind = OutputColumnRead::Kind::Slot;
        read.slot = steps[0].slot;
        return read;
      }
      read.kind = OutputColumnRead::Kind::Carried;
      read.steps = std::move(steps);
      read.slot = decided ? read.steps.back().slot : own_slot;
      return read;
    }
    if (const auto* owned = std::get_if<OwnedBinding>(&visible.binding)) {
      expand_key(stages, owned->key, keys);
      expand_key(stages, *key, keys);
      std::vector<OutputColumnRead::Step> steps;
      const bool decided = steps_over(keys, steps);
      if (!decided) {
        read.kind = OutputColumnRead::Kind::Fail;
        read.message = to_string(LogicalRowError{OwnedValueMissing{visible.name, owned->key}});
        return read;
      }
      read.kind = steps.size() == 1 ? OutputColumnRead::Kind::Slot : OutputColumnRead::Kind::Carried;
      read.slot = steps.back().slot;
      read.steps = std::move(steps);
      return read;
    }
    const auto& automatic = std::get<AutomaticBinding>(visible.binding);
    read.kind = OutputColumnRead::Kind::Fail;
    read.message = to_string(LogicalRowError{AutomaticValueMissing{visible.name, automatic.key}});
    return read;
  }
};

void mark_used(const OutputColumnRead& read, std::vector<std::uint8_t>& used) {
  if (read.kind == OutputColumnRead::Kind::Slot || read.kind == OutputColumnRead::Kind::Carried) {
    if (read.slot < used.size()) used[read.slot] = 1;
  }
  for (const OutputColumnRead::Step& step : read.steps) {
    if (step.slot < used.size()) used[step.slot] = 1;
  }
}

// ------------------------------------------------------------- the row

// The slot a read takes on this row.
std::uint32_t read_slot(const OutputColumnRead& read, const Frame& frame) {
  if (read.kind == OutputColumnRead::Kind::Slot) return read.slot;
  for (const OutputColumnRead::Step& step : read.steps) {
    if (!step.when_assigned || frame.assigned[step.slot]) return step.slot;
  }
  return read.slot;
}

Status append_value(const OutputColumnRead& read, const Frame& frame, OutputColumnValues& out,
                    const std::shared_ptr<ExecutionSourceRegistry>& owner) {
  switch (read.kind) {
    case OutputColumnRead::Kind::Missing:
      out.append_null();
      return ok();
    case OutputColumnRead::Kind::Fail:
      return fail(read.message);
    case OutputColumnRead::Kind::Slot:
    case OutputColumnRead::Kind::Carried:
      break;
  }
  const std::uint32_t slot = read_slot(read, frame);
  switch (frame.state_of(slot)) {
    case SlotState::Value:
      out.append_scalar(frame.values[slot]);
      return ok();
    case SlotState::SourceCell: {
      const SlotSource& source = frame.source->slots[slot];
      out.append_cell(SourceCellRef{frame.source->registry, source.source_id, frame.row, source.column},
                      owner);
      return ok();
    }
    case SlotState::SourceError:
      return fail(slot_state_message(frame, slot, ""));
  }
  return ok();
}

struct WhereRead {
  const OutputTarget& target;
  const Frame& frame;
};

Result<const ScalarValue*> read_where_column(const void* context, std::size_t leaf) {
  const auto& where = *static_cast<const WhereRead*>(context);
  const OutputColumnRead& read = where.target.where_columns[leaf];
  static const ScalarValue kMissing;
  switch (read.kind) {
    case OutputColumnRead::Kind::Missing:
      return &kMissing;
    case OutputColumnRead::Kind::Fail:
      return fail(read.message);
    case OutputColumnRead::Kind::Slot:
    case OutputColumnRead::Kind::Carried:
      break;
  }
  const std::uint32_t slot = read_slot(read, where.frame);
  switch (where.frame.state_of(slot)) {
    case SlotState::Value:
      return &where.frame.values[slot];
    case SlotState::SourceCell:
      return fail("complex access is unsupported for column '" + where.target.where->columns[leaf] +
                  "' during dataset WHERE=: " + slot_state_message(where.frame, slot, kWhereOptionContext));
    case SlotState::SourceError:
      return fail(slot_state_message(where.frame, slot, ""));
  }
  return &kMissing;
}

// FIRSTOBS=, OBS= and WHERE= of the target: whether this row is written.
Result<bool> apply_target_options(OutputTarget& target, const Frame& frame) {
  const AstDatasetRefOptions& options = *target.options;
  if (options.firstobs && *options.firstobs < 1) {
    return fail(option_failure(target.lower_name, "dataset option FIRSTOBS= must be positive"));
  }
  if (options.obs && *options.obs < 0) {
    return fail(option_failure(target.lower_name, "dataset option OBS= must be non-negative"));
  }
  if (target.where) {
    const WhereRead where{target, frame};
    Result<bool> keep = evaluate_where_program(*target.where, WhereLeafReader{read_where_column, &where});
    if (!keep) {
      return fail(option_failure(target.lower_name, std::string(kWhereFailurePrefix) + keep.error()));
    }
    // A row WHERE= refuses is not counted for FIRSTOBS= and OBS=.
    if (!*keep) return false;
  }
  if (options.firstobs || options.obs) {
    const __int128 position = ++target.counter;
    const __int128 first = options.firstobs ? *options.firstobs : 1;
    if (position < first) return false;
    if (options.obs && position >= first + *options.obs) return false;
  }
  return true;
}

}  // namespace

OutputRouting make_output_routing(const CompiledProgram& program,
                                  const std::map<std::string, AstDatasetRefOptions>& output_options,
                                  OutputProjection program_projection, OutputBuilders& builders,
                                  const ExcludedNames& excluded) {
  OutputRouting routing;
  routing.program = &program;
  routing.program_projection = program_projection;
  routing.excluded = &excluded;
  for (const std::string& name : program.output_targets) {
    const bool seen = std::ranges::any_of(routing.targets, [&](const OutputTarget& t) { return t.name == name; });
    if (seen) continue;
    OutputTarget target;
    target.name = name;
    target.lower_name = to_lower_full(name);
    target.accumulator = builders.find(name);
    if (auto it = output_options.find(target.lower_name); it != output_options.end()) {
      // Options that select no rows need no work per row.
      const bool selects = it->second.firstobs || it->second.obs || it->second.where_expr;
      target.options = selects ? &it->second : nullptr;
      target.projection = OutputProjection{it->second.keep_vars, it->second.drop_vars, &it->second.rename_map};
      if (it->second.where_expr) target.where = compile_where_expression(*it->second.where_expr);
    }
    routing.targets.push_back(std::move(target));
  }
  for (const std::string& requested : program.routes) routing.routes.push_back(declared_target(routing, requested));
  if (program.default_target) routing.default_target = declared_target(routing, *program.default_target);
  return routing;
}

Status bind_output_routing(OutputRouting& routing, const LogicalRowView& layout,
                           std::vector<std::uint8_t>& used_slots) {
  const CompiledProgram& program = *routing.program;
  for (OutputTarget& target : routing.targets) {
    target.columns.clear();
    target.where_columns.clear();
    VARNEL_TRY(ProjectedView projected, project_output_view(layout, routing.program_projection, target.projection));
    if (target.accumulator == nullptr) continue;
    VARNEL_CHECK(target.accumulator->ensure_projected_shape(projected.view(), *routing.excluded));
    ReadPlanner planner{program, layout, projected.view(), {}};
    if (projected.copy) {
      std::vector<StagedColumn> staged;
      for (std::size_t i = 0; i < layout.column_count(); ++i) {
        staged.push_back(StagedColumn{layout.columns()[i].name, layout.normalized_names()[i]});
      }
      for (const OutputProjection* projection : {&routing.program_projection, &target.projection}) {
        planner.stages.emplace_back();
        staged = apply_stage(staged, *projection, planner.stages.back());
      }
    }
    for (const std::string& column : target.accumulator->columns()) {
      target.columns.push_back(planner.read(column, false));
      mark_used(target.columns.back(), used_slots);
    }
    if (target.where) {
      for (const std::string& column : target.where->columns) {
        target.where_columns.push_back(planner.read(column, true));
        mark_used(target.where_columns.back(), used_slots);
      }
    }
  }
  return ok();
}

Status route_output_row(OutputRouting& routing, std::uint32_t route, const Frame& frame) {
  std::optional<std::uint32_t> index;
  if (route == kDefaultTarget) {
    if (!routing.program->default_target) return fail("No default output target is declared");
    if (!routing.default_target) {
      return fail("Output target is not declared: " + *routing.program->default_target);
    }
    index = routing.default_target;
  } else {
    index = routing.routes[route];
    if (!index) return fail("Output target is not declared: " + routing.program->routes[route]);
  }
  OutputTarget& target = routing.targets[*index];
  if (target.options != nullptr) {
    VARNEL_TRY(bool write, apply_target_options(target, frame));
    if (!write) return ok();
  }
  if (target.accumulator == nullptr) return fail("output target is not declared: " + target.name);
  OutputBuilderAccumulator& accumulator = *target.accumulator;
  for (std::size_t i = 0; i < target.columns.size(); ++i) {
    const OutputColumnRead& read = target.columns[i];
    OutputColumnValues& buffer = accumulator.column_buffer(i);
    if (read.kind == OutputColumnRead::Kind::Slot && frame.states[read.slot] == SlotState::Value) {
      buffer.append_scalar(frame.values[read.slot]);
      continue;
    }
    Status appended = append_value(read, frame, buffer, accumulator.registry());
    if (!appended) {
      accumulator.abandon_row();
      return appended;
    }
  }
  accumulator.commit_row();
  return ok();
}

}  // namespace varnel

#include "runtime/state/eval_runtime_state.h"

#include "runtime/state/other_row_reader.h"
#include "source_registry/execution_source_registry.h"
#include "util/unicode.h"

namespace varnel {

namespace {

// An empty key is only an error when a row view has to index it.
Status check_view_key(const EvalRuntimeState& state, std::string_view name, std::string_view key) {
  if (state.row_view && key.empty()) {
    return fail(to_string(LogicalRowError{InvalidLogicalAlias{std::string(name),
                                                               "logical name must not be empty"}}));
  }
  return ok();
}

}  // namespace

EvalRuntimeState::EvalRuntimeState()
    : names(std::make_shared<NameTable>()),
      automatic_variables(names),
      row_assignments(names),
      registry(ExecutionSourceRegistry::create()),
      iteration_id(names->intern("_N_")),
      error_id(names->intern("_ERROR_")) {}

namespace {

bool view_shares_names(const EvalRuntimeState& state) {
  return state.row_view && state.row_view->names() == state.names;
}

OwnedValue owned_copy(const ResolvedValue& value) {
  if (const auto* source = std::get_if<ResolvedSourceValue>(&value)) {
    return OwnedValue::scalar(*source->value);
  }
  if (const auto* cell = std::get_if<ResolvedSourceCell>(&value)) return OwnedValue::cell(cell->cell);
  if (const auto* owned = std::get_if<ResolvedOwned>(&value)) return *owned->value;
  return *std::get<ResolvedAutomatic>(value).value;
}

}  // namespace

std::optional<Result<std::optional<ResolvedValue>>> resolve_state_id(const EvalRuntimeState& state,
                                                                     std::uint32_t id) {
  if (id == NameTable::kNone || !view_shares_names(state)) return std::nullopt;
  LogicalRowResult<std::optional<ResolvedValue>> resolved = state.row_view->resolve_id(id);
  if (!resolved) return Result<std::optional<ResolvedValue>>(fail(to_string(resolved.error())));
  return Result<std::optional<ResolvedValue>>(std::move(*resolved));
}

const ScalarValue* ready_state_scalar(const EvalRuntimeState& state, std::uint32_t id,
                                      ScalarValue* scratch) {
  if (id == NameTable::kNone || !view_shares_names(state)) return nullptr;
  return state.row_view->ready_scalar_id(id, scratch);
}

FunctionContext function_context(EvalRuntimeState& state) {
  FunctionContext context;
  context.row_histories = &state.row_histories;
  context.apply_registry = state.apply_registry.get();
  context.call_apply = state.call_apply;
  context.catalogs = &state.format_catalogs;
  context.patterns = &state.patterns;
  context.interrupted = &state.interrupted;
  context.other_rows = other_row_reader(state);
  return context;
}

Status set_automatic_scalar_id(EvalRuntimeState& state, std::uint32_t id, ScalarValue value) {
  if ((state.row_view && !view_shares_names(state)) || id == NameTable::kEmpty) {
    return set_automatic_scalar_key(state, state.names->key(id), std::move(value));
  }
  if (state.row_view) state.row_view->automatic_values().set_scalar_id(id, value);
  state.automatic_variables.set_scalar_id(id, value);
  return ok();
}

Status store_runtime_scalar_id(EvalRuntimeState& state, std::uint32_t id, ScalarValue value) {
  if ((state.row_view && !view_shares_names(state)) || id == NameTable::kEmpty) {
    return store_runtime_scalar_key(state, state.names->key(id), std::move(value));
  }
  if (state.row_view) {
    LogicalRowView& view = *state.row_view;
    if (!view.column_position_id(id)) {
      const std::string_view key = state.names->key(id);
      LogicalRowStatus added = view.ensure_owned_column(key);
      if (!added) return fail(to_string(added.error()));
    }
    view.owned_values().set_scalar_id(id, value);
  }
  state.row_assignments.set_scalar_id(id, value);
  return ok();
}

Result<std::optional<OwnedValue>> get_stateful_owned_value_id(const EvalRuntimeState& state,
                                                              std::uint32_t id) {
  if (!state.row_view) return fail("logical row view is required for runtime value resolution");
  std::optional<Result<std::optional<ResolvedValue>>> resolved = resolve_state_id(state, id);
  if (!resolved) return get_stateful_owned_value_key(state, NameKey::of(state.names->key(id)));
  if (!*resolved) return fail(resolved->error());
  if (!**resolved) return std::optional<OwnedValue>();
  return std::optional<OwnedValue>(owned_copy(***resolved));
}

Status set_automatic_scalar(EvalRuntimeState& state, std::string_view name, ScalarValue value) {
  const std::string key = normalize_key(name);
  VARNEL_CHECK(check_view_key(state, name, key));
  return set_automatic_scalar_key(state, key, std::move(value));
}

Status set_automatic_scalar_key(EvalRuntimeState& state, std::string_view key, ScalarValue value) {
  VARNEL_CHECK(check_view_key(state, key, key));
  if (state.row_view) state.row_view->automatic_values().set(key, OwnedValue::scalar(value));
  state.automatic_variables.set(key, OwnedValue::scalar(std::move(value)));
  return ok();
}

Status store_runtime_scalar(EvalRuntimeState& state, std::string_view name, ScalarValue value) {
  const std::string key = normalize_key(name);
  VARNEL_CHECK(check_view_key(state, name, key));
  return store_runtime_scalar_key(state, key, std::move(value));
}

Status store_runtime_scalar_key(EvalRuntimeState& state, std::string_view key, ScalarValue value) {
  VARNEL_CHECK(check_view_key(state, key, key));
  if (state.row_view) {
    LogicalRowView& view = *state.row_view;
    if (!view.column_position(key)) {
      LogicalRowStatus added = view.ensure_owned_column(key);
      if (!added) return fail(to_string(added.error()));
    }
    view.owned_values().set(key, OwnedValue::scalar(value));
  }
  state.row_assignments.set(key, OwnedValue::scalar(std::move(value)));
  return ok();
}

Result<std::optional<OwnedValue>> get_stateful_owned_value(const EvalRuntimeState& state,
                                                           std::string_view name) {
  if (!state.row_view) return fail("logical row view is required for runtime value resolution");
  LogicalRowResult<std::string> key = normalize_logical_name(name);
  if (!key) return fail(to_string(key.error()));
  return get_stateful_owned_value_key(state, NameKey::of(*key));
}

Result<std::optional<OwnedValue>> get_stateful_owned_value_key(const EvalRuntimeState& state,
                                                               NameKey key) {
  if (!state.row_view) return fail("logical row view is required for runtime value resolution");
  LogicalRowResult<std::optional<ResolvedValue>> resolved = state.row_view->resolve_key(key);
  if (!resolved) return fail(to_string(resolved.error()));
  if (!*resolved) return std::optional<OwnedValue>();
  return std::optional<OwnedValue>(owned_copy(**resolved));
}

Status reset_automatic_scalars(EvalRuntimeState& state, std::uint64_t iteration) {
  state.automatic_variables.clear();
  state.row_assignments.clear();
  if (state.row_view) state.row_view->reset_value_stores();
  VARNEL_CHECK(set_automatic_scalar_id(state, state.iteration_id,
                                       ScalarValue::number(static_cast<double>(iteration))));
  VARNEL_CHECK(set_automatic_scalar_id(state, state.error_id, ScalarValue::number(0)));
  return ok();
}

}  // namespace varnel

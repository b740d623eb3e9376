// Output routing: sends the current row to one output target. The implicit
// output of the row loop and the OUTPUT statement both use it. The target's
// own FIRSTOBS=, OBS= and WHERE= options apply to the stream of rows that
// reach it; its KEEP=, DROP= and RENAME= options and the program's KEEP,
// DROP and RENAME statements shape what is written.
//
// Everything that depends on names is decided before the first row: the
// target each OUTPUT name routes to, and, per source, how each output column
// and each WHERE= column reads the frame (a slot, missing, or the chain of
// slots a RENAME carries an assigned value along). A row is then appended
// by slot, and counted in the target's own counter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ast/dataset_options.h"
#include "expressions/where_evaluation.h"
#include "output/excluded_names.h"
#include "output/output_builder.h"
#include "output/output_projection.h"
#include "program/compiled_program.h"
#include "program/frame.h"
#include "util/result.h"

namespace varnel {

struct BoundSource;

// How an output column (or a WHERE= column) reads its value from the frame.
struct OutputColumnRead {
  enum class Kind : std::uint8_t {
    Slot,     // the value of slot
    Missing,  // not visible after projection: Null
    Carried,  // the first of steps that holds a value, else slot
    Fail,     // every read fails with message
  };
  struct Step {
    std::uint32_t slot = 0;
    bool when_assigned = false;  // only when the variable was written this row
  };
  Kind kind = Kind::Missing;
  std::uint32_t slot = 0;
  std::vector<Step> steps;
  std::string message;
};

struct OutputTarget {
  std::string name;  // the declared name
  std::string lower_name;
  const AstDatasetRefOptions* options = nullptr;
  OutputProjection projection;
  OutputBuilderAccumulator* accumulator = nullptr;
  std::optional<WhereProgram> where;
  std::uint64_t counter = 0;
  // For the current source: by accumulator column, and by WHERE= leaf.
  std::vector<OutputColumnRead> columns;
  std::vector<OutputColumnRead> where_columns;
};

struct OutputRouting {
  const CompiledProgram* program = nullptr;
  std::vector<OutputTarget> targets;
  // By program route: the target it resolves to; nothing for a name that is
  // not declared.
  std::vector<std::optional<std::uint32_t>> routes;
  std::optional<std::uint32_t> default_target;
  OutputProjection program_projection;
  const ExcludedNames* excluded = nullptr;
};

// The routes of a program to the declared targets and their builders.
// output_options is keyed by the lower-cased target name.
OutputRouting make_output_routing(const CompiledProgram& program,
                                  const std::map<std::string, AstDatasetRefOptions>& output_options,
                                  OutputProjection program_projection, OutputBuilders& builders,
                                  const ExcludedNames& excluded);

// Works out, for rows of a source with this layout, how every target reads
// its columns; marks the slots those reads use.
Status bind_output_routing(OutputRouting& routing, const LogicalRowView& layout,
                           std::vector<std::uint8_t>& used_slots);

// Sends the frame's row to a route (kDefaultTarget: the default target).
Status route_output_row(OutputRouting& routing, std::uint32_t route, const Frame& frame);

}  // namespace varnel

// The export of an execution's output: every accumulator becomes a pyarrow
// Table, handed back as its Arrow C stream capsule ("arrow_array_stream").
//
// Each column takes one of three paths:
//   - all values missing (or no rows) and a source field known: a typed
//     null array built by the engine;
//   - references to nested source cells: gathered by the engine from the
//     source arrays (source_backed_column.h);
//   - plain values: built by the engine from the buffers the rows were
//     appended into (native_scalar_column.h) whenever that gives the array
//     pyarrow.array would build from the Python values, with the type the
//     plan's expectation names or the one pyarrow would infer; otherwise
//     converted one by one to Python objects and built with pyarrow.array,
//     typed by the plan's expectation, by the raw temporal values, or by
//     pyarrow's inference.
// Engine-built arrays cross to pyarrow through the C Data Interface without
// copying (arrow_c_data_capsule.h).
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string_view>

#include "expressions/python_values.h"
#include "output/output_builder.h"
#include "output/temporal_output_type.h"
#include "util/result.h"

namespace varnel {

namespace nb = nanobind;

// {target: stream capsule} in the builders' order; the first failure
// aborts the export and nothing partial is returned.
Result<nb::object> export_output_streams(const OutputBuilders& builders);

// Python lists of pyarrow arrays and fields, in the accumulator's column
// order.
struct OutputArrays {
  nb::object arrays;
  nb::object fields;
};
Result<OutputArrays> build_output_arrays(nb::handle pyarrow, const OutputBuilderAccumulator& accumulator,
                                         PythonValueClasses& classes);

// The pyarrow type a type expectation names; nothing when pyarrow is to
// infer the type.
Result<std::optional<nb::object>> resolve_arrow_type(nb::handle pyarrow, std::string_view expectation);

// time64(unit) or timestamp(unit, tz=zone).
Result<nb::object> temporal_type_to_pyarrow(const TemporalOutputType& type, nb::handle pyarrow);

}  // namespace varnel

// The payload's "format_catalog_payload", read into the three catalogs of
// put() and input() once per execution, before any source is opened:
//
//   {"formats": {"numeric": {name: {value: label}}, "character": {...}},
//    "informats": {name: {value: number}}}
//
// Every level is optional (absent means empty) and keys not named here are
// ignored; a level that is present must be a dict, None included. Names and
// labels must be str, numbers anything a float conversion accepts, values
// anything convert_py_to_scalar converts. Entries keep the dicts' order.
//
// The first error stops the reading with a raised exception: ValueError for
// a level that is not a dict and for a value without an engine form, the
// binding layer's TypeError for a name, label or number of the wrong type.
// An exception that must reach the caller (python_error.h) passes unchanged.
//
// Include only from *_py.cpp files.
#pragma once

#include <nanobind/nanobind.h>

#include "expressions/functions/format_catalog.h"
#include "python/python_error.h"

namespace varnel {

// catalog_payload is the payload's value, or an invalid handle when the key
// is absent.
py::PyResult<FormatCatalogs> read_format_catalog_payload(nanobind::handle catalog_payload);

// One format group or the informat group; an invalid handle is an absent
// group.
py::PyResult<FormatCatalog> parse_text_catalog_group(nanobind::handle group);
py::PyResult<InformatCatalog> parse_numeric_catalog_group(nanobind::handle group);

}  // namespace varnel

// FormatCatalogs: the user-defined formats and informats of one execution,
// read from the payload before the first row and never changed after.
//
// Each catalog maps a name, spelled exactly as the payload spells it, to its
// entries in the payload's order. A lookup takes the first entry whose value
// equals the looked-up value as data (scalar_equality.h: an Integer 1 does
// not match a Number 1.0 entry, a Null entry matches a missing value). put()
// and input() look names up in their normalised form (trimmed, ASCII lower
// case, no "$", no trailing dots), so a catalog name that is spelled any
// other way is never found.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/string_map.h"
#include "values/scalar_value.h"

namespace varnel {

// Format name -> (value, label) entries.
using FormatCatalog = StringMap<std::vector<std::pair<ScalarValue, std::string>>>;
// Informat name -> (input value, number) entries.
using InformatCatalog = StringMap<std::vector<std::pair<ScalarValue, double>>>;

struct FormatCatalogs {
  FormatCatalog numeric_formats;    // applied to numeric values
  FormatCatalog character_formats;  // the "$" formats
  InformatCatalog informats;
};

// The answer of a catalog lookup: the matching entry's label or number, the
// name known but no entry matching, or the name unknown.
struct CatalogNameUnknown {};
struct CatalogNoMatch {};
template <class T>
using CatalogLookup = std::variant<CatalogNameUnknown, CatalogNoMatch, T>;

CatalogLookup<std::string_view> lookup_put_catalog(const FormatCatalogs& catalogs, std::string_view name,
                                                   bool is_character, const ScalarValue& value);
CatalogLookup<double> lookup_input_catalog(const FormatCatalogs& catalogs, std::string_view name,
                                           const ScalarValue& value);

}  // namespace varnel

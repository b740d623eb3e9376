/*
 * Searches the put() or input() catalogs. Both public functions pick a catalog and hand it to one
 * template search, whose answer tells apart an unknown name, a known name with no equal entry, and
 * a match.
 */
#include "expressions/functions/format_catalog.h"

#include "values/scalar_equality.h"

namespace varnel {
namespace {

template <class Catalog, class T>
CatalogLookup<T> lookup(const Catalog& catalog, std::string_view name, const ScalarValue& value) {
  // Most programs have no catalogs: their put() and input() calls skip the
  // search.
  if (catalog.empty()) return CatalogNameUnknown{};
  auto it = catalog.find(name);
  if (it == catalog.end()) return CatalogNameUnknown{};
  for (const auto& [key, result] : it->second) {
    // Index 2 is the matched-value alternative. The first equal entry wins, so a later entry with
    // the same key never answers.
    if (scalar_data_equals(key, value)) return CatalogLookup<T>(std::in_place_index<2>, result);
  }
  return CatalogNoMatch{};
}

}  // namespace

CatalogLookup<std::string_view> lookup_put_catalog(const FormatCatalogs& catalogs, std::string_view name,
                                                   bool is_character, const ScalarValue& value) {
  const FormatCatalog& catalog = is_character ? catalogs.character_formats : catalogs.numeric_formats;
  return lookup<FormatCatalog, std::string_view>(catalog, name, value);
}

CatalogLookup<double> lookup_input_catalog(const FormatCatalogs& catalogs, std::string_view name,
                                           const ScalarValue& value) {
  return lookup<InformatCatalog, double>(catalogs.informats, name, value);
}

}  // namespace varnel

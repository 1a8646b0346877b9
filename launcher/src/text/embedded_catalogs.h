// The compiled message catalogs the build embeds (one per launcher/po/<code>.po), by
// language code ("de", "pt-BR"). The table is generated at build time.
#pragma once

#include <cstddef>

namespace kestrune::text {

struct EmbeddedCatalog {
  const char* code;
  const unsigned char* data;
  std::size_t size;
};

extern const EmbeddedCatalog kestrune_catalogs[];
extern const std::size_t kestrune_catalog_count;

}  // namespace kestrune::text

#include "vexa-server/src/web/embedded.hpp"

#include <algorithm>

namespace vexa::server::web {

namespace detail {
extern const std::span<const EmbeddedAsset> kEmbeddedAssets;
}

std::span<const EmbeddedAsset> embedded_files() { return detail::kEmbeddedAssets; }

const EmbeddedAsset* embedded_file(std::string_view path) { return embedded_file(path, embedded_files()); }

const EmbeddedAsset* embedded_file(std::string_view path, std::span<const EmbeddedAsset> table) {
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

}  // namespace vexa::server::web

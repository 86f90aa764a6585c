#include "vexa-core/src/path_keys.hpp"

#include <iterator>
#include <system_error>
#include <vector>

#include "vexa-core/src/text.hpp"

namespace vexa::core {

namespace fs = std::filesystem;

namespace {

fs::path canonical_through_ancestors(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (!ec) return result;
  // The system resolves "missing/.." only when "missing" exists, so every
  // ancestor of App2/missing/../../App/data would fail up to App2 and the
  // kept tail would still hold the "..": fold them lexically first. (Where the
  // path exists, canonical() above has already resolved links the system's way.)
  fs::path normal = path.lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
  result = fs::canonical(normal, ec);
  if (!ec) return result;
  std::vector<fs::path> tail;
  fs::path current = normal;
  while (current.has_parent_path() && current.parent_path() != current) {
    tail.push_back(current.filename());
    current = current.parent_path();
    result = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) result /= *it;
      return result;
    }
  }
  return normal;
}

}  // namespace

fs::path normalize_path_key(const fs::path& path) {
  std::string text = to_utf8_lossy(canonical_through_ancestors(path).native());
  if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
  return fs::path(unicode_lower(text));
}

bool path_within(const fs::path& path, const fs::path& base) {
  const fs::path p = normalize_path_key(path);
  const fs::path b = normalize_path_key(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator of the base
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

}  // namespace vexa::core

#include "vexa-core/src/json_declared.hpp"

#include <mutex>

namespace vexa::core::json {
namespace {

// Filled during static initialisation, which may run on several threads
// when libraries are loaded late; hence the lock.
struct Registry {
  std::mutex mutex;
  std::vector<Declared (*)()> visits;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool detail::add_declaration(Declared (*visit)()) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.visits.push_back(visit);
  return true;
}

std::vector<Declared> declared() {
  std::vector<Declared (*)()> visits;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    visits = r.visits;
  }
  std::vector<Declared> out;
  out.reserve(visits.size());
  for (const auto visit : visits) out.push_back(visit());
  return out;
}

}  // namespace vexa::core::json

#include "plugins/mqtt/src/client_id.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

namespace vexa::plugin::mqtt {
namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: stable across builds and machines.
std::uint64_t hash_of(std::string_view a, char kind, std::string_view b) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
  };
  mix(a);
  mix(std::string_view(&kind, 1));
  mix(b);
  return h;
}

std::string random_hex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> any;
  return fmt::format("{:016x}", any(device));
}

}  // namespace

std::string server_seed() {
  const char* state = std::getenv("VEXA_PLUGIN_STATE");
  if (state == nullptr || *state == '\0') return random_hex();
  const fs::path file = fs::path(state) / "mqtt-client-seed";
  std::string seed;
  if (std::ifstream in(file); in >> seed && seed.size() == 16) return seed;
  seed = random_hex();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path partial = file.string() + ".new";
  if (std::ofstream out(partial); out << seed << '\n') fs::rename(partial, file, ec);
  return seed;
}

std::string channel_client_id(std::string_view seed, std::string_view channel_id) {
  return fmt::format("orvanta-{:016x}", hash_of(seed, 'c', channel_id));
}

std::string call_client_id(std::string_view seed, std::string_view what) {
  return fmt::format("orvanta-{:016x}", hash_of(seed, 't', what));
}

std::string random_client_id() { return "orvanta-" + random_hex(); }

}  // namespace vexa::plugin::mqtt

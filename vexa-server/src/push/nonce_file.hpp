#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"

// The nonces of the signed requests accepted lately, kept in the data
// directory so that a restart of the receiving server does not forget them:
// a request captured before the restart stays refused for as long as its
// time stamp would pass the clock test.
namespace vexa::server::push {

inline constexpr std::string_view kNonceFile = "push-nonces.json";

// One accepted nonce and when it was accepted (UTC seconds since the epoch).
struct UsedNonce {
  std::string nonce;
  std::int64_t at = 0;

  friend bool operator==(const UsedNonce&, const UsedNonce&) = default;
};

struct UsedNoncesFile {
  std::vector<UsedNonce> nonces;
};

const core::json::RecordOf<UsedNonce>& json_record(std::type_identity<UsedNonce>);
const core::json::RecordOf<UsedNoncesFile>& json_record(std::type_identity<UsedNoncesFile>);

// The nonces stored for `data_dir`, oldest first as saved; none when the
// file is missing or does not read. Blocking.
std::vector<UsedNonce> load_used_nonces(const std::filesystem::path& data_dir);

// Replaces the stored nonces of `data_dir` (an existing folder) with
// `nonces`. Errors: "写入 {} 失败" (the file) over the system's. Blocking;
// the caller serialises the saves of one data directory.
core::Result<void> save_used_nonces(const std::filesystem::path& data_dir, const std::vector<UsedNonce>& nonces);

}  // namespace vexa::server::push

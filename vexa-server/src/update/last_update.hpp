#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/json_record.hpp"

// The outcome of the last self-update, kept in updates/last.json across the
// restart that ends it.
namespace vexa::server::update {

inline constexpr std::string_view kLastUpdateFile = "last.json";

// Also read from an array of the four texts in this order.
struct LastUpdate {
  std::string from;    // the version that applied the update
  std::string to;      // the version it applied, as the manifest wrote it
  std::string at;      // local time of the write, "%Y-%m-%d %H:%M:%S"
  std::string result;  // "pending" in the file; "ok" or "failed" once resolved
};

const core::json::RecordOf<LastUpdate>& json_record(std::type_identity<LastUpdate>);

// The record of `updates_dir`/last.json with its result decided against the
// running version `running`: "failed" when `running` ranks below `to`, else
// "ok" (the file's own result is not used). None when the file is missing,
// unreadable or not exactly one such record. Reads a file: not on an I/O
// thread.
std::optional<LastUpdate> resolve_last_update(const std::filesystem::path& updates_dir, std::string_view running);

}  // namespace vexa::server::update

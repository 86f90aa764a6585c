/*
 * Changes the stored target list, each time by loading the whole file under the push files lock,
 * editing the copy in memory and saving it back. An early return before the save therefore leaves
 * the file as it was. store_target() treats the address as a target's identity, while
 * remove_target() and record_target_result() go by the id it handed out.
 */
#include "vexa-server/src/push/target_store.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::push {

namespace {

namespace json = core::json;

// Two hex digits a byte give the 8 characters of Target::id.
constexpr std::size_t kIdBytes = 4;

}  // namespace

std::string chosen_target_name(std::string_view given, const json::Value& hello, std::string_view url) {
  std::string_view source = core::trim_unicode(given);
  if (source.empty()) {
    // An answer that is no object, or whose `name` is missing or no string, leaves `source` empty,
    // so the name falls back to `url`.
    const json::Value* peer_name = hello.kind() == json::Kind::kObject ? hello.find("name") : nullptr;
    if (peer_name && peer_name->kind() == json::Kind::kString) source = peer_name->as_string();
  }
  // The outer trim removes a space that the cut at 40 characters may leave at the end.
  const std::string_view name = core::trim_unicode(core::first_chars(core::trim_unicode(source), kTargetNameChars));
  return std::string(name.empty() ? url : name);
}

core::Result<Target> store_target(const std::filesystem::path& data_dir, std::string url, std::string key,
                                  std::string name) {
  const auto lock = lock_push_files();
  TargetsFile file{load_targets(data_dir)};
  auto same = [&url](const Target& t) { return t.url == url; };
  const auto stored = std::find_if(file.targets.begin(), file.targets.end(), same);
  // The id is copied out before erase_if(), which invalidates `stored`.
  std::string id = stored != file.targets.end() ? stored->id : core::hex_encode(core::random_bytes(kIdBytes));
  // Erasing before the limit check lets a known address be stored again in a full list: 50 targets
  // become 49, then 50.
  std::erase_if(file.targets, same);
  // `same` refers to `url`, which is moved from here, so it must not be used after this line.
  Target target{std::move(id), std::move(name), std::move(url), std::move(key), now_text(), std::nullopt};
  if (file.targets.size() >= kTargetLimit) {
    return core::fail(fmt::format("最多存 {} 台机器", kTargetLimit), core::ErrorKind::kInvalid);
  }
  file.targets.push_back(target);
  if (auto saved = save_targets(data_dir, file); !saved) {
    return core::fail(saved.error().full(), core::ErrorKind::kInvalid);
  }
  return target;
}

core::Result<void> remove_target(const std::filesystem::path& data_dir, std::string_view id) {
  const auto lock = lock_push_files();
  TargetsFile file{load_targets(data_dir)};
  if (std::erase_if(file.targets, [id](const Target& t) { return t.id == id; }) == 0) {
    return core::fail("没有这台机器", core::ErrorKind::kNotFound);
  }
  if (auto saved = save_targets(data_dir, file); !saved) {
    return core::fail(saved.error().full(), core::ErrorKind::kInternal);
  }
  return {};
}

void record_target_result(const std::filesystem::path& data_dir, std::string_view id, std::string_view action, bool ok,
                          std::string_view detail) {
  const auto lock = lock_push_files();
  TargetsFile file{load_targets(data_dir)};
  const auto found =
      std::find_if(file.targets.begin(), file.targets.end(), [id](const Target& t) { return t.id == id; });
  // The target may have been removed while the push was running; its result is then dropped.
  if (found == file.targets.end()) return;
  json::Object last;
  last.insert_or_assign("action", std::string(action));
  last.insert_or_assign("at", now_text());
  last.insert_or_assign("detail", std::string(detail));
  last.insert_or_assign("ok", ok);
  found->last = json::Value(std::move(last));
  (void)save_targets(data_dir, file);
}

}  // namespace vexa::server::push

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"

// The one model connection of the built-in agent and the settings file
// `<data>/agent-model.json` that holds it. The file carries the API key: it
// is created for the server's account alone, and the key is never logged nor
// put in a view (ModelSettingsView has `has_key` only).
namespace vexa::agent::model {

inline constexpr std::string_view kModelConfigFile = "agent-model.json";
inline constexpr std::string_view kModelConfigTempFile = ".agent-model.json.tmp";
inline constexpr std::string_view kDefaultApi = "chat-completions";

// One model connection; members in the order of the keys in the file.
struct Model {
  std::string id;
  std::string name;
  std::string api{kDefaultApi};  // "chat-completions", "responses" or "anthropic", as received
  std::string base_url;
  std::string key;  // the API key; empty: none
  std::string model_id;
  bool enabled = true;
  std::uint32_t context_tokens = 200000;
  std::vector<std::uint32_t> context_tiers;
  bool supports_tools = false;
  bool supports_images = false;
  std::vector<std::string> reasoning;       // thinking tier words; the first is used
  std::string thinking;                     // thinking protocol; empty: the kind's default
  std::optional<std::uint64_t> timeout_ms;  // written as null while unset
};

// The root record of agent-model.json.
struct AgentModelConfig {
  Model model;
  bool allow_http = false;            // plain http accepted to a host that is not local
  std::string updated_at;             // local "%Y-%m-%d %H:%M:%S" of the last settings save
  std::optional<bool> last_probe_ok;  // left out of the file while unset
  std::string last_probe_msg;
};

// The body of the settings save and of the connection test.
struct SaveModelReq {
  std::string name;
  std::string api{kDefaultApi};
  std::string base_url;
  std::string key;  // empty: keep the stored key
  std::string model_id;
  bool allow_http = false;
  bool supports_tools = true;
  std::uint32_t context_tokens = 128000;
  std::optional<std::uint64_t> timeout_ms;
};

// The public summary of the settings; never holds the key. Defaults are the
// unconfigured view.
struct ModelSettingsView {
  bool configured = false;
  std::string name;
  std::string api{kDefaultApi};
  std::string target;
  std::string model_id;
  bool has_key = false;
  bool allow_http = false;
  bool supports_tools = true;
  std::uint32_t context_tokens = 128000;
  std::optional<std::uint64_t> timeout_ms;  // written as null while unset
  std::string updated_at;
  std::optional<bool> last_probe_ok;  // written as null while unset
  std::string last_probe_msg;
  bool can_edit = false;        // set by the endpoint
  bool can_apply_plan = false;  // set by the endpoint
};

const core::json::RecordOf<Model>& json_record(std::type_identity<Model>);
const core::json::RecordOf<AgentModelConfig>& json_record(std::type_identity<AgentModelConfig>);
const core::json::RecordOf<SaveModelReq>& json_record(std::type_identity<SaveModelReq>);
const core::json::RecordOf<ModelSettingsView>& json_record(std::type_identity<ModelSettingsView>);

// The settings in `data_dir`, or none: no file, an unreadable one, one that
// is not exactly one AgentModelConfig (a repeated key, a null model, text
// after it, a byte-order mark), or blank `base_url` and `model_id`. Never
// fails and logs nothing. The record is returned as read, untrimmed.
std::optional<AgentModelConfig> load_model_config(const std::filesystem::path& data_dir);

// Writes `config` as the whole settings file (pretty, no final line feed),
// through ".agent-model.json.tmp" created with owner-only access and renamed
// over the file, so that readers see the old or the new file. Creates
// `data_dir` when missing. Errors: the system's text when the folder cannot
// be made; "写入临时模型配置失败：{temporary path}" and "保存模型配置失败：{file
// path}" with the system's error as cause; after either the previous file is
// unchanged. Holds no lock: callers serialise saves.
core::Result<void> save_model_config(const std::filesystem::path& data_dir, const AgentModelConfig& config,
                                     core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Removes the settings file; nothing to do when its metadata cannot be read.
// Error: the system's text when it exists but cannot be removed.
core::Result<void> delete_model_config(const std::filesystem::path& data_dir);

// The form of `updated_at`: `now` as local "%Y-%m-%d %H:%M:%S".
std::string updated_at_text(core::SystemTime now);

// The view of the stored settings (or the unconfigured view), with
// `can_edit` and `can_apply_plan` false for the caller to set.
ModelSettingsView model_view(const std::optional<AgentModelConfig>& stored);

}  // namespace vexa::agent::model

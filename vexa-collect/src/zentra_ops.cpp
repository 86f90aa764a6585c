/*
 * Carries out the gateway operations on top of post_json and parse_values. Variable listing
 * gathers two config answers in a VariableList, which drops nameless and repeated tags. Value
 * reads choose between the plain and the extended path by a credit counter kept in the client, so
 * one read can change the path of later ones. zentra_overview chains heartbeat and variable
 * listing on a client of its own, while zentra_fetch works on the caller's client.
 */
#include "vexa-collect/src/zentra_ops.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using model::CollectError;
using model::Quality;
using Keys = std::initializer_list<std::string_view>;

std::string text_of(const json::Value& v, Keys keys) {
  return zentra::first_text(v, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// The value of the first present key when it is an array; else none.
const json::Array* list_of(const json::Value& v, Keys keys) {
  // as_object below needs an object. The pointer returned points into v, so it must not be used
  // once v is gone.
  if (v.kind() != json::Kind::kObject) return nullptr;
  const json::Value* found =
      zentra::first_present(v.as_object(), std::span<const std::string_view>(keys.begin(), keys.size()));
  if (found == nullptr || found->kind() != json::Kind::kArray) return nullptr;
  return &found->as_array();
}

// Collects variables from both config answers into one list in order of arrival. Names are unique
// across the two, so whichever answer is added first wins a shared name.
class VariableList {
 public:
  void add_devices(const json::Value& answer) {
    const json::Array* devices = list_of(answer, {"device_params", "DeviceParams"});
    if (devices == nullptr) return;
    for (const json::Value& d : *devices) {
      if (d.kind() == json::Kind::kObject) add_device(d);
    }
  }

  void add_inner(const json::Value& answer) {
    const json::Array* inner = list_of(answer, {"innerVariables", "inner_params", "InnerParams"});
    if (inner == nullptr) return;
    for (const json::Value& v : *inner) {
      ExternalTagInfo info;
      // Unlike device variables, an inner one has no fallback to "id": an entry that has nothing
      // else to name it gets an empty tag and is dropped by take.
      info.tag = text_of(v, {"vName", "name", "tagName", "Name"});
      info.device = "内部变量";
      info.desc = text_of(v, {"vDesc", "desc", "description"});
      info.data_type = text_of(v, {"vDataType", "dataType", "type"});
      info.unit = text_of(v, {"unit"});
      info.source = "inner";
      take(std::move(info));
    }
  }

  // Moves the list out but leaves seen_ filled, so call it last: names added afterwards would
  // still be checked against the old ones.
  std::vector<ExternalTagInfo> release() { return std::move(list_); }

 private:
  void add_device(const json::Value& device) {
    std::string name = text_of(device, {"pName", "deviceName", "DeviceName", "name", "pId", "id"});
    // A nameless device keeps its variables; they are grouped under this placeholder.
    if (name.empty()) name = "未命名设备";
    const std::string protocol = text_of(device, {"proName"});
    const json::Array* vars = list_of(device, {"variables", "tag_params", "tags", "TagParams"});
    if (vars == nullptr) return;
    for (const json::Value& v : *vars) {
      if (v.kind() != json::Kind::kObject) continue;
      ExternalTagInfo info;
      info.tag = text_of(v, {"vName", "name", "tagName", "Name", "id"});
      info.device = name;
      info.protocol = protocol;
      info.address = text_of(v, {"vAddress", "address"});
      info.desc = text_of(v, {"vDesc", "desc", "description", "Remark"});
      info.data_type = text_of(v, {"vDataType", "dataType", "type"});
      info.unit = text_of(v, {"unit"});
      info.source = "device";
      take(std::move(info));
    }
  }

  void take(ExternalTagInfo info) {
    // The set keeps its own copy of the tag, so info can still be moved into the list afterwards.
    // With T1 from a device and T1 again from the inner variables, the second insert fails and the
    // device entry stays.
    if (info.tag.empty() || !seen_.insert(info.tag).second) return;
    list_.push_back(std::move(info));
  }

  std::vector<ExternalTagInfo> list_;
  std::unordered_set<std::string> seen_;
};

// Takes one unit of the read credit when there is one.
bool take_credit(std::atomic<std::uint32_t>& credit) {
  std::uint32_t now = credit.load();
  while (now > 0) {
    // A failed exchange reloads now with the current count, and the loop tests it for zero again.
    // Two callers racing for the last unit therefore cannot both take it or wrap the unsigned
    // counter below zero.
    if (credit.compare_exchange_weak(now, now - 1)) return true;
  }
  return false;
}

// Trims names and drops blanks, but keeps order and duplicates: {" A ", "", "A"} becomes {"A",
// "A"}. read_values looks up samples by these trimmed names.
std::vector<std::string> clean_names(std::vector<std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) {
    const std::string_view t = core::trim_unicode(n);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Marks a sample that claims good quality yet carries no value. It is the sign for a second read,
// and if that brings nothing, complete lowers the quality.
bool good_without_value(const LiveSample& s) { return s.quality == Quality::kGood && !s.value; }

// Picks the names worth an extended read. A name with no sample at all is left out, as is one
// whose quality is not good.
std::vector<std::string> retry_list(const std::vector<std::string>& names, const LiveSampleMap& result) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    auto it = result.find(n);
    if (it != result.end() && good_without_value(it->second)) out.push_back(n);
  }
  return out;
}

// Closes the gaps left by the reads. If A has no sample, B is good without a value and C is not
// good, then A is added as kNotExist, B becomes kNotInited and C stays as it is. It must run after
// retry_list, which recognises its candidates by the kGood quality changed here.
void complete(LiveSampleMap& result, const std::vector<std::string>& names) {
  const std::string now = core::format_local(std::chrono::system_clock::now(), "%H:%M:%S");
  for (const std::string& n : names) {
    auto it = result.find(n);
    if (it == result.end()) {
      result.emplace(n, LiveSample{n, std::nullopt, Quality::kNotExist, now, {}});
    } else if (good_without_value(it->second)) {
      it->second.quality = Quality::kNotInited;
    }
  }
}

// Builds the view of a configured address with its credentials hidden. zentra_overview also starts
// its online answer from it and then sets online.
GatewayOverview offline(std::string base_url, std::string message) {
  GatewayOverview o;
  o.configured = true;
  o.base_url = core::redact_url_credentials(base_url);
  o.message = std::move(message);
  return o;
}

void write_info(json::Sink& sink, const ExternalTagInfo& t) {
  // Holds pointers to the strings of t, so nothing is copied. The array order is the order of the
  // members written.
  const std::pair<std::string_view, const std::string*> members[] = {
      {"tag", &t.tag},   {"device", &t.device},       {"protocol", &t.protocol}, {"address", &t.address},
      {"desc", &t.desc}, {"data_type", &t.data_type}, {"unit", &t.unit},         {"source", &t.source},
  };
  sink.begin_object();
  for (const auto& [key, value] : members) {
    sink.key(key);
    sink.string(*value);
  }
  sink.end_object();
}

}  // namespace

// The record is built once, on the first call. Because it is positional, the order of the entries
// is part of the format: swapping two would put list values into the wrong members, and since all
// are strings no type would reveal it.
const json::RecordOf<ExternalTagInfo>& json_record(std::type_identity<ExternalTagInfo>) {
  using json::required;
  static const auto r = json::Record::of<ExternalTagInfo>("ExternalTagInfo",
                                                          {
                                                              required<&ExternalTagInfo::tag>("tag"),
                                                              required<&ExternalTagInfo::device>("device"),
                                                              required<&ExternalTagInfo::protocol>("protocol"),
                                                              required<&ExternalTagInfo::address>("address"),
                                                              required<&ExternalTagInfo::desc>("desc"),
                                                              required<&ExternalTagInfo::data_type>("data_type"),
                                                              required<&ExternalTagInfo::unit>("unit"),
                                                              required<&ExternalTagInfo::source>("source"),
                                                          })
                            .positional();
  return r;
}

namespace zentra {

asio::awaitable<std::expected<std::string, CollectError>> heartbeat_time(const ZentraClient& client) {
  json::Object hb;
  hb.insert_or_assign("cmd", json::Value("heartbeat"));
  std::optional<json::Value> hb_body(json::Value(std::move(hb)));
  std::string hb_path(zentra_paths::kHeartbeat);
  auto beat = co_await post_json(client, std::move(hb_path), std::move(hb_body));
  if (!beat) co_return std::unexpected(std::move(beat.error()));
  co_return text_of(json::Value(std::move(*beat)), {"time", "Time"});
}

asio::awaitable<std::expected<GatewayHeartbeat, CollectError>> heartbeat(const ZentraClient& client) {
  auto beat = co_await heartbeat_time(client);
  // Without a heartbeat the version is not asked for; a failed version request below, by contrast,
  // does not fail the call.
  if (!beat) co_return std::unexpected(std::move(beat.error()));
  GatewayHeartbeat out;
  out.endpoint = client.base_url();
  out.time = std::move(*beat);

  json::Object info;
  info.insert_or_assign("cmd", json::Value("info"));
  std::optional<json::Value> info_body(json::Value(std::move(info)));
  std::string info_path(zentra_paths::kInfo);
  auto version = co_await post_json(client, std::move(info_path), std::move(info_body));
  if (version)
    out.version = text_of(json::Value(std::move(*version)), {"software-ver", "softwareVersion", "SoftwareVersion"});
  co_return out;
}

asio::awaitable<std::vector<ExternalTagInfo>> read_variables(const ZentraClient& client) {
  VariableList list;
  std::optional<json::Value> no_body;
  std::string device_path(zentra_paths::kDeviceConfig);
  auto devices = co_await post_json(client, std::move(device_path), no_body);
  // The temporary answer lives until add_devices returns, which is long enough because the list
  // keeps strings of its own. Devices go first so that they win over inner variables of the same
  // name.
  if (devices) list.add_devices(json::Value(std::move(*devices)));
  std::string inner_path(zentra_paths::kInnerConfig);
  auto inner = co_await post_json(client, std::move(inner_path), no_body);
  if (inner) list.add_inner(json::Value(std::move(*inner)));
  co_return list.release();
}

asio::awaitable<std::expected<LiveSampleMap, CollectError>> read_values(const ZentraClient& client,
                                                                        std::vector<std::string> names) {
  const std::vector<std::string> cleaned = clean_names(std::move(names));
  if (cleaned.empty()) co_return LiveSampleMap{};
  // Takes one unit per call, however many names are asked; the unit is spent even if the request
  // fails.
  const bool ext = take_credit(client.ext_read_credit());
  std::string path(ext ? zentra_paths::kReadExt : zentra_paths::kRead);
  // A copy is handed over because cleaned is needed again for the retry and for complete.
  std::vector<std::string> asked = cleaned;
  auto first = co_await parse_values(client, std::move(path), std::move(asked));
  if (!first) co_return std::unexpected(std::move(first.error()));
  LiveSampleMap result = std::move(*first);
  if (!ext) {
    std::vector<std::string> retry = retry_list(cleaned, result);
    // When every name came back good without a value, the plain path told nothing, so the next 60
    // calls on this client go straight to the extended path; the one after them tries the plain
    // path again. With 3 names and 2 such samples the credit stays untouched and the two are
    // re-read. cleaned is not empty here, so 0 == 0 cannot fill the credit.
    if (retry.size() == cleaned.size()) client.ext_read_credit().store(kExtReadCredit);
    if (!retry.empty()) {
      std::string ext_path(zentra_paths::kReadExt);
      auto again = co_await parse_values(client, std::move(ext_path), std::move(retry));
      if (again) {
        // Replaces the valueless samples of the first read; samples of other names stay.
        for (auto& [name, sample] : *again) result.insert_or_assign(name, std::move(sample));
      } else {
        // A failed re-read does not fail the call: the first answer is kept, and complete marks
        // the names still without value as kNotInited.
        core::log::warn("zentra", "ZENTRA 单点直读失败：{}", again.error().fmt());
      }
    }
  }
  complete(result, cleaned);
  co_return result;
}

}  // namespace zentra

asio::awaitable<std::expected<LiveSampleMap, CollectError>> zentra_fetch(const ZentraClient& client,
                                                                         std::vector<std::string> names) {
  // Tests the names before trimming: a list of blanks goes to read_values, which answers an empty
  // map without any request.
  if (!names.empty()) {
    auto values = co_await zentra::read_values(client, std::move(names));
    co_return values;
  }
  // Serves as the connection check. It also asks for the version, but a failure of that request is
  // not reported here.
  auto beat = co_await zentra::heartbeat(client);
  if (!beat) co_return std::unexpected(std::move(beat.error()));
  co_return LiveSampleMap{};
}

asio::awaitable<GatewayOverview> zentra_overview(std::string address, core::BlockingPool pool) {
  const std::string trimmed(core::trim_unicode(address));
  if (trimmed.empty()) {
    GatewayOverview o;
    o.message = "尚未填写 ZENTRA 地址";
    co_return o;
  }
  auto client = zentra::ZentraClient::create(trimmed, std::chrono::seconds(3), std::move(pool));
  // No client exists yet, so the trimmed text stands in for its base_url.
  if (!client) co_return offline(trimmed, client.error().fmt());
  auto beat = co_await zentra::heartbeat(*client);
  if (!beat) co_return offline(client->base_url(), beat.error().fmt());
  std::vector<ExternalTagInfo> vars = co_await zentra::read_variables(*client);
  GatewayOverview o = offline(beat->endpoint, {});
  o.online = true;
  o.version = std::move(beat->version);
  o.time = std::move(beat->time);
  // Count and message are taken before the list is cut and moved: with 300 variables both say 300
  // while tags holds 120.
  o.tag_count = vars.size();
  if (vars.empty()) {
    o.message = "ZENTRA 在线，但当前尚未配置采集点位或内部变量";
  } else {
    o.message = fmt::format("ZENTRA 在线（共发现 {} 个只读点位）", vars.size());
    if (vars.size() > kOverviewTagLimit) vars.resize(kOverviewTagLimit);
    o.tags = std::move(vars);
  }
  co_return o;
}

void write_external_tags(json::Sink& sink, const std::vector<ExternalTagInfo>& tags) {
  // Writes a key and its array without an enclosing object, so the caller must have one open in
  // sink.
  sink.key("tags");
  sink.begin_array();
  for (const ExternalTagInfo& t : tags) write_info(sink, t);
  sink.end_array();
}

}  // namespace vexa::collect

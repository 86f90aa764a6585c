#include "vexa-server/src/notify/settings.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/hhmm.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::server::notify {

namespace fs = std::filesystem;
namespace json = core::json;

const json::RecordOf<Channel>& json_record(std::type_identity<Channel>) {
  static const auto r = json::Record::of<Channel>("Channel", {
                                                                 json::required<&Channel::id>("id"),
                                                                 json::field<&Channel::name>("name"),
                                                                 json::required<&Channel::kind>("kind"),
                                                                 json::field<&Channel::enabled>("enabled"),
                                                                 json::field<&Channel::host>("host"),
                                                                 json::field<&Channel::port>("port"),
                                                                 json::field<&Channel::security>("security"),
                                                                 json::field<&Channel::user>("user"),
                                                                 json::field<&Channel::password>("password"),
                                                                 json::field<&Channel::from>("from"),
                                                                 json::field<&Channel::to>("to"),
                                                                 json::field<&Channel::url>("url"),
                                                                 json::field<&Channel::secret>("secret"),
                                                                 json::field<&Channel::timeout_ms>("timeout_ms"),
                                                                 json::field<&Channel::key>("key"),
                                                                 json::field<&Channel::access_token>("access_token"),
                                                             });
  return r;
}

const json::RecordOf<Window>& json_record(std::type_identity<Window>) {
  static const auto r =
      json::Record::of<Window>("Window", {
                                             json::field<&Window::days>("days"),
                                             json::field<&Window::start>("start"),
                                             json::field<&Window::end>("end"),
                                             json::field<&Window::outside_min_severity>("outside_min_severity"),
                                         });
  return r;
}

const json::RecordOf<Route>& json_record(std::type_identity<Route>) {
  static const auto r = json::Record::of<Route>("Route", {
                                                             json::required<&Route::id>("id"),
                                                             json::field<&Route::name>("name"),
                                                             json::field<&Route::enabled>("enabled"),
                                                             json::field<&Route::min_severity>("min_severity"),
                                                             json::field<&Route::groups>("groups"),
                                                             json::field<&Route::rule_ids>("rule_ids"),
                                                             json::field<&Route::devices>("devices"),
                                                             json::field<&Route::events>("events"),
                                                             json::field<&Route::channels>("channels"),
                                                             json::field<&Route::to>("to"),
                                                             json::field<&Route::delay_sec>("delay_sec"),
                                                             json::field<&Route::windows>("windows"),
                                                             json::field<&Route::max_per_minute>("max_per_minute"),
                                                         });
  return r;
}

const json::RecordOf<Settings>& json_record(std::type_identity<Settings>) {
  static const auto r = json::Record::of<Settings>("NotifySettings", {
                                                                         json::field<&Settings::channels>("channels"),
                                                                         json::field<&Settings::routes>("routes"),
                                                                     });
  return r;
}

const json::RecordOf<ChannelList>& json_record(std::type_identity<ChannelList>) {
  static const auto r =
      json::Record::of<ChannelList>("ChannelList", {json::required<&ChannelList::channels>("channels")});
  return r;
}

const json::RecordOf<RouteList>& json_record(std::type_identity<RouteList>) {
  static const auto r = json::Record::of<RouteList>("RouteList", {json::required<&RouteList::routes>("routes")});
  return r;
}

namespace {

constexpr std::string_view kKinds[] = {"email", "webhook", "wecom", "dingtalk", "feishu"};
constexpr std::string_view kSecurities[] = {"none", "starttls", "smtps"};
constexpr std::string_view kEvents[] = {"raised", "reminder", "recovered", "acknowledged"};
constexpr std::uint32_t kDefaultTimeoutMs = 5000;

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

core::Result<void> fault(std::string path, std::string message) {
  return core::fail(core::Error(std::move(message), core::ErrorKind::kInvalid).with_field_path(std::move(path)));
}

bool is_web_url(std::string_view text) {
  const auto url = core::parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

// Keeps only the members of `c`'s kind, each with its default when absent.
void shape_for_kind(Channel& c) {
  Channel shaped;
  shaped.id = c.id;
  shaped.name = c.name;
  shaped.kind = c.kind;
  shaped.enabled = c.enabled;
  if (c.kind == "email") {
    shaped.host = c.host.value_or("");
    shaped.security = c.security.value_or("none");
    shaped.port = c.port.value_or(*shaped.security == "smtps" ? 465 : 25);
    shaped.user = c.user.value_or("");
    shaped.password = c.password.value_or("");
    shaped.from = c.from.value_or("");
    shaped.to = c.to.value_or(std::vector<std::string>{});
  } else if (c.kind == "webhook") {
    shaped.url = c.url.value_or("");
    shaped.secret = c.secret.value_or("");
    shaped.timeout_ms = c.timeout_ms.value_or(kDefaultTimeoutMs);
  } else if (c.kind == "wecom") {
    shaped.key = c.key.value_or("");
  } else if (c.kind == "dingtalk") {
    shaped.access_token = c.access_token.value_or("");
    shaped.secret = c.secret.value_or("");
  } else if (c.kind == "feishu") {
    shaped.url = c.url.value_or("");
    shaped.secret = c.secret.value_or("");
  }
  c = std::move(shaped);
}

core::Result<void> check_addresses(const std::string& path, const std::vector<std::string>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!is_mail_address(list[i])) return fault(fmt::format("{}[{}]", path, i), "邮件地址无效：" + list[i]);
  }
  return {};
}

core::Result<void> check_email(const std::string& at, const Channel& c) {
  if (core::trim_unicode(*c.host).empty()) return fault(at + ".host", "SMTP 服务器不能为空");
  if (*c.port < 1 || *c.port > 65535) return fault(at + ".port", "端口必须在 1 到 65535 之间");
  if (!one_of(*c.security, kSecurities)) return fault(at + ".security", "加密方式只能是 none、starttls 或 smtps");
  if (!is_mail_address(*c.from)) return fault(at + ".from", "发件人地址无效：" + *c.from);
  return check_addresses(at + ".to", *c.to);
}

core::Result<void> check_channel(const std::string& at, const Channel& c) {
  if (c.kind == "email") return check_email(at, c);
  if ((c.kind == "webhook" || c.kind == "feishu") && !is_web_url(*c.url)) {
    return fault(at + ".url", "地址必须是 http:// 或 https:// 开头的网址：" + *c.url);
  }
  if (c.kind == "webhook" && (*c.timeout_ms < 100 || *c.timeout_ms > 60000)) {
    return fault(at + ".timeout_ms", "超时必须在 100 到 60000 毫秒之间");
  }
  if (c.kind == "wecom" && core::trim_unicode(*c.key).empty()) return fault(at + ".key", "企业微信机器人 key 不能为空");
  if (c.kind == "dingtalk" && core::trim_unicode(*c.access_token).empty()) {
    return fault(at + ".access_token", "钉钉机器人 access_token 不能为空");
  }
  return {};
}

core::Result<void> check_window(const std::string& at, const Window& w) {
  if (w.days.empty()) return fault(at + ".days", "时间段至少要有一天");
  for (std::size_t i = 0; i < w.days.size(); ++i) {
    if (w.days[i] < 1 || w.days[i] > 7) return fault(fmt::format("{}.days[{}]", at, i), "星期必须是 1 到 7");
  }
  if (!core::parse_hhmm(w.start)) return fault(at + ".start", "时间格式应为 HH:MM：" + w.start);
  if (w.end != "24:00" && !core::parse_hhmm(w.end)) return fault(at + ".end", "时间格式应为 HH:MM：" + w.end);
  if (!severity_of(w.outside_min_severity)) {
    return fault(at + ".outside_min_severity", "未知的报警级别：" + w.outside_min_severity);
  }
  return {};
}

core::Result<void> check_route(const std::string& at, const Route& r, const std::set<std::string, std::less<>>& ids) {
  if (!severity_of(r.min_severity)) return fault(at + ".min_severity", "未知的报警级别：" + r.min_severity);
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    if (!one_of(r.events[i], kEvents))
      return fault(fmt::format("{}.events[{}]", at, i), "未知的通知事件：" + r.events[i]);
  }
  for (std::size_t i = 0; i < r.channels.size(); ++i) {
    if (!ids.contains(r.channels[i])) {
      return fault(fmt::format("{}.channels[{}]", at, i), "路由引用了不存在的通道：" + r.channels[i]);
    }
  }
  if (auto ok = check_addresses(at + ".to", r.to); !ok) return ok;
  if (r.delay_sec > 86400) return fault(at + ".delay_sec", "延时不能超过 86400 秒");
  if (r.max_per_minute < 1 || r.max_per_minute > 10000) {
    return fault(at + ".max_per_minute", "每分钟条数必须在 1 到 10000 之间");
  }
  for (std::size_t i = 0; i < r.windows.size(); ++i) {
    if (auto ok = check_window(fmt::format("{}.windows[{}]", at, i), r.windows[i]); !ok) return ok;
  }
  return {};
}

}  // namespace

std::optional<model::AlarmSeverity> severity_of(std::string_view word) {
  for (std::size_t i = 0; i < std::size(model::kAlarmSeverityWords); ++i) {
    if (model::kAlarmSeverityWords[i] == word) return static_cast<model::AlarmSeverity>(i);
  }
  return std::nullopt;
}

bool is_mail_address(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size() || address.size() > 254) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  for (const unsigned char ch : address) {
    if (ch <= 0x20 || ch == 0x7f ||
        std::string_view("<>()[],;:\\\"").find(static_cast<char>(ch)) != std::string_view::npos) {
      return false;
    }
  }
  const std::string_view domain = address.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

core::Result<void> check_channels(std::vector<Channel>& channels) {
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    Channel& c = channels[i];
    const std::string at = fmt::format("channels[{}]", i);
    if (core::trim_unicode(c.id).empty()) return fault(at + ".id", "通道 id 不能为空");
    if (!seen.insert(c.id).second) return fault(at + ".id", "通道 id 重复：" + c.id);
    if (!one_of(c.kind, kKinds)) return fault(at + ".kind", "未知的通道类型：" + c.kind);
    shape_for_kind(c);
    if (auto ok = check_channel(at, c); !ok) return ok;
  }
  return {};
}

core::Result<void> check_routes(std::vector<Route>& routes, const std::vector<Channel>& channels) {
  std::set<std::string, std::less<>> ids;
  for (const Channel& c : channels) ids.insert(c.id);
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string at = fmt::format("routes[{}]", i);
    if (core::trim_unicode(routes[i].id).empty()) return fault(at + ".id", "路由 id 不能为空");
    if (!seen.insert(routes[i].id).second) return fault(at + ".id", "路由 id 重复：" + routes[i].id);
    if (auto ok = check_route(at, routes[i], ids); !ok) return ok;
  }
  return {};
}

namespace {

constexpr std::optional<std::string> Channel::*kSecrets[] = {&Channel::password, &Channel::secret, &Channel::key,
                                                             &Channel::access_token};

}  // namespace

std::vector<Channel> masked(std::vector<Channel> channels) {
  for (Channel& c : channels) {
    for (auto member : kSecrets) {
      if (auto& s = c.*member; s && !s->empty()) *s = std::string(kSecretMask);
    }
  }
  return channels;
}

std::vector<Channel> keep_masked_secrets(std::vector<Channel> next, const std::vector<Channel>& stored) {
  for (Channel& c : next) {
    const auto old = std::find_if(stored.begin(), stored.end(), [&c](const Channel& s) { return s.id == c.id; });
    for (auto member : kSecrets) {
      auto& s = c.*member;
      if (!s || *s != kSecretMask) continue;
      s = old != stored.end() && (*old).*member ? *((*old).*member) : std::string();
    }
  }
  return next;
}

core::Result<std::optional<Settings>> load_settings(const fs::path& data_dir) {
  const fs::path path = data_dir / kSettingsFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<Settings>();
  auto bytes = core::read_file(path);
  if (!bytes) {
    return core::fail(
        core::Error(fmt::format("读取通知设置失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(bytes.error())));
  }
  auto read = json::read_bytes<Settings>(*bytes);
  if (!read) {
    return core::fail(
        core::Error(fmt::format("解析通知设置失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(read.error().text_with_path()));
  }
  auto checked = check_channels(read->channels);
  if (checked) checked = check_routes(read->routes, read->channels);
  if (!checked) {
    return core::fail(core::Error(fmt::format("通知设置无效：{}", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(checked.error().field_path() + "：" + checked.error().message()));
  }
  return std::optional<Settings>(std::move(*read));
}

core::Result<void> save_settings(const fs::path& data_dir, const Settings& settings) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("创建数据目录失败：{}", core::display_path(data_dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  auto written =
      core::write_atomic(data_dir / kSettingsFile, json::to_file_text(settings), true, core::kSecretFileMode);
  if (!written) return core::fail(std::move(written.error()));
  return {};
}

}  // namespace vexa::server::notify

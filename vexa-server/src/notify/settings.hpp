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
#include "vexa-model/src/alarm_rule.hpp"

// The alarm notification settings of the server, notify.json in the data
// directory (never in the project: it holds addresses and secrets, so it is
// neither exported nor pushed): the channels that messages leave by and the
// routes that say which alarm events go to which channels. Without the file
// nothing is sent. Nothing caches it: every user reads it afresh.
namespace vexa::server::notify {

inline constexpr std::string_view kSettingsFile = "notify.json";
inline constexpr std::string_view kNotifyLog = "orvanta::notify";
// What a GET answers in place of a stored secret; a PUT that gives it back
// keeps the stored one.
inline constexpr std::string_view kSecretMask = "******";

// One way out. Which members count depends on `kind`; check_settings()
// fills the defaults of the kind and drops the members of other kinds, so
// that the file and the answers hold exactly the kind's members.
struct Channel {
  std::string id;
  std::string name;
  std::string kind;  // email, webhook, wecom, dingtalk, feishu
  bool enabled = true;
  // email
  std::optional<std::string> host;
  std::optional<std::uint32_t> port;
  std::optional<std::string> security;  // none, starttls, smtps
  std::optional<std::string> user;
  std::optional<std::string> password;  // secret
  std::optional<std::string> from;
  std::optional<std::vector<std::string>> to;
  // webhook (url, secret, timeout_ms), feishu (url, secret)
  std::optional<std::string> url;
  std::optional<std::string> secret;  // secret
  std::optional<std::uint32_t> timeout_ms;
  // wecom
  std::optional<std::string> key;  // secret
  // dingtalk (access_token, secret)
  std::optional<std::string> access_token;  // secret

  friend bool operator==(const Channel&, const Channel&) = default;
};

// A span of the week in which a route sends everything its filters pass;
// outside all windows of a route only alarms of at least
// `outside_min_severity` go out. Days 1 (Monday) to 7, times "HH:MM" local,
// `end` exclusive; an `end` not after `start` runs past midnight.
struct Window {
  std::vector<std::uint32_t> days = {1, 2, 3, 4, 5, 6, 7};
  std::string start = "00:00";
  std::string end = "24:00";
  std::string outside_min_severity = "critical";

  friend bool operator==(const Window&, const Window&) = default;
};

// Which alarm events go to which channels. Empty filter lists mean all.
struct Route {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string min_severity = "low";
  std::vector<std::string> groups;
  std::vector<std::string> rule_ids;
  std::vector<std::string> devices;
  std::vector<std::string> events = {"raised"};  // raised, reminder, recovered, acknowledged
  std::vector<std::string> channels;
  std::vector<std::string> to;  // e-mail recipients; empty: the channel's own
  std::uint32_t delay_sec = 0;
  std::vector<Window> windows;
  std::uint32_t max_per_minute = 10;

  friend bool operator==(const Route&, const Route&) = default;
};

struct Settings {
  std::vector<Channel> channels;
  std::vector<Route> routes;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The bodies and answers of the channel and route endpoints.
struct ChannelList {
  std::vector<Channel> channels;
};
struct RouteList {
  std::vector<Route> routes;
};

const core::json::RecordOf<Channel>& json_record(std::type_identity<Channel>);
const core::json::RecordOf<Window>& json_record(std::type_identity<Window>);
const core::json::RecordOf<Route>& json_record(std::type_identity<Route>);
const core::json::RecordOf<Settings>& json_record(std::type_identity<Settings>);
const core::json::RecordOf<ChannelList>& json_record(std::type_identity<ChannelList>);
const core::json::RecordOf<RouteList>& json_record(std::type_identity<RouteList>);

// The severity word as the engine's enumeration; none for another word.
std::optional<model::AlarmSeverity> severity_of(std::string_view word);

// Whether `address` is one plain mailbox ("name@host.example"): no blanks,
// no control characters and nothing that could open a second header or
// recipient.
bool is_mail_address(std::string_view address);

// Checks every member and fills the kind's defaults in place (port 25, 465
// for smtps; security none; timeout 5000 ms). The first fault as kInvalid
// with its Chinese message and the field path ("channels[1].url").
core::Result<void> check_channels(std::vector<Channel>& channels);
// The same for routes; `channels` are the ones they may name.
core::Result<void> check_routes(std::vector<Route>& routes, const std::vector<Channel>& channels);

// The channels with every non-empty secret replaced by kSecretMask.
std::vector<Channel> masked(std::vector<Channel> channels);
// `next` as given, where a secret given as kSecretMask takes the stored
// secret of the channel with the same id (empty when there is none).
std::vector<Channel> keep_masked_secrets(std::vector<Channel> next, const std::vector<Channel>& stored);

// The settings of `data_dir`; none when the file does not exist. A file
// that cannot be read or breaks the rules is an error (kInternal) naming the
// path. Blocking.
core::Result<std::optional<Settings>> load_settings(const std::filesystem::path& data_dir);
// Writes notify.json (pretty, one line feed at the end) in one rename,
// readable by its owner only. Blocking.
core::Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace vexa::server::notify

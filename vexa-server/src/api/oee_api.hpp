#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

// The OEE figures and settings over REST: the report of a date, shift and
// screen with the screens to choose from, the settings with the tags their
// signals can name, their replacement, and the seeding of equipment from
// the screens. None of the routes is local-only.
namespace vexa::server::api {

// The query-string parameters of the summary, each handed to the report as
// given (an empty value is the empty text).
struct OeeSummaryQuery {
  std::optional<std::string> date;
  std::optional<std::string> shift_id;
  std::optional<std::string> screen_id;
};

// The query string read strictly: a key given twice is the plain-text 400
// "Failed to deserialize query string: ..."; other keys are ignored.
std::expected<OeeSummaryQuery, net::Response> parse_summary_query(const net::Request& req);

// One screen of the summary's screen list.
struct OeeScreenEntry {
  std::string id;
  std::string title;
  std::uint64_t equipment_count = 0;  // enabled equipments whose screen_id is `id` exactly

  friend bool operator==(const OeeScreenEntry&, const OeeScreenEntry&) = default;
};

inline constexpr std::string_view kDeletedScreenSuffix = " · 画面已删除";

// Every screen of `screens` in its order (none when they could not be
// listed) with its count of enabled equipments, then, in byte order of the
// id, every screen that enabled equipment names but the project lacks, its
// title the id followed by kDeletedScreenSuffix. Pure.
std::vector<OeeScreenEntry> screen_entries(std::span<const model::EquipmentOeeConfig> equipments,
                                           const core::Result<std::vector<model::ScreenSummary>>& screens);

// One tag that a signal field can name.
struct OeeTagInfo {
  std::string name;
  std::string desc;
  std::string unit;
};

// The answer of GET /oee/config.
struct OeeConfigView {
  model::OeeProjectConfig config;
  std::vector<OeeTagInfo> tags;
  std::optional<std::string> config_error;
  bool read_only = true;
};

const core::json::RecordOf<OeeTagInfo>& json_record(std::type_identity<OeeTagInfo>);
const core::json::RecordOf<OeeConfigView>& json_record(std::type_identity<OeeConfigView>);

// The REST routes of the OEE settings and reports, paths relative to `/api`.
net::Router oee_routes(const net::AppState& state);

}  // namespace vexa::server::api

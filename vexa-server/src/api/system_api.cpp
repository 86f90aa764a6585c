#include "vexa-server/src/api/system_api.hpp"

#include <unistd.h>

#include <span>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/version.hpp"
#include "vexa-design/src/symbols.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/open_data_dir.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/net/product.hpp"

namespace vexa::server::api {

namespace {

// The source mode is that of the configuration in force in the runtime (a
// saved change shows at once).
HealthFacts gather_facts(const net::AppState& state) {
  HealthFacts facts;
  const auto screens = project::list_screens(*state.project);
  facts.screen_count = screens ? screens->size() : 0;
  facts.datasource_mode = collect::runtime::collect_config(*state.runtime).mode;
  facts.active_alarm_count = collect::runtime::active_alarm_count(*state.runtime);
  return facts;
}

// A catalogue entry as the endpoint writes it: `kind` is null, not left
// out, when the symbol stands for no unit kind.
struct SymbolItem {
  std::string id;
  std::string name;
  std::optional<std::string> kind;
  std::vector<std::string> match;
};

const core::json::RecordOf<SymbolItem>& json_record(std::type_identity<SymbolItem>) {
  static const auto r = core::json::Record::of<SymbolItem>(
      "SymbolItem", {
                        core::json::required<&SymbolItem::id>("id"),
                        core::json::required<&SymbolItem::name>("name"),
                        core::json::field<&SymbolItem::kind>("kind").null_when_absent(),
                        core::json::required<&SymbolItem::match>("match"),
                    });
  return r;
}

struct SymbolList {
  std::uint64_t count = 0;
  std::vector<SymbolItem> items;
};

const core::json::RecordOf<SymbolList>& json_record(std::type_identity<SymbolList>) {
  static const auto r =
      core::json::Record::of<SymbolList>("SymbolList", {
                                                           core::json::required<&SymbolList::count>("count"),
                                                           core::json::required<&SymbolList::items>("items"),
                                                       });
  return r;
}

}  // namespace

const core::json::RecordOf<HealthReport>& json_record(std::type_identity<HealthReport>) {
  namespace j = core::json;
  static const auto r = j::Record::of<HealthReport>(
      "HealthReport", {
                          j::required<&HealthReport::name>("name"),
                          j::required<&HealthReport::version>("version"),
                          j::required<&HealthReport::read_only>("read_only"),
                          j::required<&HealthReport::screen_count>("screen_count"),
                          j::required<&HealthReport::datasource_mode>("datasource_mode"),
                          j::required<&HealthReport::active_alarm_count>("active_alarm_count"),
                          j::required<&HealthReport::uptime_sec>("uptime_sec"),
                          j::required<&HealthReport::service_mode>("service_mode"),
                          j::required<&HealthReport::pid>("pid"),
                          j::required<&HealthReport::platform>("platform"),
                          j::required<&HealthReport::data_dir>("data_dir"),
                          j::field<&HealthReport::degraded>("degraded"),
                      });
  return r;
}

HealthReport health_report(const net::AppState& state, const HealthFacts& facts,
                           std::chrono::steady_clock::time_point now) {
  HealthReport report;
  report.name = net::kProductName;
  report.version = core::kVersion;
  report.screen_count = facts.screen_count;
  report.datasource_mode = facts.datasource_mode;
  report.active_alarm_count = facts.active_alarm_count;
  if (now > state.started) {
    report.uptime_sec =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - state.started).count());
  }
  report.service_mode = state.mode;
  report.pid = static_cast<std::uint32_t>(::getpid());
  report.platform = net::kPlatform;
  report.data_dir = core::display_path(state.data_dir);
  report.degraded = views::degraded_stores(state);
  return report;
}

asio::awaitable<net::Response> health(net::AppState state) {
  auto gather = [&state] { return gather_facts(state); };
  const HealthFacts facts = co_await state.blocking.run(gather);
  net::Response res = json_reply(net::kHttpOk, health_report(state, facts, std::chrono::steady_clock::now()));
  // The browser writes the times it shows in the zone of the texts the
  // server writes, which may differ from its own.
  res.headers.set(std::string(kTimeZoneHeader), core::local_zone_name());
  co_return res;
}

net::Response list_symbols() {
  // The catalogue never changes while the process runs: its answer is
  // written once.
  static const std::string body = [] {
    SymbolList list;
    for (const design::symbols::SymbolEntry& e : design::symbols::catalogue()) {
      list.items.push_back(SymbolItem{e.id, e.name, e.kind, e.match});
    }
    list.count = list.items.size();
    return core::json::to_compact(list, core::NumberForm::kApi);
  }();
  return net::Response::json_text(net::kHttpOk, body);
}

net::Router system_routes(const net::AppState& state) {
  net::Router table;
  table.get("/health", net::with_state(state, [](net::AppState s, net::Request) { return health(std::move(s)); }))
      .post("/system/open-data-dir", net::with_state(state, open_data_dir), kNoBody)
      .get("/symbols", [](net::Request) -> asio::awaitable<net::Response> { co_return list_symbols(); });
  return table;
}

}  // namespace vexa::server::api

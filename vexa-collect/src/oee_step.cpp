/*
 * Keeps the OEE store fed and reads it back: a tick for each cycle, a report on request and a
 * flush of open segments at shutdown. Each passes a callable to rt->oee.run. The tick and the
 * flush do nothing without a store and only log a failure, whereas the report returns the store's
 * error to its caller.
 */
#include "vexa-collect/src/oee_step.hpp"

#include <fmt/format.h>

#include "vexa-collect/src/reload.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::collect::runtime {

history::AlarmKeySet oee_alarm_keys(const std::vector<alarm::engine::ActiveAlarm>& active) {
  history::AlarmKeySet keys;
  for (const alarm::engine::ActiveAlarm& a : active) {
    // Screen "s1" with unit "u2" gives the key "s1/u2"; an alarm that lacks either id adds
    // nothing.
    if (a.device_screen_id && a.device_unit_id)
      keys.insert(fmt::format("{}/{}", *a.device_screen_id, *a.device_unit_id));
  }
  return keys;
}

asio::awaitable<void> tick_oee(std::shared_ptr<Runtime> rt, const model::OeeProjectConfig& config,
                               const AlarmPassResult& pass, std::int64_t now_ms) {
  if (!rt->oee.has_store()) co_return;
  // The pass must carry an alarm list, since it is dereferenced here. The keys live in this frame
  // until the tick that refers to them has finished.
  const history::AlarmKeySet keys = oee_alarm_keys(*pass.active_alarms);
  auto tick = [&](history::OeeStore& store) {
    return store.tick(config, pass.device_statuses, keys, pass.values, now_ms);
  };
  const core::Result<void> ticked = co_await rt->oee.run(tick);
  if (!ticked) core::log::warn(kRuntimeLog, "设备 OEE 状态统计写入失败：{}", error_text(ticked.error()));
}

asio::awaitable<core::Result<history::OeeSummary>> oee_report(std::shared_ptr<Runtime> rt,
                                                              std::optional<std::string> date,
                                                              std::optional<std::string> shift,
                                                              std::optional<std::string> screen) {
  auto reload = [rt] { return reload_oee_config(*rt); };
  // The reload finishes before the store is entered, so the OEE lock is not held while settings
  // are read.
  std::optional<model::OeeProjectConfig> loaded = co_await run_blocking(*rt, reload);
  const model::OeeProjectConfig config = loaded ? std::move(*loaded) : model::OeeProjectConfig{};
  // Taken after the reload, so the report's instant does not lag behind by the time the reload
  // took.
  const std::int64_t now_ms = core::unix_ms(rt->clock.system());
  auto report = [&](history::OeeStore& store) { return store.report(config, date, shift, screen, now_ms); };
  co_return co_await rt->oee.run(report);
}

asio::awaitable<void> flush_device_states(std::shared_ptr<Runtime> rt) {
  if (!rt->oee.has_store()) co_return;
  auto flush = [](history::OeeStore& store) { return store.flush_open_segments(); };
  const core::Result<void> flushed = co_await rt->oee.run(flush);
  if (!flushed) core::log::warn(kRuntimeLog, "退出前刷盘设备状态段失败：{}", error_text(flushed.error()));
}

}  // namespace vexa::collect::runtime

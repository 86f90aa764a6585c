#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-history/src/oee_store.hpp"
#include "vexa-model/src/oee_config.hpp"

// The OEE part of the runtime's post-cycle work, the OEE report that
// requests call and the write-back at shutdown. Each holds the OEE lock for
// its whole store call and no other lock of the runtime at the same time.
namespace vexa::collect::runtime {

// "<device screen id>/<device unit id>" of every active alarm that names
// both (empty texts included).
history::AlarmKeySet oee_alarm_keys(const std::vector<alarm::engine::ActiveAlarm>& active);

// The device-state tick of one cycle at `now_ms` (the instant of the
// cycle's history recording) over the alarm pass's statuses, active alarms
// and values. A failure is logged as "设备 OEE 状态统计写入失败：{}" with its
// causes and the cycle goes on. Never fails.
asio::awaitable<void> tick_oee(std::shared_ptr<Runtime> rt, const model::OeeProjectConfig& config,
                               const AlarmPassResult& pass, std::int64_t now_ms);

// The report of a date, shift and screen (each as the request gave it) at
// the current instant, over the OEE settings as reloaded now (the default
// shifts and no equipment when none could ever be read). The store's error.
asio::awaitable<core::Result<history::OeeSummary>> oee_report(std::shared_ptr<Runtime> rt,
                                                              std::optional<std::string> date,
                                                              std::optional<std::string> shift,
                                                              std::optional<std::string> screen);

// Writes back the open device-state segments once at shutdown; a failure is
// logged as "退出前刷盘设备状态段失败：{}" with its causes. Never fails.
asio::awaitable<void> flush_device_states(std::shared_ptr<Runtime> rt);

}  // namespace vexa::collect::runtime

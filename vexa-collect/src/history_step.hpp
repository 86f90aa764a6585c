#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-history/src/history_series.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/tag_value.hpp"

// The history part of the runtime's post-cycle work and the history query
// that requests call. Both hold the history lock for their whole store call
// and no other lock of the runtime at the same time.
namespace vexa::collect::runtime {

// The recording pass of one cycle at `now_ms` (the instant the OEE tick of
// the same cycle uses) over the cycle's values. A failure is logged as
// "历史归档写入失败：{}" with its causes and the cycle goes on. Never fails.
asio::awaitable<void> record_history(std::shared_ptr<Runtime> rt, const std::vector<model::HistoryGroup>& groups,
                                     const model::TagValueMap& values, std::int64_t now_ms);

// One series per requested name, in order: names are trimmed, blank ones
// skipped. Label: the tag's description when it is not blank, else its
// name; the name itself for a name missing from the tag table (also when
// the table cannot be read). Unit: the tag's. lo and hi: the tag's, when
// finite. The tag table is read before the lock, which is then held over
// all names. The store's error of the first failing name, and no series.
asio::awaitable<core::Result<std::vector<history::HistorySeries>>> query_history(std::shared_ptr<Runtime> rt,
                                                                                 std::vector<std::string> names,
                                                                                 std::int64_t start_ms,
                                                                                 std::int64_t end_ms,
                                                                                 std::uint32_t max_points);

}  // namespace vexa::collect::runtime

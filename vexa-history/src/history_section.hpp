#pragma once

#include "vexa-history/src/history_store.hpp"
#include "vexa-core/src/store_section.hpp"

// The runtime's history archive: the one store of the server behind its own
// lock, held for every whole store call (the recording pass, a query over
// all its tags, the statistics, the purge).
namespace vexa::history {

class HistorySection : public core::StoreSection<HistoryStore> {
 public:
  // Without a store the calls fail with "历史库未打开".
  HistorySection(std::unique_ptr<HistoryStore> store, core::BlockingPool pool)
      : StoreSection(std::move(store), std::move(pool), "历史库未打开") {}
};

}  // namespace vexa::history

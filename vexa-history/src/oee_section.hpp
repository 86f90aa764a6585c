#pragma once

#include "vexa-history/src/oee_store.hpp"
#include "vexa-core/src/store_section.hpp"

// The runtime's OEE statistics: the one OEE store of the server behind its
// own lock, held for every whole store call (the device-state tick, a
// report, the write-back at shutdown).
namespace vexa::history {

class OeeSection : public core::StoreSection<OeeStore> {
 public:
  // Without a store the calls fail with "OEE 库未打开".
  OeeSection(std::unique_ptr<OeeStore> store, core::BlockingPool pool)
      : StoreSection(std::move(store), std::move(pool), "OEE 库未打开") {}
};

}  // namespace vexa::history

#include "vexa-server/src/net/connection_table.hpp"

#include "vexa-server/src/net/descriptor_limit.hpp"

#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::server::net {
namespace {

using namespace std::chrono_literals;

// A table whose evictions are recorded by connection number.
class TableTest : public ::testing::Test {
 protected:
  std::uint64_t admit(ConnectionTable& table, int number, const std::string& peer = "127.0.0.1") {
    auto id = table.admit(peer, peer == "127.0.0.1", [this, number] { evicted_.push_back(number); });
    EXPECT_TRUE(id) << number;
    // Distinct times, so that "oldest" is well defined.
    std::this_thread::sleep_for(1ms);
    return id.value_or(0);
  }
  std::vector<int> evicted_;
};

TEST_F(TableTest, EvictsIdleFirstThenTheOldestHeadThenBodiesThenStreamsNeverBusy) {
  ConnectionTable table({4, 64});
  const auto busy = admit(table, 0);
  const auto body = admit(table, 1);
  const auto head = admit(table, 2);
  const auto idle = admit(table, 3);
  table.set_phase(busy, ConnectionPhase::kBusy);
  table.set_phase(body, ConnectionPhase::kBody);
  table.set_phase(idle, ConnectionPhase::kIdle);
  (void)head;
  admit(table, 4);  // takes the idle place
  admit(table, 5);  // the oldest waiting for a head: 2, before the newer 4
  admit(table, 6);  // then 4
  admit(table, 7);  // then 5
  EXPECT_EQ(evicted_, (std::vector<int>{3, 2, 4, 5}));
  EXPECT_EQ(table.size(), 4u);

  ConnectionTable full({2, 64});
  const auto a = admit(full, 10);
  const auto b = admit(full, 11);
  full.set_phase(a, ConnectionPhase::kStreaming);
  full.set_phase(b, ConnectionPhase::kBody);
  const auto c = admit(full, 12);
  EXPECT_EQ(evicted_.back(), 11) << "a body reader goes before a stream";
  full.remove(b);  // an evicted entry is already gone
  EXPECT_EQ(full.size(), 2u);
  full.set_phase(c, ConnectionPhase::kBusy);
  admit(full, 13);
  EXPECT_EQ(evicted_.back(), 10) << "a stream goes when nothing else can";

  ConnectionTable watchers({3, 64});
  for (int w = 20; w < 23; ++w) watchers.set_phase(admit(watchers, w), ConnectionPhase::kStreaming);
  watchers.set_phase(admit(watchers, 23), ConnectionPhase::kBusy);
  watchers.set_phase(admit(watchers, 24), ConnectionPhase::kBusy);
  EXPECT_EQ(evicted_, (std::vector<int>{3, 2, 4, 5, 11, 10, 20, 21})) << "the oldest watchers first";
}

TEST_F(TableTest, RefusedWhenEveryPlaceIsBusy) {
  ConnectionTable table({2, 64});
  table.set_phase(admit(table, 0), ConnectionPhase::kBusy);
  table.set_phase(admit(table, 1), ConnectionPhase::kBusy);
  EXPECT_FALSE(table.admit("127.0.0.1", true, [] {}));
  EXPECT_TRUE(evicted_.empty());
}

TEST_F(TableTest, ALoweredCapIsMadeGoodAtTheNextAdmission) {
  ConnectionTable table({4, 64});
  for (int i = 0; i < 4; ++i) table.set_phase(admit(table, i), ConnectionPhase::kIdle);
  table.set_max_connections(2);
  EXPECT_EQ(table.max_connections(), 2u);
  admit(table, 4);
  EXPECT_EQ(evicted_, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(table.size(), 2u);
  table.set_max_connections(0);
  EXPECT_EQ(table.max_connections(), 1u) << "never zero";
}

TEST_F(TableTest, ARemotePeerIsCappedLoopbackIsNot) {
  ConnectionTable table({100, 2});
  const auto first = admit(table, 0, "192.0.2.7");
  admit(table, 1, "192.0.2.7");
  EXPECT_FALSE(table.admit("192.0.2.7", false, [] {})) << "the third from one peer";
  admit(table, 2, "192.0.2.8");
  for (int i = 0; i < 5; ++i) admit(table, 10 + i);
  table.remove(first);
  admit(table, 3, "192.0.2.7");  // room again for that peer
  EXPECT_TRUE(evicted_.empty());
}

TEST(ConnectionCapTest, TheCapLeavesDescriptorsForEverythingElse) {
  struct Case {
    std::size_t max_connections;
    std::uint64_t soft_limit;
    std::uint64_t held;  // open for other things: logs, databases, day files, the listener
    std::size_t cap;
  };
  const std::vector<Case> cases = {
      {1024, 1024, 0, 768},     // the common default limit: a quarter kept back
      {1024, 128, 0, 96},       // `ulimit -n 128`
      {1024, 64, 0, 48},        // at least 16 kept back
      {1024, 64, 24, 24},       // what a server holds at start counts too
      {1024, 64, 60, 1},        // never zero
      {1024, 65536, 30, 1024},  // the unit's LimitNOFILE: the option decides
      {1024, 10, 0, 1},         // never zero
      {8, 1024, 0, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_cap(c.max_connections, c.soft_limit, c.held), c.cap) << c.soft_limit << " " << c.held;
  }
}

TEST(ConnectionCapTest, OpenDescriptorsAreCounted) {
  const std::uint64_t before = open_descriptors();
  ASSERT_GT(before, 2u) << "at least the standard streams";
  std::vector<int> opened;
  for (int i = 0; i < 5; ++i) opened.push_back(::dup(0));
  EXPECT_EQ(open_descriptors(), before + 5);
  for (int fd : opened) ::close(fd);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace vexa::server::net

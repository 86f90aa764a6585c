#include "vexa-server/src/notify/outbox.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::notify {
namespace {

NewMessage message(std::string alarm_id, std::string channel = "hook") {
  return NewMessage{"r", std::move(channel), "raised", std::move(alarm_id), "t", "x", "{}", {"a@b.cn", "c@d.cn"}};
}

std::vector<std::string> alarm_ids(const std::vector<Message>& list) {
  std::vector<std::string> out;
  for (const Message& m : list) out.push_back(m.content.alarm_id);
  return out;
}

class NotifyOutboxTest : public project::testing::StoreTest {};

TEST_F(NotifyOutboxTest, KeepsEveryStateAcrossAReopen) {
  const std::string path = (dir_ / "outbox.sqlite").string();
  {
    auto box = open_outbox(path);
    ASSERT_TRUE(box);
    const std::vector<NewMessage> added = {message("a"), message("b"), message("c", "mail")};
    ASSERT_TRUE((*box)->add(added, 1000));
    auto due = (*box)->due("hook", 1000, 10);
    ASSERT_TRUE(due);
    ASSERT_EQ(alarm_ids(*due), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((*due)[0].content.to, (std::vector<std::string>{"a@b.cn", "c@d.cn"}));
    ASSERT_TRUE((*box)->mark_sent((*due)[0].id, 2000));
    ASSERT_TRUE((*box)->mark_attempt((*due)[1].id, "接收方回答 HTTP 500", 7000, false));
  }
  auto box = open_outbox(path);
  ASSERT_TRUE(box);
  // The sent one is never due again; the failed one waits for its time.
  EXPECT_EQ(alarm_ids((*box)->due("hook", 6999, 10).value()), std::vector<std::string>{});
  const auto later = (*box)->due("hook", 7000, 10).value();
  ASSERT_EQ(alarm_ids(later), std::vector<std::string>{"b"});
  EXPECT_EQ(later[0].attempts, 1u);
  EXPECT_EQ(later[0].last_error, "接收方回答 HTTP 500");
  EXPECT_EQ((*box)->next_due("mail").value(), 1000);

  const auto sent = (*box)->list(MessageState::kSent, std::nullopt, 10).value();
  ASSERT_EQ(alarm_ids(sent), std::vector<std::string>{"a"});
  EXPECT_EQ(sent[0].sent_at_ms, 2000);
  // A sent message cannot be sent again by a retry.
  EXPECT_FALSE((*box)->retry(sent[0].id, 9000).value());
  ASSERT_TRUE((*box)->mark_attempt(later[0].id, "超时", 99000, true));
  EXPECT_TRUE((*box)->retry(later[0].id, 9000).value());
  EXPECT_EQ(alarm_ids((*box)->due("hook", 9000, 10).value()), std::vector<std::string>{"b"});
}

TEST_F(NotifyOutboxTest, PagesGoNewestFirstFromTheCursor) {
  auto box = open_outbox(":memory:");
  ASSERT_TRUE(box);
  std::vector<NewMessage> added;
  for (int i = 0; i < 5; ++i) added.push_back(message(std::to_string(i)));
  ASSERT_TRUE((*box)->add(added, 1000));
  const auto first = (*box)->list(std::nullopt, std::nullopt, 2).value();
  ASSERT_EQ(alarm_ids(first), (std::vector<std::string>{"4", "3"}));
  EXPECT_EQ(alarm_ids((*box)->list(std::nullopt, first.back().id, 2).value()), (std::vector<std::string>{"2", "1"}));
  EXPECT_TRUE((*box)->list(MessageState::kFailed, std::nullopt, 2).value().empty());
}

TEST_F(NotifyOutboxTest, DropsTheOldestWaitingBeyondItsBound) {
  auto box = open_outbox(":memory:", 3);
  ASSERT_TRUE(box);
  const std::vector<NewMessage> first = {message("1"), message("2")};
  ASSERT_TRUE((*box)->add(first, 1000));
  const auto sent = (*box)->due("hook", 1000, 1).value();
  ASSERT_TRUE((*box)->mark_sent(sent[0].id, 1000));  // a sent one does not count
  const std::vector<NewMessage> more = {message("3"), message("4"), message("5")};
  auto dropped = (*box)->add(more, 2000);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 1u);
  EXPECT_EQ((*box)->dropped(), 1u);
  EXPECT_EQ(alarm_ids((*box)->due("hook", 5000, 10).value()), (std::vector<std::string>{"3", "4", "5"}));
}

}  // namespace
}  // namespace vexa::server::notify

#include "plugins/mqtt/src/frame_filter.hpp"

#include <gtest/gtest.h>

#include "plugins/mqtt/tests/fake_broker.hpp"

namespace vexa::plugin::mqtt {
namespace {

using Fault = FrameFilter::Fault;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s += static_cast<char>(b);
  return s;
}

// A PUBLISH with QoS 1 (packet id 7) and, for MQTT 5, `properties`.
std::string publish_qos1(const std::string& topic, const std::string& payload, const std::string* properties) {
  std::string body = bytes({0, static_cast<int>(topic.size())}) + topic + bytes({0, 7});
  if (properties != nullptr) body += mqtt_varint(properties->size()) + *properties;
  body += payload;
  return bytes({0x32}) + mqtt_varint(body.size()) + body;
}

struct FilterCase {
  const char* name;
  bool v5;
  std::string in;
  std::string out;            // what goes on
  std::size_t dropped_bytes;  // 0: nothing dropped
  Fault fault;
};

TEST(FrameFilter, PassesPacketsAndShortensOversizePublishes) {
  const std::string props = bytes({0x01, 0x01});  // payload format indicator
  const std::string big(3000, 'x');
  const std::string suback = bytes({0x90, 0x03, 0x00, 0x01, 0x00});
  const std::string none;
  const FilterCase cases[] = {
      {"small publish", false, testing::publish_packet("a/b", "42"), testing::publish_packet("a/b", "42"), 0,
       Fault::kNone},
      {"control packets", false, suback + bytes({0xd0, 0x00}), suback + bytes({0xd0, 0x00}), 0, Fault::kNone},
      {"payload at the limit", false, testing::publish_packet("t", std::string(1024, 'y')),
       testing::publish_packet("t", std::string(1024, 'y')), 0, Fault::kNone},
      {"oversize qos 0", false, testing::publish_packet("a/b", big) + suback,
       testing::publish_packet("a/b", "") + suback, 3000, Fault::kNone},
      {"oversize qos 1 keeps its id", false, publish_qos1("t", big, nullptr), publish_qos1("t", "", nullptr), 3000,
       Fault::kNone},
      {"v5 properties do not count", true, publish_qos1("t", std::string(1024, 'z'), &props),
       publish_qos1("t", std::string(1024, 'z'), &props), 0, Fault::kNone},
      {"v5 oversize drops its properties", true, publish_qos1("t", big, &props), publish_qos1("t", "", &none), 3000,
       Fault::kNone},
      {"topic not utf-8", false, testing::publish_packet("\xff\xfe", "1"), "", 0, Fault::kBadTopic},
      {"control packet too long", false, bytes({0x90, 0xff, 0xff, 0x7f}), "", 0, Fault::kControlTooLarge},
      {"length of five bytes", false, bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0x01}), "", 0, Fault::kMalformed},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole and byte by byte, the same.
    for (const bool bytewise : {false, true}) {
      FrameFilter f({.payload_limit = 1024, .v5 = c.v5, .control_limit = 64 * 1024});
      std::string out;
      if (bytewise) {
        for (const char b : c.in) f.feed(std::string_view(&b, 1), out);
      } else {
        f.feed(c.in, out);
      }
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(f.fault(), c.fault);
      if (c.dropped_bytes == 0) {
        EXPECT_TRUE(f.dropped().empty());
      } else {
        ASSERT_EQ(f.dropped().size(), 1u);
        EXPECT_EQ(f.dropped().front().bytes, c.dropped_bytes);
        EXPECT_EQ(f.dropped().front().publish, 1u);
      }
      if (c.fault == Fault::kNone) {
        EXPECT_FALSE(f.in_packet());
      }
    }
  }
}

// A dropped message is known by its place among the PUBLISH packets, and a
// packet cut off midway stays "in packet" with its claimed size.
TEST(FrameFilter, CountsPublishesAndTellsAPacketInProgress) {
  FrameFilter f({.payload_limit = 16});
  std::string out;
  f.feed(testing::publish_packet("a", "1") + testing::publish_packet("b", std::string(40, 'x')) +
             testing::publish_packet("c", "3"),
         out);
  ASSERT_EQ(f.dropped().size(), 1u);
  EXPECT_EQ(f.dropped().front().publish, 2u);
  EXPECT_EQ(f.packets_begun(), 3u);
  const std::string claimed = testing::publish_packet("d", "", 268435455);
  f.feed(claimed + "xyz", out);
  EXPECT_TRUE(f.in_packet());
  EXPECT_EQ(f.packet_bytes(), 268435455u);
  EXPECT_EQ(f.dropped().back().bytes, 268435455u - 3);
}

}  // namespace
}  // namespace vexa::plugin::mqtt

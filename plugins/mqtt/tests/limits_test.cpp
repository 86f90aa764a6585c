// The driver against brokers that send too much, misbehave, or hold a
// client id that is not the driver's: what it keeps, answers and connects
// with stays bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/mqtt/src/driver.hpp"
#include "plugins/mqtt/tests/broker_fixture.hpp"
#include "plugins/mqtt/tests/fake_broker.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugin::mqtt {
namespace {

using testing::Broker;
using testing::FakeBroker;
namespace json = core::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Tag {
  std::string name;
  std::string address;
  std::string type;
};

json::Object params_of(int port, std::initializer_list<std::pair<const char*, json::Value>> more = {}) {
  json::Object p;
  p.insert_or_assign("host", "127.0.0.1");
  p.insert_or_assign("port", port);
  for (const auto& [k, v] : more) p.insert_or_assign(k, v);
  return p;
}

json::Value read_args(json::Object params, const std::vector<Tag>& tags, std::string_view channel = "") {
  json::Array list;
  for (const Tag& t : tags) {
    json::Object o;
    o.insert_or_assign("address", t.address);
    o.insert_or_assign("data_type", t.type);
    o.insert_or_assign("name", t.name);
    list.emplace_back(std::move(o));
  }
  json::Object a;
  if (!channel.empty()) a.insert_or_assign("channel_id", channel);
  a.insert_or_assign("params", std::move(params));
  a.insert_or_assign("tags", std::move(list));
  return json::Value(std::move(a));
}

std::string call_line(std::uint64_t id, const char* tool, const json::Value& arguments) {
  json::Object params;
  params.insert_or_assign("arguments", arguments);
  params.insert_or_assign("name", tool);
  json::Object request;
  request.insert_or_assign("id", id);
  request.insert_or_assign("jsonrpc", "2.0");
  request.insert_or_assign("method", "tools/call");
  request.insert_or_assign("params", std::move(params));
  return json::to_compact(json::Value(std::move(request)));
}

// The answer object inside a tools/call answer line, and its text's size.
struct Answer {
  json::Value value;
  std::size_t text_bytes = 0;
};

Answer answer_of(std::string_view line) {
  auto message = json::parse_value(line);
  EXPECT_TRUE(message.has_value()) << line.substr(0, 200);
  if (!message) return {};
  const json::Value* content = message->find("result") ? message->find("result")->find("content") : nullptr;
  if (content == nullptr) return {};
  const std::string& text = content->as_array().front().find("text")->as_string();
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text.substr(0, 200);
  return {value ? std::move(*value) : json::Value(), text.size()};
}

std::string member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr) return "<absent>";
  return m->kind() == json::Kind::kString ? m->as_string() : json::to_compact(*m);
}

const json::Value& sample(const json::Value& answer, std::string_view tag) {
  static const json::Value none;
  const json::Value* s = answer.find("samples");
  const json::Value* t = s != nullptr ? s->find(tag) : nullptr;
  return t != nullptr ? *t : none;
}

// A loopback listener that takes connections and never says a word.
struct SilentListener {
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
      port = ntohs(at.sin_port);
    }
  }
  ~SilentListener() { ::close(fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd = -1;
  int port = 0;
};

// The plug-in program itself, spoken to over its standard input and output
// as the host does.
class Program {
 public:
  Program() {
    char pattern[] = "/tmp/mqtt-state-XXXXXX";
    state_ = ::mkdtemp(pattern);
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("VEXA_PLUGIN_STATE", state_.c_str(), 1);
      ::execl(VEXA_MQTT_PROGRAM, VEXA_MQTT_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Program() {
    ::close(to_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_);
    std::filesystem::remove_all(state_);
  }

  Answer call(const char* tool, const json::Value& arguments) {
    send(tool, arguments);
    return answer_of(next_line());
  }

  // Sends a call without waiting for its answer; its id.
  std::uint64_t send(const char* tool, const json::Value& arguments) {
    send_line(call_line(++id_, tool, arguments));
    return id_;
  }

  void send_line(const std::string& text) {
    const std::string line = text + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next line the program answers; "" when none comes within 30 s.
  std::string next_line() {
    std::string answer;
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        break;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return {};
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_LT(answer.size(), std::size_t{1} << 20) << "an answer line of the driver";
    return answer;
  }

  // The peak resident memory of the program (VmHWM), in KiB.
  long peak_kib() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  std::string state_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::uint64_t id_ = 0;
};

template <typename Read, typename Done>
json::Value until(Read read, Done done, std::chrono::milliseconds limit = 15s) {
  const auto end = Clock::now() + limit;
  json::Value v = read();
  while (!done(v) && Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    v = read();
  }
  return v;
}

// A retained 50 MB JSON message and a 5 MB text on the channel's topics:
// only their tags go bad, with the sizes; the program's peak memory stays
// far below either, and the other channel reads on. (QoS 1, as a broker may
// drop a QoS 0 message for a client whose queue is full.)
TEST(DriverLimits, OversizeRetainedMessagesStayOutOfMemory) {
  Broker broker;
  std::string big = "{\"x\":[";
  big.reserve(50'000'010);
  while (big.size() < 50'000'000) big += "0,";
  big += "0]}";
  broker.publish("big/json", big, true, 1);
  const std::size_t big_size = big.size();
  big = std::string(5 << 20, 'a');
  broker.publish("big/text", big, true, 1);
  big = std::string();
  broker.publish("ok/t", "12.5", true, 1);
  broker.publish("ok/long", std::string(100'000, 'b'), true, 1);

  Program program;
  const std::vector<Tag> tags = {{"big_json", "big/json#$.x[0]", "float"},
                                 {"big_text", "big/text", "string"},
                                 {"long", "ok/long", "string"},
                                 {"ok", "ok/t", "float"}};
  const json::Value a = read_args(params_of(broker.port(), {{"qos", json::Value(1)}}), tags, "chA");
  const json::Value answer = until([&] { return program.call("mqtt_read", a).value; },
                                   [](const json::Value& v) {
                                     return member(sample(v, "big_json"), "error").starts_with("消息") &&
                                            member(sample(v, "ok"), "quality") == "good";
                                   });
  EXPECT_EQ(member(answer, "online"), "true");
  EXPECT_EQ(member(sample(answer, "big_json"), "quality"), "bad");
  EXPECT_EQ(member(sample(answer, "big_json"), "error"), fmt::format("消息 {} 字节，超过上限 1048576", big_size));
  EXPECT_EQ(member(sample(answer, "big_text"), "error"), fmt::format("消息 {} 字节，超过上限 1048576", 5 << 20));
  EXPECT_EQ(member(sample(answer, "ok"), "value"), "12.5");
  EXPECT_EQ(member(sample(answer, "long"), "quality"), "good");
  EXPECT_EQ(member(sample(answer, "long"), "value").size(), 65536u);
  EXPECT_EQ(member(sample(answer, "long"), "error"), "文本 100000 字节，超过上限 65536，已截断");

  const json::Value other = until(
      [&] {
        return program.call("mqtt_read", read_args(params_of(broker.port()), {{"t", "ok/t", "float"}}, "chB")).value;
      },
      [](const json::Value& v) { return member(sample(v, "t"), "quality") == "good"; });
  EXPECT_EQ(member(sample(other, "t"), "value"), "12.5");
  EXPECT_LT(program.peak_kib(), 64 * 1024) << "VmHWM of the plug-in program in KiB";
}

// Over MQTT 5 and 3.1.1, QoS 0 and 1: an oversize message is noted by its
// size, and the one after it on the same topic reads again (a dropped QoS 1
// message is still acknowledged, so the broker goes on sending).
TEST(DriverLimits, OversizeMessageIsNotedAndTheNextOneReads) {
  Broker broker;
  Driver driver;
  driver_kit::Session tools = make_tool_session(driver);
  std::uint64_t id = 0;
  const auto read = [&](const json::Value& a) {
    return answer_of(*tools.handle_line(call_line(++id, "mqtt_read", a))).value;
  };
  for (const char* version : {"3.1.1", "5"}) {
    for (const int qos : {0, 1}) {
      SCOPED_TRACE(fmt::format("{} qos {}", version, qos));
      const std::string topic = fmt::format("o/{}/{}", version, qos);
      const json::Value a = read_args(params_of(broker.port(), {{"mqtt_version", json::Value(version)},
                                                                {"qos", json::Value(qos)},
                                                                {"max_payload_bytes", json::Value(1024)}}),
                                      {{"t", topic, "string"}}, topic);
      read(a);
      broker.publish(topic, std::string(2000, 'x'), false, qos);
      json::Value v = until([&] { return read(a); },
                            [](const json::Value& v) { return member(sample(v, "t"), "error") != "还没收到过消息"; });
      EXPECT_EQ(member(sample(v, "t"), "error"), "消息 2000 字节，超过上限 1024");
      broker.publish(topic, "small", false, qos);
      v = until([&] { return read(a); },
                [](const json::Value& v) { return member(sample(v, "t"), "value") == "small"; });
      EXPECT_EQ(member(sample(v, "t"), "value"), "small");
      EXPECT_EQ(member(v, "online"), "true");
    }
  }
}

// What a misbehaving broker does shows as its own reason on the channel.
TEST(DriverLimits, MisbehavingBrokerReasons) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds drip;
    const char* reason;
  };
  const Case cases[] = {
      {"topic not utf-8", testing::publish_packet("bad\xff", "1"), 0ms, "发来的消息主题不是有效的 UTF-8 文本"},
      {"dripped packet", testing::publish_packet("t/a", "", 268435455), 100ms, "秒内没有收完，已断开连接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBroker fake(c.script, c.drip);
    Driver driver;
    const auto read = [&] {
      driver_kit::ReadRequest r;
      r.params = json::Value(params_of(fake.port(), {{"keepalive_s", json::Value(5)}}));
      r.tags = {{"a", "t/a", driver_kit::DataType::kString}};
      return json::parse_value(json::to_compact(driver.read(r, "ch"))).value_or(json::Value());
    };
    const json::Value v = until(
        read, [&](const json::Value& v) { return member(v, "error").find(c.reason) != std::string::npos; }, 20s);
    EXPECT_EQ(member(v, "online"), "false");
    EXPECT_THAT(member(v, "error"), HasSubstr(c.reason));
    EXPECT_THAT(member(v, "error"), ::testing::Not(HasSubstr("连接断开")));
  }
}

// A broker that takes the connection and never answers: its channel's
// reads wait for it once (a new session's first outcome), not at every read,
// so the reads of the other channels behind it are not held up. Old
// behaviour: every read waited its full 400 ms.
TEST(DriverLimits, SilentBrokerCostsItsWaitOnce) {
  const SilentListener silent;
  ASSERT_GT(silent.port, 0);
  Broker broker;
  broker.publish("ok/t", "1", true);
  Driver driver;
  driver_kit::ReadRequest slow{json::Value(params_of(silent.port)), {{"a", "s/a", driver_kit::DataType::kFloat}}};
  driver_kit::ReadRequest good{json::Value(params_of(broker.port())), {{"t", "ok/t", driver_kit::DataType::kFloat}}};
  driver.read(slow, "slow");
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    const auto a = driver.read(slow, "slow");
    EXPECT_EQ(a.online, std::optional<bool>(false));
    EXPECT_THAT(a.error.value_or(""), HasSubstr("正在连接"));
    driver.read(good, "good");
  }
  EXPECT_LT(Clock::now() - start, 2s) << "ten reads of each channel";
  EXPECT_EQ(driver.read(good, "good").samples.at("t").quality, driver_kit::Quality::kGood);
}

// The program announces that it takes calls at once, and a read of a
// channel whose broker never answers, under way, holds up no read of
// another channel: that one's answer comes first. (Served one at a time,
// the silent channel's read answered first, after its whole wait.)
TEST(DriverConcurrency, SilentBrokerDelaysNoReadOfAnotherChannel) {
  const SilentListener silent;
  ASSERT_GT(silent.port, 0);
  Broker broker;
  broker.publish("ok/t", "1", true);
  Program program;
  program.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  auto hello = json::parse_value(program.next_line());
  ASSERT_TRUE(hello.has_value());
  const json::Value* calls = hello->find("result")->find("capabilities")->find("experimental");
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(member(*calls, "concurrentCalls"), "16");

  const json::Value good = read_args(params_of(broker.port()), {{"t", "ok/t", "float"}}, "good");
  const json::Value slow = read_args(params_of(silent.port), {{"a", "s/a", "float"}}, "slow");
  ASSERT_EQ(member(sample(until([&] { return program.call("mqtt_read", good).value; },
                                [](const json::Value& v) { return member(sample(v, "t"), "quality") == "good"; }),
                          "t"),
                   "quality"),
            "good");
  const std::uint64_t slow_id = program.send("mqtt_read", slow);
  const std::uint64_t good_id = program.send("mqtt_read", good);
  const auto id_of = [](const std::string& line) {
    auto v = json::parse_value(line);
    return v ? member(*v, "id") : line;
  };
  const std::string first = program.next_line();
  const std::string second = program.next_line();
  EXPECT_EQ(id_of(first), std::to_string(good_id)) << "the first answer";
  EXPECT_EQ(member(sample(answer_of(first).value, "t"), "quality"), "good");
  EXPECT_EQ(id_of(second), std::to_string(slow_id)) << "the second answer";
  EXPECT_EQ(member(answer_of(second).value, "online"), "false");
}

std::size_t count(const std::string& text, const std::string& mark) {
  std::size_t n = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
  return n;
}

// A client that holds "victim-plc" with a kept session stays the only one
// with that id, whatever the driver's calls name: a read of no channel, a
// probe and a browse each connect with an id of their own. A channel read
// uses the channel's: derived from the channel id, or the one the channel
// names, then without wiping the session the broker keeps for it.
TEST(DriverClientIds, NoCallTakesOverAnotherClientsId) {
  Broker broker;
  const pid_t victim = ::fork();
  if (victim == 0) {
    ::execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()).c_str(), "-i",
             "victim-plc", "-c", "-q", "1", "-t", "victim/#", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto victim_connected = [&] { return broker.log().find(" as victim-plc ") != std::string::npos; };
  for (int i = 0; i < 100 && !victim_connected(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(victim_connected());

  Driver driver;
  json::Object p =
      params_of(broker.port(), {{"client_id", json::Value("victim-plc")}, {"browse_seconds", json::Value(1)}});
  driver_kit::ReadRequest r{json::Value(p), {{"a", "victim/a", driver_kit::DataType::kFloat}}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(driver.read(r).online, std::optional<bool>(true));
  EXPECT_TRUE(driver.probe({json::Value(p)}).online);
  driver.browse({json::Value(p), {}});
  driver_kit::ReadRequest named{json::Value(params_of(broker.port())), r.tags};
  driver.read(named, "line-1");
  driver.read(named, "line-2");
  driver_kit::ReadRequest own{json::Value(params_of(broker.port(), {{"client_id", json::Value("plant-reader")}})),
                              r.tags};
  driver.read(own, "line-3");
  // The same parameters from a call that names no channel: answered from the
  // channel's session, no connection of its own.
  own.params = json::Value(params_of(broker.port(), {{"client_id", json::Value("plant-reader")}}));
  EXPECT_EQ(driver.read(own).online, std::optional<bool>(true));
  std::this_thread::sleep_for(300ms);

  const std::string log = broker.log();
  EXPECT_EQ(count(log, " as victim-plc "), 1u) << log;
  EXPECT_EQ(count(log, "victim-plc already connected"), 0u);
  // Two channels, two derived ids, both clean sessions of their own.
  std::istringstream lines(log);
  std::set<std::string> derived;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" as orvanta-");
    if (at != std::string::npos && line.find(", c1,") != std::string::npos) derived.insert(line.substr(at + 4, 24));
  }
  EXPECT_EQ(derived.size(), 5u) << "three reads of no channel (one id), a probe, a browse and two channels";
  EXPECT_THAT(log, HasSubstr(" as plant-reader (p2, c0, k30)"));
  EXPECT_EQ(count(log, " as plant-reader "), 1u);
  ::kill(victim, SIGTERM);
  ::waitpid(victim, nullptr, 0);
}

// Reads with ever new parameter sets keep at most `max_sessions` sessions
// (and their threads); idle ones go.
TEST(DriverSessions, KeptSessionsAreBounded) {
  Broker broker;
  Driver::Options options;
  options.session_idle = 2s;
  options.max_sessions = 4;
  Driver driver(options);
  const std::size_t before = Session::live();
  for (int i = 0; i < 12; ++i) {
    driver_kit::ReadRequest r{json::Value(params_of(broker.port())), {{"a", "s/a", driver_kit::DataType::kFloat}}};
    driver.read(r, fmt::format("ch{}", i));
    EXPECT_LE(driver.session_count(), 4u);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(Session::live(), before + 4);
  std::this_thread::sleep_for(2s);
  driver_kit::ReadRequest r{json::Value(params_of(broker.port())), {{"a", "s/a", driver_kit::DataType::kFloat}}};
  driver.read(r, "last");
  EXPECT_EQ(driver.session_count(), 1u);
}

// Many long texts in one read: the answer stays within its budget, the tags
// that do not fit say why.
TEST(DriverLimits, ReadAnswerStaysWithinItsBudget) {
  Broker broker;
  broker.publish("long/t", std::string(60'000, '"'), true);
  Driver driver;
  driver_kit::Session tools = make_tool_session(driver);
  std::vector<Tag> tags;
  for (int i = 0; i < 40; ++i) tags.push_back({fmt::format("t{:02}", i), "long/t", "string"});
  const json::Value a = read_args(params_of(broker.port()), tags, "ch");
  std::uint64_t id = 0;
  Answer answer;
  for (int i = 0; i < 50 && member(sample(answer.value, "t00"), "quality") != "good"; ++i) {
    answer = answer_of(*tools.handle_line(call_line(++id, "mqtt_read", a)));
  }
  EXPECT_LE(answer.text_bytes, Driver::kAnswerBudget);
  EXPECT_EQ(member(sample(answer.value, "t00"), "quality"), "good");
  EXPECT_THAT(member(sample(answer.value, "t39"), "error"), HasSubstr("回答超过 1000000 字节上限"));
}

}  // namespace
}  // namespace vexa::plugin::mqtt

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/modbus-tcp/src/params.hpp"
#include "plugins/modbus-tcp/src/plan.hpp"

// One channel's connection to its device over libmodbus: opened on the first
// request, kept between reads, closed after a failure of the transport and
// opened again only once a back-off has passed (0.5 s, doubling up to 5 s,
// back to 0.5 s after a request that is answered). It sends the read
// requests of function codes 1 to 4 and nothing else. A request, connecting
// included, ends within the channel's timeout_ms however slowly the device
// answers (libmodbus waits for each byte afresh; the shared Watchdog cuts
// the socket at the request's deadline). One thread at a time.
namespace vexa::plugin::modbus {

// Why a request got no data.
struct Failure {
  // kException: the device answered with a Modbus exception (the connection
  // stays); kTransport: no usable answer (the connection is closed).
  enum class Kind : std::uint8_t { kException, kTransport };
  Kind kind = Kind::kTransport;
  int exception = 0;   // the exception code, for kException
  std::string reason;  // Chinese, for people: "Modbus 异常 2：非法数据地址", "连接被拒绝 ..."
};

// The exceptions of a request that reads addresses the device lacks (2)
// or more than it serves at once (3).
inline constexpr int kIllegalDataAddress = 2;
inline constexpr int kIllegalDataValue = 3;
// The exceptions of a gateway whose device does not answer.
inline constexpr int kGatewayPath = 10;
inline constexpr int kGatewayTarget = 11;

// "非法功能", "非法数据地址" ... by the standard names; "未知的异常码 {code}"
// for the others.
std::string exception_name(int code);

// The reason of a request that got no data, for libmodbus's error `err`
// (an errno value, or one of its own codes above MODBUS_ENOBASE), in Chinese
// for people: "Modbus 异常 2：非法数据地址", "应答格式不对 ...". `address` is
// the device's "host:port".
Failure failure_of(int err, const std::string& address);

class Link {
 public:
  explicit Link(ChannelParams params);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Reads `span`: its registers into `words` or its bits (0 or 1) into
  // `bits`, each resized to span.count. `now_or_never` tries to connect even
  // inside the back-off (a probe a person asked for).
  std::optional<Failure> read(const Span& span, std::vector<std::uint16_t>& words, std::vector<std::uint8_t>& bits,
                              bool now_or_never = false);

  const ChannelParams& params() const { return params_; }
  std::chrono::steady_clock::time_point last_used() const { return last_used_; }

 private:
  struct Context;
  std::optional<Failure> connect(bool now_or_never);
  Failure transport_failure(int err);
  Failure cut_at_deadline();
  void drop();

  // constant after construction
  ChannelParams params_;
  std::unique_ptr<Context> ctx_;
  // the state of the connection
  bool connected_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  std::chrono::milliseconds backoff_;
  std::string last_reason_;
  std::chrono::steady_clock::time_point last_used_;
};

}  // namespace vexa::plugin::modbus

// A Modbus TCP device for the driver's tests, made from libmodbus's own
// server side. It listens on 127.0.0.1, prints "port N" once it does, serves
// any number of clients, and appends one line "fc unit address count" per
// request to the record file, whatever the request is.
//
//   modbus_fixture_server [--port N] [--record FILE] [--size N] [--unit N]
//                         [--silent] [--delay-ms N]
//                         [--hr A=v,v,..] [--ir A=v,..] [--co A=0,1,..] [--di A=..]
//
// --port 0 (the default) takes a free port. --size N gives each area the
// addresses 0..N-1 (default 200); others draw exception 2. --unit N answers
// only unit N and others with exception 11, like a gateway without that
// device. --silent reads requests and never answers. --hr etc. set values
// from address A on; they may repeat.
#include <modbus.h>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  int port = 0;
  std::string record;
  int size = 200;
  int unit = -1;
  bool silent = false;
  int delay_ms = 0;
  std::vector<std::pair<char, std::string>> values;
};

// "A=v,v,..." into the area `table` of `count` entries.
template <typename T>
void set_values(T* table, int count, const std::string& spec) {
  const std::size_t eq = spec.find('=');
  int at = std::atoi(spec.substr(0, eq).c_str());
  std::string rest = eq == std::string::npos ? "" : spec.substr(eq + 1);
  while (!rest.empty() && at < count) {
    const std::size_t comma = rest.find(',');
    table[at++] = static_cast<T>(std::strtol(rest.substr(0, comma).c_str(), nullptr, 0));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
}

// One line per request, flushed at once: the test reads the file while the
// device runs.
void record(std::FILE* f, const uint8_t* q, int header) {
  if (f == nullptr) return;
  const int fc = q[header];
  const int address = (q[header + 1] << 8) | q[header + 2];
  const int count = (q[header + 3] << 8) | q[header + 4];
  std::fprintf(f, "%d %d %d %d\n", fc, q[header - 1], address, count);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--port") o.port = std::atoi(next().c_str());
    if (a == "--record") o.record = next();
    if (a == "--size") o.size = std::atoi(next().c_str());
    if (a == "--unit") o.unit = std::atoi(next().c_str());
    if (a == "--silent") o.silent = true;
    if (a == "--delay-ms") o.delay_ms = std::atoi(next().c_str());
    if (a == "--hr" || a == "--ir" || a == "--co" || a == "--di") o.values.emplace_back(a[2], next());
  }
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", o.port);
  modbus_mapping_t* map = modbus_mapping_new(o.size, o.size, o.size, o.size);
  if (ctx == nullptr || map == nullptr) return 2;
  for (const auto& [area, spec] : o.values) {
    if (area == 'h') set_values(map->tab_registers, o.size, spec);
    if (area == 'i') set_values(map->tab_input_registers, o.size, spec);
    if (area == 'c') set_values(map->tab_bits, o.size, spec);
    if (area == 'd') set_values(map->tab_input_bits, o.size, spec);
  }
  int server = modbus_tcp_listen(ctx, 16);
  if (server < 0) {
    std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
    return 2;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
  std::printf("port %d\n", ntohs(bound.sin_port));
  std::fflush(stdout);

  std::FILE* trace = o.record.empty() ? nullptr : std::fopen(o.record.c_str(), "a");
  const int header = modbus_get_header_length(ctx);
  std::vector<int> clients;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(server, &ready);
    int top = server;
    for (int c : clients) {
      FD_SET(c, &ready);
      top = std::max(top, c);
    }
    if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0) continue;
    if (FD_ISSET(server, &ready)) {
      const int c = accept(server, nullptr, nullptr);
      if (c >= 0) clients.push_back(c);
    }
    for (std::size_t i = 0; i < clients.size();) {
      const int c = clients[i];
      if (!FD_ISSET(c, &ready)) {
        ++i;
        continue;
      }
      modbus_set_socket(ctx, c);
      const int n = modbus_receive(ctx, query);
      if (n <= 0) {
        if (n < 0) {
          close(c);
          clients.erase(clients.begin() + static_cast<long>(i));
          continue;
        }
        ++i;
        continue;
      }
      record(trace, query, header);
      if (!o.silent) {
        if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
        if (o.unit >= 0 && query[header - 1] != o.unit) {
          modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
        } else {
          modbus_reply(ctx, query, n, map);
        }
      }
      ++i;
    }
  }
}

// A Modbus TCP device for the driver's tests, made from libmodbus's own
// server side. It listens on 127.0.0.1, prints "port N" once it does, serves
// any number of clients, and appends one line "fc unit address count" per
// request to the record file, whatever the request is.
//
//   modbus_fixture_server [--port N] [--record FILE] [--size N] [--unit N]
//                         [--silent] [--delay-ms N] [--drip-ms N] [--peak FILE]
//                         [--exceptions]
//                         [--hr A=v,v,..] [--ir A=v,..] [--co A=0,1,..] [--di A=..]
//
// --port 0 (the default) takes a free port. --size N gives each area the
// addresses 0..N-1 (default 200); others draw exception 2. --unit N answers
// only unit N and others with exception 11, like a gateway without that
// device. --silent reads requests and never answers. --drip-ms N sends
// each answer one byte every N ms. --peak FILE keeps in FILE the most
// connections that were open at once. --exceptions answers a read of
// holding register 2n with exception code n (any byte, 0 and 255 too) and
// one of register 600 with more registers than were asked for. --hr etc. set
// values from address A on; they may repeat.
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
  int drip_ms = 0;
  std::string peak;
  bool exceptions = false;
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

// The answer libmodbus would send to `query`, as bytes.
std::vector<uint8_t> reply_bytes(modbus_t* ctx, const uint8_t* query, int n, modbus_mapping_t* map) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
  modbus_set_socket(ctx, pair[0]);
  modbus_reply(ctx, query, n, map);
  std::vector<uint8_t> out(MODBUS_TCP_MAX_ADU_LENGTH);
  const ssize_t got = read(pair[1], out.data(), out.size());
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(pair[0]);
  close(pair[1]);
  return out;
}

// An answer built by hand for --exceptions: the request's MBAP header with
// `pdu` after it.
std::vector<uint8_t> raw_reply(const uint8_t* query, std::vector<uint8_t> pdu) {
  std::vector<uint8_t> out(query, query + 4);  // transaction and protocol id
  const std::size_t length = pdu.size() + 1;
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length & 0xFF));
  out.push_back(query[6]);  // unit id
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

// Sends `bytes` one at a time, `drip_ms` apart; false when the client went.
bool drip(int client, const std::vector<uint8_t>& bytes, int drip_ms) {
  for (uint8_t b : bytes) {
    if (send(client, &b, 1, MSG_NOSIGNAL) != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(drip_ms));
  }
  return true;
}

void note_peak(const std::string& file, std::size_t open, std::size_t& peak) {
  if (file.empty() || open <= peak) return;
  peak = open;
  if (std::FILE* f = std::fopen(file.c_str(), "w")) {
    std::fprintf(f, "%zu\n", peak);
    std::fclose(f);
  }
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
    if (a == "--drip-ms") o.drip_ms = std::atoi(next().c_str());
    if (a == "--peak") o.peak = next();
    if (a == "--exceptions") o.exceptions = true;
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
  std::size_t peak = 0;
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
    // Connections that closed are counted out before new ones are taken.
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
      const int address = (query[header + 1] << 8) | query[header + 2];
      if (o.silent) {
        // no answer
      } else if (o.exceptions && query[header] == 3 && address == 600) {
        send(c, raw_reply(query, {3, 4, 0, 1, 0, 2}).data(), 13, MSG_NOSIGNAL);
      } else if (o.exceptions && query[header] == 3) {
        const uint8_t code = static_cast<uint8_t>(address / 2);
        send(c, raw_reply(query, {0x83, code}).data(), 9, MSG_NOSIGNAL);
      } else if (o.drip_ms > 0) {
        if (!drip(c, reply_bytes(ctx, query, n, map), o.drip_ms)) {
          close(c);
          clients.erase(clients.begin() + static_cast<long>(i));
          continue;
        }
      } else {
        if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
        if (o.unit >= 0 && query[header - 1] != o.unit) {
          modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
        } else {
          modbus_reply(ctx, query, n, map);
        }
      }
      ++i;
    }
    if (FD_ISSET(server, &ready)) {
      const int c = accept(server, nullptr, nullptr);
      if (c >= 0) clients.push_back(c);
      note_peak(o.peak, clients.size(), peak);
    }
  }
}

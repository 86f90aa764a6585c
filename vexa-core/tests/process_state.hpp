#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::testing {

// Whether `pid` names no running process: none at all, or a zombie waiting
// to be reaped. A process reaped while its /proc entry is read counts as
// ended (the read fails with ESRCH), never as an error.
inline bool process_ended(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// What /proc says of one process.
struct ProcStat {
  int pid = 0;
  char state = 0;
  int ppid = 0;
  int pgrp = 0;
};

inline std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read (ESRCH): getline
    // leaves the line empty then, where reading through a stream buffer
    // iterator would throw.
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    // After "pid (comm) ": state ppid pgrp ...
    std::istringstream rest(stat.substr(close + 2));
    ProcStat p;
    p.pid = std::stoi(name);
    rest >> p.state >> p.ppid >> p.pgrp;
    out.push_back(p);
  }
  return out;
}

// True while a live (not reaped, not zombie) process sits in group `pgid`.
inline bool group_alive(int pgid) {
  for (const ProcStat& p : all_processes()) {
    if (p.pgrp == pgid && p.state != 'Z' && p.state != 'X') return true;
  }
  return false;
}

}  // namespace vexa::testing

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/log.hpp"

namespace vexa::server::process {

// A level filter made of comma-separated directives: a level name
// (trace/debug/info/warn/error/off, any case) for every target,
// "target=level" for the targets that begin with `target`, or a bare target
// name that enables every level of that target only. The most specific
// (longest) matching directive decides; an event no directive covers is
// dropped.
class LogFilter {
 public:
  // Parses `text`; directives that do not parse are skipped and, when `bad`
  // is given, appended to it.
  static LogFilter parse(std::string_view text, std::vector<std::string>* bad = nullptr);

  bool enabled(core::log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace
  };
  std::vector<Directive> directives_;
};

}  // namespace vexa::server::process

#include "vexa-server/src/cli/install_cli.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::cli {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& ec) { return core::Error::from_system(ec).message(); }

}  // namespace

const core::json::RecordOf<InstallCliAnswer>& json_record(std::type_identity<InstallCliAnswer>) {
  using A = InstallCliAnswer;
  namespace j = core::json;
  static const auto r = j::Record::of<A>("InstallCliAnswer", {
                                                                 j::field<&A::changed>("changed"),
                                                                 j::field<&A::error>("error"),
                                                                 j::field<&A::note>("note"),
                                                                 j::field<&A::ok>("ok"),
                                                                 j::field<&A::path>("path"),
                                                                 j::field<&A::target>("target"),
                                                             });
  return r;
}

std::string InstallCliAnswer::to_json() const { return core::json::to_compact(*this); }

InstallCliAnswer install_cli(const std::optional<fs::path>& dir, bool if_missing, const std::optional<fs::path>& home) {
  InstallCliAnswer answer;
  std::error_code ec;
  const fs::path program = fs::canonical(fs::read_symlink("/proc/self/exe", ec), ec);
  if (ec) {
    answer.error = fmt::format("找不到本程序路径：{}", system_text(ec));
    return answer;
  }
  fs::path folder;
  if (dir) folder = *dir;
  else if (home) folder = *home / ".local" / "bin";
  else folder = program.parent_path();
  const fs::path command = folder / "vexa";

  if (if_missing && fs::symlink_status(command, ec).type() != fs::file_type::not_found && !ec) {
    answer.ok = true;
    answer.path = core::display_path(command);
    answer.changed = false;
    return answer;
  }

  // Link under a temporary name first, then rename over the old entry, so a
  // failure never leaves the command missing.
  const fs::path temp = folder / fmt::format(".vexa.{}.tmp", ::getpid());
  fs::create_directories(folder, ec);
  if (!ec) {
    fs::remove(temp, ec);
    fs::create_symlink(program, temp, ec);
  }
  if (!ec) fs::rename(temp, command, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    answer.error = fmt::format("写不了 {}：{}", core::display_path(command), system_text(ec));
    return answer;
  }
  answer.ok = true;
  answer.path = core::display_path(command);
  answer.target = core::display_path(program);
  answer.changed = true;
  answer.note = fmt::format("把 {} 加进 PATH 后，任意位置都能用 vexa", core::display_path(folder));
  return answer;
}

}  // namespace vexa::server::cli

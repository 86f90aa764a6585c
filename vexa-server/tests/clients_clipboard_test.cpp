/*
 * Checks the UTF-16LE conversion and the copying of text by feeding it to an external clipboard
 * program. Small shell stubs placed alone on PATH stand in for wl-copy, xclip and clip; they
 * record their input and arguments in files beside themselves, which the tests read back. The last
 * test uses a stub that hangs and follows the process ids it wrote to see that the tool and its
 * child are gone.
 */
#include "vexa-server/src/clients/clipboard.hpp"

#include <signal.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Utf16LeTest, EncodesEveryPlaneWithoutAByteOrderMark) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes that a plain literal would end at. Above U+FFFF a pair is
  // needed: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D and lower ten
  // 0x200 give DE00, each stored low byte first. An ill-formed byte becomes U+FFFD and the text
  // after it is kept; "\xFF" and "b" are separate literals because b would be read as another hex
  // digit.
  const Case cases[] = {
      {"", ""},
      {"A", "A\0"s},
      {"a\r\n", "a\0\r\0\n\0"s},
      {"中", "\x2D\x4E"s},
      {"\xC3\xA9", "\xE9\0"s},                    // é
      {"\xEF\xBF\xBF", "\xFF\xFF"s},              // U+FFFF stays one unit
      {"\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},  // U+1F600: D83D DE00
      {"\xF0\x90\x80\x80", "\x00\xD8\x00\xDC"s},  // U+10000: D800 DC00
      {"\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"s},  // U+10FFFF: DBFF DFFF
      {"\xFF"
       "b",
       "\xFD\xFF"
       "b\0"s},  // an ill-formed byte
  };
  for (const Case& c : cases) EXPECT_EQ(utf16le_bytes(c.utf8), c.bytes) << c.utf8;
}

class ClipboardTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Writing to a tool that went away must fail the write, not the test
    // process (the server ignores SIGPIPE too).
    old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::signal(SIGPIPE, old_pipe_);
    TempDirTest::TearDown();
  }

  // True once process `pid` is gone (or a zombie nobody waits for here),
  // polled for several seconds.
  static bool ends(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
      // Signal 0 delivers nothing and only tests whether the process can be signalled.
      if (::kill(pid, 0) != 0) return true;
      const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
      // The command name stands in parentheses and may itself contain spaces or brackets, so the
      // last ")" is the reliable mark. In "12 (wl-copy) Z 1" the state letter is two characters
      // after it.
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  static pid_t pid_in(const fs::path& file) {
    for (int i = 0; i < 400 && file_text(file).empty(); ++i) std::this_thread::sleep_for(25ms);
    // The leading 0 turns an empty file into 0 instead of making stol throw; "01234" still reads
    // as decimal 1234.
    return static_cast<pid_t>(std::stol("0" + file_text(file)));
  }

  void (*old_pipe_)(int) = SIG_DFL;
};

TEST_F(ClipboardTest, TheToolIsWlCopyElseXclipOnPath) {
  const fs::path both = dir_ / "both";
  stub_program(both, "wl-copy", "exit 0");
  stub_program(both, "xclip", "exit 0");
  const fs::path x_only = dir_ / "x";
  stub_program(x_only, "xclip", "exit 0");
  fs::create_directories(dir_ / "none");
  struct Case {
    fs::path path;
    std::optional<fs::path> program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {both, both / "wl-copy", {}},
      {x_only, x_only / "xclip", {"-selection", "clipboard"}},
      {dir_ / "none", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // PATH holds just this one folder, so a clipboard tool installed on the machine cannot be
    // picked up.
    vexa::testing::ScopedEnv path("PATH", c.path.c_str());
    const auto tool = find_clipboard_tool();
    ASSERT_EQ(tool.has_value(), c.program.has_value()) << c.path;
    if (!tool) {
      EXPECT_FALSE(copy_to_clipboard("x"));
      continue;
    }
    EXPECT_EQ(tool->program, *c.program);
    EXPECT_EQ(tool->args, c.args);
    EXPECT_FALSE(tool->utf16le);
  }
}

TEST_F(ClipboardTest, TheToolReceivesTheTextAsUtf8AndItsExitDecides) {
  // Outer spaces, line breaks, quotes and an emoji show that the text is passed on byte for byte,
  // without trimming.
  const std::string text = "  请接入 Orvanta：\n```json\n{\"url\":\"http://127.0.0.1:8620/mcp\"}\n```\n😀 ";
  struct Case {
    std::string name;
    int code;
    std::vector<std::string> args;
    bool copied;
  };
  const Case cases[] = {
      {"wl-copy", 0, {}, true},
      {"xclip", 0, {"-selection", "clipboard"}, true},
      {"wl-copy", 1, {}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each case gets its own folder, since two of them use wl-copy and would otherwise share
    // record files.
    const fs::path bin = dir_ / ("bin" + std::to_string(i));
    const fs::path tool = stub_program(bin, c.name, recording_clipboard(c.code));
    vexa::testing::ScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(copy_to_clipboard(text, 20s), c.copied) << c.name << " " << c.code;
    // Holds for the failing tool too: exit code 1 changes the result, not what was delivered.
    EXPECT_EQ(file_text(tool.string() + ".in"), text) << c.name;
    std::string args;
    for (const std::string& a : c.args) args += a + "\n";
    EXPECT_EQ(file_text(tool.string() + ".args"), args) << c.name;
  }
  // Windows' clip reads UTF-16LE.
  const fs::path clip = stub_program(dir_ / "win", "clip", recording_clipboard());
  EXPECT_TRUE(copy_with_tool({clip, {}, true}, "中😀", 20s));
  // The length is given because the fifth byte is zero; without it the expected string would stop
  // after four bytes.
  EXPECT_EQ(file_text(clip.string() + ".in"), std::string("\x2D\x4E\x3D\xD8\x00\xDE", 6));
}

TEST_F(ClipboardTest, AToolThatNeverEndsIsKilledWithItsGroupAtTheDeadline) {
  // It reads nothing, so a large text also blocks the write.
  const fs::path bin = dir_ / "bin";
  // The ids are written to a temporary name and then renamed, so pid_in cannot read half a number.
  // The helpers are called by full path because PATH has only the stub's folder, and wait keeps
  // the tool alive beside its sleeping child.
  stub_program(bin, "wl-copy",
               "echo $$ > \"$0.pid.tmp\"; /bin/mv \"$0.pid.tmp\" \"$0.pid\"\n"
               "/bin/sleep 60 & echo $! > \"$0.child.tmp\"; /bin/mv \"$0.child.tmp\" \"$0.child\"\nwait");
  vexa::testing::ScopedEnv path("PATH", bin.c_str());
  // The short text fits in a pipe's buffer, so the wait for exit must time out; 1 MiB does not
  // fit, so the write must.
  for (const std::string& text : {std::string("short"), std::string(1 << 20, 'x')}) {
    // Ids left from the first round would be read at once and checked in place of the new
    // processes.
    fs::remove(bin / "wl-copy.pid");
    fs::remove(bin / "wl-copy.child");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(copy_to_clipboard(text, 3s)) << text.size();
    // Well below the child's 60 seconds, so simply waiting for it to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << text.size();
    const pid_t tool = pid_in(bin / "wl-copy.pid");
    const pid_t child = pid_in(bin / "wl-copy.child");
    // With pid 0, kill would address the test's own process group, and ends would poll in vain.
    ASSERT_GT(tool, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ends(tool)) << text.size();
    EXPECT_TRUE(ends(child)) << "the tool's group is killed, its children too";
  }
}

}  // namespace
}  // namespace vexa::server::clients

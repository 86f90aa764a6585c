// Programs started to live on by themselves: how they end is told, and they
// get none of the server's descriptors besides their three streams.
#include "vexa-server/src/launch/detached_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace vexa::server::launch {
namespace {

using namespace std::chrono_literals;

// The exit code of `script` under /bin/sh, started detached.
int detached_exit(const std::string& script) {
  auto ended = start_detached_watched("/bin/sh", {"-c", script});
  EXPECT_TRUE(ended) << (ended ? "" : ended.error().full());
  if (!ended) return -1;
  EXPECT_EQ(ended->wait_for(10s), std::future_status::ready);
  return ended->get();
}

TEST(DetachedStartTest, ExitCodesAndSignalsAreTold) {
  EXPECT_EQ(detached_exit("exit 0"), 0);
  EXPECT_EQ(detached_exit("exit 7"), 7);
  EXPECT_EQ(detached_exit("kill -KILL $$"), 128 + 9);
}

TEST(DetachedStartTest, TheProgramGetsNoOtherDescriptorOfTheServer) {
  // As Asio's sockets are: open without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  const int code = detached_exit("test -e /proc/$$/fd/" + std::to_string(stray) + " && exit 1; exit 0");
  ::close(stray);
  EXPECT_EQ(code, 0) << "descriptor " << stray << " was inherited";
}

TEST(DetachedStartTest, AProgramThatCannotStartIsAnError) { EXPECT_FALSE(start_detached("/nonexistent/program", {})); }

}  // namespace
}  // namespace vexa::server::launch

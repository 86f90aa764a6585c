// The sweep of a process's descendants over a small tree forked here: a
// root that reaps its orphans (as the server does), a daemon below it in a
// session of its own, and a process noted as living on. Once the root is
// gone only what was recorded is found; while it lives everything below
// it is.
#include "vexa-core/src/process_sweep.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/process_state.hpp"

namespace vexa::core {
namespace {

using vexa::testing::process_ended;

// The root and the pids it reported: a daemon (forked twice, setsid) and
// a process that lives on, in a session of its own as well.
struct Tree {
  pid_t root = -1;
  pid_t daemon = -1;
  pid_t lives_on = -1;
};

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

Tree fork_tree() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  Tree tree;
  tree.root = ::fork();
  if (tree.root == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t reported[2];
    int daemon_pipe[2];
    if (::pipe(daemon_pipe) != 0) ::_exit(1);
    const pid_t first = ::fork();
    if (first == 0) {
      ::setsid();
      const pid_t daemon = ::fork();
      if (daemon == 0) sleep_forever();
      (void)!::write(daemon_pipe[1], &daemon, sizeof daemon);
      ::_exit(0);
    }
    (void)!::read(daemon_pipe[0], &reported[0], sizeof reported[0]);
    // Reaped before the report, so that only the daemon is below the root.
    ::waitpid(first, nullptr, 0);
    reported[1] = ::fork();
    if (reported[1] == 0) {
      ::setsid();
      sleep_forever();
    }
    (void)!::write(fds[1], reported, sizeof reported);
    // Reaps what ends below it, as the server's reaper does.
    for (;;) {
      if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) sleep_forever();
    }
  }
  ::close(fds[1]);
  pid_t reported[2] = {-1, -1};
  EXPECT_EQ(::read(fds[0], reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
  ::close(fds[0]);
  tree.daemon = reported[0];
  tree.lives_on = reported[1];
  return tree;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Static storage: the table of every process is large.
DescendantSweep sweep;

TEST(ProcessSweepTest, WhatWasRecordedBelowAKilledRootEndsAndWhatLivesOnStays) {
  const Tree tree = fork_tree();
  ASSERT_GT(tree.daemon, 0);
  ASSERT_TRUE(sweep.set_root(tree.root, ::getpid()));
  sweep.keep(tree.lives_on);
  sweep.record();
  EXPECT_EQ(sweep.recorded_count(), 1) << "the daemon, come back to the root";

  ::kill(tree.root, SIGKILL);
  ASSERT_EQ(::waitpid(tree.root, nullptr, 0), tree.root);
  ASSERT_FALSE(process_ended(tree.daemon)) << "the daemon outlives its root by itself";
  EXPECT_EQ(sweep.end_all(), 1);
  const bool ended = ends_within(tree.daemon, std::chrono::seconds(5));
  EXPECT_TRUE(ended);
  if (!ended) ::kill(tree.daemon, SIGKILL);
  EXPECT_FALSE(process_ended(tree.lives_on));
  ::kill(tree.lives_on, SIGKILL);
}

TEST(ProcessSweepTest, WhileTheRootLivesEverythingBelowItEndsButTheRoot) {
  const Tree tree = fork_tree();
  ASSERT_GT(tree.daemon, 0);
  ASSERT_TRUE(sweep.set_root(tree.root, ::getpid()));
  sweep.keep(tree.lives_on);
  EXPECT_EQ(sweep.end_all(), 1) << "nothing recorded: found below the root";
  const bool ended = ends_within(tree.daemon, std::chrono::seconds(5));
  EXPECT_TRUE(ended);
  if (!ended) ::kill(tree.daemon, SIGKILL);
  EXPECT_FALSE(process_ended(tree.root));
  EXPECT_FALSE(process_ended(tree.lives_on));
  ::kill(tree.lives_on, SIGKILL);
  ::kill(tree.root, SIGKILL);
  ::waitpid(tree.root, nullptr, 0);
}

// A number the system gives again names another process: the signal needs
// the start time too.
TEST(ProcessSweepTest, ASignalNeedsTheProcessOfThatStartTime) {
  const pid_t child = ::fork();
  if (child == 0) sleep_forever();
  ProcessEntry e;
  ASSERT_TRUE(read_process_entry(child, e));
  EXPECT_EQ(e.parent, ::getpid());
  EXPECT_FALSE(signal_process(ProcessId{child, e.start + 1}, SIGKILL));
  EXPECT_FALSE(process_ended(child));
  EXPECT_TRUE(signal_process(ProcessId{child, e.start}, SIGKILL));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(signal_process(ProcessId{child, e.start}, SIGKILL)) << "reaped";
}

}  // namespace
}  // namespace vexa::core

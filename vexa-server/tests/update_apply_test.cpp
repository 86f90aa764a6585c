/*
 * Drives a package upgrade end to end against a local release server, with the service context,
 * the backup and the restart command replaced by lambdas that record or fail on demand. A test
 * either awaits the apply itself and looks at its result, or sends a request, which returns early
 * and leaves the rest to be followed through the shared status. That status and the test's own
 * folder, where the installed program lies, are what the assertions read. Something must be served
 * before a run, because the manifest's digest and size come from the package handed to the server.
 */
#include "vexa-server/src/update/apply.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/tests/update_packages.hpp"
#include "vexa-server/tests/update_release_server.hpp"

namespace vexa::server::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPackagePath = "/orvanta/orvanta.zip";

class ApplyTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The installed program is a small text file, so reading it back tells whether a swap has
    // happened.
    exe_ = dir_ / "bin" / "orvanta";
    fs::create_directories(exe_.parent_path());
    std::ofstream(exe_) << "old program";
    UpdateStatus initial;
    // Older than the 0.3.0 that serve() announces by default, so the plain setup is an upgrade
    // that may go ahead.
    initial.current = "0.2.0";
    shared_ = std::make_shared<UpdateShared>(dir_, initial, runtime_.outward(), "Orvanta");
    serve(testing::program_package(testing::script("echo 'orvanta 0.3.0'")));
  }

  // Serves `package` as the package of this platform in a 0.3.0 manifest.
  void serve(std::string package, std::optional<std::uint64_t> size = std::nullopt, bool upper_sha = false,
             std::string version = "0.3.0") {
    // The digest is computed from `package` even when `size` overrides the length, so a test can
    // make just the size disagree: serve(std::string(999, 'x'), 1000) declares 1000 bytes for a
    // body of 999.
    std::string sha = core::sha256_hex(package);
    if (upper_sha) std::transform(sha.begin(), sha.end(), sha.begin(), [](unsigned char c) { return std::toupper(c); });
    // Doubled braces come out as single ones. The url is a bare name with blanks around it, so a
    // download succeeds only if the blanks are dropped and the name is resolved to kPackagePath
    // beside the manifest.
    server_.publish(fmt::format(R"({{"schema":1,"version":"{}","platforms":{{"{}":{{"url":"  orvanta.zip ",)"
                                R"("sha256":"{}","size":{}}}}}}})",
                                version, net::kPlatform, sha, size.value_or(package.size())));
    // The move has to come last: the digest and the size above are read from `package`.
    server_.http().on(std::string(kPackagePath), vexa::testing::FakeAnswer{.body = std::move(package)});
  }

  // The lambdas capture `this`, so the fixture must outlive an apply that uses them.
  // `backup_failure_` is read when the backup runs, but `restart_limit_` is copied here and must
  // be set before this call.
  ApplyParts parts() {
    ApplyParts p;
    p.blocking = runtime_.blocking();
    p.context = [this]() -> core::Result<ServiceContext> { return ServiceContext{exe_, "Orvanta"}; };
    p.preupdate_backup = [this]() -> asio::awaitable<core::Result<std::optional<std::string>>> {
      // Noted at this moment because the stage moves on once the backup returns.
      stage_at_backup_ = shared_->copy().stage.value_or("");
      if (backup_failure_) co_return core::fail(*backup_failure_);
      co_return std::optional<std::string>("preupdate.vexabak");
    };
    // No process is started; the command line is kept as text. The lock is needed because a
    // spawned apply can get here while the test thread is polling starts().
    p.start = [this](const fs::path& program, const std::vector<std::string>& args) -> core::Result<void> {
      std::lock_guard lock(mutex_);
      starts_.push_back(fmt::format("{} {}", program.string(), fmt::join(args, " ")));
      return {};
    };
    p.restart_limit = restart_limit_;
    return p;
  }

  // Blocks until the apply has finished and hands back its own result, unlike request(), which
  // returns once the apply has been accepted or refused.
  core::Result<void> run_apply() { return runtime_.block_on(update::apply(shared_, parts())); }
  core::Result<void> request() { return runtime_.block_on(request_apply(shared_, parts())); }
  // Waits until the spawned apply has ended one way or the other.
  UpdateStatus wait_for_end() {
    // Gives up after 600 rounds of 20 ms, about 12 seconds.
    for (int i = 0; i < 600; ++i) {
      const UpdateStatus s = shared_->copy();
      // A failure clears `installing`, but a success leaves it set with the stage at the swap. The
      // swap stage alone may be seen before the restart command is issued, so a recorded start is
      // required as well.
      if (!s.installing || s.stage == kStageSwap) {
        if (!s.installing || !starts().empty()) return s;
      }
      std::this_thread::sleep_for(20ms);
    }
    // On a timeout the last status is returned as it is, and the caller's assertions report what
    // is wrong with it.
    return shared_->copy();
  }
  std::vector<std::string> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

  core::AsyncRuntime runtime_{2, 2};
  // Declared before `address_`, whose initialiser asks this server for its URL.
  testing::ReleaseServer server_{1 << 20};
  vexa::testing::ScopedEnv address_{"VEXA_UPDATE_URL", server_.manifest_url().c_str()};
  vexa::testing::ScopedEnv proxy_{"http_proxy", nullptr};
  fs::path exe_;  // set in SetUp(), once the test's folder is known
  std::shared_ptr<UpdateShared> shared_;
  // Empty means that the backup succeeds.
  std::optional<core::Error> backup_failure_;
  std::string stage_at_backup_;
  std::chrono::seconds restart_limit_ = kRestartLimit;
  std::mutex mutex_;
  std::vector<std::string> starts_;  // guarded by mutex_
};

TEST_F(ApplyTest, ASuccessPlacesTheProgramAndStartsTheRestart) {
  // The digest is published in upper case, so this run also needs the comparison to ignore the
  // case of the hex digits.
  serve(testing::program_package(testing::script("echo 'orvanta 0.3.0'")), std::nullopt, true);
  ASSERT_TRUE(run_apply());
  EXPECT_EQ(stage_at_backup_, kStageBackup);
  EXPECT_EQ(shared_->copy().stage, kStageSwap);
  EXPECT_EQ(read(exe_), testing::script("echo 'orvanta 0.3.0'"));
  // The replaced program is kept next to the new one with `.exe.old` in its name, although `exe_`
  // has no extension.
  EXPECT_EQ(read(dir_ / "bin" / "orvanta.exe.old"), "old program");
  EXPECT_EQ(starts(), std::vector<std::string>{exe_.string() + " service restart --service-name Orvanta"});
  EXPECT_NE(read(dir_ / "updates" / "last.json").find(R"("to": "0.3.0")"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "updates" / "staging" / "orvanta"));
}

// The cases run one after another on the same shared status, so each refusal must also leave it
// ready for the next apply.
TEST_F(ApplyTest, RefusalsBeforeTheSwapChangeNothing) {
  const std::string package = testing::program_package(testing::script("echo 'orvanta 0.3.0'"));
  const std::string url = server_.url(kPackagePath);
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
  };
  // The declared size is also the download limit. A body of 1001 bytes breaks the limit of 1000
  // and is called too large, while one of 999 stays under it and is found short afterwards, hence
  // two different messages.
  const Case cases[] = {
      {"size larger than the body", [&] { serve(std::string(999, 'x'), 1000); },
       "下载的安装包大小（999）和清单（1000）对不上，没升级"},
      {"body over the declared size", [&] { serve(std::string(1001, 'x'), 1000); },
       fmt::format("{} 太大（上限 1000 字节）", url)},
      {"same version", [&] { serve(package, std::nullopt, false, "0.2.0"); }, "已经是最新版了（0.2.0）"},
      {"wrong version in the program",
       [&] { serve(testing::program_package(testing::script("echo 'orvanta 0.2.9'"))); },
       "新程序版本对不上：期望 0.3.0，实际输出「orvanta 0.2.9」"},
      {"failed backup",
       [&] {
         // The case before left another package on the server; without a good one the run would
         // fail before the backup is asked for.
         serve(package);
         backup_failure_ = core::Error("打包失败", core::ErrorKind::kInternal);
       },
       "升级前备份工程失败，没升级: 打包失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps a backup failure set by one case from reaching the next.
    backup_failure_.reset();
    c.arrange();
    const auto done = run_apply();
    ASSERT_FALSE(done);
    // The full text carries the cause too: the backup case expects its own message, a colon and
    // then the text of the injected error.
    EXPECT_EQ(done.error().full(), c.error);
    EXPECT_EQ(read(exe_), "old program");
    EXPECT_FALSE(fs::exists(dir_ / "updates" / "last.json"));
    EXPECT_TRUE(starts().empty());
  }
}

TEST_F(ApplyTest, ADigestWithoutTheSizeIsChecked) {
  const std::string package = testing::program_package(testing::script("echo 'orvanta 0.3.0'"));
  // A declared size of 0 does not match the body, yet the expected error is about the digest, so 0
  // must not be treated as a real length.
  serve(package, 0);
  // Replaces the body but not the manifest, whose digest still belongs to the package without the
  // extra byte.
  server_.http().on(std::string(kPackagePath), vexa::testing::FakeAnswer{.body = package + "x"});
  const auto done = run_apply();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().full(), "安装包的 SHA-256 和清单对不上（可能被篡改），没升级");
}

TEST_F(ApplyTest, OfTwoRequestsOneStartsAndAFailureFreesTheNext) {
  // The download stalls, so the first apply still runs when the second
  // request is decided. The manifest's digest and the download are of one
  // archive: two builds differ once the clock has moved between them.
  const std::string older = testing::program_package(testing::script("echo 'orvanta 0.2.9'"));
  // The manifest says 0.3.0 while the program prints 0.2.9, so whichever request is accepted is
  // bound to fail later.
  serve(older);
  server_.http().on(std::string(kPackagePath), vexa::testing::FakeAnswer{.body = older, .head_delay = 500ms});
  auto first = asio::co_spawn(runtime_.executor(), request_apply(shared_, parts()), asio::use_future);
  auto second = asio::co_spawn(runtime_.executor(), request_apply(shared_, parts()), asio::use_future);
  const auto a = first.get();
  const auto b = second.get();
  // Either request may win, as both are spawned on a runtime with two threads; the rule is that
  // exactly one does.
  ASSERT_NE(a.has_value(), b.has_value());
  const auto& refused = a ? b : a;
  EXPECT_EQ(refused.error().full(), "已经在升级了");
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kConflict);

  const UpdateStatus failed = wait_for_end();
  EXPECT_FALSE(failed.installing);
  EXPECT_FALSE(failed.stage.has_value());
  EXPECT_EQ(failed.error, "新程序版本对不上：期望 0.3.0，实际输出「orvanta 0.2.9」");
  // The flag must be released by a failure, or the request below would be refused as a conflict.
  EXPECT_FALSE(shared_->busy().load());

  serve(testing::program_package(testing::script("echo 'orvanta 0.3.0'")));
  ASSERT_TRUE(request());
  const UpdateStatus accepted = shared_->copy();
  EXPECT_TRUE(accepted.installing);
  EXPECT_FALSE(accepted.error.has_value());
  const UpdateStatus succeeded = wait_for_end();
  EXPECT_TRUE(succeeded.installing);
  EXPECT_EQ(succeeded.stage, kStageSwap);
  // After a success the claim is kept, since the new program is in place and the restart is still
  // awaited.
  const auto again = request();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), core::ErrorKind::kConflict);
}

TEST_F(ApplyTest, AProcessStillRunningAfterTheRestartLimitSaysSo) {
  // Must precede request(), which copies the limit through parts().
  restart_limit_ = 1s;
  ASSERT_TRUE(request());
  ASSERT_EQ(wait_for_end().stage, kStageSwap);
  UpdateStatus late = shared_->copy();
  // The notice comes after the restart command was issued, so a second wait of up to 6 seconds
  // (300 rounds of 20 ms) follows the first.
  for (int i = 0; i < 300 && !late.error; ++i) {
    std::this_thread::sleep_for(20ms);
    late = shared_->copy();
  }
  EXPECT_EQ(late.error, "服务没有按时重启；新程序已放好，请手动重启服务");
  EXPECT_TRUE(late.installing);
  EXPECT_TRUE(shared_->busy().load());

  // The state and the notice agree until the restart: a successful check
  // keeps the notice beside installing, and every apply is still refused.
  const UpdateStatus checked = runtime_.block_on(check_now(shared_));
  EXPECT_EQ(checked.latest, "0.3.0") << checked.error.value_or("");
  EXPECT_EQ(checked.error, "服务没有按时重启；新程序已放好，请手动重启服务");
  EXPECT_TRUE(checked.installing);
  const auto again = request();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), core::ErrorKind::kConflict);
  EXPECT_EQ(shared_->copy().error, "服务没有按时重启；新程序已放好，请手动重启服务");
}

TEST_F(ApplyTest, AContextFailureIsABadRequest) {
  ApplyParts p = parts();
  // The context reports kUnavailable but the request is expected to answer kInvalid, so the kind
  // is changed on the way out.
  p.context = []() -> core::Result<ServiceContext> {
    return core::fail(core::Error("不是以 Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务",
                                  core::ErrorKind::kUnavailable));
  };
  const auto refused = runtime_.block_on(request_apply(shared_, p));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kInvalid);
  // A request refused this early must not leave the claim behind.
  EXPECT_FALSE(shared_->busy().load());
  EXPECT_FALSE(shared_->copy().installing);
}

}  // namespace
}  // namespace vexa::server::update

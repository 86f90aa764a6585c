// The forms of coroutine code that g++ 12 compiles correctly, and those it
// does not (see async.hpp). Each case runs on a real executor so that every
// co_await really suspends, and counts the objects it made: a temporary that
// is destroyed twice shows up as a dead object touched again (and as a double
// free under ASan), one never destroyed as a live count above zero.
#include "vexa-core/src/async.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace vexa::core {
namespace {

// Counts live instances and notices use after destruction. The string is long
// enough to live on the heap, so ASan sees a second destruction too.
class Tracked {
 public:
  explicit Tracked(int v) : v_(v), text_(40, 'x') { ++live; }
  Tracked(const Tracked& o) : v_(o.value()), text_(o.text_) { ++live; }
  Tracked(Tracked&& o) noexcept : v_(o.value()), text_(std::move(o.text_)) { ++live; }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    if (state_ != kAlive) ++faults;
    state_ = kDead;
    --live;
  }
  int value() const {
    if (state_ != kAlive) ++faults;
    return v_;
  }

  static inline int live = 0;
  static inline int faults = 0;

 private:
  static constexpr unsigned kAlive = 0xa11e, kDead = 0xdead;
  unsigned state_ = kAlive;
  int v_;
  std::string text_;
};

// An aggregate whose destructor frees memory: the kind g++ 12 mishandles.
struct Named {
  std::string name;
  Tracked tag;
};

asio::awaitable<void> yield() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}
asio::awaitable<int> by_value(Tracked t) {
  co_await yield();
  co_return t.value();
}
asio::awaitable<int> by_ref(const Tracked& t) {
  co_await yield();
  co_return t.value();
}
asio::awaitable<int> named(Named n) {
  co_await yield();
  co_return n.tag.value() + static_cast<int>(n.name.size());
}
asio::awaitable<int> length(std::string s) {
  co_await yield();
  co_return static_cast<int>(s.size());
}
asio::awaitable<bool> truth() {
  co_await yield();
  co_return true;
}
asio::awaitable<int> count_down(int& n) {
  co_await yield();
  co_return n--;
}
template <typename F>
asio::awaitable<int> call(F fn) {
  co_await yield();
  co_return fn();
}
Tracked make(int v) { return Tracked(v); }

struct Case {
  const char* form;
  std::function<asio::awaitable<int>()> body;
  int expected;
};

// The forms in use: several were once avoided on a guess and are fine.
const std::vector<Case> kSafeForms = {
    {"class temporary made by its constructor",
     []() -> asio::awaitable<int> { co_return co_await by_value(Tracked{1}); }, 1},
    {"class temporary bound to a reference", []() -> asio::awaitable<int> { co_return co_await by_ref(Tracked{2}); },
     2},
    {"call result as the argument", []() -> asio::awaitable<int> { co_return co_await by_value(make(3)); }, 3},
    {"two co_awaits with temporaries in one expression",
     []() -> asio::awaitable<int> { co_return co_await by_value(Tracked{1}) + co_await by_ref(make(2)); }, 3},
    {"co_await in an if condition",
     []() -> asio::awaitable<int> {
       if (co_await truth()) co_return 1;
       co_return 0;
     },
     1},
    {"co_await in a while condition",
     []() -> asio::awaitable<int> {
       int n = 3, rounds = 0;
       while (co_await count_down(n)) ++rounds;
       co_return rounds;
     },
     3},
    {"string temporary", []() -> asio::awaitable<int> { co_return co_await length(std::string(60, 'q')); }, 60},
    {"lambda capturing by reference",
     []() -> asio::awaitable<int> {
       Tracked t(4);
       co_return co_await call([&t] { return t.value(); });
     },
     4},
    {"aggregate named first, then moved",
     []() -> asio::awaitable<int> {
       Named n{std::string(10, 'n'), Tracked(5)};
       co_return co_await named(std::move(n));
     },
     15},
    {"lambda capturing by copy, named first",
     []() -> asio::awaitable<int> {
       Tracked t(6);
       auto fn = [t] { return t.value(); };
       co_return co_await call(std::move(fn));
     },
     6},
    {"conditional operator in a statement of its own",
     []() -> asio::awaitable<int> {
       bool first = false;
       Tracked t = first ? Tracked{1} : Tracked{8};
       co_return co_await by_value(std::move(t));
     },
     8},
};

#ifdef VEXA_SHOW_COROUTINE_MISCOMPILE
// The forms g++ 12.2 miscompiles. Kept out of the normal build because each
// is a double free (ASan aborts the whole test binary); build the tests with
// -DVEXA_SHOW_COROUTINE_MISCOMPILE to see them fail, and with a compiler that
// has the fault mended to see them pass. scripts/check-coroutines reports
// each of them.
const std::vector<Case> kMiscompiledForms = {
    {"aggregate with a destructor built in place",
     []() -> asio::awaitable<int> {
       co_return co_await named(Named{std::string(10, 'n'), Tracked(5)});
     },
     15},
    {"aggregate temporary beside a co_await",
     []() -> asio::awaitable<int> {
       co_return Named{std::string(10, 'n'), Tracked(5)}.tag.value() + co_await truth();
     },
     6},
    {"lambda capturing a class by copy",
     []() -> asio::awaitable<int> {
       Tracked t(6);
       co_return co_await call([t] { return t.value(); });
     },
     6},
    {"conditional operator selecting class values",
     []() -> asio::awaitable<int> {
       bool first = false;
       co_return co_await by_value(first ? Tracked{1} : Tracked{8});
     },
     8},
    {"conditional operator selecting awaitables",
     []() -> asio::awaitable<int> {
       bool first = false;
       co_return co_await (first ? by_value(Tracked{1}) : by_value(Tracked{8}));
     },
     8},
};
#endif

void run_forms(const std::vector<Case>& forms) {
  for (const auto& form : forms) {
    SCOPED_TRACE(form.form);
    Tracked::live = 0;
    Tracked::faults = 0;
    asio::io_context io;
    int result = -1;
    asio::co_spawn(io, form.body(), [&](std::exception_ptr error, int value) { result = error ? -2 : value; });
    io.run();
    EXPECT_EQ(result, form.expected);
    EXPECT_EQ(Tracked::live, 0) << "objects destroyed twice or never";
    EXPECT_EQ(Tracked::faults, 0) << "a destroyed object was used or destroyed again";
  }
}

TEST(CoroutineTemporariesTest, SafeFormsKeepEveryObjectAliveOnce) { run_forms(kSafeForms); }

#ifdef VEXA_SHOW_COROUTINE_MISCOMPILE
TEST(CoroutineTemporariesTest, MiscompiledForms) { run_forms(kMiscompiledForms); }
#endif

}  // namespace
}  // namespace vexa::core

#include "vexa-core/src/blocking_pool.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vexa::core {

namespace {

asio::awaitable<void> invoke(std::function<void()> fn) {
  fn();
  co_return;
}

}  // namespace

asio::awaitable<void> BlockingPool::run_erased(std::function<void()> fn) const {
  if (!pool_) throw std::logic_error("BlockingPool used without a pool");
  auto task = invoke(std::move(fn));
  co_await asio::co_spawn(pool_, std::move(task), asio::use_awaitable);
}

}  // namespace vexa::core

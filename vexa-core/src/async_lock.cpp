#include "vexa-core/src/async_lock.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/channel.hpp"

namespace vexa::core {

// The permits are the free slots of a channel's buffer: acquiring sends one
// message (waiting, in order, while the buffer is full) and releasing takes
// one out, which lets the first waiting sender in.
struct AsyncSemaphore::Impl {
  Impl(asio::any_io_executor ex, std::size_t permits) : slots(std::move(ex), permits) {}
  ConcurrentChannel<void(boost::system::error_code)> slots;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  if (!impl_) return;
  impl_->slots.try_receive([](boost::system::error_code) {});
  impl_.reset();
}

AsyncSemaphore::AsyncSemaphore(asio::any_io_executor executor, std::size_t permits)
    : impl_(std::make_shared<Impl>(std::move(executor), permits)) {}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  auto impl = impl_;
  co_await impl->slots.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Permit(std::move(impl));
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  if (!impl_->slots.try_send(boost::system::error_code{})) return std::nullopt;
  return Permit(impl_);
}

}  // namespace vexa::core

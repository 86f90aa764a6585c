#pragma once

// The channels of every library. Asio's own keep their waiting values in a
// std::deque, which takes about 600 bytes as soon as a channel is made, even
// one that never holds a value (a bell, a closed-on-end signal); these keep
// them in a std::list, which takes nothing until a value waits. Channels wait
// in sources and in the server's network headers only, as the rest of Asio.
#include <list>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "vexa-core/src/async.hpp"

namespace vexa::core {

template <typename... Signatures>
struct ListChannelTraits : asio::experimental::channel_traits<Signatures...> {
  template <typename... Others>
  struct rebind {
    using other = ListChannelTraits<Others...>;
  };
  template <typename Element>
  struct container {
    using type = std::list<Element>;
  };
};

// One executor's channel (not thread-safe), and one that any thread may use.
template <typename... Signatures>
using Channel = asio::experimental::basic_channel<asio::any_io_executor, ListChannelTraits<>, Signatures...>;
template <typename... Signatures>
using ConcurrentChannel =
    asio::experimental::basic_concurrent_channel<asio::any_io_executor, ListChannelTraits<>, Signatures...>;

}  // namespace vexa::core

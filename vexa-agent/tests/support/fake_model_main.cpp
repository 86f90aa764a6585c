// The fake model endpoint as a program, for trying the model client by hand:
// it prints its base URL and answers every style with a short streamed text
// until it is interrupted.

#include <csignal>
#include <cstdio>

#include <chrono>
#include <thread>

#include "vexa-agent/tests/fake_model_endpoint.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main() {
  using namespace vexa::agent::testing;
  using namespace std::chrono_literals;
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  FakeModelEndpoint endpoint;
  const std::vector<std::string> pieces = {"好", "，这是", "假模型的回答。"};
  endpoint.script("chat/completions", {event_stream(chat_completions_text(pieces), 100ms)});
  endpoint.script("messages", {event_stream(anthropic_text(pieces), 100ms)});
  endpoint.script("responses", {event_stream(responses_text(pieces), 100ms)});
  std::printf("%s\n", endpoint.base_url().c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(100ms);
  return 0;
}

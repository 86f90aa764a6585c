#pragma once

// The fixture of the tests that talk to the fake model endpoint.

#include <string>

#include <gtest/gtest.h>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/tests/fake_model_endpoint.hpp"

namespace vexa::agent::testing {

inline constexpr std::string_view kTestKey = "sk-test-0123456789";

class ModelEndpointTest : public ::testing::Test {
 protected:
  // A connection to the fake in the style `api`, with a key and a short
  // answer time-out.
  model::Model model(std::string api = "chat-completions") const {
    model::Model m;
    m.api = std::move(api);
    m.base_url = endpoint_.base_url();
    m.key = std::string(kTestKey);
    m.model_id = "test-model";
    m.supports_tools = true;
    m.timeout_ms = 5000;
    return m;
  }

  FakeModelEndpoint endpoint_;
};

}  // namespace vexa::agent::testing

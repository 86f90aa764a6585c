#pragma once

#include <optional>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/delete.hpp"
#include "vexa-server/src/net/http_message.hpp"

// Checking what a screen deletion touches and deleting a screen, for the
// deletion dialog of the browser.
namespace vexa::server::api {

// The answer to the delete check of `id` (as the path gave it): 200 with the
// impact, 404 "找不到画面：{id}" when there is no such screen, 500 with the
// message when the screen or the screen list could not be read.
net::Response delete_check_reply(std::string_view id,
                                 const core::Result<std::optional<plans::ScreenDeleteImpact>>& impact);

// The answer to a failed deletion: 404 for a missing screen (kNotFound),
// 400 for every other failure.
net::Response delete_failure_reply(const core::Error& error);

// GET /api/screens/{id}/delete-check: computes the impact on the blocking
// pool without the project write lock.
asio::awaitable<net::Response> screen_delete_check(net::AppState state, net::Request req);

// DELETE /api/screens/{id}?cleanup_related=true|false: reads the query
// (plain-text 400 before any lock), deletes under the project write lock,
// releases it, then refreshes the runtime whenever the screen's folder is
// gone, also when the clean-up save failed afterwards.
asio::awaitable<net::Response> delete_screen(net::AppState state, net::Request req);

}  // namespace vexa::server::api

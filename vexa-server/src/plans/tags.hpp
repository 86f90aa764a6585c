#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/autobind_score.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The tags that automatic binding may propose, from the table and, on
// request, from the gateway.
namespace vexa::server::plans {

// The candidates of automatic binding, one per name in byte order of the
// names: every tag of the table (of two definitions of a name the later one),
// then, with `include_zentra`, the variables of the gateway that no tag
// names, the first of a name winning. The gateway is `zentra_url` when given
// and not blank, trimmed, else the configured one; a blank address, or a
// gateway that is offline or fails, gives no variables. An unreadable tag
// table gives no tags. Never fails; holds no lock while it waits.
asio::awaitable<std::vector<design::autobind::BindCandidate>> collect_bind_candidates(
    net::AppState state, bool include_zentra, std::optional<std::string> zentra_url);

}  // namespace vexa::server::plans

#include "vexa-server/src/push/project_push.hpp"

#include <utility>

#include "vexa-server/src/push/outgoing.hpp"
#include "vexa-server/src/push/targets.hpp"

namespace vexa::server::push {

namespace {

namespace json = core::json;
using plans::PushTarget;

// The stored record behind a plan's target; none for a target that this
// side did not make.
const Target* stored_of(const std::shared_ptr<const PushTarget>& target) {
  const auto* stored = dynamic_cast<const StoredTarget*>(target.get());
  return stored ? &stored->target() : nullptr;
}

core::Error foreign_target() { return core::Error("下发目标不是本机存的目标", core::ErrorKind::kInvalid); }

class StoredProjectPush final : public plans::ProjectPush {
 public:
  std::shared_ptr<const PushTarget> find_target(const std::filesystem::path& data_dir,
                                                std::string_view text) const override {
    auto found = push::find_target(data_dir, text);
    if (!found) return nullptr;
    return std::make_shared<const StoredTarget>(std::move(*found));
  }

  std::vector<std::shared_ptr<const PushTarget>> load_targets(const std::filesystem::path& data_dir) const override {
    std::vector<std::shared_ptr<const PushTarget>> out;
    for (Target& t : push::load_targets(data_dir)) out.push_back(std::make_shared<const StoredTarget>(std::move(t)));
    return out;
  }

  asio::awaitable<core::Result<json::Value>> send_precheck(net::AppState state,
                                                           std::shared_ptr<const PushTarget> target,
                                                           bool keep_comm) const override {
    const Target* stored = stored_of(target);
    if (!stored) co_return core::fail(foreign_target());
    co_return co_await push::send_precheck(std::move(state), *stored, keep_comm);
  }

  asio::awaitable<core::Result<json::Value>> send_apply(net::AppState state, std::shared_ptr<const PushTarget> target,
                                                        std::string token) const override {
    const Target* stored = stored_of(target);
    if (!stored) co_return core::fail(foreign_target());
    co_return co_await push::send_apply(std::move(state), *stored, std::move(token));
  }
};

}  // namespace

std::shared_ptr<const plans::ProjectPush> project_push() {
  static const auto push = std::make_shared<const StoredProjectPush>();
  return push;
}

}  // namespace vexa::server::push

#include "vexa-server/src/plugins/staged_package.hpp"

namespace vexa::server::plugins {

StagedPackage::~StagedPackage() {
  if (!staged_ || !staged_->temp()) return;
  pool_.post([staged = std::move(staged_)]() mutable { staged.reset(); });
}

asio::awaitable<void> StagedPackage::release() {
  std::shared_ptr<vexa::plugins::store::StagedSource> staged = std::move(staged_);
  if (!staged || !staged->temp()) co_return;
  auto drop = [&staged] { staged.reset(); };
  co_await pool_.run(drop);
}

}  // namespace vexa::server::plugins

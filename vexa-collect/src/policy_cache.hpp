#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

// The collect policies of one state of the project, for the listings of the
// tags: what the policies read of the project is gathered once, and the
// policies under the configuration in force, which seldom changes, are kept
// until another configuration is asked for.
namespace vexa::collect {

// What the policies are resolved from besides the configuration: the tag
// table (not owned: it must outlive this, as a snapshot's table does), the
// snapshot's screens (shared), and what the policies read of the alarm
// rules, the history groups and the OEE settings.
struct PolicyInputs {
  std::span<const model::TagDef> tags;
  std::vector<std::shared_ptr<const model::Screen>> screens;
  std::vector<AlarmRuleRefs> alarm_refs;
  std::vector<HistoryGroupRefs> history_refs;
  OeeRefs oee_refs;

  // The policies under `config` (normalised).
  CollectPolicies resolve(const model::CollectConfig& config) const;
};

PolicyInputs policy_inputs(std::span<const model::TagDef> tags,
                           std::span<const std::shared_ptr<const model::Screen>> screens,
                           std::span<const model::AlarmRule> rules, std::span<const model::HistoryGroup> groups,
                           const model::OeeProjectConfig& oee);

// A value made from the policies under one configuration, kept for the last
// configuration asked for. Thread-safe; movable (not while in use).
template <typename T>
class PolicyCache {
 public:
  // The value of the last call when its configuration equals `config`,
  // else make() (a T), kept in its place. One value is made at a time: a
  // call that comes while another makes the value of an equal
  // configuration waits for it and shares it rather than making its own.
  template <typename Make>
  std::shared_ptr<const T> get(const model::CollectConfig& config, Make&& make) const {
    if (auto kept = find(config)) return kept;
    std::lock_guard making(last_->making);
    if (auto kept = find(config)) return kept;
    auto value = std::make_shared<const T>(std::forward<Make>(make)());
    std::lock_guard lock(last_->mutex);
    last_->config = config;
    last_->value = value;
    return value;
  }
  // The value of the last call when its configuration equals `config`, else
  // none; makes nothing and does not wait for a value being made.
  std::shared_ptr<const T> find(const model::CollectConfig& config) const {
    std::lock_guard lock(last_->mutex);
    if (last_->value && last_->config == config) return last_->value;
    return nullptr;
  }

 private:
  struct Last {
    std::mutex making;  // held while a value is made
    std::mutex mutex;
    std::optional<model::CollectConfig> config;  // guarded by mutex
    std::shared_ptr<const T> value;              // guarded by mutex
  };
  std::unique_ptr<Last> last_ = std::make_unique<Last>();
};

// The collect policies of the last collection pass, for the next pass to
// take again while nothing they are resolved from has changed: the same
// objects of the project (the cycle's view of one snapshot, the screens,
// the alarm rules, the history groups and the OEE settings, each made anew
// when its file changes; they are held here, so an address is never reused
// while kept) under an equal configuration. Thread-safe.
class PassPolicies {
 public:
  // What the policies are resolved from, by identity (null for what is absent).
  using Sources = std::vector<std::shared_ptr<const void>>;

  // The kept policies when `sources` are the kept ones and `config` equals
  // the kept one, else make() (CollectPolicies), kept in their place. `make`
  // runs without the lock.
  template <typename Make>
  std::shared_ptr<const CollectPolicies> get(Sources sources, const model::CollectConfig& config, Make&& make) const {
    {
      std::lock_guard lock(mutex_);
      if (value_ && sources_ == sources && config_ == config) return value_;
    }
    auto value = std::make_shared<const CollectPolicies>(std::forward<Make>(make)());
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
    config_ = config;
    value_ = value;
    return value;
  }

 private:
  mutable std::mutex mutex_;
  mutable Sources sources_;                               // guarded by mutex_
  mutable std::optional<model::CollectConfig> config_;    // guarded by mutex_
  mutable std::shared_ptr<const CollectPolicies> value_;  // guarded by mutex_
};

}  // namespace vexa::collect

#pragma once

#include <string>
#include <utility>
#include <variant>

#include "vexa-server/src/plans/store.hpp"

// What a confirmed plug-in plan carries out: the action that a plan builder
// (install_plan.hpp, removal_plans.hpp) made and that the execution
// (plan_execution.hpp) reads. Kept with the stored plan, in memory only.
namespace vexa::server::plugins {

// Install or upgrade. The execution stages `path` again and refuses when the
// manifest id or the fingerprint differ.
struct InstallAction {
  std::string path;         // the trimmed source path (a folder or a .zip file)
  std::string id;           // the manifest id seen by the preview
  std::string fingerprint;  // store::fingerprint_folder() of the staged package at preview
};

struct RollbackAction {
  std::string id;  // as requested
};

struct UninstallAction {
  std::string id;  // as requested
};

// Puts back (or moves to the trash) the data that an interrupted upgrade
// or rollback left aside. The execution refuses when the kept folder is no
// longer the plug-in's kept state.
struct KeptStateAction {
  std::string id;    // as requested
  std::string name;  // the working folder the preview offered
  bool restore = true;
};

// The payload of the plug-in kind of plan action; immutable once made.
class PluginPlanAction final : public plans::PluginPayload {
 public:
  using Kind = std::variant<InstallAction, RollbackAction, UninstallAction, KeptStateAction>;
  explicit PluginPlanAction(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace vexa::server::plugins

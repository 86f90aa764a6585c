#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-project/src/screen_checks.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/table_import.hpp"

// The failure of an operation that changes the project: the error, whose
// kind tells what went wrong (bad input, an unknown id, a conflict with the
// project, a storage failure), and the lists some refusals carry beside the
// message. Plain values; any thread.
namespace vexa::project {

struct OpError {
  OpError(core::Error e) : error(std::move(e)) {}  // NOLINT: every core error is an operation error

  // A refusal listing every problem of the rejected input; the message is
  // the first of them (`problems` not empty).
  static OpError rejected(std::vector<std::string> problems, core::ErrorKind kind = core::ErrorKind::kInvalid);

  core::Error error;
  // Every problem of a rejected record.
  std::optional<std::vector<std::string>> details;
  // A screen document refused by its checks: their reports.
  std::optional<ScreenChecks> screen_checks;
  // A tag deletion refused by the references that remain.
  std::optional<tags::batch::TagImpact> impact;
  // The failing rows of a table import.
  std::optional<std::vector<tags::table_io::RowError>> row_errors;
  // The tags that still name a channel whose deletion was refused.
  std::optional<std::vector<std::string>> bound_tags;
  // The failure came after some project files were written (a screen saved
  // before the tags it binds could be added, a screen folder removed before
  // the clean-up of its references failed): the runtime must still take in
  // the project as it now is.
  bool written = false;
  // The checks had passed: saving the files failed (nothing was written).
  bool saving = false;
};

template <typename T>
using OpResult = std::expected<T, OpError>;

inline std::unexpected<OpError> refuse(OpError e) { return std::unexpected<OpError>(std::move(e)); }

}  // namespace vexa::project

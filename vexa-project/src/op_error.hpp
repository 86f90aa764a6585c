#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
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
  // A tag deletion refused by the references that remain.
  std::optional<tags::batch::TagImpact> impact;
  // The failing rows of a table import.
  std::optional<std::vector<tags::table_io::RowError>> row_errors;
  // The tags that still name a channel whose deletion was refused.
  std::optional<std::vector<std::string>> bound_tags;
};

template <typename T>
using OpResult = std::expected<T, OpError>;

inline std::unexpected<OpError> refuse(OpError e) { return std::unexpected<OpError>(std::move(e)); }

}  // namespace vexa::project

#pragma once

#include <cstdint>
#include <string>

#include "vexa-access/src/role.hpp"

// Who made a request, as the access check found it: a signed-in user, an
// API token, or nobody (access is off, or a route open to everyone).
namespace vexa::access {

enum class ActorKind {
  kNone,   // no credential was asked for or given
  kUser,   // a browser session of a user
  kToken,  // an API token
};

struct Actor {
  ActorKind kind = ActorKind::kNone;
  // The user's sign-in name, or the token's name.
  std::string name;
  // What records and answers show: the user's display name, or the token's
  // name.
  std::string display_name;
  Role role = Role::kViewer;
  // The user's id or the token's id in the access store; 0 for kNone.
  std::int64_t id = 0;
  // The session's id for kUser (the store's row), 0 otherwise.
  std::int64_t session_id = 0;
};

}  // namespace vexa::access

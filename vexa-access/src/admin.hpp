#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-access/src/access_store.hpp"
#include "vexa-access/src/settings.hpp"

// The administration of access, one store call each after the checks: what
// the command line and the /api/access routes both do. Blocking (the hash
// of a password takes tens of ms); the caller serialises store use.
namespace vexa::access {

struct NewUser {
  std::string name;
  std::string display_name;  // empty: the name
  Role role = Role::kViewer;
  std::string password;
};

// Checks the name and the password, hashes it and adds the user. Errors:
// check_user_name, check_password, the store's.
core::Result<User> add_user(AccessStore& store, const NewUser& user, std::int64_t now_ms);

// Checks and sets a new password; ends every session of the user but
// `keep`.
core::Result<void> change_password(AccessStore& store, std::string_view name, std::string_view password,
                                   std::optional<std::int64_t> keep = std::nullopt);

// Changes a user. While access is on (`enabled`), a change that would leave
// no enabled admin is refused (kConflict "至少要保留一个启用的管理员账号").
core::Result<User> change_user(AccessStore& store, std::string_view name, const UserChange& change, bool enabled);
// Deletes a user, under the same rule.
core::Result<void> delete_user(AccessStore& store, std::string_view name, bool enabled);

// A token just made: its record and its secret, which is shown once and
// kept nowhere.
struct NewToken {
  Token token;
  std::string secret;
};

// Error (kInvalid) for a name that is empty or over 64 characters, or a
// number of days that is 0 or above 3650.
core::Result<NewToken> add_token(AccessStore& store, std::string_view name, Role role, std::optional<std::int64_t> days,
                                 std::int64_t now_ms);

// Switches access on or off in `data_dir`'s settings. On needs at least one
// enabled admin: else kConflict "开启访问控制前，请先添加至少一个启用的管理员账号（orvanta user add NAME --role admin）".
core::Result<AccessSettings> set_enabled(const std::filesystem::path& data_dir, AccessStore& store, bool enabled);

inline constexpr std::string_view kLastAdmin = "至少要保留一个启用的管理员账号";
inline constexpr std::string_view kNeedAdmin =
    "开启访问控制前，请先添加至少一个启用的管理员账号（orvanta user add NAME --role admin）";

}  // namespace vexa::access

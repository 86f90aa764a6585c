#pragma once

#include <optional>
#include <string_view>

// The four fixed roles of signed-in callers, each holding every right of
// the one before it.
namespace vexa::access {

enum class Role {
  kViewer,    // reads every page, route, tool and stream
  kOperator,  // + acknowledges and shelves alarms
  kEngineer,  // + changes the project, plug-in switches, manual backups
  kAdmin,     // + users, tokens, access settings, push, import, restore, update
};

// True when `held` includes every right of `needed`.
constexpr bool covers(Role held, Role needed) { return static_cast<int>(held) >= static_cast<int>(needed); }

// "viewer", "operator", "engineer", "admin".
std::string_view role_name(Role role);
// The role's word in the user interface: 查看, 操作员, 工程师, 管理员.
std::string_view role_word(Role role);
// The role named by its name or its word; none for any other text.
std::optional<Role> parse_role(std::string_view text);

}  // namespace vexa::access

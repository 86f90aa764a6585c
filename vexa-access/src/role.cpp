#include "vexa-access/src/role.hpp"

#include <array>

namespace vexa::access {

namespace {

struct RoleNames {
  Role role;
  std::string_view name;
  std::string_view word;
};

constexpr std::array<RoleNames, 4> kRoles{{
    {Role::kViewer, "viewer", "查看"},
    {Role::kOperator, "operator", "操作员"},
    {Role::kEngineer, "engineer", "工程师"},
    {Role::kAdmin, "admin", "管理员"},
}};

}  // namespace

std::string_view role_name(Role role) { return kRoles[static_cast<std::size_t>(role)].name; }

std::string_view role_word(Role role) { return kRoles[static_cast<std::size_t>(role)].word; }

std::optional<Role> parse_role(std::string_view text) {
  for (const RoleNames& r : kRoles) {
    if (text == r.name || text == r.word) return r.role;
  }
  return std::nullopt;
}

}  // namespace vexa::access

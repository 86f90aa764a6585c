#include "vexa-access/src/admin.hpp"

#include <fmt/format.h>

#include "vexa-access/src/secrets.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::access {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kMaxTokenDays = 3650;
constexpr std::size_t kMaxNameBytes = 64 * 4;

core::Result<void> keep_an_admin(AccessStore& store, const User& before, bool leaves_admin_role) {
  if (!leaves_admin_role || before.role != Role::kAdmin || before.disabled) return {};
  auto admins = store.enabled_admins();
  if (!admins) return core::fail(std::move(admins.error()));
  if (*admins <= 1) return core::fail(core::Error(std::string(kLastAdmin), core::ErrorKind::kConflict));
  return {};
}

core::Result<User> existing(AccessStore& store, std::string_view name) {
  auto found = store.find_user(name);
  if (!found) return core::fail(std::move(found.error()));
  if (!*found) return core::fail(core::Error(fmt::format("找不到用户：{}", name), core::ErrorKind::kNotFound));
  return std::move(**found);
}

}  // namespace

core::Result<User> add_user(AccessStore& store, const NewUser& user, std::int64_t now_ms) {
  if (auto ok = check_user_name(user.name); !ok) return core::fail(std::move(ok.error()));
  if (auto ok = check_password(user.password); !ok) return core::fail(std::move(ok.error()));
  const std::string_view display = core::trim_unicode(user.display_name);
  if (display.size() > kMaxNameBytes || !core::is_valid_utf8(display))
    return core::fail(core::Error("显示名不能超过 64 个字符", core::ErrorKind::kInvalid));
  auto hash = hash_password(user.password);
  if (!hash) return core::fail(std::move(hash.error()));
  User record;
  record.name = user.name;
  record.display_name = display.empty() ? user.name : std::string(display);
  record.role = user.role;
  record.password_hash = std::move(*hash);
  record.created_at_ms = now_ms;
  auto added = store.add_user(record);
  if (added) added->password_hash.clear();
  return added;
}

core::Result<void> change_password(AccessStore& store, std::string_view name, std::string_view password,
                                   std::optional<std::int64_t> keep) {
  if (auto ok = check_password(password); !ok) return core::fail(std::move(ok.error()));
  auto user = existing(store, name);
  if (!user) return core::fail(std::move(user.error()));
  auto hash = hash_password(password);
  if (!hash) return core::fail(std::move(hash.error()));
  return store.set_password(name, *hash, keep);
}

core::Result<User> change_user(AccessStore& store, std::string_view name, const UserChange& change, bool enabled) {
  auto before = existing(store, name);
  if (!before) return core::fail(std::move(before.error()));
  UserChange cleaned = change;
  if (cleaned.display_name) {
    const std::string_view display = core::trim_unicode(*cleaned.display_name);
    if (display.empty() || display.size() > kMaxNameBytes || !core::is_valid_utf8(display))
      return core::fail(core::Error("显示名须为 1–64 个字符", core::ErrorKind::kInvalid));
    cleaned.display_name = std::string(display);
  }
  const bool leaves = (cleaned.role && *cleaned.role != Role::kAdmin) || cleaned.disabled.value_or(false);
  if (enabled) {
    if (auto ok = keep_an_admin(store, *before, leaves); !ok) return core::fail(std::move(ok.error()));
  }
  return store.change_user(name, cleaned);
}

core::Result<void> delete_user(AccessStore& store, std::string_view name, bool enabled) {
  auto before = existing(store, name);
  if (!before) return core::fail(std::move(before.error()));
  if (enabled) {
    if (auto ok = keep_an_admin(store, *before, true); !ok) return core::fail(std::move(ok.error()));
  }
  return store.delete_user(name);
}

core::Result<NewToken> add_token(AccessStore& store, std::string_view name, Role role, std::optional<std::int64_t> days,
                                 std::int64_t now_ms) {
  const std::string_view trimmed = core::trim_unicode(name);
  if (trimmed.empty() || trimmed.size() > kMaxNameBytes || !core::is_valid_utf8(trimmed))
    return core::fail(core::Error("令牌名称须为 1–64 个字符", core::ErrorKind::kInvalid));
  if (days && (*days < 1 || *days > kMaxTokenDays))
    return core::fail(core::Error("令牌有效天数须在 1 到 3650 之间", core::ErrorKind::kInvalid));
  NewToken out;
  out.secret = new_token();
  out.token.name = std::string(trimmed);
  out.token.role = role;
  out.token.digest = secret_digest(out.secret);
  out.token.created_at_ms = now_ms;
  if (days) out.token.expires_at_ms = now_ms + *days * kDayMs;
  auto added = store.add_token(out.token);
  if (!added) return core::fail(std::move(added.error()));
  out.token = std::move(*added);
  out.token.digest.clear();
  return out;
}

core::Result<AccessSettings> set_enabled(const std::filesystem::path& data_dir, AccessStore& store, bool enabled) {
  auto settings = load_access_settings(data_dir);
  if (!settings) return core::fail(std::move(settings.error()));
  if (enabled) {
    auto admins = store.enabled_admins();
    if (!admins) return core::fail(std::move(admins.error()));
    if (*admins == 0) return core::fail(core::Error(std::string(kNeedAdmin), core::ErrorKind::kConflict));
  }
  settings->enabled = enabled;
  if (auto saved = save_access_settings(data_dir, *settings); !saved) return core::fail(std::move(saved.error()));
  return settings;
}

}  // namespace vexa::access

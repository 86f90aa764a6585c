#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

// The kinds of change plan, declared once: their words and what each is.
// The requests (PlanRequest), the plans' actions (PlanAction) and the plan
// files (PersistedAction) list their alternatives in this order, each
// alternative naming its kind (`kKind`), which the variants' declarations
// check. Pure; any thread.
namespace vexa::server::plans {

enum class PlanKind : std::uint8_t {
  kSaveScreen,
  kPatchScreen,
  kDeleteScreen,
  kAutoBind,
  kRenameTag,
  kDeleteTag,
  kUpsertAlarmRule,
  kUpsertChannel,
  kDeleteChannel,
  kUpsertTags,
  kInstallPlugin,
  kRollbackPlugin,
  kUninstallPlugin,
  kPushProject,
};

// What a plan kind is.
enum class PlanFamily : std::uint8_t {
  kProject,  // a change of the project, kept in the plan folder too
  kPlugin,   // a plug-in change, started only from the server's own machine
  kPush,     // a push of the project to another server
};

struct PlanKindInfo {
  PlanKind kind;
  // The request's `action` and the plan file's `kind`.
  std::string_view word;
  PlanFamily family;
  // The place of the word in the plan tool's list of actions.
  std::uint8_t listed;
};

// In the order of PlanKind.
inline constexpr PlanKindInfo kPlanKinds[] = {
    {PlanKind::kSaveScreen, "save_screen", PlanFamily::kProject, 0},
    {PlanKind::kPatchScreen, "patch_screen", PlanFamily::kProject, 1},
    {PlanKind::kDeleteScreen, "delete_screen", PlanFamily::kProject, 2},
    {PlanKind::kAutoBind, "auto_bind", PlanFamily::kProject, 3},
    {PlanKind::kRenameTag, "rename_tag", PlanFamily::kProject, 5},
    {PlanKind::kDeleteTag, "delete_tag", PlanFamily::kProject, 6},
    {PlanKind::kUpsertAlarmRule, "upsert_alarm_rule", PlanFamily::kProject, 9},
    {PlanKind::kUpsertChannel, "upsert_channel", PlanFamily::kProject, 7},
    {PlanKind::kDeleteChannel, "delete_channel", PlanFamily::kProject, 8},
    {PlanKind::kUpsertTags, "upsert_tags", PlanFamily::kProject, 4},
    {PlanKind::kInstallPlugin, "install_plugin", PlanFamily::kPlugin, 10},
    {PlanKind::kRollbackPlugin, "rollback_plugin", PlanFamily::kPlugin, 11},
    {PlanKind::kUninstallPlugin, "uninstall_plugin", PlanFamily::kPlugin, 12},
    {PlanKind::kPushProject, "push_project", PlanFamily::kPush, 13},
};

inline constexpr std::size_t kPlanKindCount = std::size(kPlanKinds);

// The project changes come first.
inline constexpr std::size_t kProjectKindCount =
    static_cast<std::size_t>(std::ranges::count(kPlanKinds, PlanFamily::kProject, &PlanKindInfo::family));

constexpr const PlanKindInfo& info_of(PlanKind kind) { return kPlanKinds[static_cast<std::size_t>(kind)]; }

// The kind whose word is `word`; none for any other text.
constexpr const PlanKindInfo* kind_named(std::string_view word) {
  for (const PlanKindInfo& k : kPlanKinds) {
    if (k.word == word) return &k;
  }
  return nullptr;
}

// The words of the first N kinds, in order: the tags of a tagged variant of
// those kinds.
template <std::size_t N>
struct KindWords {
  std::string_view words[N];
};
template <std::size_t N>
constexpr KindWords<N> kind_words() {
  KindWords<N> out{};
  for (std::size_t i = 0; i < N; ++i) out.words[i] = kPlanKinds[i].word;
  return out;
}

// The words in the order of the plan tool's list of actions.
constexpr std::array<std::string_view, kPlanKindCount> listed_words() {
  std::array<std::string_view, kPlanKindCount> out{};
  for (const PlanKindInfo& k : kPlanKinds) out[k.listed] = k.word;
  return out;
}

namespace detail {

template <typename Variant, std::size_t... I>
constexpr bool follows_kinds(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Variant>::kKind == kPlanKinds[I].kind) && ...);
}

constexpr bool kinds_declared_in_order() {
  for (std::size_t i = 0; i < kPlanKindCount; ++i) {
    if (static_cast<std::size_t>(kPlanKinds[i].kind) != i) return false;
    if ((kPlanKinds[i].family == PlanFamily::kProject) != (i < kProjectKindCount)) return false;
    if (kPlanKinds[i].listed >= kPlanKindCount) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (kPlanKinds[k].listed == kPlanKinds[i].listed) return false;
    }
  }
  return true;
}
template <typename Variant, typename... More>
struct Appended;
template <typename... A, typename... More>
struct Appended<std::variant<A...>, More...> {
  using type = std::variant<A..., More...>;
};

static_assert(kinds_declared_in_order(), "the table follows PlanKind, project changes first, each listed once");

}  // namespace detail

// True when the first N alternatives of `Variant` are of the first N kinds,
// in order.
template <typename Variant, std::size_t N>
inline constexpr bool kFollowsKinds = detail::follows_kinds<Variant>(std::make_index_sequence<N>{});

// `Variant` with the alternatives `More` after its own.
template <typename Variant, typename... More>
using Appended = typename detail::Appended<Variant, More...>::type;

}  // namespace vexa::server::plans

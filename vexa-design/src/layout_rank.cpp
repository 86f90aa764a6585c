/*
 * Gives each flow node a column, where a node is a lone unit or the parallel group that stands for
 * its units. Units are first merged into nodes, then ranked either straight from their orders or
 * by a longest-path walk over the links, and the ranks are finally squeezed to 0, 1, 2 without
 * gaps. Inside the ranking, nodes are known by their index in FlowNodes, which the orders, ranks,
 * successor lists and in-degrees all share. The column builder then sorts the units by these
 * ranks.
 */
#include "vexa-design/src/layout_rank.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace vexa::design::layout {
namespace {

using Membership = std::unordered_map<std::string, std::string>;

// The flow nodes in unit order, each with the smallest `order` of its units.
struct FlowNodes {
  std::vector<std::string> keys;
  std::vector<std::optional<std::int32_t>> orders;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in keys
};

// Returns a reference either to `id` itself or into the map, so both must outlive the result.
// Passing a temporary string and keeping the reference would leave it dangling.
const std::string& key_of(const Membership& membership, const std::string& id) {
  auto it = membership.find(id);
  return it == membership.end() ? id : it->second;
}

FlowNodes flow_nodes(const model::Screen& screen, const Membership& membership) {
  FlowNodes nodes;
  for (const model::Unit& u : screen.units) {
    const std::string& key = key_of(membership, u.id);
    // A new key gets the next free position, which is right because keys and orders grow together
    // just below. A known key leaves the index unchanged.
    auto [it, fresh] = nodes.index.try_emplace(key, nodes.keys.size());
    if (fresh) {
      nodes.keys.push_back(key);
      nodes.orders.emplace_back();
    }
    std::optional<std::int32_t>& order = nodes.orders[it->second];
    // A unit without an order neither sets nor clears the node's value: orders 3, none and 1 in
    // one group give 1. One ordered member is therefore enough to make the whole group count as
    // ordered.
    if (u.order && (!order || *u.order < *order)) order = u.order;
  }
  return nodes;
}

// Position of every rank in the sorted set of distinct ranks.
std::unordered_map<std::string, std::size_t> dense_columns(const FlowNodes& nodes,
                                                           const std::vector<std::int64_t>& ranks) {
  // Ranks 0, 5, 5 and 9 become columns 0, 1, 1 and 2. The find below always succeeds, because the
  // set is built from the same ranks.
  const std::set<std::int64_t> distinct(ranks.begin(), ranks.end());
  std::unordered_map<std::string, std::size_t> columns;
  for (std::size_t i = 0; i < nodes.keys.size(); ++i) {
    columns[nodes.keys[i]] = static_cast<std::size_t>(std::distance(distinct.begin(), distinct.find(ranks[i])));
  }
  return columns;
}

// Return, recycle and bypass links are kept out, since one leading from the end back to the start
// would close a cycle and block the ranking.
bool shapes_columns(const model::Link& link) { return link.kind == "flow" || link.kind == "transfer"; }

// Successor lists (insertion order, no repeats) and in-degrees by node index.
struct FlowGraph {
  std::vector<std::vector<std::size_t>> successors;
  std::vector<std::size_t> in_degree;
};

FlowGraph flow_graph(const model::Screen& screen, const Membership& membership, const FlowNodes& nodes) {
  FlowGraph g{std::vector<std::vector<std::size_t>>(nodes.keys.size()), std::vector<std::size_t>(nodes.keys.size())};
  for (const model::Link& link : screen.links) {
    if (!shapes_columns(link)) continue;
    auto from = nodes.index.find(key_of(membership, link.from));
    auto to = nodes.index.find(key_of(membership, link.to));
    // Drops links with an end that is no node, such as one outside the drawing, and links inside
    // one node. Two members of the same group share an index, and a node that waits for itself
    // would never be reached by the walk.
    if (from == nodes.index.end() || to == nodes.index.end() || from->second == to->second) continue;
    std::vector<std::size_t>& succ = g.successors[from->second];
    // The successor entry and the in-degree have to change together, as the walk takes off one per
    // entry.
    if (std::find(succ.begin(), succ.end(), to->second) != succ.end()) continue;
    succ.push_back(to->second);
    ++g.in_degree[to->second];
  }
  return g;
}

// Longest path from the sources; nodes never reached through a finished
// predecessor chain (cycles) take their order or their position instead.
std::vector<std::int64_t> longest_path_ranks(const FlowNodes& nodes, FlowGraph g) {
  const std::size_t n = nodes.keys.size();
  std::vector<std::int64_t> rank(n);
  // An order acts as a lower bound. For A to B to C, where just B has an order, 5, the ranks are
  // 0, 5 and 6.
  for (std::size_t i = 0; i < n; ++i) rank[i] = nodes.orders[i].value_or(0);
  std::vector<bool> done(n, false);
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i) {
    if (g.in_degree[i] == 0) queue.push_back(i);
  }
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    done[at] = true;
    for (std::size_t next : g.successors[at]) {
      rank[next] = std::max(rank[next], rank[at] + 1);
      // A node is queued once its last predecessor is finished, so its rank is final by the time
      // it is taken out and passed on.
      if (--g.in_degree[next] == 0) queue.push_back(next);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Replaces the rank, including what finished predecessors may have raised it to. Without an
    // order, the node at index 3 gets rank 3.
    if (!done[i]) rank[i] = nodes.orders[i] ? *nodes.orders[i] : static_cast<std::int64_t>(i);
  }
  return rank;
}

}  // namespace

std::unordered_map<std::string, std::string> parallel_membership(const model::Screen& screen) {
  Membership membership;
  for (const model::Group& g : screen.groups) {
    if (g.kind != "parallel") continue;
    for (const std::string& member : g.members) membership.insert_or_assign(member, g.id);
  }
  return membership;
}

std::unordered_map<std::string, std::size_t> rank_along_flow(const model::Screen& screen) {
  const Membership membership = parallel_membership(screen);
  const FlowNodes nodes = flow_nodes(screen, membership);
  const bool all_ordered = !nodes.keys.empty() && std::all_of(nodes.orders.begin(), nodes.orders.end(),
                                                              [](const auto& o) { return o.has_value(); });
  if (all_ordered) {
    std::vector<std::int64_t> ranks;
    for (const auto& o : nodes.orders) ranks.push_back(*o);
    return dense_columns(nodes, ranks);
  }
  // The index-based helpers all take the same `nodes`; mixing in another set would pair ranks with
  // the wrong keys.
  return dense_columns(nodes, longest_path_ranks(nodes, flow_graph(screen, membership, nodes)));
}

std::vector<std::vector<FlowEntry>> flow_columns(const model::Screen& screen,
                                                 const std::unordered_map<std::string, std::string>& membership,
                                                 const std::unordered_map<std::string, const model::Group*>& groups,
                                                 const std::function<bool(const model::Unit&)>& skip) {
  // Ranks are computed for the whole screen, skipped units included, so skipping a unit does not
  // change the order of the others.
  const auto ranks = rank_along_flow(screen);
  std::map<std::size_t, std::vector<FlowEntry>> columns;
  std::unordered_set<std::string> seen;
  for (const model::Unit& u : screen.units) {
    if (skip && skip(u)) continue;
    auto member = membership.find(u.id);
    const std::string& key = member == membership.end() ? u.id : member->second;
    // A group enters the column once, at the place of its first unit that is not skipped.
    if (!seen.insert(key).second) continue;
    auto rank = ranks.find(key);
    // The fallback to column 0 covers a `membership` that yields a key unknown to the ranking,
    // which builds its own map.
    columns[rank == ranks.end() ? 0 : rank->second].push_back(FlowEntry{key, groups.contains(key)});
  }
  std::vector<std::vector<FlowEntry>> out;
  // The map yields columns by rising index, and those left empty by `skip` do not appear: entries
  // in columns 0 and 2 give two lists.
  for (auto& [index, entries] : columns) out.push_back(std::move(entries));
  return out;
}

}  // namespace vexa::design::layout

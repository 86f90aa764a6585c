#include "vexa-server/src/api/op_reply.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"

namespace vexa::server::api {
namespace {

namespace json = core::json;

struct Member {
  std::string_view key;
  std::function<void(json::Sink&)> write;
};

template <typename T>
void add(std::vector<Member>& members, std::string_view key, const std::optional<T>& value) {
  if (value) members.push_back({key, [&v = *value](json::Sink& sink) { json::Codec<T>::write(sink, v); }});
}

}  // namespace

net::Response op_error_reply(const project::OpError& error, ErrorBodyOrder order) {
  std::vector<Member> members;
  members.push_back({"error", [&error](json::Sink& sink) { sink.string(error.error.message()); }});
  add(members, "details", error.details);
  add(members, "impact", error.impact);
  add(members, "row_errors", error.row_errors);
  add(members, "bound_tags", error.bound_tags);
  if (order == ErrorBodyOrder::kByKey) {
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  }
  std::string out;
  json::TextWriter w(out, json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  for (const Member& m : members) {
    w.key(m.key);
    m.write(w);
  }
  w.end_object();
  return net::Response::json_text(status_of(error.error.kind()), std::move(out));
}

}  // namespace vexa::server::api

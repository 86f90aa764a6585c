/*
 * Builds the JSON that describes an MCP tool, from the inside out: the property builders make
 * pairs of name and schema, schema() gathers them into an input schema, and tool() wraps that with
 * hints and texts. The richer property builders start from a plainer one and add members to its
 * object. A Property holds its name as a view, so the characters must stay alive until schema()
 * copies them.
 */
#include "vexa-server/src/mcp/descriptor_kit.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

j::Value word_list(std::span<const std::string_view> words) {
  j::Array values;
  for (std::string_view w : words) values.emplace_back(w);
  return values;
}

}  // namespace

Property prop(std::string_view name, std::string_view type, std::string_view description) {
  j::Object p;
  p.insert_or_assign("description", description);
  p.insert_or_assign("type", type);
  return {name, std::move(p)};
}

Property list_prop(std::string_view name, std::string_view item_type, std::string_view description) {
  Property p = prop(name, "array", description);
  j::Object items;
  items.insert_or_assign("type", item_type);
  // prop() has just built this value as an object, so as_object() has one to extend.
  p.second.as_object().insert_or_assign("items", std::move(items));
  return p;
}

Property enum_prop(std::string_view name, std::span<const std::string_view> words, std::string_view description) {
  Property p = prop(name, "string", description);
  p.second.as_object().insert_or_assign("enum", word_list(words));
  return p;
}

Property enum_prop(std::string_view name, std::initializer_list<std::string_view> words, std::string_view description) {
  // The span points into the initializer list's array, which lasts until this call returns; the
  // span must not be kept beyond it.
  return enum_prop(name, std::span(words.begin(), words.size()), description);
}

Property bare_enum_prop(std::string_view name, std::initializer_list<std::string_view> words) {
  j::Object p;
  p.insert_or_assign("enum", word_list(words));
  p.insert_or_assign("type", "string");
  return {name, std::move(p)};
}

Property enum_list_prop(std::string_view name, std::initializer_list<std::string_view> words,
                        std::string_view description) {
  Property p = list_prop(name, "string", description);
  // The words limit the items, not the array itself, so they go one level down. find() can be
  // dereferenced because list_prop() has just put "items" there.
  p.second.as_object().find("items")->as_object().insert_or_assign("enum", word_list(words));
  return p;
}

j::Value schema(std::initializer_list<Property> properties, std::initializer_list<std::string_view> required) {
  j::Object props;
  // Elements of an initializer list are const, so each schema is copied, not moved. Of two
  // properties with one name the later replaces the earlier.
  for (const Property& p : properties) props.insert_or_assign(std::string(p.first), p.second);
  j::Object s;
  s.insert_or_assign("properties", std::move(props));
  if (required.size() != 0) s.insert_or_assign("required", word_list(required));
  s.insert_or_assign("type", "object");
  return s;
}

j::Value closed_schema() {
  j::Value s = schema({}, {});
  s.as_object().insert_or_assign("additionalProperties", false);
  return s;
}

j::Value tool(std::string_view name, std::string_view title, std::string_view category, Hints hints,
              std::string_view description, j::Value input_schema) {
  j::Object annotations;
  annotations.insert_or_assign("destructiveHint", hints.destructive);
  annotations.insert_or_assign("idempotentHint", hints.idempotent);
  annotations.insert_or_assign("readOnlyHint", hints.read_only);
  j::Object d;
  d.insert_or_assign("annotations", std::move(annotations));
  d.insert_or_assign("description", description);
  d.insert_or_assign("inputSchema", std::move(input_schema));
  d.insert_or_assign("name", name);
  d.insert_or_assign("title", title);
  d.insert_or_assign("x_category", category);
  return d;
}

}  // namespace vexa::server::mcp

// The tool executor, the argument readers, the tool results, the built-in
// catalogue and the full tool list with its lending rule.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/catalogue.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/src/mcp/json_rpc.hpp"
#include "vexa-server/src/mcp/tool_list.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/tests/fake_plugin_tools.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;
using testing::FakePluginTools;

j::Value parse(std::string_view text) {
  auto v = j::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  // Bad text fails the test but hands back an empty value, so the caller goes on without reading a
  // result that is not there.
  return v ? std::move(*v) : j::Value();
}

// The arguments of a tool with one text, one flag and one bounded count.
struct SampleArgs {
  // A plain string, so an id that was not given and a blank one both read as "". The other two are
  // optional, which keeps "not given" apart from false and from a count.
  std::string id;
  std::optional<bool> apply;
  std::optional<std::uint64_t> limit;
};

// The parameter carries no data; its type is what selects this overload for SampleArgs.
const j::RecordOf<SampleArgs>& json_record(std::type_identity<SampleArgs>) {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const auto r =
      j::Record::of<SampleArgs>("SampleArgs", {
                                                  j::field<&SampleArgs::id, TextArg>("id"),
                                                  j::field<&SampleArgs::apply, FlagArg>("apply"),
                                                  j::field<&SampleArgs::limit, CountArg<1, 500>>("limit"),
                                              });
  return r;
}

std::string text_of(const j::Value& result) {
  return result.find("content")->as_array().front().find("text")->as_string();
}

// A string answer is put into the text as it stands, without JSON quotes; any other answer is
// pretty-printed. An error is an object with one member, so it takes the second way.
TEST(ToolResultTest, TextIsTheStringOrThePrettyAnswer) {
  EXPECT_EQ(j::to_compact(tool_result(j::Value("纯文本"), false)),
            R"({"content":[{"text":"纯文本","type":"text"}],"isError":false})");
  EXPECT_EQ(text_of(tool_error("找不到画面：a")), "{\n  \"error\": \"找不到画面：a\"\n}");
  EXPECT_EQ(tool_error("x").find("isError")->as_bool(), true);

  j::Object answer;
  // The members go in as z, a, m, n, e and must come out sorted. Infinity has no form in JSON and
  // is written as null, 1.0 keeps its fraction, and empty lists and objects stay on one line.
  answer.insert_or_assign("z", 1.0);
  answer.insert_or_assign("a", std::numeric_limits<double>::infinity());
  answer.insert_or_assign("m", j::Array{});
  answer.insert_or_assign("n", 1e16);
  answer.insert_or_assign("e", j::Object{});
  EXPECT_EQ(text_of(tool_result(answer, false)),
            "{\n  \"a\": null,\n  \"e\": {},\n  \"m\": [],\n  \"n\": 1e16,\n  \"z\": 1.0\n}");
}

TEST(ArgumentsTest, MembersOfAnotherTypeCountAsNotGiven) {
  struct Case {
    const char* arguments;
    std::string id;
    std::optional<bool> apply;
    std::optional<std::uint64_t> limit;
  };
  // Text is trimmed, the ideographic space U+3000 included. A count must be written as a whole
  // number: 2.0 and 1e2 are not taken although their values are whole, and -3 is dropped, not
  // raised to 1. Counts outside 1..500 are clamped, so 0 gives 1 and 99999999999 gives 500.
  // Arguments given as a list are not read by position.
  const Case cases[] = {
      {R"({"id":"  pump-1 \u3000","apply":true,"limit":20,"extra":1})", "pump-1", true, 20},
      {R"({"id":7,"apply":"true","limit":-3})", "", std::nullopt, std::nullopt},
      {R"({"limit":2.0})", "", std::nullopt, std::nullopt},
      {R"({"limit":1e2})", "", std::nullopt, std::nullopt},
      {R"({"limit":0})", "", std::nullopt, 1},
      {R"({"limit":99999999999})", "", std::nullopt, 500},
      {R"({"id":null,"apply":null,"limit":null})", "", std::nullopt, std::nullopt},
      {R"({"id":{"a":1},"apply":[true],"limit":"5"})", "", std::nullopt, std::nullopt},
      {R"(["pump-1", true, 5])", "", std::nullopt, std::nullopt},
      {R"("pump-1")", "", std::nullopt, std::nullopt},
      {"null", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const SampleArgs args = read_arguments<SampleArgs>(parse(c.arguments));
    EXPECT_EQ(args.id, c.id) << c.arguments;
    EXPECT_EQ(args.apply, c.apply) << c.arguments;
    EXPECT_EQ(args.limit, c.limit) << c.arguments;
  }
  EXPECT_EQ(missing_argument("plan_id"), "缺少必填参数 plan_id");
}

TEST(ArgumentsTest, StringItemsKeepTrimmedNonEmptyStrings) {
  // Of the five items the number is dropped, and so are "" and the tab, which is empty once
  // trimmed.
  const j::Value given = parse(R"({"tags":[" a ", "", 3, "\t", "b"],"one":"a"})");
  EXPECT_EQ(string_items(given.find("tags")), (std::vector<std::string>{"a", "b"}));
  // A lone string is not taken as a list of one.
  EXPECT_FALSE(string_items(given.find("one")).has_value());
  // find gives a null pointer for an absent member, and string_items answers that with no list.
  EXPECT_FALSE(string_items(given.find("none")).has_value());
}

TEST(JsonRpcRequestTest, IdsKeepTheirKind) {
  struct Case {
    const char* body;
    const char* id;  // compact, or nullptr for no id
  };
  // A null id counts as none. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // integer holds, so it is kept as a floating-point number. An object id comes back with its keys
  // sorted. A request may also be a list, read by position as version, id, method and params.
  const Case cases[] = {
      {R"({"id":1,"method":"ping"})", "1"},
      {R"({"id":-7,"method":"ping"})", "-7"},
      {R"({"id":"1","method":"ping"})", R"("1")"},
      {R"({"id":{"b":[1,2],"a":true},"method":"ping"})", R"({"a":true,"b":[1,2]})"},
      {R"({"id":18446744073709551616,"method":"ping"})", "1.8446744073709552e19"},
      {R"({"id":2.5,"method":"ping"})", "2.5"},
      {R"({"id":null,"method":"ping"})", nullptr},
      {R"({"method":"ping"})", nullptr},
      {R"(["2.0",null,"ping"])", nullptr},
      {R"(["2.0",7,"ping",{"x":1}])", "7"},
  };
  for (const Case& c : cases) {
    auto request = read_request(parse(c.body));
    ASSERT_TRUE(request.has_value()) << c.body << ": " << request.error().message();
    EXPECT_EQ(request->method, "ping");
    if (c.id == nullptr) {
      EXPECT_FALSE(request->id.has_value()) << c.body;
    } else {
      ASSERT_TRUE(request->id.has_value()) << c.body;
      EXPECT_EQ(j::to_compact(*request->id, core::NumberForm::kApi), c.id) << c.body;
    }
  }
  // The method must be there and be a string, and a version, if given, must be a string too. A
  // batch fails because its first item stands in the version's place and is an object. A list
  // needs at least three items and at most four.
  for (const char* invalid : {R"({"id":1})", R"({"id":1,"method":3})", R"({"jsonrpc":2,"id":1,"method":"ping"})",
                              R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"(["2.0",7])",
                              R"(["2.0",7,"ping",{},5])", "5", R"("ping")"}) {
    EXPECT_FALSE(read_request(parse(invalid)).has_value()) << invalid;
  }
  // Members have no fixed order in a body, so the error names the one that is absent.
  EXPECT_EQ(read_request(parse(R"({"id":1})")).error().message(), "missing field `method`");
}

TEST(JsonRpcRequestTest, TakingTheRequestReadsAsReadingItAndMovesTheParamsOut) {
  for (const char* body : {R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":[1,2]}}})",
                           R"(["2.0",7,"tools/call",{"name":"x"}])", R"({"id":1,"method":"ping"})",
                           R"({"id":1,"method":"ping","params":5})", R"({"id":1,"params":{"a":1}})",
                           R"(["2.0",7,"ping",{},5])", R"({"id":1,"method":3,"params":{}})", "5"}) {
    SCOPED_TRACE(body);
    // Each reader gets a document of its own, because take_request empties parts of the one it is
    // given.
    const auto read = read_request(parse(body));
    j::Value taken_from = parse(body);
    const auto taken = take_request(taken_from);
    // This has to stop the case: the lines below read the value or the error of both on the
    // strength of it.
    ASSERT_EQ(taken.has_value(), read.has_value());
    if (!read) {
      // A refusal must look the same whichever reader gave it, in its text and in its kind.
      EXPECT_EQ(taken.error().message(), read.error().message());
      EXPECT_EQ(taken.error().kind(), read.error().kind());
      continue;
    }
    EXPECT_EQ(taken->method, read->method);
    EXPECT_EQ(taken->id, read->id);
    EXPECT_EQ(taken->params, read->params);
    // Among the accepted bodies "name" occurs only inside params, so finding none in the rest
    // shows that params were moved out and not copied.
    EXPECT_EQ(j::to_compact(taken_from).find("\"name\""), std::string::npos) << "nothing of the params is left";
  }
}

// The plain reader takes the common bodies, and each as the full reader
// does; every body it leaves (nullopt) goes to the full reader, so those
// cases say which shapes must not be taken.
TEST(JsonRpcRequestTest, ThePlainReaderTakesCommonBodiesAsTheFullReaderDoes) {
  struct Case {
    const char* body;
    // True when the plain reader takes the body itself, false when it leaves the body to the full
    // reader.
    bool plain;
  };
  // Outside the arguments the plain reader takes known members, each once and in any order, with
  // strings free of escapes and non-ASCII bytes. An id may be such a string or a whole number of
  // up to 18 digits; 18 digits cannot overflow a signed 64-bit integer, whose largest value has
  // 19. -0, 1.0 and 1e2 are left, and so is a null id. For methods other than tools/call, params
  // must be absent or an empty object.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", true},
      {" {\t\"jsonrpc\" : \"2.0\" ,\r\n\"id\":\n1 , \"method\" :\"tools/list\" } \n", true},
      {R"({"method":"tools/list","id":"a b-1","jsonrpc":"1"})", true},
      {R"({"id":-3,"method":"ping"})", true},
      {R"({"id":0,"method":"ping","params":{}})", true},
      {R"({"id":999999999999999999,"method":"tools/list","params":{ }})", true},
      {R"({"id":-999999999999999999,"method":"tools/list"})", true},
      {R"({"jsonrpc":"","method":"notifications/initialized"})", true},
      {R"({"id":"","method":"Tools/List"})", true},
      {R"({"id":1,"id":2,"method":"tools/list"})", false},
      {R"({"id":1,"method":"ping","method":"tools/list"})", false},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1,"method":"ping"})", false},
      {R"({"id":1,"params":{},"params":{},"method":"ping"})", false},
      {R"({"id":1.0,"method":"tools/list"})", false},
      {R"({"id":1e2,"method":"tools/list"})", false},
      {R"({"id":-0,"method":"tools/list"})", false},
      {R"({"id":1234567890123456789,"method":"tools/list"})", false},
      {R"({"id":true,"method":"tools/list"})", false},
      {R"({"id":null,"method":"tools/list"})", false},
      {R"({"id":[1],"method":"tools/list"})", false},
      {R"({"id":"a\"b","method":"tools/list"})", false},
      {R"({"id":"\u0041","method":"tools/list"})", false},
      {"{\"id\":\"\xc3\xa9\",\"method\":\"tools/list\"}", false},
      {R"({"id":1,"method":"tools\/list"})", false},
      {R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})", false},
      {R"({"id":1,"method":"tools/list","params":[]})", false},
      {R"({"id":1,"method":"tools/list","params":null})", false},
      {R"({"id":1,"method":"tools/list","extra":1})", false},
      {R"({"id":1,"method":"tools/list","jsonrpc":2})", false},
      {R"({"id":1,"method":3})", false},
      {R"({"id":1})", false},
      {R"(["2.0",1,"tools/list"])", false},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", false},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"plugin__a__b","arguments":{"n":1}}})", true},
      {R"({"id":1,"method":"tools/call","params":{"arguments":{"b":[1,2.5,-3e2,true,null],"a":"x"},"name":"t"}})",
       true},
      {"{\"id\":1,\"method\":\"tools/call\",\"params\": { \"name\" : \"t\" ,\n\"arguments\" :\t{ \"a\" : [ ] } } }",
       true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"s":"}]\"{[,","u":"\u6cf5\n"}}})", true},
      {"{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"t\",\"arguments\":{\"s\":\"æ³µ\"}}}", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1,"a":2,"":{}}}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":[{"a":[[]]},{}]}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":-1.5}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":null}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t"}})", true},
      {R"({"id":1,"method":"tools/call","params":{"arguments":{}}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{},"_meta":{"progressToken":1}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","name":"u","arguments":{}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{},"arguments":{}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t\u0041","arguments":{}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":1,"arguments":{}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":"x"}})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1}}}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":1 2}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1},}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"t",}})", false},
  };
  // For tools/call, params may hold name and arguments, in either order and each at most once. The
  // arguments may be any JSON value, with escapes, non-ASCII text and even repeated keys. A
  // missing name is taken here as well, so refusing it is left to a later step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The plain reader works on the body's text; the full reader needs the body parsed first.
    const auto plain = read_plain_request(c.body);
    ASSERT_EQ(plain.has_value(), c.plain);
    if (!plain) continue;
    j::Value parsed = parse(c.body);
    const auto full = take_request(parsed);
    // Whatever the plain reader takes, the full reader must accept too; otherwise a bad request
    // would pass on one path and fail on the other.
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(plain->jsonrpc, full->jsonrpc);
    EXPECT_EQ(plain->id, full->id);
    EXPECT_EQ(plain->method, full->method);
    // Compared by value, which covers the hard rows: a repeated key such as "a":1,"a":2 must end
    // up as it does in the full reader.
    EXPECT_EQ(plain->params, full->params);
  }
  // Texts that are no JSON are the full reader's to refuse.
  for (const char* text : {"", "{", "{}", R"({"id":01,"method":"ping"})", R"({"id":1,"method":"ping"} x)",
                           R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", R"({"id":1,"method":"ping",})",
                           R"({"id":1 "method":"ping"})", R"({"id":1,"method":"ping")", R"({"id":-,"method":"ping"})",
                           "{\"id\":1,\"method\":\"pi\tng\"}", "\f{\"id\":1,\"method\":\"ping\"}",
                           R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":}}})",
                           R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":"x}}})",
                           R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":tru}})",
                           R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":01}}})",
                           R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1]}})",
                           "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"arguments\":{\"s\":\"\xff\"}}}"}) {
    // Among these, 01 has a leading zero, a raw tab stands inside a string, and \xff is not UTF-8.
    // A form feed is not one of JSON's four blanks, which are space, tab, line feed and carriage
    // return.
    EXPECT_FALSE(read_plain_request(text).has_value()) << text;
  }
  // Arguments the full reader takes, too deep or too long for the plain one.
  const auto call_with = [](const std::string& arguments) {
    // The text is pasted in unchecked; the two closing braces end params and the request.
    return R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":)" + arguments + "}}";
  };
  // One case nests 65 lists; the other holds a string of 64 * 1024 characters.
  for (const std::string& arguments :
       {std::string(65, '[') + std::string(65, ']'), R"({"s":")" + std::string(64 * 1024, 'x') + R"("})"}) {
    const std::string body = call_with(arguments);
    j::Value parsed = parse(body);
    // The full reader must take the same body, which shows that the plain one stops at a limit and
    // not at bad syntax.
    EXPECT_TRUE(take_request(parsed).has_value());
    EXPECT_FALSE(read_plain_request(body).has_value()) << body.size();
  }
  // 64 lists are still taken and 65 are not. The two objects around the arguments do not count
  // towards the limit.
  const std::string deep_enough = call_with(std::string(64, '[') + std::string(64, ']'));
  EXPECT_TRUE(read_plain_request(deep_enough).has_value());
}

TEST(JsonRpcEnvelopeTest, KeysComeInByteOrder) {
  // The keys are sorted whichever member was set first: id, jsonrpc, result here, and error before
  // both in an error answer. -32602 is JSON-RPC's code for invalid params.
  EXPECT_EQ(j::to_compact(rpc_result(1, j::Object{})), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(j::to_compact(rpc_missing_tool_name("a")),
            R"({"error":{"code":-32602,"message":"tools/call 缺少工具名 params.name"},"id":"a","jsonrpc":"2.0"})");
}

TEST(BuiltinCatalogueTest, MatchesTheGoldenFile) {
  // Opened in binary, so line ends are not translated before the byte-by-byte comparison below.
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / "mcp" / "builtin_tool_catalogue.json", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  const j::Value list{j::Array(builtin_tool_catalogue())};
  // Compared as values first. If this passes and the text comparison below fails, the layout alone
  // has changed and not the content.
  EXPECT_EQ(list, parse(golden.str()));
  // The written form: sorted keys, two spaces, as the golden file is kept.
  std::string text = j::to_pretty(list);
  // The golden file ends with a line feed, which to_pretty does not write.
  text += '\n';
  EXPECT_EQ(text, golden.str());
}

TEST(BuiltinCatalogueTest, SchemasFollowTheirOwnRules) {
  const std::vector<j::Value> list = builtin_tool_catalogue();
  // An assertion, since list[11] is read further down. The tool-list tests below count on 19 as
  // well, so a new built-in tool means changing them and the golden file along with this.
  ASSERT_EQ(list.size(), 19u);
  for (const j::Value& d : list) {
    const std::string& name = d.find("name")->as_string();
    const j::Value* schema = d.find("inputSchema");
    EXPECT_EQ(schema->find("type")->as_string(), "object") << name;
    // Exactly these two schemas carry additionalProperties; in the others the member is absent,
    // not set to true.
    const bool closed = name == "vexa_reference" || name == "vexa_list_screens";
    EXPECT_EQ(schema->find("additionalProperties") != nullptr, closed) << name;
    const j::Value* required = schema->find("required");
    // A tool without required arguments leaves the member out; an empty list is not allowed.
    if (required != nullptr) {
      EXPECT_FALSE(required->as_array().empty()) << name;
    }
    // As many members as a lent tool's descriptor has, so both kinds have one shape in the list.
    EXPECT_EQ(d.as_object().size(), 6u) << name;
  }
  // Its place is checked too, so the order of the catalogue counts. The tool declares no
  // properties: the object is there but empty, while required is absent.
  EXPECT_EQ(list[11].find("name")->as_string(), "vexa_channels");
  EXPECT_TRUE(list[11].find("inputSchema")->find("properties")->as_object().empty());
  EXPECT_EQ(list[11].find("inputSchema")->find("required"), nullptr);
}

// Makes a plug-in's own tool. extra_json must be an object; a name inside it would be overwritten
// by the one given.
j::Value tool(std::string name, std::string_view extra_json = "{}") {
  j::Value t = parse(extra_json);
  t.as_object().insert_or_assign("name", std::move(name));
  return t;
}

// The reference points into d, so d must outlive its use.
const std::string& name_of(const j::Value& d) { return d.find("name")->as_string(); }

TEST(LentToolDescriptorTest, MissingMembersGetTheirDefaults) {
  // A schema or annotations of the wrong type are replaced as if absent, and the unknown member is
  // dropped. The title falls back to the tool's own name, read, without the prefix, and the
  // description still gets the plug-in's mark although nothing follows it.
  const j::Value bare = mcp::lent_tool_descriptor(
      ExposedTool{"pump", "泵插件", parse(R"({"name":"read","inputSchema":"x","annotations":[1],"extra":1})")});
  EXPECT_EQ(j::to_compact(bare),
            R"({"annotations":{},"description":"【插件：泵插件】","inputSchema":{"type":"object"},)"
            R"("name":"plugin__pump__read","title":"read","x_category":"插件：泵插件"})");
  // Given members are kept. Annotations pass through whole, unknown ones such as x included, and
  // the description is put after the plug-in's mark.
  const j::Value full = mcp::lent_tool_descriptor(ExposedTool{
      "pump", "泵插件",
      parse(R"({"name":"read","title":"读泵","description":"读取","inputSchema":{"type":"object","required":["a"]},)"
            R"("annotations":{"readOnlyHint":true,"x":1}})")});
  EXPECT_EQ(j::to_compact(full),
            R"({"annotations":{"readOnlyHint":true,"x":1},"description":"【插件：泵插件】读取",)"
            R"("inputSchema":{"required":["a"],"type":"object"},"name":"plugin__pump__read","title":"读泵",)"
            R"("x_category":"插件：泵插件"})");
  struct SchemaCase {
    const char* own;
    const char* listed;
  };
  // A listed schema always says type object. If the type is absent it is added and the rest is
  // kept; if it is something else, even the list ["object"], the whole schema is replaced, so
  // items is gone in the third case.
  const SchemaCase schemas[] = {
      {"{}", R"({"type":"object"})"},
      {R"({"properties":{"a":{"type":"string"}}})", R"({"properties":{"a":{"type":"string"}},"type":"object"})"},
      {R"({"type":"array","items":{}})", R"({"type":"object"})"},
      {R"({"type":["object"]})", R"({"type":"object"})"},
  };
  for (const SchemaCase& c : schemas) {
    // The schema goes in as an argument of fmt::format, so its own braces are not read as
    // placeholders; those of the format text itself have to be doubled.
    const j::Value d =
        lent_tool_descriptor(ExposedTool{"p", "P", parse(fmt::format(R"({{"name":"t","inputSchema":{}}})", c.own))});
    EXPECT_EQ(j::to_compact(*d.find("inputSchema")), c.listed) << c.own;
  }
  // A tool that is not an object still gives a descriptor, with an empty name after the prefix and
  // an empty title.
  const j::Value not_object = mcp::lent_tool_descriptor(ExposedTool{"p", "P", j::Value(5)});
  EXPECT_EQ(name_of(not_object), "plugin__p__");
  EXPECT_EQ(not_object.find("title")->as_string(), "");
}

TEST(ToolListTest, BuiltinsThenManagementThenLentTools) {
  FakePluginTools plugins;
  // With no plug-ins the list is the built-in catalogue alone.
  EXPECT_EQ(mcp::mcp_tool_list(plugins).size(), 19u);
  plugins.descriptors = testing::eight_management_descriptors();
  // zeta is given before alpha on purpose, and alpha's first tool shares its name with a built-in
  // one.
  plugins.entries = {
      PluginToolEntry{"zeta", "Z", true, std::nullopt, {tool("z1", R"({"annotations":{"readOnlyHint":true}})")}},
      PluginToolEntry{"alpha",
                      "A",
                      true,
                      std::nullopt,
                      {tool("vexa_reference", R"({"annotations":{"readOnlyHint":true}})"),
                       tool("a2", R"({"annotations":{"readOnlyHint":true}})")}},
  };
  const std::vector<j::Value> list = mcp::mcp_tool_list(plugins);
  // 19 built-in tools, 8 for management and 3 lent ones make 30.
  ASSERT_EQ(list.size(), 30u);
  const std::vector<j::Value> builtins = builtin_tool_catalogue();
  for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(list[i], builtins[i]) << i;
  // The management tools fill places 19 to 26, right after the built-in ones.
  EXPECT_EQ(name_of(list[19]), "vexa_plugin_spec");
  EXPECT_EQ(name_of(list[26]), "vexa_plugin_toggle");
  // Plug-ins are listed by id, so alpha comes before zeta, but the tools of one plug-in keep their
  // given order: vexa_reference stays ahead of a2. The prefix keeps it apart from the built-in
  // tool of that name.
  EXPECT_EQ(name_of(list[27]), "plugin__alpha__vexa_reference");
  EXPECT_EQ(name_of(list[28]), "plugin__alpha__a2");
  EXPECT_EQ(name_of(list[29]), "plugin__zeta__z1");
}

TEST(ToolListTest, ListedTextIsWrittenAgainWhenTheToolsOrTheirVersionChange) {
  auto plugins = std::make_shared<FakePluginTools>();
  // Copies the text out, so a listing made earlier can still be compared after the next one.
  const auto listed = [&plugins] { return *mcp::mcp_tools_list_text(plugins); };
  const auto has = [](const std::string& text, std::string_view name) {
    // Looks for the whole quoted member, so a name that merely begins the same does not match.
    return text.find(fmt::format(R"("name":"{}")", name)) != std::string::npos;
  };
  const std::string bare = listed();
  EXPECT_TRUE(bare.starts_with(R"({"tools":[{"annotations":)"));
  // x_category is a member that descriptors carry, but the text sent to clients must not show it.
  EXPECT_EQ(bare.find("x_category"), std::string::npos);
  EXPECT_EQ(j::parse_value(bare).value().find("tools")->as_array().size(), 19u);

  // Without a version the tools themselves are compared.
  plugins->entries = {
      PluginToolEntry{"zeta", "Z", true, std::nullopt, {tool("z1", R"({"annotations":{"readOnlyHint":true}})")}}};
  EXPECT_TRUE(has(listed(), "plugin__zeta__z1"));
  plugins->entries.clear();
  // Taking the tools away must bring back the first text byte for byte.
  EXPECT_EQ(listed(), bare);

  // With one, an unchanged version keeps the text until it moves on.
  plugins->version = 1;
  EXPECT_EQ(listed(), bare);
  plugins->entries = {
      PluginToolEntry{"zeta", "Z", true, std::nullopt, {tool("z1", R"({"annotations":{"readOnlyHint":true}})")}}};
  // The tools have changed but the version has not, so the old text is still given. A source that
  // has a version must therefore raise it with every change to its tools.
  EXPECT_EQ(listed(), bare);
  plugins->version = 2;
  EXPECT_TRUE(has(listed(), "plugin__zeta__z1"));

  // Another source at the same version has its own tools.
  auto other = std::make_shared<FakePluginTools>();
  // The same version as the first source, so the text can only differ if the source itself is part
  // of what is compared.
  other->version = 2;
  EXPECT_EQ(*mcp::mcp_tools_list_text(other), bare);
}

// The text at hand holds for the source listed last at its version only;
// any other ask needs a listing.
TEST(ToolListTest, TheCurrentTextHoldsOnlyForTheSourceListedLast) {
  // Both sources use version 7, so the version alone cannot tell them apart.
  auto first = std::make_shared<FakePluginTools>();
  first->version = 7;
  const std::string of_first = *mcp::mcp_tools_list_text(first);
  // Asked twice, since reading the text must not use it up.
  for (int again = 0; again < 2; ++again) {
    const auto current = mcp::current_tools_list_text(first);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(*current, of_first);
  }
  auto second = std::make_shared<FakePluginTools>();
  second->version = 7;
  second->entries = {
      PluginToolEntry{"zeta", "Z", true, std::nullopt, {tool("z1", R"({"annotations":{"readOnlyHint":true}})")}}};
  // Not listed yet, so there is nothing to give, even though the text at hand has the same
  // version.
  EXPECT_TRUE(mcp::current_tools_list_text(second) == nullptr);
  const std::string of_second = *mcp::mcp_tools_list_text(second);
  EXPECT_NE(of_second, of_first);
  // Listing the second source has displaced the first one's text: one text is kept, not one for
  // each source.
  EXPECT_TRUE(mcp::current_tools_list_text(first) == nullptr);
  ASSERT_NE(mcp::current_tools_list_text(second), nullptr);
  EXPECT_EQ(*mcp::current_tools_list_text(second), of_second);
  // The tools stay as they are; the new version alone is enough to make the text out of date.
  second->version = 8;
  EXPECT_TRUE(mcp::current_tools_list_text(second) == nullptr);
  auto unversioned = std::make_shared<FakePluginTools>();
  (void)mcp::mcp_tools_list_text(unversioned);
  // Null even straight after a listing: without a version there is no cheap way to tell whether
  // the text still holds.
  EXPECT_TRUE(mcp::current_tools_list_text(unversioned) == nullptr);
}

TEST(CallToolTest, DispatchByExactName) {
  core::AsyncRuntime runtime{1, 0};
  auto plugins = std::make_shared<FakePluginTools>();
  net::AppState state;
  state.plugin_tools = plugins;
  const auto call = [&](std::string name, j::Value arguments = j::Object{}) {
    // The last argument marks the caller as local; the check on calls.back().local below shows
    // that it reaches the plug-in tools.
    return runtime.block_on(call_tool(state, std::move(name), std::move(arguments), true));
  };
  struct Case {
    const char* name;
    const char* text;
    bool is_error;
  };
  // Names are matched exactly, with neither trimming nor change of case. Those starting with
  // vexa_plugin_ or plugin__ go to the plug-in tools, even when nothing follows the prefix;
  // vexa_plugins lacks the second underscore and is unknown. The first two rows reach the built-in
  // tools, which then miss an argument because the call passes an empty object.
  const Case cases[] = {
      {"vexa_check", "{\n  \"error\": \"必须提供 id 或 screen 参数之一\"\n}", true},
      {"vexa_apply_plan", "{\n  \"error\": \"缺少必填参数 plan_id\"\n}", true},
      {"VEXA_GET_SCREEN", "{\n  \"error\": \"未知的 MCP 工具：VEXA_GET_SCREEN\"\n}", true},
      {" vexa_get_screen", "{\n  \"error\": \"未知的 MCP 工具： vexa_get_screen\"\n}", true},
      {"vexa_plugins", "{\n  \"error\": \"未知的 MCP 工具：vexa_plugins\"\n}", true},
      {"vexa_plugin_", "ran vexa_plugin_", false},
      {"plugin__", "ran plugin__", false},
      {"vexa_plugin_list", "ran vexa_plugin_list", false},
      {"plugin__pump__read", "ran plugin__pump__read", false},
  };
  for (const Case& c : cases) {
    const j::Value result = call(c.name);
    EXPECT_EQ(text_of(result), c.text) << c.name;
    EXPECT_EQ(result.find("isError")->as_bool(), c.is_error) << c.name;
  }
  // Arguments that are not an object must reach the plug-in unchanged.
  call("plugin__pump__read", parse(R"(["a"])"));
  const auto calls = plugins->calls();
  // Four rows of the table and the call just above make five, so the built-in and the unknown
  // names never got to the plug-in tools.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(j::to_compact(calls.back().arguments), R"(["a"])");
  EXPECT_TRUE(calls.back().local);

  // Without plug-in tools of its own the server answers the stand-in's error.
  state.plugin_tools = nullptr;
  // The lambda holds the state by reference, so this call already sees the missing plug-in tools.
  EXPECT_EQ(text_of(call("plugin__pump__read")), "{\n  \"error\": \"该功能尚未实现\"\n}");
}

}  // namespace
}  // namespace vexa::server::mcp

/*
 * Feeds manifest texts to parse() and checks either the exact refusal message with its line and
 * column, or the whole record that comes back. The small builders nest a fragment in an otherwise
 * valid manifest, so a case writes just the members it is about. Two flavours of manifest are
 * covered: the own one, tried first, and a foreign one that parse() converts into the same
 * Manifest with kv_compat set. When both refuse a text, the message of the own reading is the one
 * expected. The last tests take parsed records on to the helpers that choose the command for a
 * system, list the extension points and split the page entry.
 */
#include "vexa-plugins/src/manifest.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::plugins::manifest {
namespace {

// The members under test stand on a line of their own, so that the columns
// of their messages count from the start of what the case writes.
constexpr std::string_view kHead = "{\"id\":\"demo\",\"name\":\"Demo\",\"description\":\"d\",\"version\":\"0.1.0\",\n";
constexpr std::string_view kDriverHead = "{\"protocol\":\"demo\",\"probe\":\"p\",\"read\":\"r\",\"protocol_meta\":\n";

std::string own(std::string_view members) { return std::string(kHead) + std::string(members) + "}"; }
std::string driver(std::string_view spec) { return own("\"provides\":{\"driver\":\n" + std::string(spec) + "}"); }
std::string meta(std::string_view description) {
  return driver(std::string(kDriverHead) + std::string(description) + "}");
}
// The members of one address area after its code and label, on a line of their own.
std::string area(std::string_view members) {
  return meta(R"({"protocol":"demo","display_name":"Demo","address_rule":{"areas":[{"code":"M","label":"m",)"
              "\n" +
              std::string(members) + "}]}}");
}
// F and U differ just in the lead put before the reader's own words. An undeclared key is expected
// under the lead of U, and the other refusals in these tables, even a missing or a duplicate
// field, under that of F.
std::string F(std::string_view text) { return std::string(kFormatLead) + std::string(text); }
std::string U(std::string_view text) { return std::string(kUnknownFieldLead) + std::string(text); }

// `symbols` holding `levels` nested arrays; the manifest and `provides`
// are the first two levels.
std::string symbols_nested(std::size_t levels) {
  // With 125 brackets the depth is 127 and the text reads; with 126 it is 128 and is refused. The
  // prefix `"provides":{"symbols":` is 22 bytes long, so column 148 (22 + 126) is the innermost
  // opening bracket, where the limit is hit.
  return own("\"provides\":{\"symbols\":" + std::string(levels, '[') + std::string(levels, ']') + "}");
}

// The expected part of the manifest's unknown-field message.
const std::string kManifestKeys =
    "one of `id`, `name`, `description`, `version`, `icon`, `run`, `tools`, `skills`, `requires`, "
    "`min_app_version`, `tags`, `author`, `homepage`, `data_access`, `provides`, `ui`";

// `what` names the case in a failure trace. `message` is compared whole, with its lead and
// position, so a change of wording in the reader shows up here.
struct Case {
  std::string what;
  std::string text;
  std::string message;  // "ok" when the manifest reads
};

// Every text here is refused by the foreign flavour too (no `run`, or a key
// that it does not know), so the messages stay those of the own reading.
std::vector<Case> cases() {
  // The columns follow a pattern. An unknown or duplicate key is reported at its closing quote, a
  // missing field at the closing brace, a wrong scalar at its last byte. If several required
  // fields are missing, the first in declared order is named. In the array form, "invalid length"
  // gives the index of the missing required element, not the number of elements written: `["t"]`
  // for an ask preset says 2, because the optional element at index 1 takes its default and the
  // prompt at index 2 cannot.
  return {
      {"a misspelt key in a pretty manifest",
       "{\n  \"id\": \"demo\",\n  \"name\": \"Demo\",\n  \"description\": \"d\",\n  \"version\": \"0.1.0\",\n  \"tool\": [\"a\"]\n}",
       U("unknown field `tool`, expected " + kManifestKeys + " at line 6 column 8")},
      {"a byte-order mark", "\xEF\xBB\xBF{}", F("expected value at line 1 column 1")},
      {"an empty file", "", F("EOF while parsing a value at line 1 column 0")},
      {"two objects", R"({"id":"a","name":"b","description":"c","version":"0.1.0"} {})",
       F("trailing characters at line 1 column 59")},
      {"blanks after the object", "{\"id\":\"a\",\"name\":\"b\",\"description\":\"c\",\"version\":\"0.1.0\"}\n  \n",
       "ok"},
      {"version of the wrong type", R"({"id":"a","name":"b","description":"c","version":1})",
       F("invalid type: integer `1`, expected a string at line 1 column 50")},
      {"no id and no name", R"({"description":"c","version":"0.1.0"})", F("missing field `id` at line 1 column 37")},
      {"the array form", R"(["a","b","c","0.1.0"])", "ok"},
      {"an array form without name", R"(["a"])",
       F("invalid length 1, expected struct Manifest with 16 elements at line 1 column 5")},
      {"seventeen values", R"(["a","b","c","0.1.0",null,null,[],[],[],null,[],null,null,[],{},null,1])",
       F("trailing characters at line 1 column 70")},
      {"null optional members",
       own(R"("icon":null,"run":null,"ui":null,"min_app_version":null,"author":null,"homepage":null)"), "ok"},
      {"null tools", own(R"("tools":null)"), F("invalid type: null, expected a sequence at line 2 column 12")},
      {"one tool as text", own(R"("tools":"read")"),
       F("invalid type: string \"read\", expected a sequence at line 2 column 14")},
      {"a tool that is no text", own(R"("tools":["read",1])"),
       F("invalid type: integer `1`, expected a string at line 2 column 17")},
      {"null provides", own(R"("provides":null)"),
       F("invalid type: null, expected struct Provides at line 2 column 15")},
      {"empty provides", own(R"("provides":{})"), "ok"},
      {"a member twice", own(R"("tools":["a"],"tools":["a"])"), F("duplicate field `tools` at line 2 column 21")},
      {"a key with a capital letter", own(R"("Name":"x")"),
       U("unknown field `Name`, expected " + kManifestKeys + " at line 2 column 6")},
      {"a key of the foreign flavour", own(R"("watch":60)"),
       U("unknown field `watch`, expected " + kManifestKeys + " at line 2 column 7")},
      {"run without command", own(R"("run":{"args":["server.py"]})"), F("missing field `command` at line 2 column 28")},
      {"an undeclared key of run", own(R"("run":{"command":"x","shell":true})"),
       U("unknown field `shell`, expected one of `command`, `args`, `env`, `windows`, `macos`, `linux` at line 2 column 28")},
      {"env repeats a name", own(R"("run":{"command":"x","env":{"A":"1","A":"2"}})"), "ok"},
      {"an env value that is no text", own(R"("run":{"command":"x","env":{"A":1}})"),
       F("invalid type: integer `1`, expected a string at line 2 column 33")},
      {"null env", own(R"("run":{"command":"x","env":null})"),
       F("invalid type: null, expected a map at line 2 column 31")},
      {"ui without entry", own(R"("ui":{})"), F("missing field `entry` at line 2 column 7")},
      {"an undeclared key of ui", own(R"("ui":{"entry":"web/index.html","width":1})"),
       U("unknown field `width`, expected `entry` at line 2 column 38")},
      {"an ask preset without prompt", own(R"("provides":{"ask":[{"title":"t"}]})"),
       F("missing field `prompt` at line 2 column 32")},
      {"an ask preset without sub", own(R"("provides":{"ask":[{"title":"t","prompt":"p"}]})"), "ok"},
      {"a null ask preset", own(R"("provides":{"ask":[null]})"),
       F("invalid type: null, expected struct AskPreset at line 2 column 23")},
      {"an ask preset array without prompt", own(R"("provides":{"ask":[["t"]]})"),
       F("invalid length 2, expected struct AskPreset with 3 elements at line 2 column 24")},
      {"an undeclared key of provides", own(R"("provides":{"sketch":1})"),
       U("unknown field `sketch`, expected one of `ask`, `driver`, `symbols`, `templates` at line 2 column 20")},
      {"null symbols", own(R"("provides":{"symbols":null})"), "ok"},
      {"symbols of any shape", own(R"("provides":{"symbols":[{"a":[1]}],"templates":"x"})"), "ok"},
      {"no override", own(R"("run":{"command":"x","windows":null,"linux":["bin/tool",null]})"), "ok"},
      {"an override without command", own(R"("run":{"command":"x","windows":{"args":["-v"]}})"),
       F("missing field `command` at line 2 column 46")},
      {"an undeclared key of an override", own(R"("run":{"command":"x","windows":{"command":"x","cwd":"y"}})"),
       U("unknown field `cwd`, expected `command` or `args` at line 2 column 51")},
      {"an empty override array", own(R"("run":{"command":"x","windows":[]})"),
       F("invalid length 0, expected struct RunOverride with 2 elements at line 2 column 33")},
      {"an override as text", own(R"("run":{"command":"x","macos":"bin/tool"})"),
       F("invalid type: string \"bin/tool\", expected struct RunOverride at line 2 column 39")},
      {"an override array of three", own(R"("run":{"command":"x","windows":["a",[],"b"]})"),
       F("trailing characters at line 2 column 40")},
      {"an override with null args", own(R"("run":{"command":"x","windows":{"command":"y","args":null}})"), "ok"},
      {"a driver",
       driver(
           R"({"protocol":"demo","probe":"p","read":"r","protocol_meta":{"protocol":"demo","display_name":"Demo"}})"),
       "ok"},
      {"a null driver", own(R"("provides":{"driver":null})"), "ok"},
      {"an undeclared key of the driver", driver(R"({"protocol":"demo","note":"x"})"),
       U("unknown field `note`, expected one of `protocol`, `probe`, `read`, `browse`, `protocol_meta` at line 3 column 25")},
      {"undeclared keys inside the driver",
       meta(
           R"({"protocol":"demo","display_name":"Demo","note":{"x":[1]},"conn_params":[{"key":"k","label":"l","note":1}],"address_rule":{"note":null,"areas":[{"code":"M","label":"m","note":"x"}]}})"),
       "ok"},
      {"a null browse tool",
       driver(R"({"protocol":"demo","probe":"p","read":"r","browse":null,"protocol_meta":["demo","Demo"]})"), "ok"},
      {"a null protocol description", driver(R"({"protocol":"demo","probe":"p","read":"r","protocol_meta":null})"),
       F("invalid type: null, expected struct ProtocolMeta at line 3 column 62")},
      {"a driver without read", driver(R"({"protocol":"demo","probe":"p","protocol_meta":["demo","Demo"]})"),
       F("missing field `read` at line 3 column 63")},
      {"a driver without probe and read", driver(R"({"protocol":"demo","protocol_meta":["demo","Demo"]})"),
       F("missing field `probe` at line 3 column 51")},
      {"a description without protocol and name", meta(R"({"description":"d"})"),
       F("missing field `protocol` at line 4 column 19")},
      {"a driver array of three", driver(R"(["demo","p","r"])"),
       F("invalid length 4, expected struct DriverSpec with 5 elements at line 3 column 16")},
      {"a parameter array without label", meta(R"({"protocol":"demo","display_name":"Demo","conn_params":[["k"]]})"),
       F("invalid length 1, expected struct ProtocolParamSpec with 10 elements at line 4 column 61")},
      {"an area array without label",
       meta(R"({"protocol":"demo","display_name":"Demo","address_rule":{"areas":[["M"]]}})"),
       F("invalid length 1, expected struct AddressAreaSpec with 7 elements at line 4 column 71")},
      {"a description array of seven",
       meta(R"(["demo","Demo","d",[["k","l","enum",true,null,["a"],0,9,"h"]],["int"],[],false])"), "ok"},
      {"a description array of eight", meta(R"(["demo","Demo","d",[],[],null,false,1])"),
       F("trailing characters at line 4 column 37")},
      {"data type words",
       meta(R"({"protocol":"demo","display_name":"Demo","data_types":["float",{"int":null},"int"]})"), "ok"},
      {"an unknown data type", meta(R"({"protocol":"demo","display_name":"Demo","data_types":["double"]})"),
       F("unknown variant `double`, expected one of `float`, `int`, `bool`, `string` at line 4 column 63")},
      {"a data type in capitals", meta(R"({"protocol":"demo","display_name":"Demo","data_types":["Float"]})"),
       F("unknown variant `Float`, expected one of `float`, `int`, `bool`, `string` at line 4 column 62")},
      {"an unknown parameter type",
       meta(R"({"protocol":"demo","display_name":"Demo","conn_params":[{"key":"k","label":"l","type":"Enum"}]})"),
       F("unknown variant `Enum`, expected one of `string`, `int`, `bool`, `enum` at line 4 column 92")},
      {"an enum parameter without values",
       meta(
           R"({"protocol":"demo","display_name":"Demo","conn_params":[{"key":"k","label":"l","type":"enum","values":[]}]})"),
       "ok"},
      {"null parameters", meta(R"({"protocol":"demo","display_name":"Demo","conn_params":null})"),
       F("invalid type: null, expected a sequence at line 4 column 59")},
      {"a fractional minimum",
       meta(R"({"protocol":"demo","display_name":"Demo","conn_params":[{"key":"k","label":"l","min":1.0}]})"),
       F("invalid type: floating point `1.0`, expected i64 at line 4 column 88")},
      {"the largest bit", area(R"("max_bit":255)"), "ok"},
      {"a bit above 255", area(R"("max_bit":256)"), F("invalid value: integer `256`, expected u8 at line 5 column 13")},
      {"a negative offset", area(R"("min_offset":-1)"),
       F("invalid value: integer `-1`, expected u64 at line 5 column 15")},
      {"a fractional offset", area(R"("min_offset":1.0)"),
       F("invalid type: floating point `1.0`, expected u64 at line 5 column 16")},
      {"a null bit switch", area(R"("allow_bit":null)"),
       F("invalid type: null, expected a boolean at line 5 column 16")},
      {"browsing as text", meta(R"({"protocol":"demo","display_name":"Demo","supports_browse":"true"})"),
       F("invalid type: string \"true\", expected a boolean at line 4 column 65")},
      {"a negative step",
       meta(R"({"protocol":"demo","display_name":"Demo","address_rule":{"step_by_type":{"float":-2}}})"),
       F("invalid value: integer `-2`, expected u32 at line 4 column 83")},
      {"an address rule as text", meta(R"({"protocol":"demo","display_name":"Demo","address_rule":"x"})"),
       F("invalid type: string \"x\", expected struct AddressRuleSpec at line 4 column 59")},
      {"a key twice with equal values", meta(R"({"protocol":"demo","protocol":"demo","display_name":"Demo"})"),
       F("duplicate field `protocol` at line 4 column 29")},
      {"a data type word with a value", meta(R"({"protocol":"demo","display_name":"Demo","data_types":[{"int":1}]})"),
       F("invalid type: integer `1`, expected unit at line 4 column 63")},

      {"no version, with provides", R"({"id":"a","name":"b","description":"c","provides":{}})",
       F("missing field `version` at line 1 column 53")},
      {"127 levels", symbols_nested(125), "ok"},
      {"128 levels", symbols_nested(126), F("recursion limit exceeded at line 2 column 148")},
  };
}

// Success is turned into the word "ok", so one comparison covers both outcomes, and a text that is
// wrongly accepted fails just as a wrong message does.
TEST(ManifestTest, ParseMessages) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto r = parse(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.message) << c.text;
    if (!r) {
      // The kind is the same for every refusal in the table, be it broken syntax, a wrong type, an
      // unknown key or too deep nesting.
      EXPECT_EQ(r.error().kind(), core::ErrorKind::kInvalid);
    }
  }
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. The error is touched
// only when the check fails, as the streamed text is not evaluated otherwise. A refused text
// yields an empty Manifest, so the caller's comparison still runs and no empty result is
// dereferenced.
Manifest read_ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Manifest{};
}

// Compares whole records, so a default that changes in any compared member is noticed even if no
// case names it.
TEST(ManifestTest, RecordsReadWithTheirDefaults) {
  Manifest minimal;
  minimal.id = "a";
  minimal.name = "b";
  minimal.description = "c";
  minimal.version = "0.1.0";
  // Three spellings must give one record: the keyed form, the array form cut off after the four
  // required values, and the keyed form with `run` and `ui` null and `provides` empty. Null and
  // absent are therefore not told apart for these two members.
  EXPECT_EQ(read_ok(R"({"id":"a","name":"b","description":"c","version":"0.1.0"})"), minimal);
  EXPECT_EQ(read_ok(R"(["a","b","c","0.1.0"])"), minimal);
  EXPECT_EQ(read_ok(R"({"id":"a","name":"b","description":"c","version":"0.1.0","run":null,"ui":null,"provides":{}})"),
            minimal);

  // Mixes the lenient spots in one text: a repeated name in `env`, an override written as an
  // array, and an ask preset without `sub`.
  const Manifest full =
      read_ok(own(R"("requires":["python3"],"run":{"command":"python3","env":{"A":"1","B":"x","A":"2"},)"
                  R"("windows":["py",["-3","s.py"]]},"data_access":["tags"],)"
                  R"("provides":{"ask":[{"title":"t","prompt":"p"}],"symbols":[{"b":1,"a":[2]}]})"));
  // Must be an ASSERT, since the lines below dereference `run`.
  ASSERT_TRUE(full.run);
  EXPECT_EQ(full.required_commands, std::vector<std::string>{"python3"});
  // The later value of a repeated name wins: A is first "1", then "2". Struct members are
  // stricter, as a repeated one is refused as a duplicate field.
  EXPECT_EQ(full.run->env, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x"}}));
  EXPECT_EQ(full.run->windows, (RunOverride{"py", std::vector<std::string>{"-3", "s.py"}}));
  EXPECT_EQ(full.provides.ask, std::vector<AskPreset>{(AskPreset{"t", "", "p"})});
  // `symbols` is kept as free JSON and not mapped to a type. Its keys come out sorted: the text
  // has `b` before `a`, the compact form has `a` first.
  EXPECT_EQ(json::to_compact(*full.provides.symbols), R"([{"a":[2],"b":1}])");
  EXPECT_FALSE(full.provides.templates);

  // Uses the array form for the description and its parameter, where the position alone decides
  // the member. The parameter gives 9 of its 10 elements, so the last one takes its default.
  const Manifest d = read_ok(
      meta(R"(["demo","Demo","d",[["k","l","enum",true,null,["a"],-1,9,"h"]],["float",{"int":null},"int"],)"
           R"({"areas":[{"code":"DB","label":"数据块","max_offset":18446744073709551615,"max_bit":255}]},true])"));
  ASSERT_TRUE(d.provides.driver);
  // A reference into `d`, valid because `d` is a named local that lives to the end of the test.
  const model::ProtocolMeta& m = d.provides.driver->protocol_meta;
  EXPECT_FALSE(d.provides.driver->browse);
  // A word and an object with a null value, `{"int":null}`, read as the same type. The list is not
  // made unique: float, int, int stays three entries in the order written.
  EXPECT_EQ(m.data_types, (std::vector<model::TagDataType>{model::TagDataType::kFloat, model::TagDataType::kInt,
                                                           model::TagDataType::kInt}));
  ASSERT_EQ(m.conn_params.size(), 1u);
  EXPECT_EQ(m.conn_params[0].type, model::ParamType::kEnum);
  // A null in the default's place leaves the member empty and does not store a JSON null.
  EXPECT_FALSE(m.conn_params[0].default_value);
  EXPECT_EQ(m.conn_params[0].min, -1);
  // This is the largest unsigned 64-bit value. It would not survive a detour through a double,
  // which rounds it up to 2^64, so it proves that offsets are read as integers.
  EXPECT_EQ(m.address_rule->areas.at(0).max_offset, 18446744073709551615u);
  EXPECT_EQ(m.address_rule->areas.at(0).max_bit, 255);
  EXPECT_TRUE(m.supports_browse);
}

// A foreign manifest's required members, then the members under test on a
// line of their own.
constexpr std::string_view kKvHead = "{\"id\":\"weather\",\"name\":\"天气\",\"run\":{\"command\":\"bin/weather\"},\n";
// The head has neither description nor version, so the own reading refuses it and the foreign one
// gets its turn. A case that supplies both must also carry a key that the own flavour does not
// know, or it would be read as an own manifest.
std::string kv(std::string_view members) { return std::string(kKvHead) + std::string(members) + "}"; }

// Sets just the command and arguments; the environment and the overrides for each system keep
// their defaults, which is also what a converted manifest is expected to hold.
RunSpec run_of(std::string command, std::vector<std::string> args = {}) {
  RunSpec run;
  run.command = std::move(command);
  run.args = std::move(args);
  return run;
}

// The record that the conversion of kv("") gives.
Manifest converted_weather() {
  // Base record for the foreign tests, which change just what their text adds. The description is
  // built from the name and the version falls back to "0.0.0", because kv("") gives neither.
  Manifest m;
  m.id = "weather";
  m.name = "天气";
  m.description = "插件「天气」";
  m.version = "0.0.0";
  m.run = run_of("bin/weather");
  // Present though empty: having a value here is what marks a record as converted, and an own
  // manifest leaves it unset.
  m.kv_compat = KvCompat{};
  return m;
}

// Things that VEXA reads but does not act on become notes in the converted record, so each test
// text pairs such a member with the exact sentence expected.
TEST(ManifestTest, ForeignManifestConverts) {
  Manifest weather = converted_weather();
  weather.run->args = {"--stdio"};
  weather.kv_compat->notes = {"定时查看（watch）：VEXA 没有语音播报，不会定时调用"};
  EXPECT_EQ(read_ok(R"({"id":"weather","name":"天气","run":{"command":"bin/weather","args":["--stdio"]},)"
                    R"("watch":{"every":60}})"),
            weather);

  // Description and version are taken over with their blanks: " 1.2" stays " 1.2". Trimming only
  // serves to decide whether a description is blank.
  Manifest full = converted_weather();
  full.description = " 每小时的天气 ";
  full.version = " 1.2";
  full.icon = "icon.svg";
  full.skills = {"skills/forecast"};
  // Each requirement is reduced to its command, whether written as an object or as an array. Order
  // and repeats are kept, so ffmpeg appears twice; label and hint do not reach the record.
  full.required_commands = {"ffmpeg", "git", "ffmpeg"};
  full.tags = {"气象"};
  full.author = "a";
  full.homepage = "h";
  full.kv_compat->tools = {"get_weather", "open_page"};
  // The notes have a fixed order (watch, agents, version floor) that does not follow the text,
  // where `min_app_version` comes first and `watch` last. A `watch` of 0 still counts as given.
  // The agents are counted whatever their shape: an object, a string and a null make 3.
  full.kv_compat->notes = {"定时查看（watch）：VEXA 没有语音播报，不会定时调用",
                           "自带的 3 个智能体（agents）：VEXA 没有智能体，不注册",
                           "最低版本要求 9.9.9（min_app_version）：VEXA 不检查"};
  // Only the tool name is kept from `ui`. The height in the text, 4294967295, is the largest that
  // 32 bits hold and must still be accepted, though neither size reaches the record.
  full.kv_compat->ui_tool = "open_page";
  full.kv_compat->service = KvService{"bin/daemon", {"--port", "0"}, "后台", false};
  EXPECT_EQ(
      read_ok(kv(R"("requires":[{"command":"ffmpeg","label":"FFmpeg","hint":"装一下"},{"command":"git"},["ffmpeg"]],)"
                 R"("min_app_version":"9.9.9","homepage":"h","author":"a","tags":["气象"],)"
                 R"("service":{"command":"bin/daemon","args":["--port","0"],"label":"后台","autostart":false},)"
                 R"("agents":[{"a":1},"x",null],"skills":["skills/forecast"],"icon":"icon.svg",)"
                 R"("ui":{"tool":"open_page","width":800,"height":4294967295},"watch":0,)"
                 R"("tools":["get_weather","open_page"],"version":" 1.2","description":" 每小时的天气 ")")),
      full);

  // The array form; positions of the foreign record, not of the own one.
  Manifest positional = converted_weather();
  // The fifth element is `run` in the foreign order but `icon` in the own order. The own reading
  // therefore meets an object where it expects a string and refuses, which lets the foreign
  // reading take the text. The empty third and fourth elements bring in the two fallbacks.
  positional.id = "a";
  positional.name = "b";
  positional.description = "插件「b」";
  positional.run = run_of("x");
  EXPECT_EQ(read_ok(R"(["a", "b", "", "", {"command": "x"}])"), positional);
}

TEST(ManifestTest, ForeignDefaultsAndFallbacks) {
  struct KvCase {
    std::string what;
    std::string members;
    void (*expect)(Manifest&);  // turns converted_weather() into the expected record
  };
  // Null and absent mean the same for the members in the second case and give no note. A value
  // that merely looks empty may still count: `false` and `{}` for `watch` and "" for the version
  // floor each give a note, whereas an empty agent list does not. The blank description case
  // carries `"watch":null` because, with description and version both present, the own flavour
  // would otherwise accept the text.
  const KvCase cases[] = {
      {"nothing more", R"("tags":[])", [](Manifest&) {}},
      {"null members",
       R"("watch":null,"agents":null,"min_app_version":null,"tools":null,"ui":null,"service":null,)"
       R"("skills":null,"icon":null,"author":null,"homepage":null)",
       [](Manifest&) {}},
      {"an empty agent list", R"("agents":[])", [](Manifest&) {}},
      {"watch false", R"("watch":false)",
       [](Manifest& m) { m.kv_compat->notes = {"定时查看（watch）：VEXA 没有语音播报，不会定时调用"}; }},
      {"watch as an empty object", R"("watch":{})",
       [](Manifest& m) { m.kv_compat->notes = {"定时查看（watch）：VEXA 没有语音播报，不会定时调用"}; }},
      {"two agents", R"("agents":[{"a":1},"x"])",
       [](Manifest& m) { m.kv_compat->notes = {"自带的 2 个智能体（agents）：VEXA 没有智能体，不注册"}; }},
      {"an empty version floor", R"("min_app_version":"")",
       [](Manifest& m) { m.kv_compat->notes = {"最低版本要求 （min_app_version）：VEXA 不检查"}; }},
      {"a blank description and an empty version", R"("watch":null,"description":"  ","version":"")", [](Manifest&) {}},
      {"a description of ideographic spaces", "\"description\":\"\u3000\u3000\\t\"", [](Manifest&) {}},
      {"a description around text", R"("description":"  a  ")", [](Manifest& m) { m.description = "  a  "; }},
      {"a service of a command alone", R"("service":{"command":"bin/daemon"})",
       [](Manifest& m) {
         // Pins the defaults of a service: no arguments, an empty label, and autostart on when the
         // key is absent.
         m.kv_compat->service = KvService{"bin/daemon", {}, "", true};
       }},
      {"a service as an array", R"("service":["bin/daemon",["-d"],"",true])",
       [](Manifest& m) {
         m.kv_compat->service = KvService{"bin/daemon", {"-d"}, "", true};
       }},
      {"a ui tool", R"("ui":{"tool":"open_page","width":null})",
       [](Manifest& m) { m.kv_compat->ui_tool = "open_page"; }},
      {"an empty tool list", R"("tools":[])", [](Manifest&) {}},
  };
  for (const KvCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one case's changes do not leak into the next.
    Manifest expected = converted_weather();
    c.expect(expected);
    EXPECT_EQ(read_ok(kv(c.members)), expected);
  }

  // The name in the fallback is trimmed; a long name is read (its length is
  // judged by the manifest rules).
  const std::string long_name(80, 'n');
  // The name starts with an ideographic space and ends with a plain one. It is stored with both,
  // while the generated description uses it without them, so the trimming has to handle more than
  // ASCII blanks.
  const Manifest m = read_ok("{\"id\":\"w\",\"name\":\"\u3000" + long_name + " \",\"run\":[\"x\"]}");
  EXPECT_EQ(m.name, "\u3000" + long_name + " ");
  EXPECT_EQ(m.description, "插件「" + long_name + "」");
}

TEST(ManifestTest, OwnFlavourComesFirst) {
  // Both flavours accept it: the own one is taken.
  const Manifest both = read_ok(R"({"id":"a","name":"b","description":"c","version":"0.1.0",)"
                                R"("run":{"command":"x","args":["-v"]},"tags":["t"],"icon":"i.png"})");
  // An unset `kv_compat` is the visible proof of which reading was taken, since the remaining
  // members could look alike under both.
  EXPECT_FALSE(both.kv_compat);
  EXPECT_EQ(both.version, "0.1.0");

  // No version: only the foreign flavour accepts it.
  Manifest expected = converted_weather();
  // The version stays at the "0.0.0" of the base record. The missing `version` is what makes the
  // own reading refuse this text.
  expected.id = "a";
  expected.name = "b";
  expected.description = "c";
  expected.run = run_of("x", {"-v"});
  EXPECT_EQ(read_ok(R"({"id":"a","name":"b","description":"c","run":{"command":"x","args":["-v"]}})"), expected);
}

// Texts that the foreign flavour refuses too: the message is always the own
// reading's.
TEST(ManifestTest, ForeignFaultsShowTheOwnMessage) {
  const std::string watch_unknown = U("unknown field `watch`, expected " + kManifestKeys + " at line 2 column 7");
  // Columns count bytes, not characters. In the case without `run`, the two characters of the name
  // take three bytes each, which puts the closing quote of `"watch"` at column 39; counted in
  // characters it would be 35.
  const Case cases[] = {
      {"a misspelt key after watch", kv(R"("watch":1,"tool":["a"])"), watch_unknown},
      {"a key neither flavour has", kv(R"("sketch":1)"),
       U("unknown field `sketch`, expected " + kManifestKeys + " at line 2 column 8")},
      {"two values", R"(["a","b"])",
       F("invalid length 2, expected struct Manifest with 16 elements at line 1 column 9")},
      {"no run", R"({"id":"weather","name":"天气","watch":1})",
       U("unknown field `watch`, expected " + kManifestKeys + " at line 1 column 39")},
      {"ui without tool", kv(R"("watch":1,"ui":{"width":800})"), watch_unknown},
      {"a fractional width", kv(R"("watch":1,"ui":{"tool":"t","width":800.0})"), watch_unknown},
      {"a negative height", kv(R"("watch":1,"ui":{"tool":"t","height":-1})"), watch_unknown},
      {"a width above 32 bits", kv(R"("watch":1,"ui":{"tool":"t","width":4294967296})"), watch_unknown},
      {"null autostart", kv(R"("watch":1,"service":{"command":"d","autostart":null})"), watch_unknown},
      {"null service label", kv(R"("watch":1,"service":{"command":"d","label":null})"), watch_unknown},
      {"null requires", kv(R"("watch":1,"requires":null)"), watch_unknown},
      {"a requirement without command", kv(R"("watch":1,"requires":[{"label":"x"}])"), watch_unknown},
      {"null tags", kv(R"("watch":1,"tags":null)"), watch_unknown},
      {"null description", kv(R"("watch":1,"description":null)"), watch_unknown},
      {"run with an environment", "{\"id\":\"w\",\"name\":\"n\",\n\"watch\":1,\"run\":{\"command\":\"x\",\"env\":{}}}",
       watch_unknown},
      {"a foreign array of eighteen",
       R"(["a","b","","",["x"],null,null,null,null,null,null,null,[],null,null,null,[],1])",
       F("invalid type: sequence, expected a string at line 1 column 15")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.message) << c.text;
  }
}

// The system is passed in as an argument, so the choice for all three systems can be checked on
// one machine.
TEST(ManifestTest, RunForEachSystem) {
  struct RunCase {
    std::string_view run;
    Os os;
    RunEntry expected;
  };
  // An override replaces the command, but its arguments have three states. Absent or null inherits
  // those of the base, so `-v` stays; an empty list clears them; a filled list replaces them. An
  // override for another system has no effect, and a null override counts as none.
  const RunCase cases[] = {
      {R"({"command":"bin/app","args":["-v"],"windows":{"command":"bin/app.exe"}})",
       Os::kWindows,
       {"bin/app.exe", {"-v"}}},
      {R"({"command":"bin/app","args":["-v"],"windows":{"command":"bin/app.exe","args":null}})",
       Os::kWindows,
       {"bin/app.exe", {"-v"}}},
      {R"({"command":"bin/app","args":["-v"],"windows":{"command":"bin/app.exe","args":[]}})",
       Os::kWindows,
       {"bin/app.exe", {}}},
      {R"({"command":"bin/app","args":["-v"],"windows":{"command":"bin/app.exe"}})", Os::kLinux, {"bin/app", {"-v"}}},
      {R"({"command":"python3","args":["s.py"],"linux":["./run.sh"],"macos":["mac"]})",
       Os::kLinux,
       {"./run.sh", {"s.py"}}},
      {R"({"command":"python3","args":["s.py"],"linux":["./run.sh"],"macos":["mac",["-m"]]})",
       Os::kMacos,
       {"mac", {"-m"}}},
      {R"({"command":"python3","windows":null})", Os::kWindows, {"python3", {}}},
  };
  for (const RunCase& c : cases) {
    const Manifest m = read_ok(own("\"run\":" + std::string(c.run)));
    ASSERT_TRUE(m.run) << c.run;
    EXPECT_EQ(run_for_current_os(*m.run, c.os), c.expected) << c.run;
  }
  // Each override has a command of its own, so the letter that comes back tells which system the
  // call without an `Os` argument picked. On another platform the expected letter has to change.
  const Manifest m = read_ok(own(R"("run":{"command":"x","windows":["w"],"macos":["m"],"linux":["l"]})"));
  EXPECT_EQ(run_for_current_os(*m.run).command, "l");  // this build runs on Linux
}

// The names come in a fixed order (tools, skills, ask, driver, ui, service), whatever the order of
// the members in the text. The third check writes `ui` first and `tools` near the end to show it.
TEST(ManifestTest, ExtensionPointsInTheirOrder) {
  using Points = std::vector<std::string_view>;
  EXPECT_EQ(extension_points(read_ok(own(R"("provides":{"ask":[{"title":"t","prompt":"p"}]})"))), Points{"ask"});
  EXPECT_EQ(extension_points(read_ok(meta(R"(["demo","Demo"])"))), Points{"driver"});
  EXPECT_EQ(extension_points(read_ok(own(R"("ui":{"entry":"web/index.html"},"provides":{"ask":[["t","","p"]],)"
                                         R"("driver":["demo","p","r",null,["demo","Demo"]]},"skills":["skills/a"],)"
                                         R"("tools":["read_tags"],"run":{"command":"x"})"))),
            (Points{"tools", "skills", "ask", "driver", "ui"}));
  // A `run` alone is no extension point in an own manifest, and neither is `symbols`, even when it
  // is present.
  EXPECT_EQ(extension_points(read_ok(own(R"("run":{"command":"x"},"provides":{"symbols":[]})"))), Points{});

  // A converted manifest reports `tools` even when its text lists none: the first text here has no
  // `tools` key, the next one an empty list. An own manifest with a command and no list does not.
  EXPECT_EQ(extension_points(read_ok(kv(R"("ui":{"tool":"open_page"},"service":{"command":"d"})"))),
            (Points{"tools", "ui", "service"}));
  EXPECT_EQ(extension_points(read_ok(kv(R"("skills":["s"],"tools":[])"))), (Points{"tools", "skills"}));
}

// Both parts must be non-empty for a result, so an entry without a folder or without a file name
// gives nullopt.
TEST(ManifestTest, PageFolderOfTheUiEntry) {
  struct EntryCase {
    std::string_view entry;
    std::optional<UiEntryDir> expected;
  };
  // Backslashes count as slashes, and the split is at the last slash. The third entry loses its
  // outer blanks, the ideographic one included, and its leading slash, but keeps the double slash
  // inside: folder `web//app`, file `x.html`. Leading slashes do not make a folder, so
  // `//index.html` has none.
  const EntryCase cases[] = {
      {"web/index.html", UiEntryDir{"web", "index.html"}},
      {"web\\app\\index.html", UiEntryDir{"web/app", "index.html"}},
      {" /web//app/x.html\u3000", UiEntryDir{"web//app", "x.html"}},
      {"index.html", std::nullopt},
      {"web/", std::nullopt},
      {"/index.html", std::nullopt},
      {"//index.html", std::nullopt},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(ui_entry_dir(UiSpec{std::string(c.entry)}), c.expected) << c.entry;
}

// Calls the lookups directly, so the messages carry neither the lead nor the position that parse()
// adds around the same words.
TEST(ManifestTest, DriverWordLookups) {
  EXPECT_EQ(visit_data_type("bool"), model::TagDataType::kBool);
  // Matching is case-sensitive: `float` is a known word, `Float` is not.
  EXPECT_EQ(visit_data_type("Float").error().message(),
            "unknown variant `Float`, expected one of `float`, `int`, `bool`, `string`");
  // The two word lists overlap but differ: `enum` is a parameter type and no data type, `float`
  // the reverse. The messages list the words in each list's own order, so reordering either one
  // changes the text expected here and in the parse cases.
  EXPECT_EQ(visit_param_type("enum"), model::ParamType::kEnum);
  EXPECT_EQ(visit_param_type("float").error().message(),
            "unknown variant `float`, expected one of `string`, `int`, `bool`, `enum`");
}

}  // namespace
}  // namespace vexa::plugins::manifest

/*
 * Checks URL parsing, the resolving of references against a base, the hiding of credentials in
 * text and the test for loopback host names. Parsing is checked through tables of an input and the
 * href it must serialise to, so one comparison covers the scheme, host, port, path, query and
 * fragment together. Separate tests read the single members and parse a serialised form again.
 */
#include "vexa-core/src/url.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

// One input with either its normal form or its error. An empty href can mark a failure because the
// text of a parsed URL has at least a scheme. `failure` is not looked at when href is set.
struct HrefCase {
  std::string input;
  std::string href;  // empty: `failure` expected
  UrlFailure failure = UrlFailure::kNoScheme;
};

// Runs a table in order. A wrong outcome, success for failure or the reverse, ends the table at
// that case, since the ASSERT returns from this function; a wrong href or error code is reported
// and the loop goes on.
void expect_cases(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (c.href.empty()) {
      // The message is built only when the assertion fails, which is when a value exists, so
      // reading url->href() there is valid. The ASSERT in the other branch guards url.error() in
      // the same way.
      ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
      EXPECT_EQ(url.error(), c.failure) << c.input;
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << " failed with " << static_cast<int>(url.error());
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

// A port is dropped only if it is the default of the URL's own scheme: 80 goes for http and 443
// for https, but http with 443 keeps it. Scheme and host are lower-cased, the path keeps its case.
// Ports end at 65535, and the twenty-digit one must fail rather than overflow into a valid number.
TEST(UrlTest, GatewayAddresses) {
  // The forms users type for a gateway, after "http://" has been put in front
  // of an address without scheme.
  expect_cases({
      {"http://192.168.1.10:8080", "http://192.168.1.10:8080/"},
      {"http://192.168.1.10:8080/", "http://192.168.1.10:8080/"},
      {"HTTP://Gateway.Plant.LOCAL:8080/Api/V1", "http://gateway.plant.local:8080/Api/V1"},
      {"http://gw:80/zentra", "http://gw/zentra"},
      {"https://gw:443", "https://gw/"},
      {"http://gw:443", "http://gw:443/"},
      {"https://gw:8443/base/?site=1#top", "https://gw:8443/base/?site=1#top"},
      {"http://127.0.0.1:8620/", "http://127.0.0.1:8620/"},
      {"  http://10.0.0.5:9000/ \n", "http://10.0.0.5:9000/"},
      {"http://10.0.0.5:9000//", "http://10.0.0.5:9000//"},
      {"ftp://127.0.0.1/", "ftp://127.0.0.1/"},
      {"http://", "", UrlFailure::kMissingHost},
      {"http:///", "", UrlFailure::kMissingHost},
      {"http://:8080", "", UrlFailure::kMissingHost},
      {"http://a b:8080", "", UrlFailure::kInvalidHost},
      {"http://gw:80a", "", UrlFailure::kInvalidPort},
      {"http://gw:65536", "", UrlFailure::kInvalidPort},
      {"http://gw:99999999999999999999", "", UrlFailure::kInvalidPort},
      {"http://192.168.1.300:8080", "", UrlFailure::kInvalidIpv4},
      {"192.168.1.10:8080", "", UrlFailure::kNoScheme},
      {"", "", UrlFailure::kNoScheme},
      {"://gw", "", UrlFailure::kNoScheme},
  });
}

// localhost stays a name and is not turned into an address. A second address inside the query has
// no effect on the host, and a bare # at the end is kept.
TEST(UrlTest, LocalAddressesOfPluginPagesAndPeers) {
  expect_cases({
      {"http://127.0.0.1:8765/ui", "http://127.0.0.1:8765/ui"},
      {"http://localhost:9000", "http://localhost:9000/"},
      {"http://LOCALHOST:81/", "http://localhost:81/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://127.0.0.2:5000/", "http://127.0.0.2:5000/"},
      {"http://10.0.0.1/?next=http://127.0.0.1/", "http://10.0.0.1/?next=http://127.0.0.1/"},
      {"https://user@localhost/", "https://user@localhost/"},
      {"HTTP://LocalHost:8080/v1", "http://localhost:8080/v1"},
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {"https://api.example.com/v1?key=a#", "https://api.example.com/v1?key=a#"},
  });
}

TEST(UrlTest, Ipv4NumberForms) {
  // The last part fills all bytes that are left: in 10.1.257 it covers two, and 257 is 1 * 256 +
  // 1, giving 10.1.1.1. A single number covers all four, so 4294967295 is the highest and one more
  // fails.
  expect_cases({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0X7F000001/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://10.1.257/", "http://10.1.1.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://1.2.3.foo/", "http://1.2.3.foo/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", "", UrlFailure::kInvalidIpv4},
      {"http://1.2.3.4.5/", "", UrlFailure::kInvalidIpv4},
      {"http://256.1.1.1/", "", UrlFailure::kInvalidIpv4},
      {"http://1.2.3.256/", "", UrlFailure::kInvalidIpv4},
      {"http://09.1.1.1/", "", UrlFailure::kInvalidIpv4},
      {"http://foo.0x/", "", UrlFailure::kInvalidIpv4},
      {"http://foo.1/", "", UrlFailure::kInvalidIpv4},
  });
}

// The longest run of zero groups becomes "::", the first one when two are equally long. A single
// zero group is written out, as in 1:2:3:4:5:6:7:0. An IPv4 tail is rewritten as two hexadecimal
// groups: 127.0 is 7f00 and 0.1 is 1.
TEST(UrlTest, Ipv6Forms) {
  expect_cases({
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]:8080/", "http://[2001:db8::1:0:0:1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[0001:0002::0003]:443/", "http://[1:2::3]:443/"},
      {"https://[::1]:443/", "https://[::1]/"},
      {"http://[1::2::3]/", "", UrlFailure::kInvalidIpv6},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", UrlFailure::kInvalidIpv6},
      {"http://[1:2:3]/", "", UrlFailure::kInvalidIpv6},
      {"http://[12345::]/", "", UrlFailure::kInvalidIpv6},
      {"http://[::1.2.3]/", "", UrlFailure::kInvalidIpv6},
      {"http://[::01.2.3.4]/", "", UrlFailure::kInvalidIpv6},
      {"http://[::1/", "", UrlFailure::kInvalidIpv6},
      {"http://[::1]x/", "", UrlFailure::kInvalidIpv6},
      {"http://[zz]/", "", UrlFailure::kInvalidIpv6},
  });
}

// Dot segments are resolved also when written as %2e, and ".." at the root stays at the root. %2F
// is left encoded and does not split a segment, and a malformed escape such as %zz is kept as it
// is.
TEST(UrlTest, PathsQueriesAndFragments) {
  // A backslash counts as a slash in http, and tabs and newlines inside the text are dropped. An
  // invalid byte becomes U+FFFD and is then encoded as %EF%BF%BD.
  expect_cases({
      {"http://h", "http://h/"},
      {"http://h?x", "http://h/?x"},
      {"http://h#x", "http://h/#x"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/.%2e", "http://h/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http://h/a%2Fb/%zz", "http://h/a%2Fb/%zz"},
      {"http://h/a b/<>\"`{}", "http://h/a%20b/%3C%3E%22%60%7B%7D"},
      {"http://h/温度", "http://h/%E6%B8%A9%E5%BA%A6"},
      {"http://h/a\xFF", "http://h/a%EF%BF%BD"},
      {"http://h/?a b'c<#d e`", "http://h/?a%20b%27c%3C#d%20e%60"},
      {"http://h/?q=温", "http://h/?q=%E6%B8%A9"},
      {"http://h/#", "http://h/#"},
      {"http://h/x?", "http://h/x?"},
      {"http://h/\tx\n", "http://h/x"},
  });
}

// The last @ ends the user information, so in a@b@h the user is a@b, written a%40b, and the host
// is h. An empty password loses its colon and empty user information its @.
TEST(UrlTest, AuthorityForms) {
  // Missing or extra slashes after http: are accepted if a host follows. The host is
  // percent-decoded before it is checked: %41 becomes a lower-case a, while %20 becomes a space
  // and is refused. The port is compared as a number, so 0080 is the default 80.
  expect_cases({
      {"http://user:secret@h:8080/", "http://user:secret@h:8080/"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://:pw@h/", "http://:pw@h/"},
      {"http://user:@h", "http://user@h/"},
      {"http://@h/", "http://h/"},
      {"http://user@/", "", UrlFailure::kMissingHost},
      {"http://user@:80/", "", UrlFailure::kMissingHost},
      {"http:h", "http://h/"},
      {"http:///h", "http://h/"},
      {"HTTPS:\\\\h", "https://h/"},
      {"http://h:/", "http://h/"},
      {"http://h:0080/", "http://h/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://a%20b/", "", UrlFailure::kInvalidHost},
      {"http://a<b/", "", UrlFailure::kInvalidHost},
      {"http://a|b/", "", UrlFailure::kInvalidHost},
      {"http://网关/", "", UrlFailure::kUnsupportedHost},
  });
}

// An address such as localhost:8620 parses without error, but with localhost as its scheme, so
// success alone does not mean that a host was found. Schemes like foo keep the case of the host,
// get no slash for an empty path and leave a quote in the query unencoded.
TEST(UrlTest, OtherSchemes) {
  // For file, the host localhost is the same as none and is removed, and user information is
  // refused.
  expect_cases({
      {"mailto:ops@example.com", "mailto:ops@example.com"},
      {"localhost:8620", "localhost:8620"},
      {"foo://Host:1/x", "foo://Host:1/x"},
      {"foo://h", "foo://h"},
      {"foo://h?x", "foo://h?x"},
      {"foo:///x", "foo:///x"},
      {"foo:/a/../b", "foo:/b"},
      {"foo:/.//x", "foo:/.//x"},
      {"foo://h/?a'b", "foo://h/?a'b"},
      {"foo://a b/", "", UrlFailure::kInvalidHost},
      {"foo://:1/", "", UrlFailure::kMissingHost},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"file://localhost/x", "file:///x"},
      {"file://Server/share", "file://server/share"},
      {"file:etc", "file:///etc"},
      {"file://u@h/", "", UrlFailure::kInvalidHost},
      {"ftp://", "", UrlFailure::kMissingHost},
  });
}

TEST(UrlTest, ComponentsOfAParsedUrl) {
  // Only the scheme and the host are lower-cased; user name and password keep their case. The
  // members hold their text without the separators, so the query has no ? and the fragment no #.
  const auto url = parse_url("HTTPS://Admin:Pw@Example.COM:8443/a/./b?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Admin");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host_kind, UrlHostKind::kDomain);
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->special());

  struct KindCase {
    std::string input;
    UrlHostKind kind;
    std::string host;
  };
  const std::vector<KindCase> kinds = {
      {"http://127.0.0.1/", UrlHostKind::kIpv4, "127.0.0.1"},
      {"http://[::1]/", UrlHostKind::kIpv6, "[::1]"},
      {"http://localhost/", UrlHostKind::kDomain, "localhost"},
      {"foo://Box/", UrlHostKind::kOpaque, "Box"},
      {"file:///x", UrlHostKind::kEmpty, ""},
      {"mailto:x", UrlHostKind::kNone, ""},
  };
  for (const auto& k : kinds) {
    const auto parsed = parse_url(k.input);
    ASSERT_TRUE(parsed.has_value()) << k.input;
    EXPECT_EQ(parsed->host_kind, k.kind) << k.input;
    EXPECT_EQ(parsed->host, k.host) << k.input;
  }

  // Absent parts are empty optionals. The port is absent also when the scheme implies one, so
  // callers that need a number must supply the default.
  const auto plain = parse_url("http://h/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->port.has_value());
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_FALSE(plain->fragment.has_value());
  EXPECT_FALSE(plain->has_credentials());
  EXPECT_EQ(parse_url("http://h/#")->fragment, "") << "a bare # is an empty fragment, not none";
}

TEST(UrlTest, SerialisationIsStable) {
  // Parsing the serialised form again gives the same text.
  for (const std::string input : {"HTTP://u:p%20w@[0::1]:0080/a/../b c?d e#f g", "http://0x7f.1:8620/x/./y",
                                  "foo:/.//x", "https://Example.com:443/%2e/", "file:///C:/x"}) {
    const auto first = parse_url(input);
    ASSERT_TRUE(first.has_value()) << input;
    const auto second = parse_url(first->href());
    ASSERT_TRUE(second.has_value()) << first->href();
    EXPECT_EQ(second->href(), first->href()) << input;
  }
}

// A relative path replaces what follows the last slash of the base path: index.json goes and /idx/
// stays. A reference that starts with ? keeps the path, one that starts with # keeps the query
// too, and an empty one drops just the base's fragment.
TEST(UrlTest, ReferencesResolvedAgainstABase) {
  struct Case {
    std::string base;
    std::string reference;
    std::string href;  // empty: `failure` expected
    UrlFailure failure = UrlFailure::kNoScheme;
  };
  const std::string index = "https://plugins.example.com/idx/index.json";
  // A scheme equal to the base's without slashes is still relative for https and file, so
  // https:rel.zip stays in the folder; http:rel.zip has another scheme and takes rel.zip as its
  // host. With foo the same form, foo:c, is a URL of its own. A mailto base has no path to resolve
  // against and accepts only a fragment. A reference with its own authority may lead to another
  // host.
  const std::vector<Case> cases = {
      // The address of a package or icon named in an index, against the index's own address.
      {index, "pkg/demo.zip", "https://plugins.example.com/idx/pkg/demo.zip"},
      {index, "/pkg/demo.zip", "https://plugins.example.com/pkg/demo.zip"},
      {index, " \tpkg/demo.zip \n", "https://plugins.example.com/idx/pkg/demo.zip"},
      {index, "../pkg/demo.zip", "https://plugins.example.com/pkg/demo.zip"},
      {index, "../../../x", "https://plugins.example.com/x"},
      {index, "./a/./b/../c", "https://plugins.example.com/idx/a/c"},
      {index, "..", "https://plugins.example.com/"},
      {index, "pkg/%2e%2e/demo.zip", "https://plugins.example.com/idx/demo.zip"},
      {index, "pkg\\demo.zip", "https://plugins.example.com/idx/pkg/demo.zip"},
      {index, "a b.zip", "https://plugins.example.com/idx/a%20b.zip"},
      {index, "//mirror.example.org/x", "https://mirror.example.org/x"},
      {index, "\\\\mirror.example.org\\x", "https://mirror.example.org/x"},
      {index, "//user:pw@h/x", "https://user:pw@h/x"},
      {index, "https://other.example.net/y.zip", "https://other.example.net/y.zip"},
      {index, "HTTP://Other.LAN:80/y", "http://other.lan/y"},
      {index, "https:rel.zip", "https://plugins.example.com/idx/rel.zip"},
      {index, "https:/abs.zip", "https://plugins.example.com/abs.zip"},
      {index, "http:rel.zip", "http://rel.zip/"},
      {index, "?v=2", "https://plugins.example.com/idx/index.json?v=2"},
      {index, "#top", "https://plugins.example.com/idx/index.json#top"},
      {index, "", index},
      {index, "//", "", UrlFailure::kMissingHost},
      {index, "//h:99999/", "", UrlFailure::kInvalidPort},
      {"https://h/a/b?x=1#f", "c", "https://h/a/c"},
      {"https://h/a/b?x=1#f", "?y", "https://h/a/b?y"},
      {"https://h/a/b?x=1#f", "#g", "https://h/a/b?x=1#g"},
      {"https://h/a/b?x=1#f", "", "https://h/a/b?x=1"},
      {"https://h/a/b?x=1#f", "../../..", "https://h/"},
      {"https://h:8443", "a", "https://h:8443/a"},
      {"mailto:a@b", "x", "", UrlFailure::kNoScheme},
      {"mailto:a@b", "#f", "mailto:a@b#f"},
      {"foo://h/a/b", "c", "foo://h/a/c"},
      {"foo://h/a/b", "foo:c", "foo:c"},
      {"foo://h/a/b", "//g/x", "foo://g/x"},
      {"foo://h/a/b", "/d", "foo://h/d"},
      {"foo://h", "x", "foo://h/x"},
      {"foo:/a/b", "c", "foo:/a/c"},
      {"foo:/a/b", "//g", "foo://g"},
      {"file:///etc/hosts", "passwd", "file:///etc/passwd"},
      {"file:///etc/hosts", "//server/share", "file://server/share"},
      {"file:///etc/hosts", "file:x", "file:///etc/x"},
      {"file:///etc/hosts", "/x", "file:///x"},
  };
  for (const auto& c : cases) {
    const auto base = parse_url(c.base);
    // A base that fails to parse ends the whole test here, before it is dereferenced.
    ASSERT_TRUE(base.has_value()) << c.base;
    const auto url = resolve_url(*base, c.reference);
    if (c.href.empty()) {
      ASSERT_FALSE(url.has_value()) << c.reference << " resolved to " << url->href();
      EXPECT_EQ(url.error(), c.failure) << c.reference;
    } else {
      ASSERT_TRUE(url.has_value()) << c.base << " + " << c.reference << " failed with "
                                   << static_cast<int>(url.error());
      EXPECT_EQ(url->href(), c.href) << c.base << " + " << c.reference;
    }
  }
  // After // the user information, host and port come from the reference; only the scheme is the
  // base's.
  const auto resolved = resolve_url(*parse_url(index), "//Admin:Pw@Mirror.Example.org:8443/x?y");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->username, "Admin") << "user information stays in its own members";
  EXPECT_EQ(resolved->host, "mirror.example.org");
  EXPECT_EQ(resolved->port, 8443);
  EXPECT_EQ(resolved->query, "y");
}

// Works on any text, not on parsed URLs: messages around an address are kept, and an address that
// parse_url refuses, such as one with a space in its host, is still redacted.
TEST(UrlTest, RedactsCredentialsInAnyText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // All from :// to the last @ before a /, ? or # becomes ***, so p@ss@h leaves only h and a user
  // name without a password is hidden too. An @ in a path, query or fragment stays, as does a mail
  // address without a scheme.
  const std::vector<Case> cases = {
      {"http://user:pw@10.0.0.1:8080/x", "http://***@10.0.0.1:8080/x"},
      {"http://user@h", "http://***@h"},
      {"http://user:p@ss@h/", "http://***@h/"},
      {"http://u:p@[::1]:80", "http://***@[::1]:80"},
      {"无法连接 ZENTRA（http://op:秘密@10.0.0.1:8080）：Connection refused",
       "无法连接 ZENTRA（http://***@10.0.0.1:8080）：Connection refused"},
      {"a https://x@h and ftp://u:v@g/ b", "a https://***@h and ftp://***@g/ b"},
      {"ZENTRA 地址格式无效：http://op:pw@a b", "ZENTRA 地址格式无效：http://***@a b"},
      {"http://h/x@y", "http://h/x@y"},
      {"http://h?x=a@b", "http://h?x=a@b"},
      {"http://h#a@b", "http://h#a@b"},
      {"mail ops@example.com at http://h/", "mail ops@example.com at http://h/"},
      {"see http://h (owner@site)", "see http://h (owner@site)"},
      {"no address @ all", "no address @ all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_credentials(c.text), c.shown) << c.text;
}

// The predicate compares text and accepts localhost, ::1 with or without brackets, and four plain
// decimal parts that begin with 127. A prefix test would not do, since 127.0.0.1.example.org is an
// ordinary name. An IPv4 loopback address mapped into IPv6 is not accepted.
TEST(UrlTest, LoopbackHostNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"[::1]", true},
      {"::1", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"127", false},
      {"127.0.0", false},
      {"127.0.0.1.example.org", false},
      {"127.evil.example", false},
      {"127.0.0.01", false},  // read as octal by some parsers
      {"127.0.0.256", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"[::ffff:7f00:1]", false},
      {"::ffff:127.0.0.1", false},
      {"[localhost]", false},
      {"localhost.localdomain", false},
      {"LOCALHOST", false},  // callers pass the lower-cased name
      {"", false},
  };
  for (const auto& [host, loopback] : cases) {
    EXPECT_EQ(is_loopback_host_name(host), loopback) << host;
  }
  // A parsed URL hands the predicate its normalised host.
  EXPECT_TRUE(is_loopback_host_name(parse_url("http://127.1:8000/v1")->host));
  EXPECT_TRUE(is_loopback_host_name(parse_url("http://LOCALHOST/v1")->host));
  EXPECT_TRUE(is_loopback_host_name(parse_url("http://[0:0::1]:9/")->host));
}

}  // namespace
}  // namespace vexa::core

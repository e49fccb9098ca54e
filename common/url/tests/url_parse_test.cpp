#include "common/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::url {
namespace {

struct ParseCase {
  std::string input;
  std::optional<std::string> href;  // nothing: the input must be refused
};

void expect_parses(const ParseCase& c, const Url* base) {
  SCOPED_TRACE(c.input);
  const std::optional<Url> url = base ? parse_url(c.input, *base) : parse_url(c.input);
  ASSERT_EQ(url.has_value(), c.href.has_value());
  if (!url) return;
  EXPECT_EQ(url->href(), *c.href);
  // The serialisation is canonical: reading it again changes nothing.
  const std::optional<Url> again = parse_url(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), *c.href);
}

TEST(UrlParse, GivesTheCanonicalSerialisation) {
  const ParseCase cases[] = {
      {"https://Example.COM:443/a/./b/../c?x=1#f", "https://example.com/a/c?x=1#f"},
      {"HTTP://example.com", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://example.com:080/", "http://example.com/"},
      {"ws://example.com:80/", "ws://example.com/"},
      {"  http://example.com/x \n", "http://example.com/x"},
      {"http://ex\tam\nple.com/", "http://example.com/"},
      {"https:example.com", "https://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27"},
      {"http://example.com/%7Efoo%zz", "http://example.com/%7Efoo%zz"},
      {"http://example.com/中?文#字", "http://example.com/%E4%B8%AD?%E6%96%87#%E5%AD%97"},
      {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
      {"http://example.com/b/c/..", "http://example.com/b/"},
      {"http://example.com/b/./", "http://example.com/b/"},
      {"http://example.com/b/\x80", "http://example.com/b/%EF%BF%BD"},
  };
  for (const auto& c : cases) expect_parses(c, nullptr);
}

TEST(UrlParse, ReadsUserinfoAndHosts) {
  const ParseCase cases[] = {
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://a:b@c:d@host/", "http://a:b%40c%3Ad@host/"},
      {"http://@host/", "http://host/"},
      {"http://[::1]:3000/x", "http://[::1]:3000/x"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://中文.测试/", "http://xn--fiq228c.xn--0zwm56d/"},
      {"http://example。com/", "http://example.com/"},  // ideographic full stop separates labels
      {"http://a..b/", "http://a..b/"},
      {"http://example.com./", "http://example.com./"},
  };
  for (const auto& c : cases) expect_parses(c, nullptr);
}

TEST(UrlParse, KeepsOtherSchemesAsTheyAre) {
  const ParseCase cases[] = {
      {"mailto:User@Example.com", "mailto:User@Example.com"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"non-special://Host:1234/p", "non-special://Host:1234/p"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"file:///home/user/My Movie.mkv", "file:///home/user/My%20Movie.mkv"},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file:/etc/hosts", "file:///etc/hosts"},
      {"FILE://Server/share", "file://server/share"},
      {"asset://localhost/%2Fmedia%2Fa.mkv", "asset://localhost/%2Fmedia%2Fa.mkv"},
  };
  for (const auto& c : cases) expect_parses(c, nullptr);
}

TEST(UrlParse, RefusesMalformedUrls) {
  for (std::string bad : {
           "",
           "   ",
           "example.com",
           "//example.com/x",
           "/relative/path",
           "1http://example.com/",
           "http://",
           "http:///",
           "https://?x",
           "http://user@/",
           "http://user:pw@:80/",
           "http://exa mple.com/",
           "http://exa%20mple.com/",
           "http://exa<mple.com/",
           "http://exa%25mple.com/",
           "http://example.com:65536/",
           "http://example.com:12a/",
           "http://example.com:-1/",
           "http://[::1/",
           "http://[1:2:3:4:5:6:7:8:9]/",
           "http://[1::2::3]/",
           "http://[::1.2.3.256]/",
           "http://[g::1]/",
           "http://256.256.256.256/",
           "http://1.2.3.4.5/",
           "http://0x100000000/",
           "http://1.2.3.09/",       // 09 is no octal number
           "http://xn--a.example/",  // not valid Punycode
           "non-special://ho^st/",
       }) {
    expect_parses({bad, std::nullopt}, nullptr);
  }
}

TEST(UrlParse, ResolvesReferencesAgainstABase) {
  const std::optional<Url> base = parse_url("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  const ParseCase cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"http:g", "http://a/b/c/g"},
      {"https://other/x", "https://other/x"},
      {"\\\\other\\x", "http://other/x"},
      {"//", std::nullopt},
  };
  for (const auto& c : cases) expect_parses(c, &*base);

  const std::optional<Url> playlist = parse_url("https://cdn.example.com/v/master.m3u8?sig=1");
  ASSERT_TRUE(playlist.has_value());
  expect_parses({"720p/index.m3u8", "https://cdn.example.com/v/720p/index.m3u8"}, &*playlist);
  expect_parses({"seg-1.ts?x=2", "https://cdn.example.com/v/seg-1.ts?x=2"}, &*playlist);

  const std::optional<Url> opaque = parse_url("mailto:a@b");
  ASSERT_TRUE(opaque.has_value());
  expect_parses({"#x", "mailto:a@b#x"}, &*opaque);
  expect_parses({"x", std::nullopt}, &*opaque);
}

TEST(UrlParse, ExposesEachComponent) {
  const std::optional<Url> url = parse_url("https://user:pw@Host.Example:8443/p/a?t=1&x=y+z#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host(), "host.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/p/a");
  EXPECT_EQ(url->query(), "t=1&x=y+z");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->query_pairs(), (FormPairs{{"t", "1"}, {"x", "y z"}}));

  const std::optional<Url> plain = parse_url("http://example.com");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_TRUE(plain->query_pairs().empty());

  const std::optional<Url> mail = parse_url("mailto:x");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->port_or_default(), std::nullopt);
  EXPECT_EQ(mail->path(), "x");
}

}  // namespace
}  // namespace ovidra::url

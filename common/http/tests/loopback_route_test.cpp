/*
 * Checks connect_to_entry against a table of host and address pairs: an accepted pair comes back
 * joined by "::", a refused one as an empty optional.
 */
#include "common/http/loopback_route.h"

#include <gtest/gtest.h>

namespace ovidra::http {
namespace {

TEST(ConnectToEntry, OnlyPlainHostsToLoopbackPorts) {
  struct Case {
    const char* host;
    const char* address;
    // nullopt marks a pair that must be refused. The port range is tested at both ends: 65535
    // passes, while 0 and 65536 fail.
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {"api.themoviedb.org", "127.0.0.1:4443", "api.themoviedb.org::127.0.0.1:4443"},
      {"a.test", "localhost:80", "a.test::localhost:80"},
      {"a.test", "[::1]:65535", "a.test::[::1]:65535"},
      {"a.test", "10.0.0.1:80", std::nullopt},
      {"a.test", "127.0.0.1", std::nullopt},
      {"a.test", "127.0.0.1:0", std::nullopt},
      {"a.test", "127.0.0.1:65536", std::nullopt},
      {"a.test:443", "127.0.0.1:80", std::nullopt},
      {"", "127.0.0.1:80", std::nullopt},
      {"a.test,b", "127.0.0.1:80", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(connect_to_entry(c.host, c.address), c.entry) << c.host << " " << c.address;
}

}  // namespace
}  // namespace ovidra::http

/*
 * Checks where service addresses come from: built-in defaults, JSON text laid over them, a file
 * named by an environment variable, and a scoped override. The variable belongs to the whole
 * process, so tests that set it unset it at the end, before others call current_endpoints.
 */
#include "common/http/endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::http {
namespace {

TEST(Endpoints, DefaultsAreTheProductionServices) {
  Endpoints defaults;
  EXPECT_EQ(defaults.cloud_passport, "https://passportapi.115.com");
  EXPECT_EQ(defaults.cloud_qrcode, "https://qrcodeapi.115.com");
  EXPECT_EQ(defaults.cloud_open, "https://proapi.115.com");
  EXPECT_EQ(defaults.cloud_web, "https://webapi.115.com");
  EXPECT_EQ(defaults.cloud_site, "https://115.com/");
  EXPECT_EQ(defaults.tmdb, "https://api.themoviedb.org/3");
  EXPECT_EQ(defaults.tmdb_images, "https://image.tmdb.org/t/p");
  EXPECT_EQ(defaults.opensubtitles, "https://api.opensubtitles.com/api/v1");
  EXPECT_EQ(defaults.assrt, "https://api.assrt.net/v1");
  EXPECT_TRUE(defaults.ca_file.empty());
  EXPECT_TRUE(defaults.loopback.empty());
}

TEST(ReadEndpoints, AppliesTheGivenMembersOverTheDefaults) {
  std::string error;
  // cloudWeb repeats its default, so the expected value below need not set it; members not named
  // keep theirs.
  std::optional<Endpoints> read = read_endpoints(R"({
    "tmdb": "http://127.0.0.1:4000/3",
    "cloudWeb": "https://webapi.115.com",
    "caFile": "ca.pem",
    "loopback": {"webapi.115.com": "127.0.0.1:4443"}
  })",
                                                 &error);
  ASSERT_TRUE(read) << error;
  Endpoints expected;
  expected.tmdb = "http://127.0.0.1:4000/3";
  expected.ca_file = "ca.pem";
  expected.loopback = {{"webapi.115.com", "127.0.0.1:4443"}};
  EXPECT_EQ(*read, expected);
}

TEST(ReadEndpoints, RefusesTheWholeFileOnAnyBadMember) {
  // A misspelt name such as "tmbd" is refused, not skipped, or the typo would quietly leave the
  // default in force. A repeated name is refused even though both values are valid.
  const char* refused[] = {
      R"([])",
      R"({"tmdb": "file:///etc/passwd"})",
      R"({"tmdb": "api.themoviedb.org"})",
      R"({"tmdb": 3})",
      R"({"tmdb": "http://a/", "tmdb": "http://b/"})",
      R"({"tmbd": "http://a/"})",
      R"({"caFile": true})",
      R"({"loopback": {"a.test": "10.1.1.1:80"}})",
      R"({"loopback": ["a.test"]})",
      R"({"assrt": "https://api.assrt.net/v1",})",
  };
  for (const char* text : refused) {
    std::string error;
    EXPECT_FALSE(read_endpoints(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(LoadEndpointsFromEnvironment, ReadsTheNamedFile) {
  const ovidra::testing::TempFolder folder;
  const std::filesystem::path file = folder / "endpoints.json";
  ovidra::testing::write_test_file(file, R"({"assrt": "http://127.0.0.1:9/v1"})");
  setenv("OVIDRA_ENDPOINTS_FILE", file.c_str(), 1);
  std::string error;
  std::optional<Endpoints> loaded = load_endpoints_from_environment(&error);
  // Removed so that the second load meets a variable naming a file that is gone; its error must
  // give the path.
  std::filesystem::remove(file);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->assrt, "http://127.0.0.1:9/v1");

  EXPECT_FALSE(load_endpoints_from_environment(&error));
  EXPECT_NE(error.find(file.string()), std::string::npos);

  // An empty value counts as no file named and yields the defaults without an error.
  setenv("OVIDRA_ENDPOINTS_FILE", "", 1);
  EXPECT_EQ(load_endpoints_from_environment(&error), Endpoints{});
  unsetenv("OVIDRA_ENDPOINTS_FILE");
}

TEST(CurrentEndpoints, NeverFallsBackToProductionWhenTheFileIsBad) {
  setenv("OVIDRA_ENDPOINTS_FILE", "/nonexistent/endpoints.json", 1);
  // Throwing keeps a run with a bad file from contacting the real services.
  EXPECT_THROW(current_endpoints(), std::runtime_error);
  unsetenv("OVIDRA_ENDPOINTS_FILE");
}

TEST(EndpointsOverride, InstallsAndRestores) {
  Endpoints before = current_endpoints();
  Endpoints fake;
  fake.tmdb = "http://127.0.0.1:1/3";
  {
    // The inner block ends the override's lifetime, and its destructor puts the earlier endpoints
    // back.
    EndpointsOverride installed(fake);
    EXPECT_EQ(current_endpoints().tmdb, "http://127.0.0.1:1/3");
  }
  EXPECT_EQ(current_endpoints(), before);
}

}  // namespace
}  // namespace ovidra::http

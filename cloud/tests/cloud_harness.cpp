/*
 * When each test ends, this checks that no captured log line holds a secret, whether a fixed text
 * or a value the test itself sent.
 */
#include "cloud/tests/cloud_harness.h"

namespace ovidra::cloud115::testing {

std::vector<std::string>& forbidden_log_texts() {
  static std::vector<std::string> texts = {"fake-access", "fake-refresh",  "fakeseid", "fakecid", "fakekid",
                                           "Bearer",      "code_verifier", "uid=",     "sign="};
  return texts;
}

CloudTest::~CloudTest() {
  std::vector<std::string> forbidden = forbidden_log_texts();
  for (const auto& request : fake.requests_to("/open/deviceCodeToToken"))
    forbidden.push_back(request.form_value("code_verifier"));
  for (const auto& request : fake.requests_to("/open/authDeviceCode"))
    forbidden.push_back(request.form_value("code_challenge"));
  for (const std::string& line : log.lines()) {
    for (const std::string& text : forbidden) {
      // An empty text is found at position 0 of every line, so a request without the field would
      // fail any test that logs.
      if (text.empty()) continue;
      EXPECT_EQ(line.find(text), std::string::npos) << "log line leaks \"" << text << "\": " << line;
    }
  }
}

}  // namespace ovidra::cloud115::testing

// The loopback fakes of OpenSubtitles and ASSRT for the subtitle tests: one HTTPS server reached
// under the services' own kind of names through the endpoints' loopback host map, so the rule
// against loopback download hosts holds in the tests too.
#pragma once

#include <string>

#include "common/http/endpoints.h"
#include "testing/http/fake_server.h"
#include "testing/tls/test_certificates.h"

namespace ovidra::subtitles::testing_fakes {

inline constexpr const char* kOpenSubtitlesHost = "api.opensubtitles.test";
inline constexpr const char* kAssrtHost = "api.assrt.test";
inline constexpr const char* kFilesHost = "files.subtitles.test";

class SubtitleServices {
 public:
  SubtitleServices()
      : certificates_({kOpenSubtitlesHost, kAssrtHost, kFilesHost}),
        server_(testing::FakeServer::Options{&certificates_, std::chrono::seconds(90)}),
        endpoints_(endpoints_for(server_, certificates_)) {}

  testing::FakeServer& server() { return server_; }
  // An address on the files host.
  std::string file_url(const std::string& path) const { return std::string("https://") + kFilesHost + path; }

 private:
  static http::Endpoints endpoints_for(const testing::FakeServer& server, const testing::TestCertificates& tls) {
    http::Endpoints endpoints;
    endpoints.opensubtitles = std::string("https://") + kOpenSubtitlesHost + "/api/v1";
    endpoints.assrt = std::string("https://") + kAssrtHost + "/v1";
    endpoints.ca_file = tls.ca_file();
    const std::string route = "127.0.0.1:" + std::to_string(server.port());
    endpoints.loopback = {{kOpenSubtitlesHost, route}, {kAssrtHost, route}, {kFilesHost, route}};
    return endpoints;
  }

  testing::TestCertificates certificates_;
  testing::FakeServer server_;
  http::EndpointsOverride endpoints_;
};

inline testing::Reply json_reply(std::string body, int status = 200) {
  testing::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "application/json";
  return reply;
}

}  // namespace ovidra::subtitles::testing_fakes

// Client: the program's one way to speak HTTP, over libcurl with OpenSSL.
//
// send() is blocking: run it on the blocking pool. It refuses, before any I/O, a URL that is not
// absolute http or https, and follows redirects itself (see redirect.h) so that every hop is
// checked again: a redirect to another scheme is protocol_refused, one the request's
// allow_redirect refuses redirect_refused, more than max_redirects hops too_many_redirects, and
// credentials never follow a change of origin. Every answer, whatever its
// status, is a Response; only transport failures and the request's limits give an Error
// (error.h). Errors carry no header values and no URL queries.
//
// Copies share one connection pool (connections, DNS and TLS sessions are reused across
// requests). A Client and its copies may be used from any number of threads at once; the last
// copy must outlive the requests it runs.
//
// Settings: `user_agent` is sent on every request that carries no User-Agent of its own.
// `ca_file` (PEM) replaces the system trust store, for tests against a test CA. `loopback` maps a
// host name to a loopback "127.0.0.1:PORT" (or "[::1]:PORT", "localhost:PORT"): connections for
// that host, on any port, go there, while the URL, the Host header and the TLS name stay the
// host's, so a test can serve a production base URL from a local fake.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/http/error.h"
#include "common/http/request.h"

namespace ovidra::http {

struct ClientSettings {
  std::string user_agent;
  std::filesystem::path ca_file;
  std::map<std::string, std::string> loopback;
};

class Client {
 public:
  explicit Client(ClientSettings settings = {});

  Result send(Request request) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> shared_;
};

}  // namespace ovidra::http

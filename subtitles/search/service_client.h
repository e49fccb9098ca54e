// The HTTP side shared by subtitle search and download: the per-call client of each service,
// the header-value test, and the time limits of service requests.
//
// Every call builds its own client from the current endpoints table (base URLs, and in tests the
// CA file and the loopback host map). Service requests are bounded: 10 s to connect, 30 s in all,
// and at least kServiceLowSpeedBytes a second over every kServiceStallWindow (the wait for the
// first byte included), so a stalled or trickling service fails the request within seconds; they
// follow no redirect off the origin of their URL (an answer of the service never comes from
// another host). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/http/endpoints.h"
#include "common/http/request.h"

namespace ovidra::subtitles {

inline constexpr std::string_view kOpenSubtitlesAgent = "Ovidra/0.1.0";
inline constexpr std::string_view kAssrtAgent = "Ovidra/0.2.7";

inline constexpr std::uint64_t kServiceLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kServiceStallWindow{5};

// Nothing when the client cannot be built.
std::optional<http::Client> service_client(const http::Endpoints& endpoints, std::string_view user_agent);

// Whether `value` may stand in a header: no control character but tab.
bool is_header_value(std::string_view value);

// A request with the service limits set.
http::Request service_request(std::string method, std::string url);

}  // namespace ovidra::subtitles

#include "subtitles/search/service_client.h"

#include <chrono>
#include <exception>

#include "common/http/redirect.h"

namespace ovidra::subtitles {

std::optional<http::Client> service_client(const http::Endpoints& endpoints, std::string_view user_agent) {
  try {
    return http::Client(http::client_settings_for(endpoints, std::string(user_agent)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

http::Request service_request(std::string method, std::string url) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.allow_redirect = http::only_to_origin_of(request.url);
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(30);
  // The floor of the other service requests: an answer that trickles is given up within seconds,
  // not after the whole limit; a slow first byte is waited for within the limit, as the cloud's.
  request.stall_timeout = kServiceStallWindow;
  request.low_speed_bytes_per_second = kServiceLowSpeedBytes;
  request.stall_counts_from_first_byte = true;
  return request;
}

}  // namespace ovidra::subtitles

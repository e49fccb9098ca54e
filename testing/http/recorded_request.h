// RecordedRequest: one request as the fake server received it, for tests to inspect.
//
// Names and values are exactly as sent, percent-decoding applied to query and form pairs only.
// Query and form pairs keep their order; headers come in name order (case-insensitive), several
// values of one name in arrival order; a header sent with an empty value is not recorded (the HTTP
// library underneath drops it). `arrived` is taken on the steady clock when the whole
// request, body included, has been read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovidra::testing {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as on the request line, query included
  NameValues query;
  NameValues headers;
  std::string body;  // empty for multipart requests, whose body is in `parts`
  NameValues form;   // pairs of an application/x-www-form-urlencoded body
  std::vector<MultipartPart> parts;
  std::chrono::steady_clock::time_point arrived;

  // First value of a header, matched case-insensitively; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // First value of a query pair; empty when absent.
  std::string query_value(std::string_view name) const;
  std::string form_value(std::string_view name) const;
};

}  // namespace ovidra::testing

/*
 * Fills in a request's headers and form body; set_form overwrites any earlier body and content
 * type but leaves the method alone.
 */
#include "common/http/request.h"

namespace ovidra::http {

void Request::add_header(std::string name, std::string value, bool sensitive) {
  headers.push_back({std::move(name), std::move(value), sensitive});
}

void Request::set_form(const url::FormPairs& pairs) {
  body = url::form_encode_pairs(pairs);
  content_type = "application/x-www-form-urlencoded";
}

}  // namespace ovidra::http

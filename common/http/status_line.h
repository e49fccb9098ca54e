// The status line text of an HTTP status: "404 Not Found", the code written with three digits and
// the standard reason phrase, or "<unknown status code>" in its place. Pure; any thread.
#pragma once

#include <string>

namespace ovidra::http {

std::string status_line_text(int status);

}  // namespace ovidra::http

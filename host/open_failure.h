// open_failure_text: what the user reads when the core could not open a source. The core's code
// says how the open failed; for a local path the file's own state, and for a plain web address
// one request of the host's own, say why: the file is missing or unreadable, the server could not
// be reached, or it answered with an error status. The text ends with the core's code. A probe
// request waits at most a few seconds; a cloud source is not probed (its address needs the open
// context's headers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovidra::coreovra {

std::string open_failure_text(std::int32_t code, std::string_view path, bool cloud);

}  // namespace ovidra::coreovra

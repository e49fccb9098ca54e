// Which addresses a service may hand us for a subtitle file: absolute http or https URLs whose
// host is a name or a public address. Loopback, private, link-local, unspecified and unique-local
// address literals and "localhost" names are refused, so a service answer cannot make the program
// fetch from this machine or its network. Names are judged as written (no resolution); tests reach
// their fakes under public-looking names through the endpoints' loopback host map. Pure; any thread.
#pragma once

#include <string_view>

namespace ovidra::subtitles {

bool is_public_download_url(std::string_view address);

}  // namespace ovidra::subtitles

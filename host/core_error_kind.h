// core_error_kind: what the page needs to know of a failure the core reported with an OVRA_ERR_*
// code, so that it decides on the code instead of reading the error text back.
//   "endOfStream"  OVRA_ERR_EOF: the source ended before the media's tail (at the very end of
//                  the media the page counts it as a normal end).
//   "network"      reading the source failed: OVRA_ERR_FAILED (the reader's IO budget ran out; the
//                  core reports other failures with it too, which this kind cannot tell apart),
//                  OVRA_ERR_SEEK_IO, OVRA_ERR_TIMED_OUT.
//   "stale"        the source access, seek identity or cursor changed under the player
//                  (OVRA_ERR_STALE, OVRA_ERR_CURSOR_STALE).
//   "other"        every other code.
// core_error_text says in words what a code means to the user, for a local file or a remote
// source (the core's own texts are English diagnostics).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovidra::coreovra {

std::string_view core_error_kind(std::int32_t code);

std::string core_error_text(std::int32_t code, bool remote);

}  // namespace ovidra::coreovra

// CloudOpenContext: what a cloud open tells the player core about its source (the playback lease
// id, source kind, content identity and URL generation) besides the URL, and the session keeps
// afterwards. Also the header-line form the core takes and the FfiOpenContext record built from
// both.
//
// parse_header_lines keeps every "name: value" line but User-Agent (the core sends its own),
// each ended by one CR LF. prepare_open_context copies the texts NUL-terminated; a NUL inside the
// lease id, the pick code or the prepared headers fails with playback_cloud_lease_invalid,
// playback_cloud_identity_invalid or playback_cloud_headers_invalid. A PreparedOpenContext owns
// the texts; the record it gives points into them, valid while it lives unmoved. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cloud/playback_sources.h"
#include "common/error/command_error.h"
#include "common/runtime/clock.h"
#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

struct CloudOpenContext {
  std::string pick_code;
  std::string playback_lease_id;
  std::string headers;
  std::optional<cloud115::VideoQuality> quality;
  std::string_view source_kind;  // "originFile" or "transcodedStream"
  std::uint64_t url_generation = 0;
  bool music_direct_read = false;
};

// "originFile" without a quality or for the origin file, else "transcodedStream".
std::string_view cloud_source_kind(const std::optional<cloud115::VideoQuality>& quality);
// "115-{pick code}-{wall milliseconds}".
std::string playback_lease_id(std::string_view pick_code, std::uint64_t unix_millis);
// Wall-clock milliseconds since the epoch, clamped to INT64_MAX; 0 before the epoch.
std::uint64_t wall_milliseconds(const runtime::Clock& clock);
// A fresh context for `pick_code`: lease id from the wall clock, the URL generation read after it.
CloudOpenContext make_cloud_open_context(const runtime::Clock& clock, std::string pick_code, std::string headers,
                                         std::optional<cloud115::VideoQuality> quality, bool music_direct_read);

// 1 for a music direct read, 2 for a transcoded stream, 0 for the origin file.
std::uint8_t cloud_buffer_profile(const CloudOpenContext& context);

std::string parse_header_lines(std::string_view text);

class PreparedOpenContext {
 public:
  FfiOpenContext record() const;

 private:
  friend std::variant<PreparedOpenContext, CommandError> prepare_open_context(const CloudOpenContext& context,
                                                                              const std::string& url);
  PreparedOpenContext() = default;

  std::string lease_id_;
  std::string source_kind_;
  std::string identity_;
  std::string url_;
  std::string headers_;
  std::int64_t url_generation_ = 0;
};

std::variant<PreparedOpenContext, CommandError> prepare_open_context(const CloudOpenContext& context,
                                                                     const std::string& url);

}  // namespace ovidra::coreovra

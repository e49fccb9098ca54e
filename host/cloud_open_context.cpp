/*
 * Builds the description of a cloud source in two stages. make_cloud_open_context gathers the
 * values, and prepare_open_context checks them and copies them into an owner whose record() lends
 * C string pointers to the core. Clock values are limited to the signed 64-bit range because the
 * core's record holds a signed generation.
 */
#include "host/cloud_open_context.h"

#include <limits>

#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::coreovra {

namespace {

// A text with a NUL inside would look shorter to a reader of the C string, so such texts are
// refused, not cut.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string_view cloud_source_kind(const std::optional<cloud115::VideoQuality>& quality) {
  return !quality || quality->is_origin ? "originFile" : "transcodedStream";
}

std::string playback_lease_id(std::string_view pick_code, std::uint64_t unix_millis) {
  return "115-" + std::string(pick_code) + "-" + std::to_string(unix_millis);
}

std::uint64_t wall_milliseconds(const runtime::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(millis), std::numeric_limits<std::int64_t>::max());
}

CloudOpenContext make_cloud_open_context(const runtime::Clock& clock, std::string pick_code, std::string headers,
                                         std::optional<cloud115::VideoQuality> quality, bool music_direct_read) {
  // The lease id and the source kind are derived before pick_code and quality are moved into the
  // context; reversing that order would read emptied values.
  CloudOpenContext context;
  context.playback_lease_id = playback_lease_id(pick_code, wall_milliseconds(clock));
  context.url_generation = wall_milliseconds(clock);
  context.pick_code = std::move(pick_code);
  context.headers = std::move(headers);
  context.source_kind = cloud_source_kind(quality);
  context.quality = std::move(quality);
  context.music_direct_read = music_direct_read;
  return context;
}

std::uint8_t cloud_buffer_profile(const CloudOpenContext& context) {
  if (context.music_direct_read) return 1;
  return context.source_kind == "transcodedStream" ? 2 : 0;
}

// For "User-Agent: x", "Cookie: a=b" and an empty line, the result is "Cookie: a=b" with one CR
// LF. Lines without a colon are dropped, including empty ones, which would end a header block
// early. The last line needs no line feed.
std::string parse_header_lines(std::string_view text) {
  std::string lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::ascii_iequals(text::trim(line.substr(0, colon)), "user-agent")) continue;
    lines.append(line).append("\r\n");
  }
  return lines;
}

std::variant<PreparedOpenContext, CommandError> prepare_open_context(const CloudOpenContext& context,
                                                                     const std::string& url) {
  if (has_nul(context.playback_lease_id)) {
    return CommandError{"playback_cloud_lease_invalid", "115 播放租约标识无效", true};
  }
  if (has_nul(context.pick_code))
    return CommandError{"playback_cloud_identity_invalid", "115 云文件身份标识无效", true};
  PreparedOpenContext prepared;
  prepared.headers_ = parse_header_lines(context.headers);
  // Tested after parsing, so a NUL in a dropped line does no harm.
  if (has_nul(prepared.headers_)) return CommandError{"playback_cloud_headers_invalid", "115 云媒体请求头无效", true};
  prepared.lease_id_ = context.playback_lease_id;
  prepared.source_kind_ = std::string(context.source_kind);
  prepared.identity_ = context.pick_code;
  prepared.url_ = url;
  // Clamped before the cast, so a large unsigned value cannot turn negative.
  prepared.url_generation_ = static_cast<std::int64_t>(
      std::min<std::uint64_t>(context.url_generation, std::numeric_limits<std::int64_t>::max()));
  return prepared;
}

// The pointers refer to this object's own strings. Short strings may be stored inside the object
// itself, so moving it can leave an earlier record dangling; take the record after the final move.
FfiOpenContext PreparedOpenContext::record() const {
  FfiOpenContext record{};
  record.playback_lease_id = lease_id_.c_str();
  record.source_kind = source_kind_.c_str();
  record.content_identity = identity_.c_str();
  record.access_mode = "directRead";
  record.url_generation = url_generation_;
  record.read_url = url_.c_str();
  record.request_headers = headers_.c_str();
  return record;
}

}  // namespace ovidra::coreovra

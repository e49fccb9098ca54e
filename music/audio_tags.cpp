/*
 * Reads title, artist, album, track number and embedded picture from an audio file's header and
 * merges them into a track row. The deadline lives in read_audio_tags, and libavformat polls it
 * through a pointer while the file is open. All results are copied out before the context closes.
 */
#include "music/audio_tags.h"

#include <sys/stat.h>

#include <memory>

#include "common/text/integer_text.h"
#include "common/text/white_space.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace ovidra::music {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// libavformat calls this during blocking work and aborts the operation once it returns non-zero.
int past_deadline(void* opaque) { return std::chrono::steady_clock::now() > *static_cast<Deadline*>(opaque) ? 1 : 0; }

struct FormatClose {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;

// With flags 0 the key must match whole but in any letter case. A null dictionary is allowed and
// finds nothing, which a file without an audio stream relies on.
std::optional<std::string> tag(const AVDictionary* dictionary, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) return std::nullopt;
  const auto value = text::trim(entry->value);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint32_t> leading_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // "3/12" is track 3.
  return text::parse_integer<std::uint32_t>(std::string_view(*text).substr(0, text->find_first_not_of("0123456789")));
}

// Cover art appears as a video stream with the attached-picture flag, so type and flag must both
// agree; otherwise a real video track could pass for a cover.
const AVStream* first_stream(const AVFormatContext& format, AVMediaType type, bool attached_picture) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    const bool picture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (stream->codecpar->codec_type == type && picture == attached_picture) return stream;
  }
  return nullptr;
}

// Keeps the address of the deadline in the context, so the deadline must outlive the returned
// pointer.
FormatPtr open_header(const std::filesystem::path& path, Deadline& deadline) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return nullptr;
  format->interrupt_callback = AVIOInterruptCB{past_deadline, &deadline};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The explicit prefix stops a path containing a colon from being read as another protocol.
  const std::string url = "file:" + path.string();
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
  // avformat_open_input leaves unused options in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (opened < 0) return nullptr;  // avformat_open_input freed the context
  return FormatPtr(format);
}

}  // namespace

std::optional<AudioTags> read_audio_tags(const std::filesystem::path& path) {
  Deadline deadline = std::chrono::steady_clock::now() + kTagReadDeadline;
  const FormatPtr format = open_header(path, deadline);
  if (!format) return std::nullopt;
  const AVStream* audio = first_stream(*format, AVMEDIA_TYPE_AUDIO, false);
  const AVDictionary* stream_tags = audio != nullptr ? audio->metadata : nullptr;
  // A blank container value counts as absent, so the stream's tag is still tried.
  auto read = [&](const char* key) {
    auto value = tag(format->metadata, key);
    return value ? value : tag(stream_tags, key);
  };
  AudioTags tags;
  tags.title = read("title");
  tags.artist = read("artist");
  tags.album = read("album");
  tags.track_no = leading_number(read("track"));
  if (const AVStream* picture = first_stream(*format, AVMEDIA_TYPE_VIDEO, true)) {
    const AVPacket& packet = picture->attached_pic;
    if (packet.data != nullptr && packet.size > 0) {
      tags.cover = std::string(reinterpret_cast<const char*>(packet.data), static_cast<std::size_t>(packet.size));
    }
  }
  return tags;
}

// Absent tags leave the row's values alone, and the state is judged after merging, so a title from
// the file name plus a tagged artist gives "tagged".
void apply_audio_tags(TrackRow& track, const AudioTags& tags) {
  if (tags.title) track.title = tags.title;
  if (tags.artist) {
    track.artist = tags.artist;
    track.artist_display = tags.artist;
  }
  if (tags.album) track.album = tags.album;
  if (tags.track_no) track.track_no = tags.track_no;
  track.state = track.title && track.artist ? "tagged" : "unmatched";
}

}  // namespace ovidra::music

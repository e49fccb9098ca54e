// The metadata texts of a container stream, as the demuxer's steps read them.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace ovra::media {

// The stream's metadata value under key; "" when absent. Valid while the stream is.
inline const char* stream_tag(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(stream->metadata, key, nullptr, 0);
    return e && e->value ? e->value : "";
}

}  // namespace ovra::media

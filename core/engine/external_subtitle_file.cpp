// Reading an external subtitle file into cues.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/decoding/subtitle_bitmap.h"
#include "core/engine/decoding/subtitle_lane.h"
#include "core/engine/decoding/subtitle_text.h"
#include "core/engine/external_subtitle.h"
#include "core/engine/external_subtitle_text.h"
#include "core/include/ovidra_core.h"
#include "core/media/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ovra::engine {
namespace {

// This and the next two limits are in bytes and leave out the terminator.
constexpr size_t kSourceCapacity = 511;
constexpr size_t kLanguageCapacity = 31;
constexpr size_t kTitleCapacity = 127;
// Length given to a cue whose own times yield no usable end.
constexpr double kDefaultCueSeconds = 5.0;

// avformat_close_input wants the address of a pointer and sets it to null; here that is the
// deleter's own copy, which suffices because the unique_ptr is done with it. The other two
// deleters work the same way.
struct FormatClose {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecClose {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Text converted to UTF-8, read by FFmpeg from memory in place of the file.
class MemoryInput {
  public:
    explicit MemoryInput(std::string text) : text_(std::move(text)) {}
    // The AVIOContext keeps `this` as its opaque pointer, so the object must stay at one address;
    // deleting the copy also rules out a move.
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    ~MemoryInput() {
        if (!io_) return;
        // Frees the buffer through the context, since FFmpeg may have replaced the one allocated
        // in io(), and avio_context_free does not free it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }

    // The reader for a format context's pb; null without memory.
    AVIOContext* io() {
        // Made on the first call and reused after that; this object stays the owner.
        if (io_) return io_;
        constexpr int kBufferSize = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer) return nullptr;
        // The 0 and the null write callback make it read-only. On success the buffer belongs to
        // the context; on failure it is still ours and is freed below.
        io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &MemoryInput::read, nullptr, &MemoryInput::seek);
        if (!io_) av_free(buffer);
        return io_;
    }

  private:
    static int read(void* opaque, uint8_t* out, int size) {
        auto* self = static_cast<MemoryInput*>(opaque);
        // Cannot wrap below zero, because read and seek both keep position_ within the text.
        const size_t left = self->text_.size() - self->position_;
        // FFmpeg expects AVERROR_EOF at the end; a custom reader must not return 0 for it.
        if (left == 0) return AVERROR_EOF;
        const size_t count = std::min(left, static_cast<size_t>(size));
        std::memcpy(out, self->text_.data() + self->position_, count);
        self->position_ += count;
        return static_cast<int>(count);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryInput*>(opaque);
        const auto size = static_cast<int64_t>(self->text_.size());
        // A question about the size, not a move: the position stays as it is.
        if (whence & AVSEEK_SIZE) return size;
        int64_t base = 0;
        // The force flag is only a hint and is masked off so that it does not hide the origin.
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = static_cast<int64_t>(self->position_);
                break;
            case SEEK_END:
                base = size;
                break;
            default:
                return AVERROR(EINVAL);
        }
        const int64_t target = base + offset;
        // The end itself is a valid target, and the next read there reports the end of file. For a
        // text of 100 bytes, SEEK_END with -10 gives 90, and with 1 it is refused.
        if (target < 0 || target > size) return AVERROR(EINVAL);
        self->position_ = static_cast<size_t>(target);
        return target;
    }

    std::string text_;
    size_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

// Opens the file, or its text turned into UTF-8 from memory. 0, or OVRA_ERR_DEMUX_OPEN,
// OVRA_ERR_DECODER (text in an encoding that cannot be read), OVRA_ERR_NO_MEMORY.
int32_t open_subtitle_input(const char* source, const std::string& shown, std::unique_ptr<MemoryInput>& memory,
                            AVFormatContext*& opened) {
    // If the bytes are not available, the open below still runs on the path itself, and FFmpeg's
    // result decides the error.
    if (const std::optional<std::string> bytes = read_subtitle_bytes(source)) {
        SubtitleText text = decode_subtitle_text(*bytes);
        if (text.form == SubtitleTextForm::kUndecodable) {
            OVRA_LOG(kError, ovra::log::kTagPlayer, "external subtitle text encoding unreadable: source=%s guess=%s",
                     shown.c_str(), text.encoding.empty() ? "none" : text.encoding.c_str());
            return OVRA_ERR_DECODER;
        }
        // Text in neither of these two forms needs no memory reader; FFmpeg then opens the file
        // itself.
        if (text.form == SubtitleTextForm::kConverted) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "external subtitle converted to UTF-8: source=%s encoding=%s",
                     shown.c_str(), text.encoding.c_str());
            // Handed to the caller, because the format context reads from it long after this
            // function has returned.
            memory = std::make_unique<MemoryInput>(std::move(text.utf8));
            opened = avformat_alloc_context();
            AVIOContext* io = memory->io();
            if (!opened || !io) {
                avformat_free_context(opened);
                opened = nullptr;
                return OVRA_ERR_NO_MEMORY;
            }
            opened->pb = io;
            // Tells FFmpeg that pb is not its own, so closing the format leaves the reader for
            // MemoryInput to free.
            opened->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
    }
    AVDictionary* options = nullptr;
    // Restricts FFmpeg to the file protocol, so a URL fails to open and nothing is fetched from a
    // network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The source names the file for probing by its extension also when it is read from memory.
    const int ret = avformat_open_input(&opened, source, nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    // Nothing to free here: on failure avformat_open_input frees the context, including one passed
    // in, and sets the pointer to null.
    if (ret < 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "external subtitle open failed: source=%s ret=%d", shown.c_str(), ret);
        return OVRA_ERR_DEMUX_OPEN;
    }
    return 0;
}

bool present(const char* text) { return text && *text; }

std::string capped(const char* text, size_t capacity) {
    // Looks at no more than capacity + 1 bytes, so a huge string is not scanned to its end. With a
    // capacity of 31, a text of 40 bytes gives 32 and is cut at 31 or at the character boundary
    // utf8_boundary finds; one of 10 bytes stays whole.
    const size_t length = strnlen(text, capacity + 1);
    return std::string(text, decoding::utf8_boundary(text, length < capacity ? length : capacity));
}

// The part after the last "/", or the whole source when nothing follows one.
std::string file_title(const char* source) {
    const char* slash = strrchr(source, '/');
    // "/a/b.srt" gives "b.srt", while "dir/" has nothing after the slash and is kept whole.
    return slash && slash[1] ? slash + 1 : source;
}

const char* stream_tag(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key, nullptr, 0);
    // An empty tag counts as missing, so the caller goes on to its next fallback.
    return entry && present(entry->value) ? entry->value : nullptr;
}

struct CueTimes {
    double start;
    double end;
};

CueTimes cue_times(const AVPacket* packet, const AVSubtitle& subtitle, AVRational time_base) {
    // A denominator of 0 or 1 takes the numerator as whole seconds, which also avoids a division
    // by zero.
    const double base = time_base.den > 1 ? av_q2d(time_base) : static_cast<double>(time_base.num);
    // The decoding time stands in when the packet has no presentation time; with neither, the cue
    // is placed from 0.
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const double t = stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * base : 0.0;
    // The display times are milliseconds relative to the packet: a stamp of 2000 in a 1/1000 time
    // base with a start display time of 500 starts the cue at 2.5 s.
    CueTimes times{t + subtitle.start_display_time / 1000.0, 0.0};
    times.end = subtitle.end_display_time > subtitle.start_display_time ? t + subtitle.end_display_time / 1000.0
                                                                        : t + kDefaultCueSeconds;
    if ((times.end == 0.0 || times.end <= times.start) && packet->duration > 0 && time_base.den > 0)
        times.end = t + static_cast<double>(packet->duration) * av_q2d(time_base);
    // These two checks make the result usable whatever the file says: the start is finite and not
    // negative, and an end that is not finite or not after the start becomes start plus 5 s.
    if (!std::isfinite(times.start) || times.start < 0.0) times.start = 0.0;
    if (!std::isfinite(times.end) || times.end <= times.start) times.end = times.start + kDefaultCueSeconds;
    return times;
}

ExternalSubtitleCue text_cue(CueTimes times, const char* text, size_t length) {
    ExternalSubtitleCue cue;
    cue.start = times.start;
    cue.end = times.end;
    cue.text.assign(text, length);
    return cue;
}

// A bitmap cue; without a video size its right and bottom edges stand in for it.
ExternalSubtitleCue bitmap_cue(CueTimes times, decoding::SubtitleBitmap bitmap, VideoSize video) {
    ExternalSubtitleCue cue;
    cue.kind = CueKind::kBitmap;
    cue.start = times.start;
    cue.end = times.end;
    cue.width = bitmap.width;
    cue.height = bitmap.height;
    cue.x = bitmap.x;
    cue.y = bitmap.y;
    // Without a frame width, a bitmap 200 wide at x 100 gives 300, so the picture still lies
    // inside its frame.
    cue.video_width = video.width >= 1 ? video.width : bitmap.x + bitmap.width;
    cue.video_height = video.height >= 1 ? video.height : bitmap.y + bitmap.height;
    // Moves the pixels only, after the sizes have been read.
    cue.bitmap = std::move(bitmap.pixels);
    return cue;
}

// Appends the subtitle's cues. 0, or OVRA_ERR_NO_MEMORY.
int32_t append_cues(const AVSubtitle& subtitle, CueTimes times, AVCodecID codec, VideoSize video,
                    ExternalSubtitleAsset& asset) {
    // An allocation failure becomes an error code here, because an exception passing through the
    // caller would skip its avsubtitle_free.
    try {
        // For a bitmap codec an empty subtitle means the picture on screen goes away, so it is
        // kept as a cue. For a text codec it falls through and adds nothing.
        if (subtitle.num_rects == 0 && decoding::is_bitmap_subtitle_codec(codec)) {
            ExternalSubtitleCue clear;
            clear.kind = CueKind::kClear;
            clear.start = clear.end = times.start;
            // There is no picture whose edges could stand in, so the size is stored as given, even
            // when the medium has none.
            clear.video_width = video.width;
            clear.video_height = video.height;
            asset.cues.push_back(std::move(clear));
            return 0;
        }
        // Shared by the rectangles of this subtitle; text_cue copies the bytes out before the next
        // one overwrites them.
        char text[decoding::kSubtitleTextCapacity];
        for (unsigned i = 0; i < subtitle.num_rects; ++i) {
            const AVSubtitleRect* rect = subtitle.rects[i];
            if (rect->type == SUBTITLE_BITMAP) {
                decoding::SubtitleBitmap bitmap;
                // A rectangle that cannot be converted is left out, and the others still become
                // cues.
                if (decoding::convert_subtitle_bitmap(*rect, video.width, video.height, bitmap))
                    asset.cues.push_back(bitmap_cue(times, std::move(bitmap), video));
                continue;
            }
            // Stays 0 for an unknown type or a null text, so such a rectangle adds no cue.
            size_t length = 0;
            if (rect->type == SUBTITLE_ASS && rect->ass)
                length = decoding::ass_dialogue_text(rect->ass, text, sizeof text);
            else if (rect->type == SUBTITLE_TEXT && rect->text)
                length = decoding::plain_subtitle_text(rect->text, text, sizeof text);
            if (length > 0) asset.cues.push_back(text_cue(times, text, length));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return OVRA_ERR_NO_MEMORY;
    }
}

}  // namespace

int32_t read_external_subtitle(const char* source, const char* language, const char* title, VideoSize video,
                               ExternalSubtitleAsset& asset) {
    // The shortened source is for the asset record and the logs; the open below uses the full one.
    asset.source = capped(source, kSourceCapacity);
    std::unique_ptr<MemoryInput> memory;  // outlives the format context that reads it
    AVFormatContext* opened = nullptr;
    const int32_t input = open_subtitle_input(source, asset.source, memory, opened);
    if (input != 0) return input;
    std::unique_ptr<AVFormatContext, FormatClose> format(opened);
    const int info = avformat_find_stream_info(format.get(), nullptr);
    // Only a warning: the streams found on opening may be enough, and the search below decides.
    if (info < 0)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "external subtitle stream info unavailable: source=%s ret=%d",
                 asset.source.c_str(), info);
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (index < 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "external subtitle has no subtitle stream: source=%s",
                 asset.source.c_str());
        return OVRA_ERR_NO_STREAMS;
    }
    const AVStream* stream = format->streams[index];
    const AVCodecID codec_id = stream->codecpar->codec_id;
    const AVCodec* decoder = avcodec_find_decoder(codec_id);
    if (!decoder) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "external subtitle decoder not found: source=%s codec=%s",
                 asset.source.c_str(), avcodec_get_name(codec_id));
        return OVRA_ERR_UNSUPPORTED;
    }
    std::unique_ptr<AVCodecContext, CodecClose> codec(avcodec_alloc_context3(decoder));
    if (!codec) return OVRA_ERR_NO_MEMORY;
    if (avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return OVRA_ERR_DECODER;
    // Gives the decoder the unit of the packet timestamps, which the codec parameters do not
    // carry.
    codec->pkt_timebase = stream->time_base;
    const int open = avcodec_open2(codec.get(), decoder, nullptr);
    if (open < 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "external subtitle decoder open failed: source=%s codec=%s ret=%d",
                 asset.source.c_str(), avcodec_get_name(codec_id), open);
        return OVRA_ERR_DECODER;
    }
    asset.codec_id = static_cast<uint32_t>(codec_id);
    const char* tag_language = stream_tag(stream, "language");
    const char* tag_title = stream_tag(stream, "title");
    // The caller's language wins over the file's tag, and "und" is used when both are missing or
    // empty.
    asset.language = present(language) ? capped(language, kLanguageCapacity)
                     : tag_language    ? capped(tag_language, kLanguageCapacity)
                                       : std::string("und");
    // The order is the caller's title, the file's tag, then the file name. The temporary string
    // from file_title lives until the end of this statement, and capped has copied it by then.
    asset.title = capped(present(title) ? title : tag_title ? tag_title : file_title(source).c_str(), kTitleCapacity);

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return OVRA_ERR_NO_MEMORY;
    // The end of the file and a read error both end the loop, and the cues gathered so far are
    // kept.
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index != index) {
            // av_read_frame hands out a new reference each time, so the packet is released before
            // the next read on this path as well.
            av_packet_unref(packet.get());
            continue;
        }
        AVSubtitle subtitle{};
        int got = 0;
        // A packet that fails to decode is skipped, so one damaged entry does not lose the rest of
        // the file.
        if (avcodec_decode_subtitle2(codec.get(), &subtitle, &got, packet.get()) >= 0 && got) {
            const int32_t appended =
                append_cues(subtitle, cue_times(packet.get(), subtitle, stream->time_base), codec_id, video, asset);
            // Freed before the result is checked, so the early return leaks nothing; the packet,
            // codec and format are released by their owners.
            avsubtitle_free(&subtitle);
            if (appended != 0) return appended;
        }
        av_packet_unref(packet.get());
    }
    // A stream that yields no cue is treated like a file without subtitles, so a loaded asset has
    // at least one cue. On an error the asset may be partly filled and is to be thrown away.
    return asset.cues.empty() ? OVRA_ERR_NO_STREAMS : 0;
}

}  // namespace ovra::engine

// A TrackSelectionHost over a fixture file: real lanes and queues (one LaneDriver each), routes and both copies of
// the media information kept as plain fields, notifications counted, and a codec backend that
// refuses the opens a test names.
#pragma once

#include <functional>

#include "core/engine/decoding/tests/lane_driver.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/decoding/track_selection.h"

namespace ovra::decoding::testing {

// Refuses to open a decoder for which `refuses` answers true; counts the opens it let through.
class ScriptedOpens final : public CodecBackend {
  public:
    int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const override {
        if (refuses && refuses(context)) return AVERROR(EINVAL);
        ++opened;
        return CodecBackend::open(context, decoder, options);
    }
    std::function<bool(const AVCodecContext*)> refuses;
    mutable int opened = 0;
};

class FakeTrackHost final : public TrackSelectionHost {
  public:
    explicit FakeTrackHost(const std::string& path) : file(path) {}

    // Opens the lane on the kind's n-th track the way the open path does (automatic choice).
    void open_audio(int32_t track) {
        const int32_t index = stream_of_track(file.format(), AVMEDIA_TYPE_AUDIO, track);
        std::lock_guard<ovra::engine::RankedMutex> lock(audio.decoder_lock);
        ASSERT_EQ(audio.open(file.stream(index), index, track, {}), 0);
        set_audio_route(index, true);
        edit_media_info([&](FfiMediaInfo& info) {
            sync_audio_selection(info, file.format(), index);
            info.audioSelectionStatus = kSelectedAutomatically;
        });
    }
    void open_subtitle(int32_t track) {
        const int32_t index = stream_of_track(file.format(), AVMEDIA_TYPE_SUBTITLE, track);
        std::lock_guard<ovra::engine::RankedMutex> lock(subtitle.decoder_lock);
        ASSERT_EQ(subtitle.open(file.stream(index), index, track), 0);
        set_subtitle_route(index, true);
        edit_media_info([&](FfiMediaInfo& info) {
            sync_subtitle_selection(info, file.format(), index);
            info.subtitleSelectionStatus = kSelectedAutomatically;
        });
    }

    bool begin_media_operation() override { return medium_open; }
    void end_media_operation() override {}
    const AVFormatContext* container() const override { return file.format(); }
    AudioLane& audio_lane() override { return audio; }
    SubtitleLane& subtitle_lane() override { return subtitle; }
    OvraPacketQueue& audio_queue() override { return audio_driver.queue; }
    OvraPacketQueue& subtitle_queue() override { return subtitle_driver.queue; }
    AudioLaneConfig audio_lane_config() const override { return {}; }
    const CodecBackend* codec_backend() const override { return &codec; }
    bool bluray_policy() const override { return false; }
    int32_t bluray_runtime_mode(int32_t) override { return 0; }
    int32_t audio_route() const override { return audio_stream; }
    void set_audio_route(int32_t stream, bool available) override {
        audio_stream = stream;
        audio_available = available;
    }
    int32_t subtitle_route() const override { return subtitle_stream; }
    void set_subtitle_route(int32_t stream, bool available) override {
        subtitle_stream = stream;
        subtitle_available = available;
    }
    void reset_audio_output_facts() override {}
    void edit_media_info(const std::function<void(FfiMediaInfo&)>& edit) override {
        edit(demuxer_info);
        edit(published);
    }
    void notify_media_info() override {
        for (FfiMediaInfo* info : {&demuxer_info, &published}) {
            sync_audio_selection(*info, file.format(), audio_stream);
            sync_subtitle_selection(*info, file.format(), subtitle_stream);
        }
        ++notifications;
    }
    void ensure_lane_worker(AVMediaType) override {}
    int32_t select_external_subtitle_track(int32_t) override { return -1; }
    void clear_external_subtitle_selection() override {}

    MediaFile file;
    ScriptedOpens codec;
    bool medium_open = true;
    int32_t audio_stream = -1;
    bool audio_available = false;
    int32_t subtitle_stream = -1;
    bool subtitle_available = false;
    FfiMediaInfo demuxer_info{};
    FfiMediaInfo published{};
    int notifications = 0;

    // Each lane's own queue and recording lane host, to run its thread over a stream.
    LaneDriver audio_driver;
    LaneDriver subtitle_driver;
    AudioBackpressure backpressure;
    AudioLane audio{audio_driver.host, audio_driver.queue, backpressure};
    SubtitleLane subtitle{subtitle_driver.host, subtitle_driver.queue};
};

}  // namespace ovra::decoding::testing

/*
 * Checks what an open leaves in the demuxer record, such as profile, codecs, disc type and
 * timestamp offsets, and the rules that prepare it. Many tests open a fixture and read the record
 * back. Two of the transport tests instead build a format context by hand, so they must free it
 * themselves before the record goes out of scope. The URL, option and progress tests call their
 * functions directly and open no media. Temporary samples are written to the test's temp directory
 * and removed at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/tests/demuxer_fixture.h"
#include "core/media/tests/log_recorder.h"
#include "core/media/url_rules.h"

namespace ovra::media::testing {
namespace {

// What one fixture must report after the open. AV_CODEC_ID_NONE with 0 channels stands for a kind
// of stream that the file does not offer for playback.
struct FixtureCase {
    const char* file;
    int profile;
    int video_codec;
    int audio_codec;
    int audio_channels;
};

class OpensEveryFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(OpensEveryFixture, OpensWithProfileAndCodecs) {
    const FixtureCase& c = GetParam();
    OpenDemuxer d;
    // A failed open must stop the test here, since the checks below read the record that the open
    // fills.
    ASSERT_EQ(d.open(fixture(c.file), default_config()), 0);
    EXPECT_EQ(ovra_resolve_playback_profile(d.get()), c.profile);
    EXPECT_EQ(d.info().videoCodecId, c.video_codec);
    EXPECT_EQ(d.info().audioCodecId, c.audio_codec);
    EXPECT_EQ(d.info().audioChannels, c.audio_channels);
    EXPECT_GT(d.info().duration, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpensEveryFixture,
                         ::testing::Values(FixtureCase{"h264_aac.mp4", 1, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 1},
                                           FixtureCase{"h264_aac_subs.mkv", 2, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 1},
                                           FixtureCase{"hevc10_hdr10.mkv", 2, AV_CODEC_ID_HEVC, AV_CODEC_ID_NONE, 0},
                                           FixtureCase{"h264_aac.ts", 3, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 1},
                                           FixtureCase{"h264_aac.m2ts", 3, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 1},
                                           FixtureCase{"audio_aac.m4a", 1, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, 1},
                                           FixtureCase{"audio_cover.mp3", 1, AV_CODEC_ID_NONE, AV_CODEC_ID_MP3, 1},
                                           FixtureCase{"audio.flac", 1, AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC, 1},
                                           FixtureCase{"audio_51.m4a", 1, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, 6},
                                           FixtureCase{"dvd.iso", 5, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 1}),
                         [](const auto& param) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "h264_aac.mp4" becomes "h264_aac_mp4". Names
                             // must also stay unique after the replacement.
                             std::string name = param.param.file;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char may hold.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(DemuxerOpen, DvdImageOpensTitleVobAsDiscAndDataImageIsUnsupported) {
    OpenDemuxer dvd;
    ASSERT_EQ(dvd.open(fixture("dvd.iso"), default_config()), 0);
    // The title is read through the slice IO laid over the image, not through plain file IO.
    EXPECT_EQ(dvd.get()->open.custom_io, kIsoSlice);
    EXPECT_EQ(dvd.get()->open.disc_info.disc_type, OVRA_DISC_DVD);

    OpenDemuxer data;
    // An image that is recognized but not playable has its own code, -9, apart from the -2 of a
    // missing file.
    EXPECT_EQ(data.open(fixture("data.iso"), default_config()), -9);
    // A failed open must leave no format context behind.
    EXPECT_EQ(data.get()->open.format, nullptr);
}

// Of two title VOBs of equal size the first listed plays; the larger menu VOB never does.
TEST(DemuxerOpen, DvdImageOfEqualTitleVobsOpensTheFirstListed) {
    // The recorder has to exist before the open, or the line counted below would be missed.
    LogRecorder log;
    OpenDemuxer dvd;
    ASSERT_EQ(dvd.open(fixture("dvd_tie.iso"), default_config()), 0);
    EXPECT_EQ(dvd.get()->open.custom_io, kIsoSlice);
    EXPECT_EQ(dvd.get()->open.disc_info.disc_type, OVRA_DISC_DVD);
    // The picture size is what tells which of the VOBs was opened.
    EXPECT_EQ(dvd.info().width, 320);
    EXPECT_EQ(dvd.info().height, 240);
    EXPECT_EQ(log.count("iso: DVD VOB found LBA="), 1) << log.all();
}

TEST(DemuxerOpen, RefusesNullArgumentsAndMissingFiles) {
    OpenDemuxer d;
    const FfiCoreConfig config = default_config();
    // A null context, URL or configuration gives -1 before any file is looked for. The last call
    // shows that these refusals leave the record usable, since it gets as far as -2 for the
    // missing file and not the -1 of a record already open.
    EXPECT_EQ(ovra_demuxer_open(nullptr, "x", &config), -1);
    EXPECT_EQ(ovra_demuxer_open(d.get(), nullptr, &config), -1);
    EXPECT_EQ(ovra_demuxer_open(d.get(), "x", nullptr), -1);
    EXPECT_EQ(d.open(fixture("missing.mp4"), config), -2);
}

TEST(DemuxerOpen, SecondOpenOnAnOpenRecordIsRefused) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    EXPECT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), -1);
}

TEST(DemuxerOpen, LocalOpensAllowOnlyTheFileProtocol) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    ASSERT_NE(d.get()->open.format->protocol_whitelist, nullptr);
    // FFmpeg applies the whitelist to further URLs that a file names, so a local file cannot pull
    // in network sources.
    EXPECT_STREQ(d.get()->open.format->protocol_whitelist, "file");
}

TEST(DemuxerOpen, ConcatUrlIsRefused) {
    OpenDemuxer d;
    // FFmpeg's concat protocol would join the files named between the bars. The refusal must hold
    // although both files exist and open on their own.
    const std::string url = "concat:" + fixture("h264_aac.mp4") + "|" + fixture("h264_aac.mp4");
    EXPECT_EQ(d.open(url, default_config()), -2);
}

// An image that holds no disc opens as plain media; the host then sees no disc.
TEST(DemuxerOpen, ImageThatHoldsNoDiscOpensPlainlyAsIsoOffsetMedia) {
    // The name promises a disc image while the bytes are an MP4, which is what forces the
    // fallback.
    const std::filesystem::path image = std::filesystem::path(::testing::TempDir()) / "ovidra_not_a_disc.iso";
    // Overwriting is allowed because a run that broke off may have left the file behind.
    std::filesystem::copy_file(fixture("h264_aac.mp4"), image, std::filesystem::copy_options::overwrite_existing);
    LogRecorder log;
    {
        // The inner scope closes the demuxer before the image is removed, which some platforms
        // refuse for an open file.
        OpenDemuxer d;
        ASSERT_EQ(d.open(image.string(), default_config()), 0);
        EXPECT_EQ(d.get()->open.iso_offset_fallback, 1);
        // The fallback reads the file with no custom IO, so the disc attempt must have been undone
        // completely.
        EXPECT_EQ(d.get()->open.custom_io, kNoCustomIo);
        EXPECT_EQ(d.get()->open.disc_info.disc_type, OVRA_DISC_NONE);
        EXPECT_EQ(ovra_resolve_playback_profile(d.get()), OVRA_PROFILE_GENERIC_ISO_OFFSET);
    }
    // One line gives the reason and the next says that the fallback was applied. Each may appear
    // once per open.
    EXPECT_EQ(log.count("ovra_iso_offset_profile_fallback reason=iso_open_failed"), 1) << log.all();
    EXPECT_EQ(log.count("ovra_iso_offset_profile_fallback_applied disc_type=none"), 1) << log.all();
    std::filesystem::remove(image);
}

// A hand-built transport source (no IO): a start below a second is no offset, one above is.
TEST(TransportProbe, StartsAboveOneSecondBecomeOffsets) {
    OvraDemuxerContext d;
    // The context is set up by hand and not by an open, so the end of the test frees its parts one
    // by one.
    d.open.format = avformat_alloc_context();
    d.open.format->iformat = av_find_input_format("mpegts");
    // The streams get the indexes 0, 1 and 2 in this order, which the checks below rely on.
    for (int64_t start : {int64_t{72000}, int64_t{108000}, AV_NOPTS_VALUE}) {  // 0.8 s, 1.2 s, none (90 kHz)
        AVStream* st = avformat_new_stream(d.open.format, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        // With this time base a start of 108000 ticks is 108000 / 90000 = 1.2 s.
        st->time_base = {1, 90000};
        st->start_time = start;
    }
    // The container's start counts in microseconds, unlike the streams' 90 kHz ticks.
    d.open.format->start_time = 1500000;  // the container starts at 1.5 s
    // Naming stream 1 as the audio stream makes its 1.2 s the primary offset.
    d.open.audio_stream.store(1);
    resolve_timestamp_offset(&d);
    // Stream 0 starts at 0.8 s, which is below the threshold, so its offset is zero.
    EXPECT_DOUBLE_EQ(ovra_demuxer_pts_offset_for_stream(&d, 0), 0.0);
    EXPECT_DOUBLE_EQ(ovra_demuxer_pts_offset_for_stream(&d, 1), 1.2);
    // Stream 2 has no start of its own and falls back to the container's 1.5 s.
    EXPECT_DOUBLE_EQ(ovra_demuxer_pts_offset_for_stream(&d, 2), 1.5);
    EXPECT_DOUBLE_EQ(ovra_demuxer_primary_pts_offset_sec(&d), 1.2);
    EXPECT_DOUBLE_EQ(d.open.global_start_offset, 1.2);
    // No stream has index 9. An unknown index gets the global offset and not zero or an error.
    EXPECT_DOUBLE_EQ(ovra_demuxer_pts_offset_for_stream(&d, 9), 1.2);
    // The offsets are an array allocated by the resolver. It is released here because this record
    // never goes through the demuxer's close.
    delete[] d.open.stream_offsets;
    d.open.stream_offsets = nullptr;
    avformat_free_context(d.open.format);
    d.open.format = nullptr;
}

// Transport packets of `size` bytes after `lead` junk bytes; each with a PCR (base, 90 kHz) on
// PID 0x100 when `pcr_bases` names one for it.
std::vector<uint8_t> transport_sample(int size, int lead, int packets, const std::vector<int64_t>& pcr_bases) {
    // The filler 0xFF differs from the sync byte 0x47, so neither the junk nor the payload can
    // look like the start of a packet.
    std::vector<uint8_t> bytes(static_cast<size_t>(lead + size * packets), 0xFF);
    for (int i = 0; i < packets; ++i) {
        uint8_t* p = bytes.data() + lead + size * i;
        // Each packet opens with the sync byte. The first one therefore lies at byte `lead`, and
        // the next ones follow at steps of `size`.
        p[0] = 0x47;
        // The PID takes the low five bits of this byte and the whole next one, which gives 0x01 <<
        // 8 | 0x00 = 0x100.
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = 0x10;  // payload only
        // Bases go to the first packets in order. The packets after the end of the list keep their
        // plain header.
        if (static_cast<size_t>(i) >= pcr_bases.size()) continue;
        const int64_t base = pcr_bases[static_cast<size_t>(i)];
        p[3] = 0x30;  // adaptation field and payload
        // The length counts the bytes after itself, one for the flags and six for the PCR.
        p[4] = 7;
        p[5] = 0x10;  // PCR present
        // The 33-bit base is stored from its highest bits down, with the last bit at the top of
        // p[10]. For 90000 the shifts leave 0, 0, 175 and 200 in p[6] to p[9], and the last bit is
        // 0.
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        // 0x7E sets the six reserved bits. Bit 0 and the next byte form the PCR extension, which
        // stays zero.
        p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
        p[11] = 0;
    }
    return bytes;
}

TEST(TransportProbe, PacketBoundaryAndPcrContinuityOfHandMadeSamples) {
    // The PCR base has 33 bits, so this is the last value before it starts again at zero.
    constexpr int64_t kMaxBase = (int64_t{1} << 33) - 1;
    // The wrap case goes from kMaxBase - 1000 to 1000, which is 2001 ticks forward modulo 2^33,
    // about 22 ms, so it still counts as monotonic. The step from 90000 back to 45000 does not.
    // With no PCR at all the flag stays 1. Three packets give status 6 instead of 7, though their
    // packet size is still reported.
    const struct {
        const char* name;
        int size, lead, packets;
        std::vector<int64_t> pcr_bases;
        int status, sync_offset, pcr_packets, monotonic;
    } cases[] = {
        {"192-byte packets after 4 bytes", 192, 4, 40, {90000, 93000, 96000}, 7, 4, 3, 1},
        {"three packets", 188, 0, 3, {}, 6, 0, 0, 1},
        {"PCR steps back", 188, 0, 40, {90000, 45000}, 7, 0, 2, 0},
        {"PCR wraps", 188, 0, 40, {kMaxBase - 1000, 1000}, 7, 0, 2, 1},
    };
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "ovidra_probe_sample.ts";
    const FfiCoreConfig config = default_config();
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = transport_sample(c.size, c.lead, c.packets, c.pcr_bases);
        {
            // The stream closes at the end of this scope, so the bytes are on file before the
            // probe reads them. Truncation drops the longer sample of an earlier case.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        OvraDemuxerContext d;
        d.open.format = avformat_alloc_context();
        d.open.format->iformat = av_find_input_format("mpegts");
        // The probe gets the path because the hand-made context has no IO of its own to read from.
        ovra_probe_ts_transport_packet_boundary(&d, path.c_str(), &config);
        const TransportProbe& t = d.open.transport;
        EXPECT_EQ(t.status, c.status) << c.name;
        EXPECT_EQ(t.packet_size, c.size) << c.name;
        EXPECT_EQ(t.sync_offset, c.sync_offset) << c.name;
        EXPECT_EQ(t.pcr_packets, c.pcr_packets) << c.name;
        EXPECT_EQ(t.pcr_monotonic, c.monotonic) << c.name;
        // The PID is checked only where a sample carries a PCR to take it from.
        if (c.pcr_packets > 0) {
            EXPECT_EQ(t.pcr_pid, 0x100) << c.name;
        }
        // The context was allocated here, and clearing the pointer keeps the record from pointing
        // at freed memory.
        avformat_free_context(d.open.format);
        d.open.format = nullptr;
    }
    std::filesystem::remove(path);
}

TEST(TransportProbe, ConfirmsPacketSizeOfEachTransportFixture) {
    // An M2TS packet is a 188-byte transport packet with a 4-byte header in front, hence 192.
    for (auto [file, size] : {std::pair{"h264_aac.ts", 188}, std::pair{"h264_aac.m2ts", 192}}) {
        OpenDemuxer d;
        ASSERT_EQ(d.open(fixture(file), default_config()), 0) << file;
        const TransportProbe& t = d.get()->open.transport;
        EXPECT_EQ(t.status, 7) << file;
        EXPECT_EQ(t.packet_size, size) << file;
        EXPECT_GT(t.pcr_packets, 0) << file;
        EXPECT_EQ(t.pcr_monotonic, 1) << file;
    }
}

TEST(TransportProbe, StartOffsetsOfTransportStreamsAreResolved) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.ts"), default_config()), 0);
    // MPEG-TS muxers start near 1.4 s; playback time must start near zero.
    EXPECT_EQ(d.get()->open.stream_offsets_resolved, 1);
    // A start must lie above one second to become an offset at all, so the resolved value has to
    // exceed 1.0.
    EXPECT_GT(ovra_demuxer_primary_pts_offset_sec(d.get()), 1.0);
    OpenDemuxer mp4;
    ASSERT_EQ(mp4.open(fixture("h264_aac.mp4"), default_config()), 0);
    // Other containers keep an offset of exactly zero.
    EXPECT_EQ(ovra_demuxer_primary_pts_offset_sec(mp4.get()), 0.0);
}

// A row states the result of all three URL rules, so it also shows which of them must not match.
struct UrlCase {
    const char* url;
    bool manifest;
    bool known_extension;
    bool disc_image;
};

TEST(UrlRules, ManifestsExtensionsAndDiscHints) {
    // The rules ignore case and look at the path, not the query, so "?file=movie.iso" hints at no
    // disc. A manifest is also found by "m3u8" as a word of its own, as in "hls-m3u8", but not
    // inside "xm3u8y". The last column is a hint from the name alone, and the first two may both
    // be true, as for "video.M3U8".
    const UrlCase cases[] = {
        {"https://h/a/video.M3U8?sig=1", true, true, false},
        {"https://h/hls-m3u8/index", true, false, false},
        {"https://h/xm3u8y/file.mp4", false, true, false},
        {"https://h/movie.iso", false, false, true},
        {"https://h/movie.ISO?x=1", false, false, true},
        {"https://h/stream.mp4?name=movie.iso", false, true, false},
        {"https://h/download?file=movie.iso", false, false, false},
        {"https://h/file", false, false, false},
        {"/local/clip.mkv", false, true, false},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(url_is_segmented_manifest(c.url), c.manifest) << c.url;
        EXPECT_EQ(ovra_url_has_known_non_disc_media_extension_hint(c.url), c.known_extension) << c.url;
        EXPECT_EQ(disc_like_url_extension_hint(c.url), c.disc_image) << c.url;
    }
    // Query and fragment are cut off, because the query may carry access tokens that must not
    // reach the log.
    EXPECT_EQ(url_for_log("https://h/a.mp4?token=secret#t=1"), "https://h/a.mp4");
    EXPECT_EQ(ovra_is_http_url("HTTPS://x"), 1);
    EXPECT_EQ(ovra_is_http_url("ftp://x"), 0);
    // Only the scheme and its two slashes are removed, so the third slash stays as the root of the
    // path.
    EXPECT_STREQ(ovra_local_file_path_from_url("file:///a/b"), "/a/b");
    // With nothing after the scheme there is no path, and the result is null.
    EXPECT_EQ(ovra_local_file_path_from_url("file://"), nullptr);
    EXPECT_EQ(ovra_local_file_path_from_url("c:/x"), nullptr);
}

// The marker lets the tables below list keys that must be missing. The result is a copy, so it
// stays valid after the dictionary is freed.
std::string option(const AVDictionary* options, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(options, key, nullptr, 0);
    return e ? e->value : "(absent)";
}

TEST(FormatOptions, ConfigurationDecidesTheOptionSet) {
    FfiCoreConfig config = default_config();
    config.user_agent = "UA/1";
    config.cookies = "";
    config.http_headers = "X-A: 1\r\n";
    config.reconnect_retries = 3;
    config.seekable = 1;
    // The pointer must start as null, because FFmpeg allocates the dictionary when the first entry
    // is set.
    AVDictionary* options = nullptr;
    ovra_build_format_options(&options, &config);
    // FFmpeg takes these timeouts in microseconds, so 30000000 is 30 s, and analyzeduration is 2
    // s. The sizes are bytes: 4194304 is 4 MiB and 2097152 is 2 MiB. A seekable source gets no
    // "seekable" entry and so keeps FFmpeg's default.
    const std::pair<const char*, const char*> seekable[] = {
        {"user_agent", "UA/1"},
        {"cookies", "(absent)"},
        {"headers", "X-A: 1\r\n"},
        {"rw_timeout", "30000000"},
        {"timeout", "30000000"},
        {"buffer_size", "4194304"},
        {"reconnect", "1"},
        {"reconnect_streamed", "1"},
        {"reconnect_on_network_error", "1"},
        {"reconnect_on_http_error", "429,503,5xx"},
        {"reconnect_delay_max", "10"},
        {"reconnect_max_retries", "3"},
        {"multiple_requests", "1"},
        {"initial_request_size", "2097152"},
        {"short_seek_size", "2097152"},
        {"probesize", "2097152"},
        {"analyzeduration", "2000000"},
        {"fpsprobesize", "8"},
        {"seekable", "(absent)"},
    };
    for (auto [key, value] : seekable) EXPECT_EQ(option(options, key), value) << key;
    // Freeing also sets the pointer to null, so the second round starts from an empty dictionary.
    av_dict_free(&options);

    config.seekable = 0;
    config.reconnect_retries = 0;
    ovra_build_format_options(&options, &config);
    // A source that cannot seek is told so with an explicit 0 and is probed much further, with
    // 33554432 bytes (32 MiB) and 10 s.
    const std::pair<const char*, const char*> linear[] = {
        {"seekable", "0"},         {"probesize", "33554432"},         {"analyzeduration", "10000000"},
        {"reconnect", "(absent)"}, {"multiple_requests", "(absent)"}, {"fpsprobesize", "(absent)"},
    };
    for (auto [key, value] : linear) EXPECT_EQ(option(options, key), value) << key;
    av_dict_free(&options);
}

TEST(FormatOptions, ManifestsAndLeaseBoundFilesGiveUpPersistentRequests) {
    // A null `line` means that the URL step must log nothing and leave the persistent requests on.
    const struct {
        const char* url;
        const char* headers;
        const char* multiple_requests;
        const char* allowed_extensions;
        const char* line;
    } cases[] = {
        {"https://h/a/video.m3u8?sig=1", "", "(absent)", "ALL", "segmented manifest: persistent HTTP requests"},
        {"https://h/file.mp4", "X-Lease: 1\r\n", "(absent)", "(absent)", "lease-bound direct file:"},
        {"https://h/file.mp4", "", "1", "(absent)", nullptr},
    };
    for (const auto& c : cases) {
        FfiCoreConfig config = default_config();
        config.seekable = 1;
        config.http_headers = c.headers;
        AVDictionary* options = nullptr;
        ovra_build_format_options(&options, &config);
        // The recorder starts after the general options are built, so it counts only what the URL
        // step logs.
        LogRecorder log;
        // This must follow the general build, which sets multiple_requests to 1. The URL step then
        // takes the entry away for the first two rows.
        ovra_test_apply_url_format_options(&options, c.url, &config);
        EXPECT_EQ(option(options, "multiple_requests"), c.multiple_requests) << c.url;
        EXPECT_EQ(option(options, "allowed_extensions"), c.allowed_extensions) << c.url;
        EXPECT_EQ(log.count("persistent HTTP requests disabled"), c.line ? 1 : 0) << c.url;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.url;
        }
        // Only the manifest row gets here. These keys belong to FFmpeg's HLS demuxer and would
        // mean nothing for a direct file.
        if (c.line && std::string(c.allowed_extensions) == "ALL") {
            EXPECT_EQ(option(options, "allowed_segment_extensions"), "ALL");
            EXPECT_EQ(option(options, "extension_picky"), "0");
            EXPECT_EQ(option(options, "http_persistent"), "0");
            EXPECT_EQ(option(options, "http_multiple"), "0");
            EXPECT_EQ(option(options, "seg_max_retry"), "3");
        }
        av_dict_free(&options);
    }
    AVDictionary* empty = nullptr;
    // Without a configuration not even a manifest URL adds an entry, so there is nothing to free.
    ovra_test_apply_url_format_options(&empty, "https://h/a.m3u8", nullptr);
    EXPECT_EQ(empty, nullptr);
}

TEST(PrepareProgress, DropsBackwardAndTinySteps) {
    OvraDemuxerContext d;
    std::vector<float> seen;
    // The lambda captures nothing and reaches the vector through progress_opaque.
    d.progress_sink = [](uint32_t, void* opaque, float p) { static_cast<std::vector<float>*>(opaque)->push_back(p); };
    d.progress_opaque = &seen;
    // After 0.05 the value 0.055 is too small a step and 0.04 goes backward, so both are dropped.
    // 0.2 and the final 1.0 pass.
    for (float p : {0.05f, 0.055f, 0.04f, 0.2f, 1.0f}) ovra_demuxer_report_prepare_progress(&d, 3, p);
    EXPECT_EQ(seen, (std::vector<float>{0.05f, 0.2f, 1.0f}));
}

}  // namespace
}  // namespace ovra::media::testing

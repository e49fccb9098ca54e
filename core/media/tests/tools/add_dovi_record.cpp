// Fixture tool: copies the video and audio streams of a file into a new MP4 or Matroska file and
// gives the video a Dolby Vision configuration record as stream side data, which the muxers write
// as the MP4 'dvcC' box or the Matroska "dvcC"/"dvvC" block-addition mapping. The ffmpeg CLI
// cannot add one.
//
//   add_dovi_record IN OUT PROFILE LEVEL COMPATIBILITY_ID [OPTION...]
//
// PROFILE "none" writes no record. The record says version 1.0, RPU present, no enhancement
// layer, base layer present. Options:
//   hvc1       tag the MP4 video 'hvc1' (FFmpeg writes 'hev1' by default)
//   dvh1       afterwards rename the MP4 sample entry to 'dvh1' (the muxer refuses that tag)
//   rpu        append a minimal valid RPU NAL (type 62) to every access unit
//   bare-hvcc  cut the hvcC to its 23-byte header without arrays (parameter sets in-band only)
//   skip=N     drop the first N video packets, so that the file starts with non-key packets
//   garble     overwrite every video NAL unit after its 2-byte header with 0xFF bytes, so that no
//              access unit decodes (the hvcC stays intact)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../dovi_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace {

int fail(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::fprintf(stderr, "add_dovi_record: %s: %s\n", what, text);
    return 1;
}

struct Options {
    bool hvc1 = false;
    bool dvh1 = false;
    bool rpu = false;
    bool bare_hvcc = false;
    bool garble = false;
    int skip = 0;
};

// One identity curve per component and display management with one level-1 block, behind the
// NAL header of type 62 (unspecified, as Dolby Vision carries it).
std::vector<uint8_t> rpu_nal() {
    namespace t = ovra::media::testing;
    std::vector<uint8_t> nal = {0x7C, 0x01};
    const std::vector<uint8_t> payload = t::build_rpu({true, false, true, {t::level1(62, 3696, 1024)}});
    nal.insert(nal.end(), payload.begin(), payload.end());
    return nal;
}

// The hvcC header (22 bytes) with numOfArrays 0.
int make_bare_hvcc(AVCodecParameters* par) {
    if (par->extradata_size < 23 || par->extradata[0] != 1) return AVERROR(EINVAL);
    par->extradata[22] = 0;
    par->extradata_size = 23;
    return 0;
}

int append_rpu(AVPacket* packet, const std::vector<uint8_t>& nal, int length_size) {
    const int old_size = packet->size;
    const int ret = av_grow_packet(packet, length_size + int(nal.size()));
    if (ret < 0) return ret;
    uint8_t* at = packet->data + old_size;
    for (int i = 0; i < length_size; ++i) at[i] = uint8_t(nal.size() >> (8 * (length_size - 1 - i)));
    std::memcpy(at + length_size, nal.data(), nal.size());
    return 0;
}

int garble_nal_units(AVPacket* packet, int length_size) {
    if (const int ret = av_packet_make_writable(packet); ret < 0) return ret;
    for (int at = 0; at + length_size <= packet->size;) {
        uint32_t length = 0;
        for (int i = 0; i < length_size; ++i) length = length << 8 | packet->data[at + i];
        at += length_size;
        if (length > uint32_t(packet->size - at)) return AVERROR_INVALIDDATA;
        if (length > 2) std::memset(packet->data + at + 2, 0xFF, length - 2);
        at += int(length);
    }
    return 0;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool is_hevc_entry(const std::vector<uint8_t>& b, size_t at) {
    return std::memcmp(&b[at], "hvc1", 4) == 0 || std::memcmp(&b[at], "hev1", 4) == 0;
}

// Renames the HEVC sample entries of the 'stsd' boxes under moov/trak/mdia/minf/stbl.
bool rename_sample_entries(std::vector<uint8_t>& file, size_t begin, size_t end, const char* to) {
    bool renamed = false;
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = be32(file, at);
        if (size < 8 || at + size > end) return renamed;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (type == "stsd" && size >= 24 && is_hevc_entry(file, at + 20)) {
            std::memcpy(&file[at + 20], to, 4);  // header 8, version and flags 4, count 4, entry size 4
            renamed = true;
        } else if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
            renamed |= rename_sample_entries(file, at + 8, at + size, to);
        }
        at += size;
    }
    return renamed;
}

bool rename_to_dvh1(const char* path) {
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!rename_sample_entries(file, 0, file.size(), "dvh1")) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: add_dovi_record IN OUT PROFILE|none LEVEL COMPATIBILITY_ID [OPTION...]\n");
        return 2;
    }
    Options options;
    for (int i = 6; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "hvc1")
            options.hvc1 = true;
        else if (option == "dvh1")
            options.dvh1 = options.hvc1 = true;
        else if (option == "rpu")
            options.rpu = true;
        else if (option == "bare-hvcc")
            options.bare_hvcc = true;
        else if (option == "garble")
            options.garble = true;
        else if (option.rfind("skip=", 0) == 0)
            options.skip = std::atoi(option.c_str() + 5);
        else {
            std::fprintf(stderr, "add_dovi_record: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const bool with_record = std::strcmp(argv[3], "none") != 0;

    AVFormatContext* in = nullptr;
    int ret = avformat_open_input(&in, argv[1], nullptr, nullptr);
    if (ret < 0) return fail("open input", ret);
    if ((ret = avformat_find_stream_info(in, nullptr)) < 0) return fail("find stream info", ret);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return fail("no video stream", video);

    AVFormatContext* out = nullptr;
    if ((ret = avformat_alloc_output_context2(&out, nullptr, nullptr, argv[2])) < 0) return fail("output", ret);
    out->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;  // the MP4 muxer writes dvcC only then
    const bool mp4 = std::strcmp(out->oformat->name, "mp4") == 0 || std::strcmp(out->oformat->name, "mov") == 0;
    std::vector<int> mapping(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* source = in->streams[i];
        if (int(i) != video && source->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* st = avformat_new_stream(out, nullptr);
        if (!st) return fail("new stream", AVERROR(ENOMEM));
        if ((ret = avcodec_parameters_copy(st->codecpar, source->codecpar)) < 0) return fail("copy", ret);
        st->codecpar->codec_tag = 0;
        st->time_base = source->time_base;
        st->avg_frame_rate = source->avg_frame_rate;
        mapping[i] = st->index;
        if (int(i) != video) continue;
        if (mp4 && options.hvc1) st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (options.bare_hvcc && (ret = make_bare_hvcc(st->codecpar)) < 0) return fail("bare hvcC", ret);
        if (!with_record) continue;
        size_t size = 0;
        AVDOVIDecoderConfigurationRecord* record = av_dovi_alloc(&size);
        if (!record) return fail("record", AVERROR(ENOMEM));
        record->dv_version_major = 1;
        record->dv_version_minor = 0;
        record->dv_profile = static_cast<uint8_t>(std::atoi(argv[3]));
        record->dv_level = static_cast<uint8_t>(std::atoi(argv[4]));
        record->rpu_present_flag = 1;
        record->el_present_flag = 0;
        record->bl_present_flag = 1;
        record->dv_bl_signal_compatibility_id = static_cast<uint8_t>(std::atoi(argv[5]));
        if ((ret = av_stream_add_side_data(st, AV_PKT_DATA_DOVI_CONF, reinterpret_cast<uint8_t*>(record), size)) < 0)
            return fail("side data", ret);
    }
    const AVCodecParameters* vpar = in->streams[video]->codecpar;
    const int length_size = vpar->extradata_size > 21 && vpar->extradata[0] == 1 ? (vpar->extradata[21] & 3) + 1 : 4;
    const std::vector<uint8_t> rpu = rpu_nal();

    if ((ret = avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE)) < 0) return fail("open output", ret);
    if ((ret = avformat_write_header(out, nullptr)) < 0) return fail("write header", ret);
    AVPacket* packet = av_packet_alloc();
    int video_packets = 0;
    while (av_read_frame(in, packet) >= 0) {
        const int target = mapping[unsigned(packet->stream_index)];
        const bool is_video = packet->stream_index == video;
        if (target < 0 || (is_video && video_packets++ < options.skip)) {
            av_packet_unref(packet);
            continue;
        }
        if (is_video && options.rpu && (ret = append_rpu(packet, rpu, length_size)) < 0) return fail("rpu", ret);
        if (is_video && options.garble && (ret = garble_nal_units(packet, length_size)) < 0) return fail("garble", ret);
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, out->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        if ((ret = av_interleaved_write_frame(out, packet)) < 0) return fail("write packet", ret);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if ((ret = av_write_trailer(out)) < 0) return fail("write trailer", ret);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    if (options.dvh1 && !rename_to_dvh1(argv[2])) {
        std::fprintf(stderr, "add_dovi_record: no sample entry to rename in %s\n", argv[2]);
        return 1;
    }
    return 0;
}

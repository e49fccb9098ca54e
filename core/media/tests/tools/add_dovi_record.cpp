// Fixture tool: copies the video stream of a file into a new MP4 or Matroska file and gives it a
// Dolby Vision configuration record as stream side data, which the muxers write as the MP4 'dvcC'
// box or the Matroska "dvcC" block-addition mapping. The ffmpeg CLI cannot add one.
//
//   add_dovi_record IN OUT PROFILE LEVEL COMPATIBILITY_ID
//
// The record says version 1.0, RPU present, no enhancement layer, base layer present.
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: add_dovi_record IN OUT PROFILE LEVEL COMPATIBILITY_ID\n");
        return 2;
    }
    AVFormatContext* in = nullptr;
    int ret = avformat_open_input(&in, argv[1], nullptr, nullptr);
    if (ret < 0) return fail("open input", ret);
    if ((ret = avformat_find_stream_info(in, nullptr)) < 0) return fail("find stream info", ret);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return fail("no video stream", video);

    AVFormatContext* out = nullptr;
    if ((ret = avformat_alloc_output_context2(&out, nullptr, nullptr, argv[2])) < 0) return fail("output", ret);
    out->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;  // the MP4 muxer writes dvcC only then
    AVStream* st = avformat_new_stream(out, nullptr);
    if (!st) return fail("new stream", AVERROR(ENOMEM));
    if ((ret = avcodec_parameters_copy(st->codecpar, in->streams[video]->codecpar)) < 0) return fail("copy", ret);
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[video]->time_base;
    st->avg_frame_rate = in->streams[video]->avg_frame_rate;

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

    if ((ret = avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE)) < 0) return fail("open output", ret);
    if ((ret = avformat_write_header(out, nullptr)) < 0) return fail("write header", ret);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            packet->stream_index = 0;
            av_packet_rescale_ts(packet, in->streams[video]->time_base, st->time_base);
            packet->pos = -1;
            if ((ret = av_interleaved_write_frame(out, packet)) < 0) return fail("write packet", ret);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if ((ret = av_write_trailer(out)) < 0) return fail("write trailer", ret);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return 0;
}

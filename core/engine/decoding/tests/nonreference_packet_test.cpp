#include "core/engine/decoding/nonreference_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/engine/decoding/tests/nal_packets.h"

namespace ovra::decoding {
namespace {

using testing::annex_b;
using testing::length_prefixed;
using testing::NalUnits;

bool only_nonreference(std::vector<uint8_t> bytes, AVCodecID codec, int length_size) {
    AVPacket packet{};
    packet.data = bytes.data();
    packet.size = static_cast<int>(bytes.size());
    return holds_only_nonreference_slices(&packet, codec, length_size);
}

// Only a packet whose every unit is a non-reference slice (or a delimiter or filler beside one)
// may be kept from the decoder; anything a later picture could read keeps it, in either framing.
TEST(NonreferencePacket, OnlyPacketsOfNonReferenceSlicesAloneQualify) {
    const struct {
        const char* name;
        AVCodecID codec;
        NalUnits units;
        bool qualifies;
    } cases[] = {
        {"non-reference slice", AV_CODEC_ID_H264, {{0x01}}, true},
        {"delimiter, two non-reference slices", AV_CODEC_ID_H264, {{0x09, 0xf0}, {0x01}, {0x01}}, true},
        {"non-reference slice and filler", AV_CODEC_ID_H264, {{0x01}, {0x0c}}, true},
        {"reference slice (nal_ref_idc 2)", AV_CODEC_ID_H264, {{0x41}}, false},
        {"non-reference then reference slice", AV_CODEC_ID_H264, {{0x01}, {0x21}}, false},
        {"idr slice", AV_CODEC_ID_H264, {{0x65}}, false},
        {"sei before the slice", AV_CODEC_ID_H264, {{0x06}, {0x01}}, false},
        {"parameter sets before the slice", AV_CODEC_ID_H264, {{0x67}, {0x68}, {0x01}}, false},
        {"partitioned slice", AV_CODEC_ID_H264, {{0x02}}, false},
        {"delimiter alone", AV_CODEC_ID_H264, {{0x09, 0xf0}}, false},
        {"forbidden bit set", AV_CODEC_ID_H264, {{0x81}}, false},
        {"hevc non-reference trailing picture", AV_CODEC_ID_HEVC, {{0 << 1, 1}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(only_nonreference(annex_b(c.units), c.codec, 0), c.qualifies) << "annex b: " << c.name;
        EXPECT_EQ(only_nonreference(length_prefixed(c.units), c.codec, 4), c.qualifies)
            << "length prefixed: " << c.name;
    }
}

TEST(NonreferencePacket, FramingThatDoesNotCoverThePacketOrSideDataKeepsIt) {
    std::vector<uint8_t> overrun = length_prefixed({{0x01}});
    overrun[3] += 10;  // the prefix runs past the packet
    EXPECT_FALSE(only_nonreference(overrun, AV_CODEC_ID_H264, 4));
    std::vector<uint8_t> trailing = length_prefixed({{0x01}});
    trailing.insert(trailing.end(), {0, 0});  // bytes no unit covers
    EXPECT_FALSE(only_nonreference(trailing, AV_CODEC_ID_H264, 4));
    std::vector<uint8_t> no_start_code = annex_b({{0x01}});
    no_start_code.insert(no_start_code.begin(), {0x55, 0x66});
    EXPECT_FALSE(only_nonreference(no_start_code, AV_CODEC_ID_H264, 0));

    std::vector<uint8_t> bytes = length_prefixed({{0x01}});
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    EXPECT_TRUE(holds_only_nonreference_slices(packet, AV_CODEC_ID_H264, 4));
    ASSERT_NE(av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, 8), nullptr);
    EXPECT_FALSE(holds_only_nonreference_slices(packet, AV_CODEC_ID_H264, 4));
    av_packet_free(&packet);
}

}  // namespace
}  // namespace ovra::decoding

/*
 * Feeds small hand-built packets to scan_warmup_data, and a codec record to nal_length_size, and
 * checks the answers. The table of cases runs through both framings, so a verdict that holds for
 * start codes but not for length prefixes fails under its own label. The last argument of the scan
 * picks the framing: 0 for start codes, otherwise the number of bytes in a length prefix.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/engine/decoding/tests/nal_packets.h"
#include "core/engine/decoding/warmup_nal.h"

namespace ovra::decoding {
namespace {

using testing::annex_b;
using testing::length_prefixed;

struct Case {
    const char* name;
    AVCodecID codec;
    std::initializer_list<std::vector<uint8_t>> units;
    bool warmup;
    const char* types;
};

TEST(WarmupData, ClassifiesParameterSetsAndRandomAccessSlicesInBothFramings) {
    // One ordinary slice turns the whole packet to false and empties the type list. The list has
    // its own order, not the packet's: vps, sps, pps gives "sps,pps,vps". An HEVC type sits above
    // the lowest bit of the first header byte, so 21 << 1 is type 21, a CRA slice.
    const Case cases[] = {
        {"h264 sps+pps", AV_CODEC_ID_H264, {{0x67}, {0x68}}, true, "sps,pps"},
        {"h264 sei alone", AV_CODEC_ID_H264, {{0x06}}, true, "sei"},
        {"h264 unflagged idr", AV_CODEC_ID_H264, {{0x65}}, true, "idr"},
        {"h264 sps then ordinary slice", AV_CODEC_ID_H264, {{0x67}, {0x41}}, false, ""},
        {"h264 ordinary slice", AV_CODEC_ID_H264, {{0x41}}, false, ""},
        {"hevc cra slice", AV_CODEC_ID_HEVC, {{21 << 1, 1}}, true, "cra"},
        {"hevc vps+sps+pps", AV_CODEC_ID_HEVC, {{32 << 1, 1}, {33 << 1, 1}, {34 << 1, 1}}, true, "sps,pps,vps"},
        {"hevc vps then trailing slice", AV_CODEC_ID_HEVC, {{32 << 1, 1}, {1 << 1, 1}}, false, ""},
        {"hevc aud then idr", AV_CODEC_ID_HEVC, {{35 << 1, 1}, {19 << 1, 1}}, true, "idr,aud"},
        {"other codec", AV_CODEC_ID_MPEG2VIDEO, {{0xb3}}, false, ""},
    };
    for (const auto& c : cases) {
        auto a = annex_b(c.units);
        WarmupScan scan = scan_warmup_data(a.data(), a.size(), c.codec, 0);
        EXPECT_EQ(scan.warmup, c.warmup) << "annex b: " << c.name;
        EXPECT_STREQ(scan.types, c.types) << "annex b: " << c.name;

        auto p = length_prefixed(c.units);
        scan = scan_warmup_data(p.data(), p.size(), c.codec, 4);
        EXPECT_EQ(scan.warmup, c.warmup) << "length prefixed: " << c.name;
        EXPECT_STREQ(scan.types, c.types) << "length prefixed: " << c.name;
    }
}

TEST(WarmupData, ShortOrBrokenPacketsAreNotWarmup) {
    const uint8_t tiny[] = {0, 0, 1, 0x67};
    EXPECT_FALSE(scan_warmup_data(tiny, sizeof tiny, AV_CODEC_ID_H264, 0).warmup);
    EXPECT_FALSE(scan_warmup_data(nullptr, 0, AV_CODEC_ID_H264, 4).warmup);
    // A length prefix running past the packet stops the scan before the bogus unit.
    const uint8_t overrun[] = {0, 0, 0, 40, 0x67, 1, 2, 3};
    // The prefix announces 40 bytes where 4 remain.
    EXPECT_FALSE(scan_warmup_data(overrun, sizeof overrun, AV_CODEC_ID_H264, 4).warmup);
}

TEST(WarmupData, LengthSizeComesFromTheAvcCRecord) {
    // The low two bits of the fifth byte hold the prefix size minus one: 0xfd & 3 is 1, so the
    // size is 2.
    uint8_t avcc[7] = {1, 0x64, 0, 0x1f, 0xfd, 0xe1, 0};
    AVCodecParameters par{};
    par.codec_id = AV_CODEC_ID_H264;
    par.extradata = avcc;
    par.extradata_size = sizeof avcc;
    EXPECT_EQ(nal_length_size(&par), 2);
    avcc[0] = 0;  // Annex B extradata
    EXPECT_EQ(nal_length_size(&par), 0);
}

}  // namespace
}  // namespace ovra::decoding

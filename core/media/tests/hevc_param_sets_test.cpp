// ovra_rebuild_hvcc_from_access_unit on hand-made access units: which parameter sets are taken,
// where the parse stops, the refusals, and the record byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "core/include/ovidra_core_media.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit of a type: its two-byte header, then `fill` repeated to `size` bytes in all.
Bytes nal(int type, size_t size, uint8_t fill) {
    // The type sits in bits 1 to 6 of the first byte, so type 32 gives 0x40; the second byte means
    // layer 0 and temporal id 0. `size` must be at least 2, since both header bytes are written
    // unconditionally.
    Bytes n(size, fill);
    n[0] = static_cast<uint8_t>(type << 1);
    n[1] = 1;
    return n;
}

// NAL units with `length_size`-byte lengths; a length of -1 writes `forced` instead.
Bytes access_unit(const std::vector<Bytes>& nals, int length_size, int64_t forced = -1, size_t forced_at = 99) {
    Bytes out;
    for (size_t i = 0; i < nals.size(); ++i) {
        // Only the length field of the NAL unit at `forced_at` is replaced; its bytes are still
        // written in full. The default index 99 lies beyond the lists used here, so nothing is
        // replaced.
        const uint64_t length = i == forced_at ? static_cast<uint64_t>(forced) : nals[i].size();
        // Big-endian, with higher bytes cut off: 300 in two bytes is 01 2C, but in one byte it
        // would become 44, so the one-byte case needs a shorter PPS.
        for (int b = length_size - 1; b >= 0; --b) out.push_back(static_cast<uint8_t>(length >> (8 * b)));
        out.insert(out.end(), nals[i].begin(), nals[i].end());
    }
    return out;
}

// A 23-byte record header: lengthSizeMinusOne in byte 21, numOfArrays in byte 22.
struct Stream {
    AVCodecParameters* par = avcodec_parameters_alloc();
    explicit Stream(int length_size = 4, uint8_t arrays = 0, int size = 23) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_HEVC;
        par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        par->extradata_size = size;
        // Rising values make these header bytes distinct, so a copy shifted by one byte would not
        // compare equal. Bytes 21 and 22 are written only if `size` reaches them.
        for (int i = 0; i < size && i < 21; ++i) par->extradata[i] = static_cast<uint8_t>(0x10 + i);
        if (size > 21) par->extradata[21] = static_cast<uint8_t>(0xFC | (length_size - 1));
        if (size > 22) par->extradata[22] = arrays;
    }
    ~Stream() { avcodec_parameters_free(&par); }
};

struct Result {
    int32_t ret;
    Bytes record;
    bool padded;  // 64 zero bytes after the record
};

Result rebuild(const Stream& stream, const Bytes& unit) {
    AVPacket* packet = av_packet_alloc();
    if (!unit.empty()) {
        av_new_packet(packet, static_cast<int>(unit.size()));
        std::copy(unit.begin(), unit.end(), packet->data);
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
    int32_t size = -5;
    Result r{ovra_rebuild_hvcc_from_access_unit(stream.par, packet, &out, &size), {}, false};
    // The packet is freed before the output is read, so the record must be memory of its own and
    // not point into the packet. The caller releases it with av_free.
    av_packet_free(&packet);
    if (r.ret != 0) {
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1));  // untouched on failure
        EXPECT_EQ(size, -5);
        return r;
    }
    r.record.assign(out, out + size);
    r.padded = true;
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) r.padded &= out[size + i] == 0;
    av_free(out);
    return r;
}

TEST(RebuildHvcc, TheRecordHoldsTheHeaderAndTheFirstSetOfEachType) {
    // Each set has its own fill byte and the later duplicates use 0xEE, so the comparison shows
    // which copy was taken. The units of types 35, 39 and 19 must be passed over.
    const Bytes vps = nal(32, 24, 0xA1), sps = nal(33, 40, 0xB2), pps = nal(34, 7, 0xC3);
    const Bytes unit = access_unit({nal(35, 3, 0), vps, sps, nal(39, 9, 0x55), pps, nal(32, 10, 0xEE),
                                    nal(33, 11, 0xEE), nal(34, 12, 0xEE), nal(19, 100, 0x77)},
                                   4);
    Stream stream;
    const Result r = rebuild(stream, unit);
    ASSERT_EQ(r.ret, 0);
    // Five bytes precede each set: the type, a two-byte count and a two-byte length. The total is
    // 23 + 29 + 45 + 12 = 109.
    ASSERT_EQ(r.record.size(), 23u + (5 + 24) + (5 + 40) + (5 + 7));
    EXPECT_TRUE(r.padded);
    // The header is kept up to and including the length size byte; only the array count after it
    // changes, from 0 to 3.
    Bytes expected(stream.par->extradata, stream.par->extradata + 22);
    expected.push_back(3);
    for (const Bytes* set : {&vps, &sps, &pps}) {
        // The shift binds tighter than the or: for a VPS 0x40 >> 1 = 0x20, and the top bit makes
        // it 0xA0.
        expected.push_back(static_cast<uint8_t>(0x80 | (*set)[0] >> 1));
        expected.insert(expected.end(), {0, 1, 0, static_cast<uint8_t>(set->size())});
        expected.insert(expected.end(), set->begin(), set->end());
    }
    EXPECT_EQ(r.record, expected);
    EXPECT_EQ(r.record[23], 0xA0);
    EXPECT_EQ(r.record[23 + 29], 0xA1);
    EXPECT_EQ(r.record[23 + 29 + 45], 0xA2);
}

TEST(RebuildHvcc, LengthSizesAndWhereTheParseStops) {
    const Bytes vps = nal(32, 20, 1), sps = nal(33, 30, 2), pps = nal(34, 300, 3);  // 300: a two-byte length
    const struct {
        // The stream announces `length_size`, while the unit may be written otherwise. Four-byte
        // lengths read as two begin with 00 00, a zero length, so the parse ends before the VPS.
        // In the zero-length case the unit at index 2 is the forced one, and the PPS behind it is
        // not reached.
        const char* name;
        int length_size;
        Bytes unit;
        int32_t ret;
    } cases[] = {
        {"2-byte lengths", 2, access_unit({vps, sps, pps}, 2), 0},
        {"1-byte lengths", 1, access_unit({vps, sps, nal(34, 200, 3)}, 1), 0},
        {"3-byte lengths", 3, access_unit({vps, sps, pps}, 3), 0},
        {"a zero length stops before the PPS", 4, access_unit({vps, sps, nal(39, 5, 0), pps}, 4, 0, 2),
         AVERROR_INVALIDDATA},
        {"a length past the end stops", 4, access_unit({vps, sps, pps}, 4, 100000, 1), AVERROR_INVALIDDATA},
        {"no PPS", 4, access_unit({vps, sps, nal(1, 50, 9)}, 4), AVERROR_INVALIDDATA},
        {"a one-byte NAL is no parameter set", 4, access_unit({vps, sps, Bytes{34 << 1}}, 4), AVERROR_INVALIDDATA},
        {"4-byte lengths read as 2 find nothing", 2, access_unit({vps, sps, pps}, 4), AVERROR_INVALIDDATA},
        {"an empty packet", 4, Bytes{}, AVERROR_INVALIDDATA},
        {"a packet no longer than its length field", 4, Bytes{0, 0, 0, 1}, AVERROR_INVALIDDATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(c.length_size);
        const Result r = rebuild(stream, c.unit);
        EXPECT_EQ(r.ret, c.ret);
        if (r.ret == 0) {
            // Bytes 3 and 4 after the header are the VPS length, two bytes wide in the record
            // whatever width the packet used.
            EXPECT_EQ(r.record[23 + 3], 0);
            EXPECT_EQ(r.record[23 + 4], 20);
        }
    }
}

TEST(RebuildHvcc, RefusalsOfTheRecordAndTheArguments) {
    const Bytes unit = access_unit({nal(32, 20, 1), nal(33, 30, 2), nal(34, 10, 3)}, 4);
    EXPECT_EQ(rebuild(Stream(4, 2), unit).ret, AVERROR_INVALIDDATA);      // arrays already there
    EXPECT_EQ(rebuild(Stream(4, 0, 22), unit).ret, AVERROR_INVALIDDATA);  // too short a record
    EXPECT_EQ(rebuild(Stream(4, 0, 30), unit).ret, 0);                    // a longer header is fine
    // A parameter set of 65,536 bytes does not fit its 16-bit length.
    EXPECT_EQ(rebuild(Stream(), access_unit({nal(32, 20, 1), nal(33, 65536, 2), nal(34, 10, 3)}, 4)).ret,
              AVERROR_INVALIDDATA);
    // 65,535 is the largest value the 16-bit length holds, so this set must still pass.
    EXPECT_EQ(rebuild(Stream(), access_unit({nal(32, 20, 1), nal(33, 65535, 2), nal(34, 10, 3)}, 4)).ret, 0);

    Stream stream;
    AVPacket* packet = av_packet_alloc();
    uint8_t* out = nullptr;
    int32_t size = 0;
    EXPECT_EQ(ovra_rebuild_hvcc_from_access_unit(nullptr, packet, &out, &size), AVERROR_INVALIDDATA);
    EXPECT_EQ(ovra_rebuild_hvcc_from_access_unit(stream.par, nullptr, &out, &size), AVERROR_INVALIDDATA);
    EXPECT_EQ(ovra_rebuild_hvcc_from_access_unit(stream.par, packet, nullptr, &size), AVERROR_INVALIDDATA);
    EXPECT_EQ(ovra_rebuild_hvcc_from_access_unit(stream.par, packet, &out, nullptr), AVERROR_INVALIDDATA);
    // av_freep also clears the pointer, so the Stream destructor does not free the extradata a
    // second time.
    av_freep(&stream.par->extradata);
    stream.par->extradata_size = 0;
    EXPECT_EQ(ovra_rebuild_hvcc_from_access_unit(stream.par, packet, &out, &size), AVERROR_INVALIDDATA);
    av_packet_free(&packet);
}

}  // namespace

/*
 * Runs scan_matroska_header on small hand-made byte sequences. One test checks where the segment's
 * data starts and ends for several size encodings, the other the counts of seek entries and 0xBB
 * bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/media/remote_matroska.h"

namespace ovra::media {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEbmlHead = {0x1A, 0x45, 0xDF, 0xA3, 0x80};
const Bytes kSegment = {0x18, 0x53, 0x80, 0x67};

TEST(MatroskaHeaderScan, SegmentEndComesFromTheLargestKnownSize) {
    struct Case {
        const char* name;
        Bytes sample;
        int64_t end;
        int64_t data_offset;
    };
    // Leading zero bits of a size's first byte give its length: 0x85 is one byte of value 5, so
    // data starts at 10 and ends at 15. In the last case 0x40 0x10 means 16, ending at 22, while
    // the second segment ends at 13. All value bits set means unknown.
    const Case cases[] = {
        {"one-byte size", concat({kEbmlHead, kSegment, {0x85}}), 5 + 5 + 5, 10},
        {"eight-byte size", concat({kEbmlHead, kSegment, {0x01, 0, 0, 0, 0, 0x12, 0x34, 0x56}}), 17 + 0x123456, 17},
        {"unknown size is skipped", concat({kEbmlHead, kSegment, {0xFF}}), 0, 0},
        {"eight-byte unknown size is skipped", concat({kSegment, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), 0,
         0},
        {"size cut off by the sample end", concat({kSegment, {0x40}}), 0, 0},
        {"zero length marker", concat({kSegment, {0x00, 0x81}}), 0, 0},
        {"the larger of two segments", concat({kSegment, {0x40, 0x10}, kSegment, {0x82}}), 6 + 0x10, 6},
    };
    for (const Case& c : cases) {
        const MatroskaHeaderScan scan = scan_matroska_header(c.sample.data(), c.sample.size());
        EXPECT_EQ(scan.segment_end, c.end) << c.name;
        EXPECT_EQ(scan.segment_data_offset, c.data_offset) << c.name;
    }
}

TEST(MatroskaHeaderScan, CountsSeekHeadCuesEntriesAndCuePointBytes) {
    const Bytes seek_head = {0x11, 0x4D, 0x9B, 0x74, 0x90};
    const Bytes cues_entry = {0x4D, 0xBB, 0x8B, 0x53, 0xAB, 0x84, 0x1C, 0x53, 0xBB, 0x6B, 0x53, 0xAC, 0x81, 0x10};
    const Bytes sample = concat({seek_head, cues_entry, cues_entry});
    const MatroskaHeaderScan scan = scan_matroska_header(sample.data(), sample.size());
    EXPECT_EQ(scan.seek_head_ids, 1u);
    EXPECT_EQ(scan.cues_seek_entries, 2u);
    // Each entry has two such bytes, one in 4D BB and one in 1C 53 BB 6B. The count is of raw
    // bytes, not parsed elements.
    EXPECT_EQ(scan.bb_bytes, 4u);
}

}  // namespace
}  // namespace ovra::media

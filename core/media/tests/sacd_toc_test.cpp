// The SACD TOC and 2C_AUDIO directory parsers over in-memory images, good and hostile, and the
// ISO routing's choice between the ISO file track and the Master TOC area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/media/sacd/sacd_toc.h"
#include "testing/sacd/sacd_image.h"

namespace ovra::media::sacd {
namespace {

namespace gen = ovidra::testing::sacd;

// Checks the Master TOC parser, the 2C_AUDIO directory search and the choice between their two
// results, with no file on disk. The TOC and directory tests build an image as a byte vector and
// wrap it in this reader, which stands in for disc access. The parser then gets the reader plus a
// size or extent, and its return code and outputs are compared with a table row. The reader keeps
// a reference, so the image must outlive it. An offset at or past the end gives -5, while a read
// that crosses the end gives a short count.
ReadAt memory_reader(const gen::Bytes& image) {
    return [&image](int64_t offset, uint8_t* out, int size) -> int {
        if (offset < 0 || static_cast<uint64_t>(offset) >= image.size()) return -5;
        const size_t n = std::min<size_t>(static_cast<size_t>(size), image.size() - static_cast<size_t>(offset));
        std::memcpy(out, image.data() + offset, n);
        return static_cast<int>(n);
    };
}

// One row of the Master TOC table. The start and bytes fields matter only when result is 0,
// because a failing row does not check the outputs.
struct TocCase {
    const char* name;
    gen::MasterToc master;
    gen::AreaToc area;
    // A negative value is not subtracted: it makes the test pass -1, which stands for an unknown
    // image size.
    int64_t size_delta;  // added to the image size given to the parser
    int result;
    uint32_t start;
    uint64_t bytes;
};

TEST(SacdMasterToc, TableOfGoodAndCorruptImages) {
    const std::vector<gen::Bytes> sectors(20, gen::Bytes(gen::kSector, 0x69));
    auto area = [](uint32_t start, uint32_t end, uint32_t fb_start, uint32_t fb_end, const char* sig = "TWOCHTOC") {
        gen::AreaToc a;
        a.signature = sig;
        a.start = start;
        a.end = end;
        a.fallback_start = fb_start;
        a.fallback_end = fb_end;
        return a;
    };
    // The end sector is inclusive: 600 to 619 is 619 - 600 + 1 = 20 sectors, or 40,960 bytes.
    const uint64_t twenty = 20 * 2048;
    // The primary span wins when its end lies above its start; zero, reversed and equal spans go
    // to the fallback. The equal row has a fallback of 601 to 610, so it expects start 601 and 10
    // sectors, which shows that the one-sector span 600 to 600 was not used. With an unknown size
    // there is no upper bound to test against, so 600 to 700 passes as 101 sectors although the
    // image is shorter.
    const TocCase cases[] = {
        {"good", {}, area(600, 619, 0, 0), 0, 0, 600, twenty},
        {"multichannel signature is still the stereo span", {}, area(600, 619, 0, 0, "MULCHTOC"), 0, 0, 600, twenty},
        {"no master signature", {"SACDXTOC", 540}, area(600, 619, 0, 0), 0, -1, 0, 0},
        {"area pointer 0", {"SACDMTOC", 0}, area(600, 619, 0, 0), 0, -1, 0, 0},
        {"area pointer past the image", {"SACDMTOC", 0x7fffffff}, area(600, 619, 0, 0), 0, -1, 0, 0},
        {"bad area signature", {}, area(600, 619, 0, 0, "TWOCHTOX"), 0, -1, 0, 0},
        {"72/76 zero uses 58/62", {}, area(0, 0, 600, 619), 0, 0, 600, twenty},
        {"72/76 reversed uses 58/62", {}, area(619, 600, 600, 619), 0, 0, 600, twenty},
        {"72/76 equal uses 58/62", {}, area(600, 600, 601, 610), 0, 0, 601, 10 * 2048},
        {"both spans invalid", {}, area(0, 0, 610, 600), 0, -1, 0, 0},
        {"fallback start 0", {}, area(0, 0, 0, 619), 0, -1, 0, 0},
        {"end past the file size", {}, area(600, 620, 0, 0), 0, -1, 0, 0},
        {"end far past the file size", {}, area(600, 0xffffffff, 0, 0), 0, -1, 0, 0},
        {"unknown size accepts the span", {}, area(600, 700, 0, 0), -1, 0, 600, 101 * 2048},
    };
    for (const TocCase& c : cases) {
        SCOPED_TRACE(c.name);
        gen::AreaToc a = c.area;
        const gen::Bytes image = gen::bare_image(sectors, c.master, a, 600);
        uint32_t start = 0;
        uint64_t bytes = 0;
        const int64_t size = c.size_delta < 0 ? -1 : static_cast<int64_t>(image.size()) + c.size_delta;
        EXPECT_EQ(parse_master_toc(memory_reader(image), size, &start, &bytes), c.result);
        if (c.result == 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(SacdMasterToc, ShortImagesAreNotSacd) {
    // The last size holds 510 full sectors and 100 bytes of the next, so a read at sector 510
    // succeeds but comes back short. With size 0 even offset 0 fails in the reader.
    for (const size_t size : {size_t{0}, size_t{1000}, size_t{510 * 2048 + 100}}) {
        const gen::Bytes image(size, 0);
        uint32_t start = 0;
        uint64_t bytes = 0;
        EXPECT_EQ(parse_master_toc(memory_reader(image), static_cast<int64_t>(size), &start, &bytes), -1) << size;
    }
}

// One ISO 9660 directory record.
gen::Bytes record(const std::string& name, uint32_t lba, uint32_t size, bool directory = false) {
    // The fixed part is 33 bytes and the total is padded to an even length. The 14-character name
    // "2C_TAREA.2CH;1" gives 47, padded to 48.
    gen::Bytes r(33 + name.size() + ((33 + name.size()) & 1), 0);
    r[0] = static_cast<uint8_t>(r.size());
    // ISO 9660 stores both numbers twice, little-endian and then big-endian. Only the
    // little-endian copies are written here; the big-endian ones at offsets 6 and 14 stay 0, so a
    // parser reading those would fail these tests.
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = static_cast<uint8_t>(lba >> (8 * i));
        r[10 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    // Bit 1 of the file flags marks a directory.
    r[25] = directory ? 2 : 0;
    r[32] = static_cast<uint8_t>(name.size());
    std::memcpy(r.data() + 33, name.data(), name.size());
    return r;
}

// A directory extent at sector 20 from blocks of records; each block is one 2,048-byte sector.
gen::Bytes directory_image(const std::vector<std::vector<gen::Bytes>>& blocks) {
    // The 20 empty sectors put the first block at sector 20, the directory address that the tests
    // pass to the search.
    gen::Bytes image(20 * gen::kSector, 0);
    for (const auto& block : blocks) {
        gen::Bytes sector;
        for (const gen::Bytes& r : block) sector.insert(sector.end(), r.begin(), r.end());
        // The zero fill doubles as the end mark: the byte after the last record reads as a record
        // of length 0. The records of one block must fit in 2,048 bytes, since a longer block
        // would be cut here.
        sector.resize(gen::kSector, 0);
        image.insert(image.end(), sector.begin(), sector.end());
    }
    return image;
}

struct DirectoryCase {
    const char* name;
    std::vector<std::vector<gen::Bytes>> blocks;
    uint32_t dir_bytes;  // 0: the whole extent
    int result;
    uint32_t start;
    uint32_t bytes;
};

TEST(Sacd2ChDirectory, TableOfRecords) {
    // ISO 9660 names a directory's own entry with a single zero byte. The count constructor is
    // needed because a plain "\0" literal would convert to an empty string.
    const gen::Bytes dot = record(std::string(1, '\0'), 20, 2048, true);
    const gen::Bytes tarea = record("2C_TAREA.2CH;1", 100, 5000);
    const gen::Bytes larger = record("OTHER.2CH;1", 200, 9000);
    gen::Bytes past_read = record("LAST.2CH;1", 300, 99999);
    // An exact 2C_TAREA.2CH beats a larger file: 5,000 bytes win over 9,000. When it is missing or
    // has size 0, the largest .2CH file is taken instead. In the two-block row the zero length
    // after the first record must move the search on to sector 21, not end it.
    const DirectoryCase cases[] = {
        {"2C_TAREA.2CH beside a larger .2CH", {{dot, larger, tarea}}, 0, 0, 100, 5000},
        {"largest .2CH without 2C_TAREA", {{dot, record("A.2CH;1", 10, 10), larger}}, 0, 0, 200, 9000},
        {"lower-case names and no version", {{record("2c_tarea.2ch", 7, 70)}}, 0, 0, 7, 70},
        {"directories are skipped", {{record("BIG.2CH", 400, 999999, true), tarea}}, 0, 0, 100, 5000},
        {"2C_TAREA of size 0 yields the largest", {{record("2C_TAREA.2CH;1", 100, 0), larger}}, 0, 0, 200, 9000},
        {"other extensions are not candidates",
         {{record("MASTER.TOC;1", 5, 99999), record("X.2CHX;1", 6, 9)}},
         0,
         -1,
         0,
         0},
        {"a name of 4 characters is not a candidate", {{record(".2CH", 5, 500)}}, 0, -1, 0, 0},
        {"length 0 skips to the next block", {{dot}, {tarea}}, 0, 0, 100, 5000},
        {"a record past the read ends the block", {{tarea, past_read}}, 2048 - 10, 0, 100, 5000},
        {"nothing found", {{dot}}, 0, -1, 0, 0},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const gen::Bytes image = directory_image(c.blocks);
        const uint32_t dir_bytes = c.dir_bytes ? c.dir_bytes : static_cast<uint32_t>(c.blocks.size() * gen::kSector);
        uint32_t start = 0, bytes = 0;
        EXPECT_EQ(find_largest_2ch(memory_reader(image), 20, dir_bytes, &start, &bytes), c.result);
        if (c.result == 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(Sacd2ChDirectory, HostileRecordLengthsStayInTheBlock) {
    // A record length byte that claims more than the block holds, and one shorter than a record.
    gen::Bytes block(gen::kSector, 0);
    block[0] = 20;  // too short to be a record: skipped
    const gen::Bytes good = record("2C_TAREA.2CH;1", 100, 5000);
    // The record sits at offset 20 because the search is expected to step over the short one by
    // its own stated length.
    std::memcpy(block.data() + 20, good.data(), good.size());
    block[20 + good.size()] = 255;  // runs past the block's end
    gen::Bytes image(20 * gen::kSector, 0);
    image.insert(image.end(), block.begin(), block.end());
    uint32_t start = 0, bytes = 0;
    EXPECT_EQ(find_largest_2ch(memory_reader(image), 20, gen::kSector, &start, &bytes), 0);
    EXPECT_EQ(start, 100u);
    // A directory extent past the image reads nothing.
    EXPECT_EQ(find_largest_2ch(memory_reader(image), 0x7fffffff, 1u << 30, &start, &bytes), -1);
}

struct ChoiceCase {
    const char* name;
    uint32_t iso_sector, iso_bytes;
    bool toc;
    uint32_t toc_sector;
    uint64_t toc_bytes;
    bool first_is_toc;
    bool has_second;
};

TEST(SacdCandidateChoice, IsoRoutingTable) {
    // The rows turn on where the areas start and end. The ISO track at 800 with 20,480 bytes
    // covers 10 sectors and ends before 810. A TOC area at 790 with 20 sectors also ends before
    // 810 and goes first, while one at 790 with a single sector ends before 791 and goes second.
    const ChoiceCase cases[] = {
        {"ISO track only without a Master TOC", 800, 20480, false, 0, 0, false, false},
        {"ISO track only when both name the same area", 800, 20480, true, 800, 20480, false, false},
        {"ISO first when its sector is below the TOC's", 700, 20480, true, 800, 20480, false, true},
        {"Master TOC first when it extends the ISO track", 800, 20480, true, 800, 40960, true, true},
        {"Master TOC first when it starts earlier and ends with it", 800, 20480, true, 790, 40960, true, true},
        {"ISO first when the TOC area ends earlier", 800, 20480, true, 790, 2048, false, true},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SacdChoice choice = choose_sacd_candidates(c.iso_sector, c.iso_bytes, c.toc, c.toc_sector, c.toc_bytes);
        EXPECT_EQ(choice.first.master_toc, c.first_is_toc);
        // A second candidate of 0 bytes means there is none.
        EXPECT_EQ(choice.second.bytes > 0, c.has_second);
        if (c.has_second) {
            // The two candidates must come from different sources, so that the second is a real
            // alternative.
            EXPECT_NE(choice.second.master_toc, choice.first.master_toc);
        }
    }
}

}  // namespace
}  // namespace ovra::media::sacd

// Fixture tool: empties the parameter-set arrays of the hvcC record of every 'hev1' sample entry
// of an MP4 file, so the stream carries its VPS, SPS and PPS only in-band. The record shrinks to
// its 23-byte header with numOfArrays 0 and every enclosing box shrinks with it. The movie box
// must follow the media data, so that no chunk offset moves.
//
//   empty_hvcc_arrays IN OUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

bool is(const Bytes& b, size_t at, const char* type) { return std::memcmp(&b[at + 4], type, 4) == 0; }

// Bytes between a box's header and its first child box; 0 for boxes that hold no boxes.
size_t children_offset(const Bytes& b, size_t at) {
    for (const char* type : {"moov", "trak", "mdia", "minf", "stbl"})
        if (is(b, at, type)) return 8;
    if (is(b, at, "stsd")) return 16;
    if (is(b, at, "hev1")) return 8 + 78;
    return 0;
}

bool edited = false;

// Walks the boxes in [begin, end); ancestors holds the offsets of the enclosing boxes.
bool walk(Bytes& b, size_t begin, size_t end, std::vector<size_t>& ancestors) {
    size_t at = begin;
    while (at + 8 <= end) {
        const uint32_t size = be32(b, at);
        if (size < 8 || at + size > end) {
            std::fprintf(stderr, "empty_hvcc_arrays: unsupported box size at %zu\n", at);
            return false;
        }
        if (is(b, at, "hvcC") && !ancestors.empty() && is(b, ancestors.back(), "hev1")) {
            if (size < 8 + 23) return false;
            const size_t removed = size - (8 + 23);
            b[at + 8 + 22] = 0;
            b.erase(b.begin() + long(at + 8 + 23), b.begin() + long(at + size));
            put_be32(b, at, 8 + 23);
            for (size_t parent : ancestors) put_be32(b, parent, be32(b, parent) - uint32_t(removed));
            end -= removed;
            edited = true;
            at += 8 + 23;
            continue;
        }
        const size_t inner = children_offset(b, at);
        if (inner) {
            if (is(b, at, "moov")) {
                bool media_before = false;
                for (size_t p = 0; p < at;) {
                    if (is(b, p, "mdat")) media_before = true;
                    p += be32(b, p);
                }
                if (!media_before) {
                    std::fprintf(stderr, "empty_hvcc_arrays: the movie box must follow the media data\n");
                    return false;
                }
            }
            ancestors.push_back(at);
            const size_t before = b.size();
            if (!walk(b, at + inner, at + be32(b, at), ancestors)) return false;
            ancestors.pop_back();
            end -= before - b.size();
        }
        at += be32(b, at);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: empty_hvcc_arrays IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> ancestors;
    if (b.empty() || !walk(b, 0, b.size(), ancestors) || !edited) {
        std::fprintf(stderr, "empty_hvcc_arrays: no hev1 hvcC edited in %s\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return out ? 0 : 1;
}

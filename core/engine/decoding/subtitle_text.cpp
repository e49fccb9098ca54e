/*
 * Copies subtitle text into a caller's buffer of capacity bytes, which must be at least 1. Both
 * text functions stop at capacity - 1 and end in finish, which trims a cut sequence and writes the
 * NUL, so the terminator has room.
 */
#include "core/engine/decoding/subtitle_text.h"

#include <cstring>

namespace ovra::decoding {
namespace {

size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 1;  // a stray continuation or invalid byte stands alone
}

size_t finish(char* out, size_t used) {
    used = utf8_boundary(out, used);
    out[used] = 0;
    return used;
}

}  // namespace

size_t utf8_boundary(const char* text, size_t length) {
    // Example: 'a' followed by E2 82 has length 3. One step back reaches the lead E2, which needs
    // three bytes and would end at 4, so the result is 1. With AC added the sequence is complete
    // and the length stands.
    size_t start = length;
    // Back up over at most three continuation bytes to the lead byte of the last sequence.
    while (start > 0 && length - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xc0) == 0x80) --start;
    if (start == 0) return length;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    if (lead < 0x80) return length;
    return start - 1 + sequence_length(lead) <= length ? length : start - 1;
}

size_t plain_subtitle_text(const char* text, char* out, size_t capacity) {
    if (!text) {
        out[0] = 0;
        return 0;
    }
    size_t length = strnlen(text, capacity - 1);
    std::memcpy(out, text, length);
    return finish(out, length);
}

size_t ass_dialogue_text(const char* line, char* out, size_t capacity) {
    const char* text = line;
    int commas = 0;
    // In "0,0,Default,,0,0,0,,Hello, world" the eighth comma stands just before Hello; later
    // commas belong to the text.
    for (const char* p = line; *p; ++p)
        if (*p == ',' && ++commas == 8) {
            text = p + 1;
            break;
        }
    size_t used = 0;
    for (const char* p = text; *p && used < capacity - 1;) {
        if (p[0] == '{' && p[1] == '\\') {
            const char* close = std::strchr(p, '}');
            // An unclosed block, or a brace without a backslash after it, is copied as it stands.
            if (close) {
                p = close + 1;
                continue;
            }
        }
        if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'N')) {
            out[used++] = '\n';
            p += 2;
            continue;
        }
        out[used++] = *p++;
    }
    return finish(out, used);
}

}  // namespace ovra::decoding

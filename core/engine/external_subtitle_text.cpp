// Telling an external subtitle file's encoding and turning it into UTF-8.
#include "core/engine/external_subtitle_text.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <uchardet.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ovra::engine {
namespace {

// Written as the UTF-8 bytes of the character, because it is appended straight to text that is
// already UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Shared by the zero-byte guess and the reader's binary check. It is a multiple of 4, so a full
// sample ends on a whole UTF-16 or UTF-32 unit.
constexpr std::size_t kSampleBytes = 64 * 1024;

// substr clamps to the end of the input, so bytes shorter than the prefix simply compare unequal.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Strict check, sequence by sequence: the lead byte gives the length and the smallest code point
// that length may carry. Empty input is valid.
bool valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        uint32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (end - p < length) return false;
        // Keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E4 B8 AD
        // starts with 4, and the two continuation bytes make it 0x4E2D.
        uint32_t code = lead & (0x7Fu >> length);
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        // Rejects overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0,
        // below the minimum of 0x80 for two bytes.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

// UTF-16 or UTF-32 text without a byte order mark, told by where its zero bytes lie: subtitle
// text is mostly ASCII (numbers, times, markup), whose high bytes are zero.
const char* wide_unicode_guess(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, kSampleBytes);
    std::array<std::size_t, 4> zeros{};
    for (std::size_t i = 0; i < sample.size(); ++i) {
        // Counted by position within a group of four, so the same counts serve the 4-byte test
        // and, added in pairs, the 2-byte test.
        if (sample[i] == '\0') ++zeros[i % 4];
    }
    const std::size_t units32 = sample.size() / 4;
    if (units32 > 0 && bytes.size() % 4 == 0) {
        // No code point exceeds 0x10FFFF, so the top byte of every unit must be zero. The next
        // byte must be zero in 90% of units, and the lowest in fewer than half, which keeps out
        // data that is mostly zeros.
        if (zeros[3] >= units32 && zeros[2] * 10 >= units32 * 9 && zeros[0] * 2 < units32) return "UTF-32LE";
        if (zeros[0] >= units32 && zeros[1] * 10 >= units32 * 9 && zeros[3] * 2 < units32) return "UTF-32BE";
    }
    const std::size_t units16 = sample.size() / 2;
    if (units16 == 0 || bytes.size() % 2 != 0) return nullptr;
    const std::size_t even = zeros[0] + zeros[2];
    const std::size_t odd = zeros[1] + zeros[3];
    // A fifth of the units need a zero high byte, and zeros on the other side may be at most a
    // quarter of those. For 1000 bytes (500 units) that means at least 100 odd zeros and, with
    // exactly 100, at most 25 even ones.
    if (odd * 5 >= units16 && even * 4 <= odd) return "UTF-16LE";
    if (even * 5 >= units16 && odd * 4 <= even) return "UTF-16BE";
    return nullptr;
}

std::size_t unit_size(std::string_view encoding) {
    if (starts_with(encoding, "UTF-32")) return 4;
    if (starts_with(encoding, "UTF-16")) return 2;
    return 1;
}

// Closes the descriptor before freeing the heap cell that holds it, so every return from the
// conversion releases both.
struct IconvClose {
    void operator()(iconv_t* cd) const {
        iconv_close(*cd);
        delete cd;
    }
};

struct Conversion {
    std::string utf8;
    std::size_t replaced = 0;
    std::size_t characters = 0;  // input units, the measure of "at most 1% replaced"
};

// `bytes` in `encoding` as UTF-8; a sequence the encoding does not know becomes U+FFFD.
std::optional<Conversion> convert(std::string_view bytes, const char* encoding) {
    iconv_t opened = iconv_open("UTF-8", encoding);
    // iconv_open reports failure as -1, not null; here the encoding name is unknown to iconv.
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<iconv_t, IconvClose> cd(new iconv_t(opened));
    const std::size_t unit = unit_size(encoding);
    Conversion out;
    out.characters = bytes.size() / unit;
    std::vector<char> buffer(64 * 1024);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* next = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t rc = iconv(*cd, &in, &in_left, &next, &out_left);
        // Taken before the result is examined: even a failed call may have written the good text
        // ahead of the bad sequence.
        out.utf8.append(buffer.data(), static_cast<std::size_t>(next - buffer.data()));
        // E2BIG only means the buffer filled up; it has just been emptied, so the loop resumes
        // where iconv stopped.
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return std::nullopt;
        // An unknown or cut-off sequence: one unit is skipped and marked.
        const std::size_t skip = std::min(unit, in_left);
        in += skip;
        in_left -= skip;
        out.utf8.append(kReplacement);
        ++out.replaced;
        iconv(*cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Null input with an output buffer makes iconv finish: a character held back to combine with a
    // following one is written only here.
    char* next = buffer.data();
    std::size_t out_left = buffer.size();
    iconv(*cd, nullptr, nullptr, &next, &out_left);
    out.utf8.append(buffer.data(), static_cast<std::size_t>(next - buffer.data()));
    return out;
}

// With 250 units, 2 replacements pass (200 <= 250) and 3 do not. Below 100 units a single
// replacement is too many, while empty text passes.
bool acceptable(const Conversion& conversion) { return conversion.replaced * 100 <= conversion.characters; }

SubtitleText converted(std::string utf8, const char* encoding) {
    if (starts_with(utf8, "\xEF\xBB\xBF")) utf8.erase(0, 3);
    return {SubtitleTextForm::kConverted, std::move(utf8), encoding};
}

SubtitleText convert_from(std::string_view bytes, const char* encoding) {
    std::optional<Conversion> conversion = convert(bytes, encoding);
    if (!conversion || !acceptable(*conversion)) return {SubtitleTextForm::kUndecodable, {}, encoding};
    return converted(std::move(conversion->utf8), encoding);
}

// The wider code page that files labelled with a common one often really use.
const char* superset_of(std::string_view encoding) {
    if (encoding == "BIG5") return "BIG5-HKSCS";
    if (encoding == "SHIFT_JIS") return "CP932";
    if (encoding == "EUC-KR") return "CP949";
    if (encoding == "GB2312") return "GB18030";
    if (encoding == "ISO-8859-1") return "WINDOWS-1252";
    return nullptr;
}

std::string detect(std::string_view bytes) {
    uchardet_t detector = uchardet_new();
    if (!detector) return {};
    std::string name;
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(detector);
        // The name belongs to the detector, so it is copied before the delete. It stays empty when
        // no charset was recognised or the data was refused.
        name = uchardet_get_charset(detector);
    }
    uchardet_delete(detector);
    return name;
}

SubtitleText convert_detected(std::string_view bytes) {
    const std::string encoding = detect(bytes);
    if (encoding.empty()) return {SubtitleTextForm::kUndecodable, {}, encoding};
    // UTF-8 with a stray byte or two: those are marked, as in any other encoding.
    if (encoding == "ASCII" || encoding == "UTF-8") return convert_from(bytes, "UTF-8");
    std::optional<Conversion> best = convert(bytes, encoding.c_str());
    const char* wider = superset_of(encoding);
    // The wider page is tried only if the detected one is unknown to iconv or left replacements,
    // and wins only with strictly fewer of them.
    if (wider && (!best || best->replaced > 0)) {
        std::optional<Conversion> other = convert(bytes, wider);
        if (other && (!best || other->replaced < best->replaced)) best = std::move(other);
    }
    if (!best || !acceptable(*best)) return {SubtitleTextForm::kUndecodable, {}, encoding};
    return converted(std::move(best->utf8), encoding.c_str());
}

bool has_byte_order_mark(std::string_view bytes) {
    return starts_with(bytes, "\xEF\xBB\xBF") || starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF") ||
           starts_with(bytes, std::string_view("\0\0\xFE\xFF", 4));
}

// Zero bytes that are not UTF-16 or UTF-32 text: a binary format.
bool binary_sample(std::string_view sample) {
    return !has_byte_order_mark(sample) && !wide_unicode_guess(sample) && sample.find('\0') != std::string_view::npos;
}

}  // namespace

SubtitleText decode_subtitle_text(std::string_view bytes) {
    if (starts_with(bytes, "\xEF\xBB\xBF")) return {};
    // Must precede the UTF-16LE test, whose mark FF FE is the start of this one. The explicit
    // length 4 keeps the zero bytes in the prefix.
    if (starts_with(bytes, std::string_view("\xFF\xFE\0\0", 4))) return convert_from(bytes.substr(4), "UTF-32LE");
    if (starts_with(bytes, std::string_view("\0\0\xFE\xFF", 4))) return convert_from(bytes.substr(4), "UTF-32BE");
    if (starts_with(bytes, "\xFF\xFE")) return convert_from(bytes.substr(2), "UTF-16LE");
    if (starts_with(bytes, "\xFE\xFF")) return convert_from(bytes.substr(2), "UTF-16BE");
    // A guess that fails to convert is not final. Such input contains zero bytes, so the next test
    // passes it on as binary.
    if (const char* wide = wide_unicode_guess(bytes)) {
        SubtitleText text = convert_from(bytes, wide);
        if (text.form == SubtitleTextForm::kConverted) return text;
    }
    if (bytes.find('\0') != std::string_view::npos) return {};
    if (valid_utf8(bytes)) return {};
    return convert_detected(bytes);
}

std::optional<std::string> read_subtitle_bytes(const char* source) {
    std::string_view path(source);
    if (starts_with(path, "file:")) path.remove_prefix(5);
    const std::string name(path);
    // Non-blocking, so a FIFO or device given as the path cannot hang the load.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the one that is read.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= kMaxSubtitleTextBytes) {
        // An empty file yields an empty string, not none.
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        bool failed = false;
        bool binary = false;
        while (done < data.size() && !binary) {
            // The sample first: a binary file (a film's PGS track runs to tens of MB) is not read on.
            const std::size_t want = done < kSampleBytes ? kSampleBytes - done : data.size() - done;
            const ssize_t got = read(fd, data.data() + done, std::min(want, data.size() - done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // A read of zero means the file ended before its reported size; what was read is
                // kept, whereas an error discards it.
                failed = got < 0;
                break;
            }
            done += static_cast<std::size_t>(got);
            if (done == std::min(kSampleBytes, data.size()))
                binary = binary_sample(std::string_view(data).substr(0, done));
        }
        data.resize(done);
        if (!failed && !binary) bytes = std::move(data);
    }
    close(fd);
    return bytes;
}

}  // namespace ovra::engine

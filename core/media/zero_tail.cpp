/*
 * Finds where a local file's trailing zeros begin and builds a URL that stops reading there. A
 * cheap look at the last 4096 bytes dismisses files that end in data; for the others, trailing
 * holes are skipped through the file system and the rest is read backwards in 1 MiB blocks until a
 * non-zero byte appears. The resulting length is what bounded_local_url expects as its end.
 */
#include "core/media/zero_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ovra::media {

namespace {

constexpr int64_t kBlock = 1 << 20;

// Owns the descriptor, so each early return closes it. O_NONBLOCK keeps the open from hanging on a
// FIFO, which the regular-file check then turns away.
struct File {
    int fd = -1;
    explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Loops because pread may return fewer bytes than asked. End of file counts as failure, so a file
// that shrinks meanwhile is not judged on stale buffer contents.
bool read_at(int fd, char* out, int64_t length, int64_t offset) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, static_cast<size_t>(length), offset);
        if (got <= 0) return false;
        out += got;
        length -= got;
        offset += got;
    }
    return true;
}

// One past the last byte of the file's last data extent: holes after it read as zeros and need
// no reading. The file size when the file system cannot say.
int64_t last_data_extent_end(int fd, int64_t size) {
    int64_t end = 0;
    int64_t from = 0;
    for (int extents = 0; from < size && extents < 65536; ++extents) {
        const off_t data = ::lseek(fd, from, SEEK_DATA);
        // ENXIO means no data after this offset, so the last extent seen was the final one; other
        // errors fall back to the full size.
        if (data < 0) return data == -1 && errno == ENXIO ? end : size;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return size;
        end = hole;
        from = hole;
    }
    return from < size ? size : end;
}

}  // namespace

std::optional<int64_t> local_media_data_end(const std::string& path) {
    const File file(path);
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 2 * kZeroTailMinimum)
        return std::nullopt;
    const int64_t size = info.st_size;
    std::vector<char> block(static_cast<size_t>(kBlock));
    const std::vector<char> zeros(static_cast<size_t>(kBlock), 0);
    const auto all_zero = [&](int64_t length) {
        return std::memcmp(block.data(), zeros.data(), static_cast<size_t>(length)) == 0;
    };
    // Most files end in data: one small read tells.
    const int64_t last = std::min<int64_t>(4096, size);
    if (!read_at(file.fd, block.data(), last, size - last) || !all_zero(last)) return std::nullopt;

    int64_t end = last_data_extent_end(file.fd, size);
    for (int64_t scanned = 0; end > 0; scanned += kBlock) {
        if (scanned >= kZeroTailScanBudget) return std::nullopt;
        const int64_t length = std::min(kBlock, end);
        if (!read_at(file.fd, block.data(), length, end - length)) return std::nullopt;
        if (all_zero(length)) {
            end -= length;
            continue;
        }
        // The block holds a non-zero byte, so this stops above 0.
        int64_t kept = length;
        while (kept > 0 && block[static_cast<size_t>(kept - 1)] == 0) --kept;
        end -= length - kept;
        break;
    }
    // The skipped hole counts towards the tail's length too.
    if (end <= 0 || size - end < kZeroTailMinimum) return std::nullopt;
    return end;
}

// An end of 5000 and path /a/b.wav give "subfile,,start,0,end,5000,,:/a/b.wav".
std::string bounded_local_url(const std::string& path, int64_t end) {
    return "subfile,,start,0,end," + std::to_string(end) + ",,:" + path;
}

}  // namespace ovra::media

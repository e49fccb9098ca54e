#include "core/bench/ffmpeg_log_lines.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/include/ovidra_core.h"

namespace ovidra::bench {
namespace {

std::mutex s_current_mutex;
FfmpegLogLines* s_current = nullptr;

// FFmpeg writes some lines in pieces ("Packet corrupt (...)" then ".\n"); the pieces of a thread
// are joined up to the line's end.
void collect(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || !format) return;
    thread_local std::string partial;
    char piece[1024];
    std::vsnprintf(piece, sizeof piece, format, args);
    if (partial.empty()) {
        // The component that spoke ("h264", "mpegts"), as FFmpeg's own prefix names it.
        if (const AVClass* cls = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr)
            partial = std::string("[") + cls->item_name(avcl) + "] ";
    }
    partial += piece;
    if (partial.empty() || partial.back() != '\n') return;
    while (!partial.empty() && (partial.back() == '\n' || partial.back() == '\r')) partial.pop_back();
    std::string text = std::move(partial);
    partial.clear();
    std::lock_guard lock(s_current_mutex);
    if (s_current) s_current->add(std::move(text));
}

}  // namespace

FfmpegLogLines::FfmpegLogLines() {
    std::lock_guard lock(s_current_mutex);
    s_current = this;
    av_log_set_callback(collect);
}

FfmpegLogLines::~FfmpegLogLines() {
    ovra_global_init();
    std::lock_guard lock(s_current_mutex);
    s_current = nullptr;
}

void FfmpegLogLines::add(std::string text) {
    // Lines that differ only in their numbers (a timestamp, a size) count as one text; digits
    // that end a word ("h264") are part of it.
    std::string shape;
    bool in_word = false;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (digit && !in_word) {
            if (shape.empty() || shape.back() != '#') shape += '#';
            continue;
        }
        in_word = letter || (digit && in_word);
        shape += c;
    }
    std::lock_guard lock(mutex_);
    ++total_;
    ++texts_[std::move(shape)];
}

std::size_t FfmpegLogLines::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t FfmpegLogLines::containing(const char* part) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [text, n] : texts_)
        if (text.find(part) != std::string::npos) count += n;
    return count;
}

std::string FfmpegLogLines::summary(std::size_t limit) const {
    std::vector<std::pair<std::string, std::size_t>> texts;
    {
        std::lock_guard lock(mutex_);
        texts.assign(texts_.begin(), texts_.end());
    }
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (std::size_t i = 0; i < texts.size() && i < limit; ++i)
        out += "  " + std::to_string(texts[i].second) + "x " + texts[i].first + "\n";
    return out;
}

}  // namespace ovidra::bench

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

void collect(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || !format) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The component that spoke ("h264", "mov,mp4,m4a,3gp,3g2,mj2"), as FFmpeg's own prefix names it.
    if (const AVClass* cls = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr)
        text = std::string("[") + cls->item_name(avcl) + "] " + text;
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
    std::lock_guard lock(mutex_);
    ++total_;
    ++texts_[std::move(text)];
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

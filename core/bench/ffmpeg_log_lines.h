// FFmpeg's log lines at warning level and above, counted while the object lives: the total and
// each distinct text (numbers written as '#'). FFmpeg's log callback is the whole process's, so one counter at a time;
// it replaces the core's filter meanwhile (nothing reaches stderr) and puts the core's back when
// it goes. Lines arrive from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace ovidra::bench {

class FfmpegLogLines {
  public:
    FfmpegLogLines();
    ~FfmpegLogLines();
    FfmpegLogLines(const FfmpegLogLines&) = delete;
    FfmpegLogLines& operator=(const FfmpegLogLines&) = delete;

    std::size_t total() const;
    // The lines whose text contains `part`.
    std::size_t containing(const char* part) const;
    // Each distinct text with its count, the most frequent first, at most `limit` of them.
    std::string summary(std::size_t limit) const;

    // Adds a line; called by FFmpeg's callback.
    void add(std::string text);

  private:
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> texts_;
};

}  // namespace ovidra::bench

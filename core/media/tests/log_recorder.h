// Every system-log line of the player core while a recorder is alive, for tests of log lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/media/log.h"

namespace ovra::media::testing {

// Every system-log line while alive.
class LogRecorder {
  public:
    LogRecorder() {
        lines().clear();
        ovra::log::set_system_sink_for_testing([](int, const char*, const char* message) {
            std::lock_guard<std::mutex> lock(mutex());
            lines().emplace_back(message);
        });
    }
    ~LogRecorder() { ovra::log::set_system_sink_for_testing(nullptr); }
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }
    // Every line, for a failure message.
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex());
        std::string out;
        for (const std::string& l : lines()) out += l + "\n";
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

}  // namespace ovra::media::testing

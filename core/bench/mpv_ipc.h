// One mpv process driven over its JSON IPC socket, for benchmarks that time the core against mpv.
//
// The process runs with no configuration, video and audio to the null outputs, and keeps the
// file open at its end. Started with a source it plays it at once; started without one it waits
// idle for a "loadfile" command. Events are read line by line; wait_event skips lines up to the
// named event, number() skips lines up to the answer of its request (events read meanwhile are
// dropped). The destructor quits mpv, waits for it and removes the socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ovidra::bench {

class Mpv {
  public:
    // `source` empty: idle until told what to load.
    Mpv(const std::string& source, const std::string& socket_path);
    ~Mpv();
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& command);
    // Waits for an event line naming `event`; false after `timeout`.
    bool wait_event(const char* event, std::chrono::milliseconds timeout);
    // A numeric property ("playback-time"); empty when mpv has none or did not answer in `timeout`.
    std::optional<double> number(const char* property, std::chrono::milliseconds timeout);
    pid_t pid() const { return child_; }

  private:
    // The next line mpv sent; false after `deadline` or when the socket closed.
    bool next_line(std::chrono::steady_clock::time_point deadline, std::string* line);

    std::string socket_path_;
    pid_t child_ = -1;
    int fd_ = -1;
    std::string pending_;
    int next_request_ = 1;
};

}  // namespace ovidra::bench

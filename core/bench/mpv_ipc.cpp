/*
 * Runs mpv as a child process and exchanges newline-terminated JSON with it over a Unix socket.
 * The constructor starts the child and connects, send writes commands, and wait_event and number
 * both take incoming lines from next_line. Either one drops the lines it passes over, so an event
 * that arrives while number waits for its answer is lost to a later wait_event.
 */
#include "core/bench/mpv_ipc.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace ovidra::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Mpv::Mpv(const std::string& source, const std::string& socket_path) : socket_path_(socket_path) {
    const std::string ipc = "--input-ipc-server=" + socket_path;
    std::vector<const char*> argv = {"mpv",       "--no-config", "--really-quiet",
                                     "--vo=null", "--ao=null",   source.empty() ? "--idle=yes" : "--idle=no"};
    argv.push_back("--keep-open=always");
    argv.push_back(ipc.c_str());
    if (!source.empty()) argv.push_back(source.c_str());
    argv.push_back(nullptr);
    child_ = fork();
    // The argument list is complete before the fork, so the child only has to exec. If that fails,
    // _exit leaves without running the parent's exit handlers or flushing its copied stdio
    // buffers.
    if (child_ == 0) {
        execvp("mpv", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // The socket appears only some time after mpv starts, so connecting is retried every 10 ms,
    // 500 times at most: about 5 s of sleeping.
    for (int i = 0; i < 500 && fd_ < 0; ++i) {
        std::this_thread::sleep_for(10ms);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            fd_ = fd;
        else
            close(fd);
    }
}

Mpv::~Mpv() {
    if (fd_ >= 0) {
        send(R"({"command":["quit"]})");
        close(fd_);
    }
    if (child_ > 0) {
        // mpv now and then hangs in its quit after a stop; a benchmark must not wait on that.
        int status = 0;
        for (int i = 0; i < 500 && waitpid(child_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        // Zero means still running after some 5 s. If the loop already reaped the child, this call
        // returns -1 and the kill is skipped, as the pid may no longer be ours.
        if (waitpid(child_, &status, WNOHANG) == 0) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
        }
    }
    unlink(socket_path_.c_str());
}

void Mpv::send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(fd_, line.data(), line.size()) < 0) std::perror("mpv ipc write");
}

bool Mpv::wait_event(const char* event, std::chrono::milliseconds timeout) {
    const std::string wanted = std::string("\"event\":\"") + event + "\"";
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (next_line(deadline, &line))
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

std::optional<double> Mpv::number(const char* property, std::chrono::milliseconds timeout) {
    // A fresh id per request lets a late answer to an earlier, timed-out request be passed over.
    const std::string id = std::to_string(next_request_++);
    send(std::string(R"({"command":["get_property",")") + property + R"("],"request_id":)" + id + "}");
    const std::string wanted = "\"request_id\":" + id;
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (next_line(deadline, &line)) {
        const std::size_t at = line.find(wanted);
        // Not this answer (an event, or a request id that only begins with ours).
        if (at == std::string::npos || std::isdigit(static_cast<unsigned char>(line[at + wanted.size()]))) continue;
        const std::size_t data = line.find("\"data\":");
        if (data == std::string::npos || line.find("\"error\":\"success\"") == std::string::npos) return std::nullopt;
        // Skips the 7 characters of "data": itself; for "data":12.5, strtod stops at the comma and
        // gives 12.5, while null or a quoted string converts nothing and yields nullopt.
        const char* start = line.c_str() + data + 7;
        char* end = nullptr;
        const double value = std::strtod(start, &end);
        if (end == start) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool Mpv::next_line(Clock::time_point deadline, std::string* line) {
    for (;;) {
        // Lines already buffered are returned even past the deadline; a read ending mid-line
        // leaves its tail in pending_ for the next call.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace ovidra::bench

/*
 * Turns clock readings, samples and server counters into the figures the benchmarks print. A meter
 * clears the server's request log when built and remembers its byte counter, so it must be read
 * before another meter is built on the same server.
 */
#include "core/bench/side_by_side.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace ovidra::bench {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    // With no samples the result is NaN, which also carries into a ratio computed from it.
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

testing::FakeServer::Options served_file_options() {
    return testing::FakeServer::Options{nullptr, std::chrono::seconds(7200), 256 * 1024};
}

ServedMeter::ServedMeter(const Served& served) : served_(served) {
    if (!served_.server) return;
    served_.server->clear_requests();
    bytes_before_ = served_.server->body_bytes_sent();
}

ServedCost ServedMeter::cost() const {
    if (!served_.server) return {};
    // Requests are filtered by path, but bytes are the server-wide difference since the mark;
    // 262144 bytes give 0.25.
    return {served_.server->requests_to(served_.path).size(),
            static_cast<double>(served_.server->body_bytes_sent() - bytes_before_) / 1048576.0};
}

std::string ServedMeter::requests_text() const {
    if (!served_.server) return {};
    std::string text;
    for (const auto& request : served_.server->requests_to(served_.path)) {
        const std::string range = request.header("Range");
        char line[160];
        std::snprintf(line, sizeof line, "  +%7.1f ms  %s\n",
                      std::chrono::duration<double, std::milli>(request.arrived - marked_).count(),
                      range.empty() ? "-" : range.c_str());
        text += line;
    }
    return text;
}

}  // namespace ovidra::bench

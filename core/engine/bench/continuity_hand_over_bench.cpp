// Hand-over time from the strong fallback ticket to the cut-over (continuity_hand_over_host.h),
// against its peer measured in the same run: one player on the decoded path opened and seeked
// to the same target of the same file. 20 repetitions each; min, median and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/tests/continuity_hand_over_host.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace ovidra::continuity_host;

const std::string& media() {
    static const std::string url = ovidra::testing::build_path(OVIDRA_CONTINUITY_MEDIA_DIR) + "/dovi_p5_10s.mkv";
    return url;
}

void HandOverTicketToCutover(benchmark::State& state) {
    for (auto _ : state) {
        const HandOverResult r = run_hand_over(media());
        if (!r.failure.empty()) {
            state.SkipWithError(r.failure.c_str());
            return;
        }
        state.SetIterationTime(r.ticket_to_cutover_s);
        state.counters["gap_ms"] = r.longest_gap_s * 1e3;
        state.counters["audio_idle_ms"] = r.audio_idle_s * 1e3;
        state.counters["b_first_minus_a_last_pts_ms"] = (r.b_first_pts - r.a_last_pts) * 1e3;
        state.counters["a_after_cutover"] = r.a_pictures_after_cutover + r.a_buffers_after_cutover;
        state.counters["within_budget"] = r.ticket_to_cutover_s < 13.0 ? 1 : 0;
    }
}

void PeerOpenAndSeek(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = open_and_seek_seconds(media(), 0.0);  // an initial open's target
        if (seconds < 0) {
            state.SkipWithError("open or seek failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK(HandOverTicketToCutover)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeerOpenAndSeek)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// SRT reading and writing of a 10,000-cue file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "subtitles/cues/srt_cues.h"

namespace {

std::vector<ovidra::ai_subtitles::SrtCue> ten_thousand_cues() {
  std::vector<ovidra::ai_subtitles::SrtCue> cues;
  // Cue i starts at i * 2000 ms and lasts 1500 ms, so cue 3 runs from 6000 to 7500 and no two
  // overlap.
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    cues.push_back({i * 2000, i * 2000 + 1500, "第 " + std::to_string(i) + " 句字幕\nline two of cue"});
  }
  return cues;
}

void BM_FormatSrt(benchmark::State& state) {
  // Built before the loop, so only the formatting is timed.
  const auto cues = ten_thousand_cues();
  for (auto _ : state) benchmark::DoNotOptimize(ovidra::ai_subtitles::format_srt(cues));
}
BENCHMARK(BM_FormatSrt)->Unit(benchmark::kMillisecond);

void BM_ParseSrt(benchmark::State& state) {
  // The input comes from format_srt and is prepared outside the loop, which leaves parsing alone
  // in the measurement.
  const std::string text = ovidra::ai_subtitles::format_srt(ten_thousand_cues());
  for (auto _ : state) benchmark::DoNotOptimize(ovidra::ai_subtitles::parse_srt(text));
}
BENCHMARK(BM_ParseSrt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

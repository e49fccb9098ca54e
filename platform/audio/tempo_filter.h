// TempoFilter: changes the play rate of 16-bit interleaved PCM with the pitch kept, through
// libavfilter's atempo (chained, since one atempo stage covers 0.5 .. 2).
//
// process() takes samples and returns what the filter has ready; output lags the input by the
// filter's window. A rate of 1 passes samples through untouched; a change of rate rebuilds the
// graph (the filter's held-back samples are dropped). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ovidra::audio {

class TempoFilter {
 public:
  TempoFilter(int sample_rate, int channels);
  ~TempoFilter();
  TempoFilter(const TempoFilter&) = delete;
  TempoFilter& operator=(const TempoFilter&) = delete;

  void set_rate(float rate);
  // An empty result when the graph cannot be built or fed: the samples are dropped.
  std::vector<std::int16_t> process(const std::int16_t* samples, std::size_t frames);

 private:
  struct Graph;
  bool rebuild();

  const int sample_rate_;
  const int channels_;
  float rate_ = 1.0f;
  std::unique_ptr<Graph> graph_;
  std::int64_t next_pts_ = 0;
};

}  // namespace ovidra::audio

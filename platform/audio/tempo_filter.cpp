/*
 * Speeds up or slows down 16-bit PCM by pushing each block through an FFmpeg filter graph and
 * collecting whatever comes out. A rate change only discards the graph; the next block at a rate
 * other than 1 builds a new one. Between blocks the graph and the running timestamp carry the
 * state, so blocks must arrive in stream order.
 */
#include "platform/audio/tempo_filter.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace ovidra::audio {

// The graph owns both filter contexts, so freeing it releases them too; source and sink are only
// borrowed pointers.
struct TempoFilter::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  ~Graph() { avfilter_graph_free(&graph); }
};

namespace {

// atempo takes 0.5 .. 100 per stage; rates below 0.5 never reach here, rates above 2 are split so
// each stage stays in its best range.
std::string tempo_chain(float rate) {
  std::string chain;
  double left = rate;
  // A rate of 5 goes 5, 2.5, 1.25 and gives two stages of 2.0 and one of 1.25; exactly 2 stays a
  // single stage.
  while (left > 2.0) {
    chain += "atempo=2.0,";
    left /= 2.0;
  }
  return chain + "atempo=" + std::to_string(left);
}

}  // namespace

TempoFilter::TempoFilter(int sample_rate, int channels) : sample_rate_(sample_rate), channels_(channels) {}

TempoFilter::~TempoFilter() = default;

void TempoFilter::set_rate(float rate) {
  // Setting the same rate again must keep the graph, or its held-back samples would be lost.
  if (rate == rate_) return;
  rate_ = rate;
  graph_.reset();
}

// Works on a local graph and installs it only once configured, so after a failure graph_ stays
// null and the next process() tries again.
bool TempoFilter::rebuild() {
  auto graph = std::make_unique<Graph>();
  graph->graph = avfilter_graph_alloc();
  if (graph->graph == nullptr) return false;
  const char* layout = channels_ == 1 ? "mono" : "stereo";
  const std::string source_args = "time_base=1/" + std::to_string(sample_rate_) +
                                  ":sample_rate=" + std::to_string(sample_rate_) +
                                  ":sample_fmt=s16:channel_layout=" + layout;
  if (avfilter_graph_create_filter(&graph->source, avfilter_get_by_name("abuffer"), "in", source_args.c_str(), nullptr,
                                   graph->graph) < 0) {
    return false;
  }
  if (avfilter_graph_create_filter(&graph->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                   graph->graph) < 0) {
    return false;
  }
  // The closing aformat guarantees interleaved 16-bit output, which process() relies on when it
  // reads only data[0].
  const std::string chain = tempo_chain(rate_) + ",aformat=sample_fmts=s16:channel_layouts=" + layout;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return false;
  }
  // The names look swapped but are seen from outside the chain: the source's open output feeds the
  // chain's input.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = graph->source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = graph->sink;
  const int parsed = avfilter_graph_parse_ptr(graph->graph, chain.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (parsed < 0 || avfilter_graph_config(graph->graph, nullptr) < 0) return false;
  graph_ = std::move(graph);
  next_pts_ = 0;
  return true;
}

std::vector<std::int16_t> TempoFilter::process(const std::int16_t* samples, std::size_t frames) {
  const std::size_t count = frames * std::size_t(channels_);
  if (std::fabs(rate_ - 1.0f) < 1e-6f) return {samples, samples + count};
  if (!graph_ && !rebuild()) return {};

  AVFrame* input = av_frame_alloc();
  if (input == nullptr) return {};
  input->format = AV_SAMPLE_FMT_S16;
  input->sample_rate = sample_rate_;
  av_channel_layout_default(&input->ch_layout, channels_);
  input->nb_samples = int(frames);
  input->pts = next_pts_;
  next_pts_ += std::int64_t(frames);
  std::vector<std::int16_t> out;
  if (av_frame_get_buffer(input, 0) == 0) {
    std::memcpy(input->data[0], samples, count * sizeof(std::int16_t));
    // With flags 0 the source takes over the frame's buffer, leaving only an empty frame to free
    // below.
    if (av_buffersrc_add_frame_flags(graph_->source, input, 0) >= 0) {
      AVFrame* output = av_frame_alloc();
      // One input block may yield no frames or several, so this drains until the sink reports none
      // ready.
      while (output != nullptr && av_buffersink_get_frame(graph_->sink, output) >= 0) {
        const auto* produced = reinterpret_cast<const std::int16_t*>(output->data[0]);
        out.insert(out.end(), produced, produced + std::size_t(output->nb_samples) * std::size_t(channels_));
        av_frame_unref(output);
      }
      av_frame_free(&output);
    }
  }
  av_frame_free(&input);
  return out;
}

}  // namespace ovidra::audio

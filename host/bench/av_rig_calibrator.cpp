// The audio/video sync benchmark's reference (av_sync_bench.sh): a source whose offset between
// picture and sound is known by construction, to measure the rig's own bias.
//
// It plays 1 kHz beeps of 40 ms (every INTERVAL ms) into the sound server's default sink and
// records that sink's monitor in fragments of 1 ms. For a monitor the server reports the record
// stream's latency as negative (the samples were taken before the sink plays them): the time
// the beep's first sample is heard is the wall clock at the read plus that lead, plus the
// sample's place in the fragment. At that moment (or at once, if it is already past) it fills a
// full-screen window white and waits for the X server (XSync); 100 ms later black again. For
// every beep it writes one line "beep HEARD FLASH PLANNED": the wall-clock second the beep was
// heard by the monitor's clock, the one the flash was on the X server, and the heard time the
// playback stream's own latency predicted when the beep was written (a cross-check of the
// server's timing). The script pairs these with what its capture stamped.
//
// Usage: av_rig_calibrator OUT_FILE [BEEPS] [INTERVAL_MS] [MONITOR_SOURCE]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBeepFrames = kRate * 40 / 1000;
constexpr int kThreshold = 2000;         // as the benchmark's analysis detects a beep
constexpr int kQuietFrames = kRate / 5;  // 200 ms below it before an onset counts
constexpr double kLeadInSeconds = 0.4;   // silence before the first beep
constexpr double kFlashSeconds = 0.1;

double wall_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleep_until_wall(double t) {
  const double left = t - wall_now();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Signed stream latency in seconds (negative: the samples are heard later than now).
bool latency_of(pa_stream* stream, double& seconds) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) < 0) return false;
  seconds = (negative != 0 ? -1.0 : 1.0) * double(usec) / 1e6;
  return true;
}

struct Rig {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* player = nullptr;
  pa_stream* recorder = nullptr;

  int beeps = 16;
  std::int64_t interval_frames = kRate * 3 / 10;
  std::int64_t written = 0;  // frames written to the playback stream
  std::vector<double> planned;

  std::int64_t quiet = kQuietFrames;
  std::mutex mutex;
  std::condition_variable heard_cv;
  std::deque<double> heard;  // onsets waiting for their flash
  int detected = 0;
  bool failed = false;

  std::int64_t beep_start(int i) const {
    // Spread over 10 ms, so the flashes fall at every phase of the screen capture's frames.
    const std::int64_t spread = (std::int64_t(i) * 7919) % (kRate / 100);
    return std::int64_t(kLeadInSeconds * kRate) + std::int64_t(i) * interval_frames + spread;
  }
};

std::int16_t sample_at(const Rig& rig, std::int64_t frame) {
  for (int i = 0; i < rig.beeps; ++i) {
    const std::int64_t into = frame - rig.beep_start(i);
    if (into >= 0 && into < kBeepFrames)
      return std::int16_t(std::lround(20000.0 * std::sin(2 * M_PI * 1000.0 * double(into) / kRate)));
  }
  return 0;
}

void on_writable(pa_stream* stream, std::size_t bytes, void* data) {
  auto& rig = *static_cast<Rig*>(data);
  const std::size_t frames = bytes / 4;
  std::vector<std::int16_t> samples(frames * 2);
  double latency = 0;
  const bool timed = latency_of(stream, latency);
  const double now = wall_now();
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int64_t frame = rig.written + std::int64_t(i);
    samples[2 * i] = samples[2 * i + 1] = sample_at(rig, frame);
    for (int b = 0; b < rig.beeps; ++b) {
      // The first sample past the threshold: where the monitor's detection will put the onset.
      if (timed && frame == rig.beep_start(b) + 1) rig.planned[std::size_t(b)] = now + latency + double(i) / kRate;
    }
  }
  pa_stream_write(stream, samples.data(), samples.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
  rig.written += std::int64_t(frames);
}

void on_readable(pa_stream* stream, std::size_t, void* data) {
  auto& rig = *static_cast<Rig*>(data);
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream, &bytes, &size) < 0) return;
    if (size == 0) return;
    double latency = 0;
    const bool timed = latency_of(stream, latency);
    const double now = wall_now();
    if (bytes != nullptr && timed) {
      const auto* samples = static_cast<const std::int16_t*>(bytes);
      const std::size_t frames = size / 2;
      for (std::size_t i = 0; i < frames; ++i) {
        if (std::abs(int(samples[i])) > kThreshold) {
          if (rig.quiet >= kQuietFrames) {
            // The first sample of this fragment is heard at now - latency.
            std::lock_guard lock(rig.mutex);
            rig.heard.push_back(now - latency + double(i) / kRate);
            rig.heard_cv.notify_all();
          }
          rig.quiet = 0;
        } else {
          ++rig.quiet;
        }
      }
    }
    pa_stream_drop(stream);
  }
}

void on_state(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<Rig*>(data)->loop, 0); }
void on_stream_state(pa_stream*, void* data) { pa_threaded_mainloop_signal(static_cast<Rig*>(data)->loop, 0); }

bool wait_ready(Rig& rig, pa_stream* stream) {
  while (true) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(rig.loop);
  }
}

bool connect(Rig& rig, const char* monitor) {
  rig.loop = pa_threaded_mainloop_new();
  rig.context = pa_context_new(pa_threaded_mainloop_get_api(rig.loop), "av-rig-calibrator");
  pa_context_set_state_callback(rig.context, on_state, &rig);
  if (pa_context_connect(rig.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  pa_threaded_mainloop_lock(rig.loop);
  pa_threaded_mainloop_start(rig.loop);
  while (pa_context_get_state(rig.context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(rig.context))) return false;
    pa_threaded_mainloop_wait(rig.loop);
  }
  const auto flags =
      pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  // Record first, so the first beep is never missed.
  const pa_sample_spec mono{PA_SAMPLE_S16LE, kRate, 1};
  rig.recorder = pa_stream_new(rig.context, "calibration monitor", &mono, nullptr);
  pa_stream_set_state_callback(rig.recorder, on_stream_state, &rig);
  pa_stream_set_read_callback(rig.recorder, on_readable, &rig);
  pa_buffer_attr record{};
  record.maxlength = std::uint32_t(-1);
  record.fragsize = kRate / 1000 * 2;
  if (pa_stream_connect_record(rig.recorder, monitor, &record, flags) < 0 || !wait_ready(rig, rig.recorder)) {
    return false;
  }
  const pa_sample_spec stereo{PA_SAMPLE_S16LE, kRate, 2};
  rig.player = pa_stream_new(rig.context, "calibration beeps", &stereo, nullptr);
  pa_stream_set_state_callback(rig.player, on_stream_state, &rig);
  pa_stream_set_write_callback(rig.player, on_writable, &rig);
  pa_buffer_attr play{};
  play.maxlength = std::uint32_t(-1);
  play.tlength = kRate / 1000 * 30 * 4;
  play.prebuf = std::uint32_t(-1);
  play.minreq = std::uint32_t(-1);
  play.fragsize = std::uint32_t(-1);
  if (pa_stream_connect_playback(rig.player, nullptr, &play, flags, nullptr, nullptr) < 0 ||
      !wait_ready(rig, rig.player)) {
    return false;
  }
  pa_threaded_mainloop_unlock(rig.loop);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_FILE [BEEPS] [INTERVAL_MS] [MONITOR_SOURCE]\n", argv[0]);
    return 2;
  }
  Rig rig;
  if (argc > 2) rig.beeps = std::max(1, std::atoi(argv[2]));
  if (argc > 3) rig.interval_frames = std::int64_t(std::max(250, std::atoi(argv[3]))) * kRate / 1000;
  const char* monitor = argc > 4 ? argv[4] : "null.monitor";
  rig.planned.assign(std::size_t(rig.beeps), NAN);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "av_rig_calibrator: no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(DisplayWidth(display, screen)),
                    unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  const auto fill = [&](unsigned long pixel) {
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, window, gc, 0, 0, unsigned(DisplayWidth(display, screen)),
                   unsigned(DisplayHeight(display, screen)));
    XSync(display, False);
  };
  fill(BlackPixel(display, screen));

  if (!connect(rig, monitor)) {
    std::fprintf(stderr, "av_rig_calibrator: the sound server: %s\n", pa_strerror(pa_context_errno(rig.context)));
    return 1;
  }

  std::vector<std::pair<double, double>> pairs;  // heard, flash
  const double deadline = wall_now() + kLeadInSeconds + 2.0 + double(rig.beeps * rig.interval_frames) / kRate;
  while (int(pairs.size()) < rig.beeps && wall_now() < deadline) {
    double heard = 0;
    {
      std::unique_lock lock(rig.mutex);
      if (!rig.heard_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !rig.heard.empty(); })) continue;
      heard = rig.heard.front();
      rig.heard.pop_front();
    }
    sleep_until_wall(heard);
    const double before = wall_now();
    fill(WhitePixel(display, screen));
    // The picture changed while the request was served: between the call and XSync's return.
    const double flash = (before + wall_now()) / 2;
    pairs.emplace_back(heard, flash);
    sleep_until_wall(flash + kFlashSeconds);
    fill(BlackPixel(display, screen));
  }

  pa_threaded_mainloop_lock(rig.loop);
  const std::vector<double> planned = rig.planned;
  pa_threaded_mainloop_unlock(rig.loop);
  pa_threaded_mainloop_stop(rig.loop);
  XDestroyWindow(display, window);
  XCloseDisplay(display);

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::fprintf(out, "beep %.6f %.6f %.6f\n", pairs[i].first, pairs[i].second, i < planned.size() ? planned[i] : NAN);
  }
  std::fclose(out);
  return int(pairs.size()) == rig.beeps ? 0 : 1;
}

// The quality gate: judges a window's playback from the native view's statistics and the session's
// timing marks. Each failed check adds its message in check order; the status is "fail" with any
// message, else "collecting" while fewer than 300 frames were presented or no drift is known,
// else "pass". Without timing values no check runs ("collecting", no messages). Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::coreovra {

struct QualityGateInputs {
  std::uint64_t presented_frames = 0;
  std::uint64_t renderer_failures = 0;
  double drop_rate = 0.0;
  std::optional<double> presented_fps;
  std::optional<double> drift_ms;
  std::optional<std::uint64_t> startup_first_video_ms;
  std::optional<std::uint64_t> last_seek_latency_ms;
  bool timing_available = true;
  bool remote = false;
  float rate = 1.0f;
};

struct QualityGateResult {
  std::string status;
  std::vector<std::string> violations;
};

QualityGateResult judge_quality(const QualityGateInputs& inputs);

}  // namespace ovidra::coreovra

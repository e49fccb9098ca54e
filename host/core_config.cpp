/*
 * Builds a session's player configuration from the core's defaults: the fields the host decides
 * are overwritten, the rest stay as they were, and the buffer profile adjusts the packet buffer
 * and retries relative to their defaults. session_config does not read the process-wide switch
 * itself; the caller passes its value in the inputs.
 */
#include "host/core_config.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace ovidra::coreovra {

namespace {

// Relaxed access is enough because the flag stands alone and publishes no other data.
std::atomic<bool> hardware_switch{true};

void apply_buffer_profile(std::uint8_t profile, std::int32_t& megabytes, std::int32_t& retries) {
  switch (profile) {
    case kLocalBufferProfile:
      return;
    case 0:
      megabytes = std::max(megabytes, 64);
      retries = std::max(retries, 10);
      return;
    case 1:
      megabytes = std::max(megabytes, 64);
      retries = std::max(retries, 12);
      return;
    case 2:
      // Clamping also lowers a default: 64 MB becomes 30 and 10 MB becomes 20, whereas the two
      // cases above leave 100 MB untouched.
      megabytes = std::clamp(megabytes, 20, 30);
      retries = std::clamp(retries, 3, 6);
      return;
    default:
      megabytes = std::clamp(megabytes, 8, 16);
      retries = std::clamp(retries, 1, 2);
      return;
  }
}

}  // namespace

bool hardware_acceleration_enabled() { return hardware_switch.load(std::memory_order_relaxed); }

void set_hardware_acceleration_enabled(bool enabled) { hardware_switch.store(enabled, std::memory_order_relaxed); }

FfiCoreConfig session_config(const FfiCoreConfig& defaults, const SessionConfigInputs& inputs) {
  FfiCoreConfig config = defaults;
  config.hwaccel = inputs.hardware_switch && inputs.native_video_available ? 1 : 0;
  config.keep_dolby_vision_config = 1;
  config.cpu_count = inputs.cpu_count;
  config.h264_hw_decode = kHardwareDecodeUnsupported;
  config.hevc_hw_decode = kHardwareDecodeUnsupported;
  apply_buffer_profile(inputs.profile, config.packet_buffer_mb, config.reconnect_retries);
  // NaN, infinite and negative positions all start at the beginning.
  config.start_position =
      std::isfinite(inputs.start_position) && inputs.start_position > 0.0 ? inputs.start_position : 0.0;
  config.prefer_compatible_bluray_audio = 1;
  config.user_agent = kCoreUserAgent;
  config.host_takes_compressed_dv = inputs.native_video_available ? 1 : 0;
  return config;
}

std::int32_t online_processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure, which becomes 0 for unknown.
  if (count <= 0) return 0;
  return std::int32_t(std::min<long>(count, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace ovidra::coreovra

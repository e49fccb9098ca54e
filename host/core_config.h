// The configuration every player of a session starts with, and the process-wide hardware-decode
// switch it reads.
//
// Buffer profile byte: 255 leaves the packet buffer and reconnect retries at the core's defaults
// (local files); 0 raises them to at least 64 MB / 10 (remote URLs, cloud origin files); 1 to at
// least 64 MB / 12 (cloud music); 2 clamps them to 20..30 MB / 3..6 (cloud transcoded streams);
// every other value to 8..16 MB / 1..2 (thumbnails of remote sources). Pure but for the switch,
// an atomic any thread may read or write; a change reaches only players created afterwards.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

inline constexpr std::uint8_t kLocalBufferProfile = 255;
inline constexpr const char* kCoreUserAgent =
    "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 Ovidra/0.1";
// The answer of the platform's hardware decode probes: this build has none ("1", not supported).
inline constexpr std::int32_t kHardwareDecodeUnsupported = 1;
// The core decodes in hardware only through VideoToolbox, which this platform lacks: whatever the
// switch holds, video decodes in software, and the page is told so.
inline constexpr bool kHardwareDecodeAvailable = false;

bool hardware_acceleration_enabled();
void set_hardware_acceleration_enabled(bool enabled);

struct SessionConfigInputs {
  std::uint8_t profile = kLocalBufferProfile;
  double start_position = 0.0;
  bool hardware_switch = true;
  bool native_video_available = false;
  std::int32_t cpu_count = 0;
};

// The record handed to ovra_create; `user_agent` must outlive that call.
FfiCoreConfig session_config(const FfiCoreConfig& defaults, const SessionConfigInputs& inputs);

// The processors online, capped at INT32_MAX; 0 when unknown.
std::int32_t online_processor_count();

}  // namespace ovidra::coreovra

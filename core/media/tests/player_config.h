// The configuration a player opens the demuxer with by default, for media tests and benchmarks
// (which link media access without the engine): the engine's own defaults.
#pragma once

#include "core/engine/config_defaults.h"

namespace ovra::media::testing {

inline FfiCoreConfig default_config() { return ovra::engine::default_core_config(); }

}  // namespace ovra::media::testing

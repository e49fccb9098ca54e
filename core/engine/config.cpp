/*
 * Gives a player its own copy of the host's configuration and turns the configured packet buffer
 * size into queue limits. copy_config takes the record by value, then points its six texts at heap
 * copies that config_strings owns, so the host's strings need not outlive the call. The budget
 * functions are plain arithmetic without shared state, and the megabyte ones use one fallback for
 * sizes below 1.
 */
#include "core/engine/config.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/engine/config_defaults.h"

namespace ovra::engine {
namespace {

// NULL stays NULL; false only when a present text could not be copied.
bool duplicate(const char* text, char** owned) {
    *owned = nullptr;
    if (!text) return true;
    *owned = strdup(text);
    return *owned != nullptr;
}

}  // namespace

int32_t effective_packet_buffer_mb(int32_t configured_mb) {
    return configured_mb < 1 ? kDefaultPacketBufferMb : configured_mb;
}

// Splits the budget 75 / 20 / 5 percent: 30 MB gives 23592960, 6291456 and 1572864 bytes. The
// products are formed in 64 bits.
QueueByteBudgets queue_byte_budgets(int32_t mb) {
    const int64_t m = mb;
    return {m * 786432, m * 5 * 4194304 / 100, m * 5 * 1048576 / 100};
}

// Expects config_strings to own nothing yet, since duplicate overwrites its pointers without
// freeing them.
bool copy_config(OvraPlayer* p, const FfiCoreConfig* config) {
    p->config = config ? *config : ovra_config_default();
    OwnedConfigStrings& s = p->config_strings;
    const bool copied = duplicate(p->config.preferred_subtitle_language, &s.preferred_subtitle_language) &&
                        duplicate(p->config.preferred_audio_language, &s.preferred_audio_language) &&
                        duplicate(p->config.http_headers, &s.http_headers) &&
                        duplicate(p->config.user_agent, &s.user_agent) && duplicate(p->config.cookies, &s.cookies) &&
                        duplicate(p->config.media_key, &s.media_key);
    if (!copied) {
        free_config_strings(p);
        return false;
    }
    p->config.preferred_subtitle_language = s.preferred_subtitle_language;
    p->config.preferred_audio_language = s.preferred_audio_language;
    p->config.http_headers = s.http_headers;
    p->config.user_agent = s.user_agent;
    p->config.cookies = s.cookies;
    p->config.media_key = s.media_key;
    return true;
}

void free_config_strings(OvraPlayer* p) {
    OwnedConfigStrings& s = p->config_strings;
    for (char** text : {&s.preferred_subtitle_language, &s.preferred_audio_language, &s.http_headers, &s.user_agent,
                        &s.cookies, &s.media_key}) {
        std::free(*text);
        *text = nullptr;
    }
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

FfiCoreConfig ovra_config_default(void) { return default_core_config(); }

// 80 Mbit/s over 10 s needs 100000000 bytes, times 1.5 is 143.05 MB, so 144. The cap of 192 limits
// the computed need only: a configured 256 stays 256.
int32_t ovra_compute_adaptive_packet_budget_mb(int32_t configured_mb, int64_t bit_rate, double seconds) {
    const int32_t base = effective_packet_buffer_mb(configured_mb);
    if (!(seconds > 0.0) || !std::isfinite(seconds) || bit_rate < 1) return base;
    const double need = std::ceil(seconds * (static_cast<double>(bit_rate) / 8.0) * 1.5 / 1048576.0);
    // Compared as a double first, because casting a value outside int32_t is undefined.
    const int32_t capped = need > 192.0 ? 192 : static_cast<int32_t>(need);
    return capped > base ? capped : base;
}

// Allows one packet per 4096 bytes: 6291456 bytes give 1536 packets.
int32_t ovra_compute_bluray_audio_packet_capacity(int32_t base_count, int64_t byte_budget, int32_t enabled) {
    const int32_t base = base_count < 1 ? 128 : base_count;
    if (byte_budget < 1 || !enabled || byte_budget / 4096 < base) return base;
    const int64_t count = byte_budget / 4096;
    return count > 8192 ? 8192 : static_cast<int32_t>(count);
}

}  // extern "C"

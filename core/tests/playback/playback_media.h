// Where the playback tests find their media, the host set-ups they play it with, and the seek
// admission they all make.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "testing/host/hosted_player.h"
#include "testing/paths/build_paths.h"

namespace ovidra::playback_tests {

using namespace std::chrono_literals;
using testing::AudioClockMode;
using testing::HostedPlayer;
using testing::Recording;
using testing::RecordingHost;

// A shared fixture file (testing/fixtures) or one of this folder's own (generate_playback_media.sh).
inline std::string shared_media(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/" + name;
}
inline std::string playback_media(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_PLAYBACK_MEDIA_DIR) + "/" + name;
}

// A host whose audio output plays at `speed` times real time and shows video on arrival.
inline RecordingHost::Options host_at_speed(double speed) {
    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kRealTime;
    options.audio.speed = speed;
    return options;
}

// A host that never blocks: its audio clock follows the pictures it is shown.
inline RecordingHost::Options host_never_blocking() {
    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kFollowVideo;
    return options;
}

// Wall time to allow for playing `media_seconds` at `speed`, with room for slow sanitizer builds.
inline std::chrono::milliseconds play_timeout(double media_seconds, double speed) {
    return std::chrono::milliseconds(int64_t(media_seconds / speed * 1000 * 2) + 20000);
}

// Admits a seek to `target` seconds with no tolerance; a refused admission fails the test.
inline FfiSeekAdmissionReceiptV1 admit(OvraPlayer* p, double target) {
    const FfiSeekAdmissionRequestV1 rq{sizeof(FfiSeekAdmissionRequestV1), 1, 1, std::llround(target * 1e6), 0};
    FfiSeekAdmissionReceiptV1 receipt{};
    EXPECT_EQ(ovra_admit_seek_v1(p, &rq, &receipt), OVRA_OK)
        << target << " refused in state " << ovra_get_state(p) << ", seekable " << ovra_is_seek_supported(p);
    return receipt;
}

}  // namespace ovidra::playback_tests

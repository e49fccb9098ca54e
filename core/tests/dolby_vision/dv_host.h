// A typed-lane test host for the compressed Dolby Vision lane, over the public C API only: it
// records state changes, errors, slot-1 frames, slot-12 packets and slot-13 actions, and runs a
// test's action from inside each slot-12 callback (where receipts must be submitted).
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/ovidra_core.h"

namespace ovidra::dv_tests {

struct PacketRecord {
    int32_t size = 0;
    uint64_t fnv = 0;
    double pts = 0.0;
    double dts = 0.0;
    double duration = 0.0;
    bool keyframe = false;
    int32_t presentation_class = 0;
    int64_t seek_generation = 0;
    std::vector<uint8_t> hvcc;
    uint32_t dvcc_size = 0;
    std::vector<uint8_t> dvcc;
    int32_t coded_width = 0;
    int32_t coded_height = 0;
    uint64_t config_generation = 0;
};

struct ActionRecord {
    int32_t flag = 0;
    std::string reason;
};

struct FrameRecord {
    double pts = 0.0;
    bool dv_metadata = false;
};

struct Events {
    std::vector<int32_t> states;
    std::vector<std::pair<int32_t, std::string>> errors;
    std::vector<FrameRecord> frames;
    std::vector<PacketRecord> packets;
    std::vector<ActionRecord> actions;
    size_t audio_frames = 0;
};

uint64_t fnv1a(const uint8_t* bytes, size_t size);

class DvHost {
  public:
    using PacketAction = std::function<void(OvraPlayer*, const FfiCompressedVideoPacket&, size_t nth)>;

    struct Slots {
        bool video = true;
        bool compressed = true;
        bool lane_action = true;
    };

    explicit DvHost(Slots slots);
    DvHost() : DvHost(Slots{}) {}

    const FfiCoreCallbacks& callbacks() const { return callbacks_; }
    // Runs inside every slot-12 callback after the packet was recorded (nth counts from 1).
    void on_packet(PacketAction action);
    // Runs inside every slot-1 callback after the frame was recorded.
    using FrameAction = std::function<void(OvraPlayer*, const FfiVideoFrame&, size_t nth)>;
    void on_frame(FrameAction action);
    // Runs inside every audio frame callback after the frame was counted.
    using AudioAction = std::function<void()>;
    void on_audio(AudioAction action);
    // Each slot-12 callback sleeps this long first (a slow host).
    void set_packet_delay(std::chrono::milliseconds delay);

    Events snapshot() const;
    bool wait_until(const std::function<bool(const Events&)>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;
    bool wait_for_state(int32_t state) const;

  private:
    static DvHost& self(void* user_data) { return *static_cast<DvHost*>(user_data); }
    template <class F>
    void record(F&& f);

    FfiCoreCallbacks callbacks_{};
    PacketAction packet_action_;
    FrameAction frame_action_;
    AudioAction audio_action_;
    std::chrono::milliseconds packet_delay_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Events events_;
};

// One player with a DvHost registered, destroyed at the end of the scope.
class DvPlayer {
  public:
    DvPlayer(const FfiCoreConfig& config, DvHost& host);
    ~DvPlayer();
    DvPlayer(const DvPlayer&) = delete;
    DvPlayer& operator=(const DvPlayer&) = delete;
    OvraPlayer* get() const { return player_; }

  private:
    OvraPlayer* player_ = nullptr;
};

// Hardware decoding off; the host takes compressed Dolby Vision when asked.
FfiCoreConfig dv_config(bool host_takes_compressed_dv);

// The container's video packets of a file, in demux order (the oracle of the slot-12 stream).
struct ContainerPacket {
    uint64_t fnv = 0;
    double pts = 0.0;
    double dts = 0.0;
    double duration = 0.0;
    bool keyframe = false;
};
struct ContainerVideo {
    std::vector<ContainerPacket> packets;
    std::vector<uint8_t> extradata;
    int32_t width = 0;
    int32_t height = 0;
};
ContainerVideo read_container_video(const std::string& path);

std::string dovi_media(const std::string& name);

// Records with their header.
FfiCompressedDvCapabilityProbe make_probe(uint64_t supported, uint64_t sequence = 1, uint64_t generation = 1,
                                          uint64_t display = 7);
FfiCompressedDvLegDecision decision_of(OvraPlayer* player);

// The core's log lines since the last clear (process-wide; installed with the first player).
// DV_TEST_LOG=1 also prints them.
size_t count_core_log(const std::string& text);
void clear_core_log();

// A System-A receipt of a stage for the packet in hand, echoing the lane's current decision.
FfiCompressedDvLegReceipt receipt_for(OvraPlayer* player, const FfiCompressedVideoPacket& packet, uint32_t stage);
int32_t reduce(OvraPlayer* player, const FfiCompressedDvLegReceipt& receipt,
               FfiCompressedDvLegDecision* decision = nullptr);
int32_t submit(OvraPlayer* player, const FfiCompressedDvCapabilityProbe& probe,
               FfiCompressedDvLegDecision* decision = nullptr);
uint64_t lane_revision(OvraPlayer* player);
bool ended(const Events& events);
// The System-A host's receipts: the layer comes up on the first packet, every packet is presented.
void present_every_packet(DvHost& host);

}  // namespace ovidra::dv_tests

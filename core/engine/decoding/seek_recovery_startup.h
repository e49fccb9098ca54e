// The video lane's seek-recovery startup record: from the seek flush that restarts the decoder
// until its first frame goes out, it times the keyframe and the first decoded and output frames,
// counts the decoder failures and the frames the startup rules drop, and logs each milestone
// once ("seek recovery: ...").
//
// It is active only after a flush that found the seek-recovery keyframe wait or a seek preroll
// armed. Two startup rules drop frames while it is active and nothing went out yet: a frame
// flagged corrupt or with decode errors, and, on a Blu-ray timeline whose audio follows the
// video preroll, one frame (two after more than three send failures) once the decoder failed.
// The startup drops it reports count those unstable frames and the preroll frames the output
// gate dropped for want of an anchor or as outliers.
//
// Owned and used by the video decode thread only.
#pragma once

#include <cstdint>

namespace ovra::decoding {

class SeekRecoveryStartup {
  public:
    // At a seek flush: active when a keyframe wait or a preroll is armed.
    void restart(bool active, int64_t now_us);
    bool active() const { return active_; }
    bool output_seen() const { return first_output_logged_; }

    void note_keyframe(int skipped, int warmup, int64_t now_us);
    void note_failure(bool send);
    // A decoded frame, before the gate: logs the first one.
    void note_decoded(double pts, int64_t now_us, bool corrupt, int decode_error_flags, bool interlaced, bool top_first,
                      int format);
    // True when the frame is dropped as a corrupt startup frame (the first 8 are logged).
    bool drop_corrupt(double raw_pts, bool corrupt, int decode_error_flags);
    // True when the frame is dropped as an unstable startup output frame.
    bool drop_unstable(bool bluray_audio_follows_video, double pts);
    // The output gate dropped a preroll frame without an anchor or far from the target.
    void note_startup_drop();
    // The first frame out ends the record.
    void note_output(double pts, int64_t now_us);

  private:
    double since(int64_t from_us, int64_t now_us) const;

    bool active_ = false;
    bool keyframe_accepted_ = false;
    bool first_decoded_logged_ = false;
    bool first_output_logged_ = false;
    bool unstable_armed_ = false;
    int64_t start_us_ = 0;
    int64_t keyframe_us_ = 0;
    int send_failures_ = 0;
    int receive_failures_ = 0;
    int decoded_before_output_ = 0;
    int corrupt_dropped_ = 0;
    int unstable_remaining_ = 0;
    int startup_dropped_ = 0;
};

}  // namespace ovra::decoding

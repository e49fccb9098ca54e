// The compressed Dolby Vision profile 5 lane of the native view, over the headless presenter and a
// manual clock, fed with the access units of a generated profile 5 file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "platform/video/hevc_sample_decoder.h"
#include "platform/video/native_video_view.h"
#include "platform/video/tests/view_fixture.h"
#include "testing/paths/build_paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ovidra::video {
namespace {

using testing::FakeCore;
using namespace std::chrono_literals;

// Holds its own copy of the packet's bytes, since the demuxer's packet is released after each
// read. Times are in seconds, and the decode time may be negative.
struct AccessUnit {
  std::vector<std::uint8_t> data;
  double pts = 0;
  double dts = 0;
  double duration = 0;
  bool key = false;
};

// The two lists are ordered differently, so units[i] and luma[i] need not be the same picture.
struct Stream {
  std::vector<std::uint8_t> hvcc;
  std::vector<AccessUnit> units;    // decode order
  std::vector<std::uint64_t> luma;  // checksums of an independent decode, presentation order
};

// FNV-1a over one run of bytes. The running hash goes in and comes out, so rows can be chained:
// start with kFnvOffset and pass each result to the next call. The multiplication wraps at 64 bits
// by design of the hash.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
  return h;
}
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;

// Luma as 10-bit values in 16-bit little-endian words.
std::uint64_t frame_luma(const AVFrame& f) {
  std::uint64_t h = kFnvOffset;
  // Hashes only the visible width of each row, two bytes a sample. The padding up to the line size
  // is left out, as it may differ between two decodes of the same picture.
  for (int y = 0; y < f.height; ++y)
    h = fnv(h, f.data[0] + std::ptrdiff_t(y) * f.linesize[0], std::size_t(f.width) * 2);
  return h;
}

std::uint64_t picture_luma(const PixelBuffer& p) {
  std::uint64_t h = kFnvOffset;
  std::vector<std::uint8_t> row(std::size_t(p.width()) * 2);
  for (int y = 0; y < p.height(); ++y) {
    const std::uint8_t* src = p.base_address(0) + std::size_t(y) * p.bytes_per_row(0);
    for (std::size_t i = 0; i < row.size(); i += 2) {
      // The pixel buffer keeps its 10 bits at the top of each word, while libavcodec keeps them at
      // the bottom. Shifting down by 6 makes the two checksums comparable: the bytes 00 80 are
      // 0x8000, which becomes 0x0200 and is hashed as 00 02.
      const auto v = static_cast<std::uint16_t>((src[i] | src[i + 1] << 8) >> 6);
      row[i] = static_cast<std::uint8_t>(v & 0xFF);
      row[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    h = fnv(h, row.data(), row.size());
  }
  return h;
}

// The video of a fixture file, and a decode of it by libavcodec alone.
Stream load_stream(const char* name) {
  {
    Stream s;
    const std::string path = ovidra::testing::build_path(OVIDRA_DOVI_FIXTURE_DIR) + "/" + name;
    AVFormatContext* in = nullptr;
    // An EXPECT and a plain return, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. A file that does not open gives an empty stream.
    EXPECT_EQ(avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0) << path;
    if (!in) return s;
    avformat_find_stream_info(in, nullptr);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* st = in->streams[video];
    s.hvcc.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every picture that is ready, since one packet may release none or several. The decoder
    // hands them out in presentation order, which gives the checksum list its order.
    auto take = [&] {
      while (avcodec_receive_frame(dec, frame) == 0) {
        s.luma.push_back(frame_luma(*frame));
        av_frame_unref(frame);
      }
    };
    const double tb = av_q2d(st->time_base);
    while (av_read_frame(in, packet) >= 0) {
      if (packet->stream_index == video) {
        s.units.push_back({{packet->data, packet->data + packet->size},
                           double(packet->pts) * tb,
                           double(packet->dts) * tb,
                           double(packet->duration) * tb,
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
        avcodec_send_packet(dec, packet);
        take();
      }
      av_packet_unref(packet);
    }
    // Ends the stream so that the pictures held back for reordering come out too; without this the
    // last checksums would be missing.
    avcodec_send_packet(dec, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return s;
  }
}

// The MP4 fixture: its decode times start below zero.
const Stream& fixture() {
  // Loaded on first use and kept for the whole run, so references to its units and their bytes
  // stay valid across tests.
  static const Stream stream = load_stream("dovi_p5.mp4");
  return stream;
}

// Profile 5, level 1, RPU and base layer, compatibility 0.
std::vector<std::uint8_t> dovi_record() {
  std::vector<std::uint8_t> record(24, 0);
  record[0] = 1;
  // The profile sits in the upper seven bits: 0x0A >> 1 is 5. The lowest bit belongs to the level.
  record[2] = 0x0A;
  // 0x0D is 00001 1 0 1 in binary: the low bits of the level, then the flags for RPU, enhancement
  // layer and base layer.
  record[3] = 0x0D;
  return record;
}

// A packet over an access unit and records that the caller keeps alive.
struct PacketSource {
  std::vector<std::uint8_t> hvcc = fixture().hvcc;
  std::vector<std::uint8_t> dvcc = dovi_record();

  FfiCompressedVideoPacket packet(const AccessUnit& unit, std::int64_t generation = 0,
                                  std::uint64_t configuration = 1) const {
    // The packet only points into the unit and into this object's two records. Both must outlive
    // its use, and a test that swaps a record must do so before it builds the packet.
    FfiCompressedVideoPacket p{};
    p.data = unit.data.data();
    p.size = std::int32_t(unit.data.size());
    p.pts = unit.pts;
    p.dts = unit.dts;
    p.duration = unit.duration;
    p.keyframe = unit.key ? 1 : 0;
    p.seek_generation = generation;
    p.hvcc = hvcc.data();
    p.hvcc_size = std::int32_t(hvcc.size());
    p.dvcc = dvcc.data();
    p.dvcc_size = std::uint32_t(dvcc.size());
    p.coded_width = 320;
    p.coded_height = 180;
    p.config_generation = configuration;
    return p;
  }
};

// The view takes plain function pointers, so the counts are static and the context argument is
// ignored. They carry over between tests unless reset, which the fixture's constructor does.
struct ColorNotes {
  static inline int resolved = 0;
  static inline int unresolved = 0;
  static void note_resolved(void*) { ++resolved; }
  static void note_unresolved(void*) { ++unresolved; }
};

class CompressedLaneTest : public testing::ViewFixture {
 protected:
  CompressedLaneTest() {
    ColorNotes::resolved = 0;
    ColorNotes::unresolved = 0;
  }
  void attach_with_color() {
    view->attach_clock(&FakeCore::clock, &core, &FakeCore::note_presented, &FakeCore::note_frontier,
                       &ColorNotes::note_resolved, &ColorNotes::note_unresolved);
    render->run_until_idle();
  }
  // Results the tests rely on: 1 means the producer may go on, even when a packet of an older seek
  // generation was dropped; 0 means the lane still waits for a keyframe; -1 means the packet was
  // refused or the view has shut down.
  int32_t accept(const FfiCompressedVideoPacket& p) { return view->accept_compressed_packet(&p, &core); }
  const AccessUnit& key() const { return fixture().units.front(); }
  const AccessUnit& non_key() const { return fixture().units[1]; }
  // The core's clock runs with the display: one 16 ms period of both.
  void play(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      // The core's time moves before the tick, so the work done in that tick already sees the new
      // time.
      core_time_ += 0.016;
      core.time = core_time_;
      tick();
    }
  }

  FakeCore core;
  PacketSource source;
  double core_time_ = 0;
};

TEST_F(CompressedLaneTest, BadPacketsAndRecordsAreRefusedBeforeAnythingIsQueued) {
  attach_with_color();
  const FfiCompressedVideoPacket good = source.packet(key());
  EXPECT_EQ(view->accept_compressed_packet(nullptr, &core), -1);
  EXPECT_EQ(view->accept_compressed_packet(&good, nullptr), -1);
  struct Case {
    const char* name;
    void (*edit)(FfiCompressedVideoPacket&, std::vector<std::uint8_t>&);
    int32_t result;
    bool unresolved;  // the core is told that the colour is not resolved
  };
  // The first five cases spoil the packet itself and are refused without a word to the core. The
  // next five spoil what the format description is built from, so the core also hears that the
  // colour is unresolved. On the record bytes: 0x10 >> 1 is profile 8, 0x0F sets the enhancement
  // layer flag, and 0x0B >> 1 is still profile 5, so that last case is accepted.
  const Case cases[] = {
      {"no data", [](FfiCompressedVideoPacket& p, auto&) { p.data = nullptr; }, -1, false},
      {"empty", [](FfiCompressedVideoPacket& p, auto&) { p.size = 0; }, -1, false},
      {"pts NaN", [](FfiCompressedVideoPacket& p, auto&) { p.pts = std::nan(""); }, -1, false},
      {"pts infinite", [](FfiCompressedVideoPacket& p, auto&) { p.pts = std::numeric_limits<double>::infinity(); }, -1,
       false},
      {"pts -0.5", [](FfiCompressedVideoPacket& p, auto&) { p.pts = -0.5; }, -1, false},
      {"23-byte dvcC", [](FfiCompressedVideoPacket& p, auto&) { p.dvcc_size = 23; }, -1, true},
      {"profile 8", [](FfiCompressedVideoPacket&, auto& r) { r[2] = 0x10; }, -1, true},
      {"enhancement layer", [](FfiCompressedVideoPacket&, auto& r) { r[3] = 0x0F; }, -1, true},
      {"no hvcC", [](FfiCompressedVideoPacket& p, auto&) { p.hvcc = nullptr; }, -1, true},
      {"no width", [](FfiCompressedVideoPacket& p, auto&) { p.coded_width = 0; }, -1, true},
      {"profile 5 with a level bit in byte 2", [](FfiCompressedVideoPacket&, auto& r) { r[2] = 0x0B; }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, as some edits change its bytes in place through the pointer
    // the packet already holds.
    std::vector<std::uint8_t> record = dovi_record();
    FfiCompressedVideoPacket p = good;
    p.dvcc = record.data();
    p.config_generation = 7;  // never the current one: the description is built every time
    c.edit(p, record);
    const int unresolved_before = ColorNotes::unresolved;
    EXPECT_EQ(accept(p), c.result);
    EXPECT_EQ(ColorNotes::unresolved - unresolved_before, c.unresolved ? 1 : 0);
    // Starts a new medium, so nothing that one case leaves behind can affect the next.
    view->prepare_for_media_transition();
  }
  EXPECT_EQ(stats().accepted_frames, 1u);
}

TEST_F(CompressedLaneTest, EachSeekGenerationStartsAtAKeyframe) {
  attach(core);
  // Nothing has been accepted yet, so even the first generation has to open with a keyframe.
  EXPECT_EQ(accept(source.packet(non_key())), 0) << "a new medium meets a new seek generation";
  EXPECT_EQ(accept(source.packet(key())), 1);
  EXPECT_EQ(accept(source.packet(non_key())), 1);
  view->prepare_for_seek();
  render->run_until_idle();
  // The keyframe accepted before the seek does not count for generation 1: its packets are turned
  // away until it brings a keyframe of its own.
  EXPECT_EQ(accept(source.packet(non_key(), 1)), 0);
  EXPECT_EQ(accept(source.packet(non_key(), 1)), 0);
  EXPECT_EQ(accept(source.packet(key(), 1)), 1);
  EXPECT_EQ(stats().accepted_frames, 3u);
  ASSERT_TRUE(view->compressed_format_for_testing()) << "a seek keeps the description";

  // A packet of an older generation is dropped, and counted.
  EXPECT_EQ(accept(source.packet(key(), 0)), 1);
  EXPECT_EQ(stats().dropped_frames, 1u);
  EXPECT_EQ(stats().accepted_frames, 3u);
}

TEST_F(CompressedLaneTest, OneDescriptionPerConfigurationGeneration) {
  attach(core);
  ASSERT_EQ(accept(source.packet(key(), 0, 1)), 1);
  const Ref<FormatDescription> first = view->compressed_format_for_testing();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->codec_type(), four_char_code("dvh1"));
  EXPECT_EQ(first->width(), 320);
  EXPECT_EQ(first->height(), 180);
  ASSERT_TRUE(first->atom("hvcC"));
  EXPECT_EQ(*first->atom("hvcC"), source.hvcc);
  EXPECT_EQ(*first->atom("dvcC"), source.dvcc);
  ASSERT_EQ(accept(source.packet(non_key(), 0, 1)), 1);
  EXPECT_EQ(view->compressed_format_for_testing().get(), first.get());
  // The record bytes are the same as before; the new configuration number alone calls for a new
  // description.
  ASSERT_EQ(accept(source.packet(key(), 0, 2)), 1);
  EXPECT_NE(view->compressed_format_for_testing().get(), first.get());

  // A failed rebuild keeps the description in place.
  FfiCompressedVideoPacket bad = source.packet(key(), 0, 3);
  bad.dvcc_size = 23;
  const Ref<FormatDescription> second = view->compressed_format_for_testing();
  EXPECT_EQ(accept(bad), -1);
  EXPECT_EQ(view->compressed_format_for_testing().get(), second.get());

  view->prepare_for_media_transition();
  EXPECT_FALSE(view->compressed_format_for_testing());
  // Generation 2 was in use before the transition, yet it has to build a description again because
  // the transition dropped it.
  ASSERT_EQ(accept(source.packet(key(), 0, 2)), 1);
  view->detach_clock();
  EXPECT_FALSE(view->compressed_format_for_testing()) << "a detach drops it too";
}

TEST_F(CompressedLaneTest, SamplesCarryTheirBytesKeyframeAndTimingAtTheVideoTimescale) {
  attach(core);
  FfiCompressedVideoPacket p = source.packet(key());
  p.pts = 0.5;
  p.dts = -0.5;
  p.duration = 0.04;
  ASSERT_EQ(accept(p), 1);
  FfiCompressedVideoPacket q = source.packet(non_key());
  q.pts = 1.0;
  // A missing decode time is allowed, unlike a NaN presentation time, which is refused.
  q.dts = std::nan("");
  ASSERT_EQ(accept(q), 1);
  render->run_until_idle();
  const auto records = presenter->record().compressed;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size, key().data.size());
  EXPECT_EQ(records[0].checksum, fnv(kFnvOffset, key().data.data(), key().data.size()));
  EXPECT_TRUE(records[0].keyframe);
  EXPECT_EQ(records[0].pts, 0.5);
  EXPECT_EQ(records[0].dts, -0.5) << "a negative decode time is a valid one";
  EXPECT_EQ(records[0].configuration_generation, 1u);
  EXPECT_FALSE(records[1].keyframe);
  EXPECT_TRUE(std::isnan(records[1].dts)) << "no decode time";
}

TEST_F(CompressedLaneTest, TheProducerWaitsAtTwelveHeldPackets) {
  attach(core);
  // Time stands at 0 and the packets are moved 100 seconds ahead, so none falls due and none frees
  // its place while the queue fills.
  hold_at(0);
  const std::vector<AccessUnit>& units = fixture().units;
  for (std::size_t i = 0; i < NativeVideoView::kCompressedCapacity; ++i) {
    FfiCompressedVideoPacket p = source.packet(units[i]);
    p.pts += 100;
    ASSERT_EQ(accept(p), 1) << i;
  }
  render->run_until_idle();
  EXPECT_EQ(stats().queued_frames, 12u);
  FfiCompressedVideoPacket thirteenth = source.packet(units[12]);
  thirteenth.pts += 100;
  // Needs a thread of its own, because the call blocks while the lane is full and this thread has
  // to go on to release it.
  std::future<int32_t> producer = std::async(std::launch::async, [&] { return accept(thirteenth); });
  // Waits up to 1,000 rounds of 10 ms for the producer to be counted as waiting. A future that
  // becomes ready in that time means the call returned instead of blocking.
  for (int i = 0; i < 1000 && view->waiting_producers_for_testing() == 0; ++i) {
    ASSERT_NE(producer.wait_for(10ms), std::future_status::ready);
  }
  EXPECT_EQ(view->waiting_producers_for_testing(), 1u);
  // Must come before the result is read: the shutdown is what wakes the producer, with -1, and
  // nothing else here would make room for it.
  view->shutdown();
  EXPECT_EQ(producer.get(), -1);
}

TEST_F(CompressedLaneTest, TheLaneLineIsWrittenOncePerMedium) {
  attach(core);
  // Counts whole-line matches, so a second line for the same medium or a changed text both show up
  // as a wrong count.
  auto lines = [](const std::string& log) {
    std::size_t n = 0;
    const std::string line = "[OVRANativeVideo] compressed Dolby Vision lane active size=320x180 generation=1\n";
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(accept(source.packet(key())), 1);
  ASSERT_EQ(accept(source.packet(non_key())), 1);
  EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()), 1u);
  // After the transition the line is due once more. The second capture starts empty, so its count
  // covers the new medium alone.
  view->prepare_for_media_transition();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(accept(source.packet(key())), 1);
  EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()), 1u);
}

TEST_F(CompressedLaneTest, PicturesAreDecodedInDecodeOrderAndShownInPresentationOrder) {
  attach_with_color();
  const Stream& stream = fixture();
  ASSERT_EQ(stream.units.size(), 50u);
  ASSERT_EQ(stream.luma.size(), 50u);
  ASSERT_LT(stream.units.front().dts, 0) << "the fixture reorders pictures";
  for (const AccessUnit& unit : stream.units) {
    // Keeps a place free before each packet. At the limit of 12 the call would block this very
    // thread, which is also the one that moves the clock, and the test would hang. The bound of
    // 1,000 ticks ends the wait if nothing is shown.
    for (int i = 0; i < 1000 && stats().queued_frames >= NativeVideoView::kCompressedCapacity - 1; ++i) play(1);
    ASSERT_EQ(accept(source.packet(unit)), 1);
    render->run_until_idle();
  }
  // The last pictures are still queued once all packets are in, so time runs on until each has
  // been shown, for at most 1,000 ticks of 16 ms, or 16 seconds.
  for (int i = 0; i < 1000 && presenter->record().shown.size() < stream.luma.size(); ++i) play(1);

  std::vector<std::uint64_t> shown;
  for (const Ref<PixelBuffer>& picture : presenter->record().shown) shown.push_back(picture_luma(*picture));
  EXPECT_EQ(shown.size(), stream.luma.size());
  // Equal lists prove both the order and the luma of each picture against the independent decode.
  EXPECT_EQ(shown, stream.luma);
  EXPECT_EQ(stats().accepted_frames, 50u);
  EXPECT_EQ(stats().presented_frames, 50u);
  EXPECT_EQ(stats().renderer_failures, 0u);
  EXPECT_EQ(ColorNotes::resolved, 50);
  EXPECT_TRUE(view->copy_current_frame_data_url()) << "the decoded picture is on screen";
}

// The lane's own decoder parses each access unit's RPU: its pictures carry the colour block the
// core makes of them (mode 2, from which the presenter rebuilds the picture), and say that they
// are Dolby Vision pictures even before the core's function is known.
TEST_F(CompressedLaneTest, PicturesCarryTheCoreColourBlockOfTheirRpu) {
  attach_with_color();
  static const Stream rpu = load_stream("dovi_p5_rpu.mkv");
  ASSERT_GE(rpu.units.size(), 10u);
  // These units come from another file, so the packets must carry that file's own decoder
  // configuration.
  source.hvcc = rpu.hvcc;
  set_color_block_filler(&ovra_fill_video_color_metadata);
  // Ten packets stay below the capacity of twelve, so none of these calls can block although time
  // stands still.
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(accept(source.packet(rpu.units[i])), 1);
    render->run_until_idle();
  }
  for (int i = 0; i < 1000 && presenter->record().shown.size() < 3; ++i) play(1);
  // Taken away before the checks below, so a failed one does not leave the function set for later
  // tests.
  set_color_block_filler(nullptr);
  const std::vector<Ref<PixelBuffer>> shown = presenter->record().shown;
  ASSERT_GE(shown.size(), 3u);
  for (const Ref<PixelBuffer>& picture : shown) {
    EXPECT_TRUE(picture->reconstruction().dolby_vision_signalled);
    ASSERT_TRUE(picture->reconstruction().block);
    EXPECT_EQ(picture->reconstruction().block->mode, static_cast<std::uint32_t>(OVRA_COLOR_MODE_DOLBY_VISION));
  }
}

TEST_F(CompressedLaneTest, AnUndecodableSampleFailsTheRendererVisibly) {
  attach(core);
  // The four-byte length announces 100 bytes, but only the two bytes of a NAL header follow.
  const AccessUnit broken{{0, 0, 0, 100, 0x26, 0x01}, 0.0, 0.0, 0.04, true};  // NAL longer than the unit
  ::testing::internal::CaptureStderr();
  // Accepted all the same: the lane does not look into the bytes at this point, and the failure
  // appears only when the render queue runs.
  ASSERT_EQ(accept(source.packet(broken)), 1);
  render->run_until_idle();
  EXPECT_EQ(view->renderer_for_testing().status(), RendererStatus::kFailed);
  // The failed renderer does not turn the next keyframe away. It is accepted, the renderer is
  // flushed, and rendering resumes with the failure counted once.
  ASSERT_EQ(accept(source.packet(key())), 1);
  render->run_until_idle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[OVRANativeVideo] compressed sample decode failed: HEVC decode failed"), std::string::npos)
      << log;
  EXPECT_NE(log.find("renderer status=2 requiresFlush=yes error=HEVC decode failed"), std::string::npos) << log;
  EXPECT_EQ(stats().renderer_failures, 1u);
  EXPECT_EQ(view->renderer_for_testing().status(), RendererStatus::kRendering) << "flushed, then fed the keyframe";
}

// The renderer with a decode queue of its own, stepped by the test apart from the render queue.
TEST(CompressedDecodeQueue, SamplesInTheDecoderTakeRoomAndAFlushDropsThem) {
  runtime::ManualClock clock;
  auto render = std::make_shared<ManualQueue>();
  auto decode = std::make_shared<ManualQueue>();
  auto timebase = std::make_shared<Timebase>(clock);
  auto presenter = std::make_shared<HeadlessPresenter>();
  // Room for four samples. With two separate manual queues the test decides when decoding happens,
  // so it can look at the moment when samples are handed over but not yet decoded.
  auto renderer = QueuedSampleRenderer::make(render, timebase, presenter, 4, decode);
  const Stream& stream = fixture();
  Ref<FormatDescription> format = FormatDescription::create_video(four_char_code("dvh1"), 320, 180,
                                                                  {{"hvcC", stream.hvcc}, {"dvcC", dovi_record()}});
  auto sample = [&](const AccessUnit& unit) {
    SampleTiming timing;
    timing.presentation = MediaTime::from_seconds(unit.pts, kVideoTimescale);
    timing.decode = MediaTime::from_seconds(unit.dts, kVideoTimescale);
    timing.duration = MediaTime::from_seconds(unit.duration, kVideoTimescale);
    return SampleBuffer::create_compressed_ready(unit.data, format, timing, {unit.key, 1});
  };
  // Ten seconds is past the first pictures, so any picture that came out of the decoder would be
  // due at once.
  timebase->set_time(MediaTime::from_seconds(10, kVideoTimescale));
  for (std::size_t i = 0; i < 4; ++i) renderer->enqueue(sample(stream.units[i]));
  EXPECT_FALSE(renderer->is_ready_for_more_media_data()) << "four samples wait for the decoder";
  renderer->refresh();  // the refresh does not wait for them
  EXPECT_TRUE(presenter->record().shown.empty());
  // Comes while the four decode tasks are still queued. They run afterwards, and whatever they
  // produce has to be thrown away.
  renderer->flush();
  EXPECT_TRUE(renderer->is_ready_for_more_media_data());
  decode->run_until_idle();
  // Enough refreshes without a new sample to make the renderer drain its decoder, which releases
  // pictures held for reordering. The decode queue then runs the drain and one more refresh would
  // show a picture that had survived the flush.
  for (int i = 0; i < QueuedSampleRenderer::kDrainAfterRefreshes + 1; ++i) renderer->refresh();
  decode->run_until_idle();
  renderer->refresh();
  EXPECT_TRUE(presenter->record().shown.empty()) << "nothing of the flushed samples is shown";
  EXPECT_EQ(renderer->status(), RendererStatus::kUnknown);

  // The same steps without a flush do show pictures, which proves that the flush kept the screen
  // empty above and that the renderer can be used again after it.
  for (std::size_t i = 0; i < 4; ++i) renderer->enqueue(sample(stream.units[i]));
  decode->run_until_idle();
  for (int i = 0; i < QueuedSampleRenderer::kDrainAfterRefreshes + 1; ++i) renderer->refresh();
  decode->run_until_idle();
  renderer->refresh();
  EXPECT_FALSE(presenter->record().shown.empty());
  EXPECT_EQ(renderer->status(), RendererStatus::kRendering);
  renderer->stop();
}

}  // namespace
}  // namespace ovidra::video

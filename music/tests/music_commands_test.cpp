/*
 * Runs the music commands as the program does, by name and with JSON arguments, and checks both
 * the answer and what is left behind in flags and files. The fixture binds the command bodies to a
 * fresh MusicState, an empty cloud pointer and a temporary data folder. A test prepares flags or
 * files, goes through call(), and then looks at the outcome, which holds a JSON value or a
 * CommandError; malformed arguments surface as an exception instead.
 */
#include "music/commands/music_commands.h"

#include <gtest/gtest.h>

#include "common/command/command_table.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::music {
namespace {

class MusicCommandBodies : public ::testing::Test {
 protected:
  MusicCommandBodies() { register_music_commands(bodies, music, cloud, home.app_data_dir()); }

  // Looks the name up in the command table and runs the body bound at that index. A name without a
  // body is recorded as a failure and gives NoAnswer, so the caller still gets an outcome to
  // inspect.
  command::CommandOutcome call(std::string_view name, std::string_view args) {
    const auto index = command::find_command(name);
    const command::CommandBody* body = index ? bodies.body(*index) : nullptr;
    if (body != nullptr) return (*body)(command::CommandCall{program, "main", command::CommandArgs(name, args)});
    ADD_FAILURE() << "unbound " << name;
    return command::NoAnswer{};
  }

  ovidra::testing::TempDataFolder home;
  MusicState music;
  // Stays null in these tests, which is how commands that need the cloud come to answer that it is
  // unavailable.
  std::shared_ptr<cloud115::Cloud115State> cloud;
  ovidra::testing::RecordingEmitter events;
  // Built from events, so it has to be declared after it.
  command::ProgramContext program{events, {}};
  command::CommandBodies bodies;
};

TEST_F(MusicCommandBodies, SecondScanIsBusyAndLeavesFlags) {
  // Setting the flags by hand stands for a scan already under way. The refused second scan must
  // not clear either one: the cancel request belongs to the running scan and would be lost.
  music.scan_running.set();
  music.job_cancel.set();
  const auto outcome = call("music_scan", "{}");
  ASSERT_TRUE(std::holds_alternative<CommandError>(outcome));
  EXPECT_EQ(std::get<CommandError>(outcome).code, "music_scan_busy");
  EXPECT_TRUE(std::get<CommandError>(outcome).retryable);
  EXPECT_TRUE(music.job_cancel.is_set());
  EXPECT_TRUE(music.scan_running.is_set());
}

TEST_F(MusicCommandBodies, ScanOfMissingSourceClearsFlags) {
  const auto outcome = call("music_scan_source", R"({"sourceId":"  "})");
  ASSERT_TRUE(std::holds_alternative<CommandError>(outcome));
  EXPECT_EQ(std::get<CommandError>(outcome).code, "music_source_missing");
  // If the flag stayed set after this early error, each later scan would be answered as busy.
  EXPECT_FALSE(music.scan_running.is_set());
}

TEST_F(MusicCommandBodies, CancelScanDeletesCheckpoint) {
  home.write_file("music-scan-checkpoint.json", "{}");
  // No scan is running here, yet the cancel flag is set and the checkpoint removed all the same,
  // and the answer is JSON null.
  EXPECT_EQ(std::get<json::Value>(call("music_cancel_scan", "{}")), json::Value(nullptr));
  EXPECT_TRUE(music.job_cancel.is_set());
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));
}

TEST_F(MusicCommandBodies, ListingAnswersJson) {
  home.write_file("music-tracks.json", R"([{"fileId":"a","pickCode":"","name":"x.mp3","state":"unmatched","size":1}])");
  const auto albums = std::get<json::Value>(call("music_list_albums", "{}"));
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0]["id"], 3810032685304916);
  EXPECT_EQ(std::get<json::Value>(call("music_count_tracks", "{}")), 1);
  // The listing gives the album id as a number, while this command takes it as text.
  const auto view = std::get<json::Value>(call("music_reorder", R"({"kind":"album","itemId":"3810032685304916"})"));
  EXPECT_TRUE(view["albums"].empty());
}

TEST_F(MusicCommandBodies, StreamUrlRefusesBlankPickCodeAndAnswersUnavailableCloudClearly) {
  struct Case {
    std::string_view args;
    std::string_view code;
  };
  // The cloud is null for both rows. The first still gets the pick code error, which shows that
  // the argument is checked before the cloud is needed.
  const Case cases[] = {
      {R"({"pickCode":"  ","fileName":"a.flac"})", "cloud_file_missing_pick_code"},
      {R"({"pickCode":"pc1","fileName":"a.flac"})", "cloud_state_unavailable"},
  };
  for (const auto& c : cases) {
    const auto outcome = call("music_stream_url", c.args);
    ASSERT_TRUE(std::holds_alternative<CommandError>(outcome)) << c.args;
    EXPECT_EQ(std::get<CommandError>(outcome).code, c.code) << c.args;
  }
}

TEST_F(MusicCommandBodies, ApplyLyricStoresOnIndexedTracksAndAnswersOthersUnchanged) {
  home.write_file("music-tracks.json",
                  R"([{"fileId":"a","pickCode":"","name":"x.mp3","state":"tagged","size":1,"durationMs":5000}])");
  // The padded id finds track "a". The empty source returns unchanged in the answer but is stored
  // under the name for a manual choice, and the missing length comes from the track's 5000 ms.
  const auto applied =
      call("music_apply_lyric",
           R"({"fileId":" a ","song":{"title":"x","artist":"y","lyric":"[00:01.00]words","source":""}})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(applied));
  EXPECT_EQ(std::get<json::Value>(applied),
            (json::Value{
                {"title", "x"}, {"artist", "y"}, {"lyric", "[00:01.00]words"}, {"source", ""}, {"durationMs", 5000}}));
  EXPECT_NE(home.read_file("music-tracks.json")->find("手动应用"), std::string::npos);

  // A song played from outside the index (a local file opened by itself) shows the lyric unstored.
  const std::string before = *home.read_file("music-tracks.json");
  const auto outside = call("music_apply_lyric",
                            R"({"fileId":"b","song":{"title":"x","artist":"y","lyric":"words","source":"QQ音乐"}})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(outside));
  EXPECT_EQ(std::get<json::Value>(outside),
            (json::Value{
                {"title", "x"}, {"artist", "y"}, {"lyric", "words"}, {"source", "QQ音乐"}, {"durationMs", nullptr}}));
  EXPECT_EQ(*home.read_file("music-tracks.json"), before);
  // The song lacks its artist, so the arguments cannot be read and the call throws before there is
  // an outcome.
  EXPECT_THROW(call("music_apply_lyric", R"({"fileId":"a","song":{"title":"x","lyric":"words","source":""}})"),
               command::ArgumentError);
}

TEST_F(MusicCommandBodies, PictureSettersAnswerTheLibraryState) {
  home.write_file("music-tracks.json", R"([{"fileId":"a","pickCode":"","name":"x.mp3","state":"tagged","size":1}])");
  // The address is trimmed and raised to https before it is stored. The search below includes the
  // space after the colon, so it depends on how the index file is laid out.
  const auto state_json =
      std::get<json::Value>(call("music_set_track_cover", R"({"fileId":"a","url":" http://i.example/c.jpg "})"));
  EXPECT_TRUE(state_json.contains("stats"));
  EXPECT_NE(home.read_file("music-tracks.json")->find("\"cover\": \"https://i.example/c.jpg\""), std::string::npos);
  EXPECT_EQ(std::get<CommandError>(call("music_set_album_cover", R"({"albumId":1,"url":"ftp://x"})")).code,
            "music_cover_invalid");
  // A picture that yields no colour is answered with null, not with an error.
  EXPECT_EQ(std::get<json::Value>(call("music_cover_accent", R"({"url":"data:image/png;base64,AA=="})")),
            json::Value(nullptr));
}

}  // namespace
}  // namespace ovidra::music

/*
 * Checks the NFO side of the library: reading a document into metadata, laying that metadata over
 * an entry, writing an entry out as a document, and judging whether a stored image reference can
 * be used. Reader tests feed text straight to the parser through two small helpers, one for the
 * metadata and one for the error code. Export tests first store entries and then export by id,
 * because export looks the entry up in the store; one of them reads the written file back to close
 * the loop.
 */
#include <gtest/gtest.h>

#include "library/nfo/nfo_export.h"
#include "library/nfo/nfo_reader.h"
#include "library/nfo/stored_image.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::write_test_file;

// Reports a parse error as a test failure and returns empty metadata, so the comparisons that
// follow fail too instead of throwing.
NfoMetadata parsed(std::string_view text) {
  auto outcome = parse_nfo(text);
  if (auto* failure = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << failure->code << " for " << text;
  return std::holds_alternative<NfoMetadata>(outcome) ? std::get<NfoMetadata>(outcome) : NfoMetadata{};
}

// Returns an empty string when the text parses, so comparing with a code also catches a broken
// document that was wrongly accepted.
std::string failure_code(std::string_view text) {
  const auto outcome = parse_nfo(text);
  return std::holds_alternative<CommandError>(outcome) ? std::get<CommandError>(outcome).code : "";
}

TEST(NfoReader, ReadsTheThreeKindsOfDocument) {
  // Packs many rules into one document: a byte order mark, a DOCTYPE, a comment, and tag and
  // attribute names in mixed case. Where sources compete, year goes before premiered and plot
  // before outline. The rating "x" is passed over for the next one that is a number, and only the
  // uniqueid of type TMDB counts.
  const NfoMetadata movie = parsed(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE movie>\n<MOVIE>\n"
      "  <Title>盗梦空间</Title><originaltitle>Inception</originaltitle>\n"
      "  <year>2010</year><premiered>2011-05-01</premiered>\n"
      "  <plot><![CDATA[A <thief> & a dream]]></plot><outline>短</outline>\n"
      "  <rating>x</rating><rating>8.8</rating>\n"
      "  <uniqueid type=\"imdb\">tt1375666</uniqueid><uniqueid TYPE=\"TMDB\" default=\"true\">27205</uniqueid>\n"
      "  <genre>科幻</genre><genre>动作</genre><studio>Warner</studio><country>美国</country><tag>梦</tag>\n"
      "  <actor><name>Leo</name></actor><!-- a comment -->\n"
      "</MOVIE>\n");
  NfoMetadata expected;
  expected.root = "movie";
  expected.title = "盗梦空间";
  expected.original_title = "Inception";
  expected.year = "2010";
  expected.overview = "A <thief> & a dream";
  expected.rating = 8.8;
  expected.tmdb_id = 27205;
  expected.genres = {"科幻", "动作"};
  expected.studios = {"Warner"};
  expected.countries = {"美国"};
  expected.tags = {"梦"};
  EXPECT_EQ(movie, expected);

  // Named, hexadecimal and decimal references are decoded, while &nbsp;, which XML does not
  // define, stays as written. The tmdbid "abc" is skipped and the next one, -12, taken. With no
  // year element the year is the start of premiered.
  const NfoMetadata show = parsed(
      "<tvshow><title>Tom &amp; Jerry &lt;1&gt; &#x4E2D;&#25991; &nbsp;</title><premiered>2011-05-01</premiered>"
      "<tmdbid>abc</tmdbid><tmdbid>-12</tmdbid><rating>11</rating></tvshow>");
  EXPECT_EQ(show.root, "tvshow");
  EXPECT_EQ(show.title, "Tom & Jerry <1> 中文 &nbsp;");
  EXPECT_EQ(show.year, "2011");
  EXPECT_EQ(show.tmdb_id, -12);
  EXPECT_EQ(show.rating, 11.0);  // taken as it stands, whatever the scale
  EXPECT_FALSE(parsed("<movie><rating>inf</rating></movie>").rating);

  // The first year wins and is cut to its digits, 1999. Empty and blank titles are passed over
  // until one has text.
  const NfoMetadata episode = parsed(
      "<episodedetails><year>1999年</year><year>2000</year><title/>"
      "<title>  </title><title>第一集</title></episodedetails>");
  EXPECT_EQ(episode.root, "episodedetails");
  EXPECT_EQ(episode.year, "1999");
  EXPECT_EQ(episode.title, "第一集");

  // Text without any element is no error and just leaves the root empty. A root of another kind
  // still has its fields read.
  EXPECT_EQ(parsed("just words").root, "");
  EXPECT_EQ(parsed("<musicvideo><title>歌</title></musicvideo>").title, "歌");
}

TEST(NfoReader, RefusesBrokenDocuments) {
  // In order: a bare ampersand, a mismatched end tag, an end tag cut short, an end tag with no
  // start, a reference to the NUL character, an unclosed comment and a malformed entity name. The
  // last differs from &nbsp; above, which is well formed and merely unknown.
  for (const char* bad :
       {"<movie><title>A & B</title></movie>", "<movie><title>x</plot></movie>", "<movie><title>x</title", "</movie>",
        "<movie><title>&#0;</title></movie>", "<movie><!-- open", "<movie><title>&bad name;</title></movie>"}) {
    EXPECT_EQ(failure_code(bad), "library_nfo_invalid") << bad;
  }
  // These bytes are not valid UTF-8, which counts as a failure to read rather than as broken XML.
  EXPECT_EQ(failure_code("<movie><title>\xB5\xE7\xD3\xB0</title></movie>"), "library_nfo_read_failed");

  testing::TempFolder folder{"nfo-read"};
  EXPECT_EQ(std::get<CommandError>(read_nfo(folder.path() / "none.nfo")).code, "library_nfo_read_failed");
  // A file above the cap is not read at all; one at the cap is.
  std::string big = "<movie><title>大</title><plot>";
  const std::string tail = "</plot></movie>";
  // Fills the plot so that head, filler and tail together come to exactly kMaxNfoBytes. size()
  // counts bytes, so the three-byte title character is allowed for.
  big.append(kMaxNfoBytes - big.size() - tail.size(), 'x').append(tail);
  write_test_file(folder.path() / "cap.nfo", big);
  EXPECT_EQ(std::get<NfoMetadata>(read_nfo(folder.path() / "cap.nfo")).title, "大");
  // One blank after the end tag would do no harm to the XML, so only the size, now one byte above
  // the cap, can cause the refusal.
  write_test_file(folder.path() / "over.nfo", big + " ");
  EXPECT_EQ(std::get<CommandError>(read_nfo(folder.path() / "over.nfo")).code, "library_nfo_read_failed");
}

TEST(NfoApply, TheFileGoesOverEarlierEditsAndLocksWhatItSets) {
  LibraryEntry entry;
  entry.title = "file.mkv";
  entry.year = "1990";
  entry.genres = {"旧"};
  // Both fields were locked by an earlier edit, yet the file's values must replace them.
  entry.metadata.locked_fields = {"year", "title"};
  NfoMetadata nfo = parsed("<tvshow><title>新标题</title><year>2010</year><genre>剧情</genre><tag>t</tag></tvshow>");
  apply_nfo_metadata(entry, nfo);
  EXPECT_EQ(entry.title, "新标题");
  EXPECT_EQ(entry.match_name, "新标题");
  EXPECT_EQ(entry.year, "2010");
  EXPECT_EQ(entry.genres, std::vector<std::string>{"剧情"});
  EXPECT_EQ(entry.metadata.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(entry.kind, "电视剧");
  // Locks are appended without looking for duplicates, so "title" appears twice: once from the
  // earlier edit and once from the file. Tags add a lock as well, while the year and genre add
  // none.
  EXPECT_EQ(entry.metadata.locked_fields, (std::vector<std::string>{"year", "title", "title", "tags"}));
  EXPECT_EQ(entry.scrape_state, "matched");

  LibraryEntry fresh;
  fresh.title = "a.mkv";
  // An entry with no earlier locks ends up with "title" alone; the rating is set but not locked.
  apply_nfo_metadata(fresh, parsed("<movie><title>片名</title><rating>7.5</rating></movie>"));
  EXPECT_EQ(fresh.title, "片名");
  EXPECT_EQ(fresh.match_name, "片名");
  EXPECT_EQ(fresh.rating, 7.5);
  EXPECT_EQ(fresh.kind, "电影");
  EXPECT_EQ(fresh.metadata.locked_fields, std::vector<std::string>{"title"});
  EXPECT_EQ(fresh.scrape_state, "matched");
}

class NfoExportTest : public ::testing::Test {
 protected:
  StoreLocation location() { return {folder_.path() / "data", &secrets_}; }
  fs::path media(const char* name) const { return folder_.path() / "media" / name; }

  // Builds an entry without creating its media file, so a test that needs the file on disk writes
  // it itself. The title holds characters that XML must escape, which puts escaping to the test
  // wherever it is written or read back.
  LibraryEntry stored(const char* file, std::string_view source_type = kSourceLocal) {
    LibraryEntry entry;
    entry.id = std::string("local:x|") + file;
    entry.file_name = fs::path(file).filename().string();
    entry.title = "Tom & Jerry <1>";
    entry.source_id = "local:x";
    entry.source_type = std::string(source_type);
    entry.source_path = media(file).string();
    entry.metadata = default_metadata();
    return entry;
  }

  // The session ends when this returns, before the export opens the same location.
  void store(const std::vector<LibraryEntry>& entries) {
    LibraryStore session(location());
    ASSERT_FALSE(session.write_entries(entries));
  }

  testing::TempFolder folder_{"nfo-export"};
  keychain::MemorySecretStore secrets_;
};

TEST_F(NfoExportTest, EpisodeDocumentIsWrittenAndReadsBack) {
  // Series kind together with S01E02 in the file name makes this an episode: season and episode
  // numbers come from the name, <title> takes the episode's title, and the show's own title moves
  // to <showtitle>.
  LibraryEntry episode = stored("Show.S01E02.1080p.mkv");
  episode.kind = std::string(kKindSeries);
  episode.episode_title = "第二集";
  // Written with one decimal, so 7.46 becomes 7.5; the whole number 8 further down becomes 8.0.
  episode.rating = 7.46;
  episode.tmdb_id = 603;
  episode.year = "2019";
  episode.genres = {"动画"};
  episode.director = LibraryPerson{"导演", {}, {}};
  // The first person has no role and gets the default one in the document. The quotes here show
  // that both kinds are escaped in element text.
  episode.cast = {{"A'B", std::nullopt, {}}, {"C", "\"猫\"", {}}};
  EXPECT_EQ(nfo_document(episode),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<episodedetails>\n"
            "  <title>第二集</title>\n"
            "  <year>2019</year>\n"
            "  <rating>7.5</rating>\n"
            "  <uniqueid type=\"tmdb\" default=\"true\">603</uniqueid>\n"
            "  <season>1</season>\n"
            "  <episode>2</episode>\n"
            "  <showtitle>Tom &amp; Jerry &lt;1&gt;</showtitle>\n"
            "  <genre>动画</genre>\n"
            "  <director>导演</director>\n"
            "  <actor><name>A&apos;B</name><role>演员</role></actor>\n"
            "  <actor><name>C</name><role>&quot;猫&quot;</role></actor>\n"
            "</episodedetails>\n");

  LibraryEntry film = stored("My.Film.2020.mkv");
  film.rating = 8;
  film.metadata.tags = {"收藏"};
  film.metadata.production_companies = {"Studio"};
  film.metadata.countries = {"中国"};
  film.original_title = "Original";
  film.overview = "剧情 & 简介";
  film.tmdb_id = 42;
  // The media file must exist, since export refuses an entry whose file is gone. Its content plays
  // no part.
  write_test_file(media("My.Film.2020.mkv"), "v");
  store({film});
  const auto path = export_library_nfo(location(), film.id, false);
  ASSERT_EQ(std::get<std::string>(path), media("My.Film.2020.nfo").string());
  const std::string text = *read_test_file(media("My.Film.2020.nfo"));
  EXPECT_NE(text.find("<rating>8.0</rating>"), std::string::npos);
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<movie>\n"));

  // Reads the file back with the real reader. Escaped text must return unchanged, and production
  // companies come back as studios.
  const NfoMetadata back = std::get<NfoMetadata>(read_nfo(media("My.Film.2020.nfo")));
  EXPECT_EQ(back.root, "movie");
  EXPECT_EQ(back.title, film.title);
  EXPECT_EQ(back.original_title, film.original_title);
  EXPECT_EQ(back.overview, film.overview);
  EXPECT_EQ(back.rating, 8.0);
  EXPECT_EQ(back.tmdb_id, 42);
  EXPECT_EQ(back.tags, film.metadata.tags);
  EXPECT_EQ(back.studios, film.metadata.production_companies);
  EXPECT_EQ(back.countries, film.metadata.countries);
}

TEST_F(NfoExportTest, RootsFollowKindAndFileName) {
  LibraryEntry show = stored("Show.mkv");
  show.kind = std::string(kKindSeries);
  EXPECT_TRUE(nfo_document(show).starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<tvshow>\n  <title>"));
  // An episode without its own title falls back to the show's title, and <showtitle> is then left
  // out.
  LibraryEntry episode = stored("Show.S01E02.mkv");
  episode.kind = std::string(kKindSeries);
  const std::string untitled = nfo_document(episode);
  EXPECT_NE(untitled.find("<title>Tom &amp; Jerry &lt;1&gt;</title>"), std::string::npos);
  EXPECT_EQ(untitled.find("showtitle"), std::string::npos);
  // The kind decides the root, not the file name: this entry is not a series, so it is a movie,
  // though the season and episode numbers in its name are still written.
  const std::string film = nfo_document(stored("Odd.S02E03.mkv"));
  EXPECT_NE(film.find("<movie>\n"), std::string::npos);
  EXPECT_NE(film.find("  <season>2</season>\n  <episode>3</episode>\n"), std::string::npos);
  // Only the last extension is replaced, and the dot in the folder name "/m.d" must not be taken
  // for one.
  EXPECT_EQ(nfo_path_for("/m/a.b.c.mkv"), "/m/a.b.c.nfo");
  EXPECT_EQ(nfo_path_for("/m.d/noext"), "/m.d/noext.nfo");
}

TEST_F(NfoExportTest, RefusalsAndOverwrite) {
  // Each of the three entries meets another rule: the first can be exported, the second is not
  // local, and the third has no media file on disk.
  LibraryEntry film = stored("a.mkv");
  LibraryEntry cloud = stored("b.mkv", kSourceCloud);
  LibraryEntry gone = stored("c.mkv");
  write_test_file(media("a.mkv"), "v");
  store({film, cloud, gone});
  // An empty string stands for success, so each step below is one comparison.
  const auto code = [&](std::string_view id, bool overwrite) {
    const auto outcome = export_library_nfo(location(), id, overwrite);
    return std::holds_alternative<CommandError>(outcome) ? std::get<CommandError>(outcome).code : "";
  };
  EXPECT_EQ(code("nope", false), "library_entry_missing");
  EXPECT_EQ(code(cloud.id, false), "library_nfo_local_only");
  EXPECT_EQ(code(gone.id, false), "library_media_missing");
  // The order matters: this export creates a.nfo, and that file is what makes the same call fail
  // on the next line.
  EXPECT_EQ(code(film.id, false), "");
  EXPECT_EQ(code(film.id, false), "library_nfo_exists");
  // The marker text makes the overwrite visible, as the file must begin with the XML declaration
  // afterwards.
  write_test_file(media("a.nfo"), "old");
  EXPECT_EQ(code(film.id, true), "");
  EXPECT_TRUE(read_test_file(media("a.nfo"))->starts_with("<?xml"));
  // A failed write leaves the old file whole.
  {
    files::InjectedWriteFault fault(media("a.nfo"), std::make_error_code(std::errc::io_error));
    EXPECT_EQ(code(film.id, true), "library_nfo_write_failed");
  }
  EXPECT_TRUE(read_test_file(media("a.nfo"))->starts_with("<?xml"));
}

TEST(StoredImage, WebReferencesAndRegularFiles) {
  testing::TempFolder folder{"stored-image"};
  write_test_file(folder.path() / "p.jpg", "x");
  // Web and data references count by their scheme. Anything else is taken as a path, which must
  // lead to a regular file, so the folder itself and a missing file both fail.
  EXPECT_FALSE(stored_image_available(std::nullopt));
  EXPECT_TRUE(stored_image_available("https://image/p.jpg"));
  EXPECT_TRUE(stored_image_available("data:image/png;base64,AA"));
  EXPECT_TRUE(stored_image_available("HTTPS://image/p.jpg"));  // schemes ignore case
  EXPECT_TRUE(stored_image_available((folder.path() / "p.jpg").string()));
  EXPECT_FALSE(stored_image_available(folder.path().string()));
  EXPECT_FALSE(stored_image_available((folder.path() / "none.jpg").string()));
}

}  // namespace
}  // namespace ovidra::library

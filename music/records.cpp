/*
 * Maps the music records to JSON and back through tables that pair each key with a member.
 * json::encode and json::decode pick the table by record type, and nested records use their own
 * tables. MusicScanRoot and MusicLibraryState need more than a table, so they also have an OwnForm
 * with its own write and read. The to_json overloads and the readers at the end are the way in for
 * other code, and a reader reports failure by throwing. The key strings are the stored format:
 * renaming one makes existing data read differently.
 */
#include "music/records.h"

#include "common/json/record_codec.h"

namespace ovidra::json {

using namespace music;

// Members that are std::optional are listed with optional(). source_type is a plain string listed
// with nullable(), and a row stored without one keeps the value from default_source_type().
template <>
struct RecordFields<TrackRow> {
  static inline const auto fields =
      std::make_tuple(required("fileId", &TrackRow::file_id), required("pickCode", &TrackRow::pick_code),
                      required("name", &TrackRow::name), optional("title", &TrackRow::title),
                      optional("artist", &TrackRow::artist), optional("album", &TrackRow::album),
                      optional("cover", &TrackRow::cover), optional("albumCover", &TrackRow::album_cover),
                      optional("durationMs", &TrackRow::duration_ms), optional("format", &TrackRow::format),
                      optional("trackNo", &TrackRow::track_no), required("state", &TrackRow::state),
                      required("size", &TrackRow::size), optional("artistDisplay", &TrackRow::artist_display),
                      optional("parentId", &TrackRow::parent_id), optional("path", &TrackRow::path),
                      nullable("sourceType", &TrackRow::source_type), optional("sourceId", &TrackRow::source_id),
                      optional("updatedAt", &TrackRow::updated_at), optional("artistImage", &TrackRow::artist_image),
                      optional("lyric", &TrackRow::lyric), optional("lyricSource", &TrackRow::lyric_source));
};

// Only cid and label have to be present. The source type is handled as in TrackRow, so a folder
// stored without one counts as a cloud folder.
template <>
struct RecordFields<MusicFolder> {
  static inline const auto fields =
      std::make_tuple(required("cid", &MusicFolder::cid), required("label", &MusicFolder::label),
                      nullable("sourceType", &MusicFolder::source_type), optional("root", &MusicFolder::root),
                      optional("addedAt", &MusicFolder::added_at));
};

// The keys of the two scan roots are in snake case, unlike the camel case of the other records,
// and must stay so for saved checkpoints to read. A root without parent_id is valid.
template <>
struct RecordFields<CloudScanRoot> {
  static inline const auto fields =
      std::make_tuple(optional("parent_id", &CloudScanRoot::parent_id), required("label", &CloudScanRoot::label),
                      optional("source_id", &CloudScanRoot::source_id));
};

// All four keys are required, so a local root lacking any of them does not read, whereas a cloud
// root needs only its label.
template <>
struct RecordFields<LocalScanRoot> {
  static inline const auto fields =
      std::make_tuple(required("root", &LocalScanRoot::root), required("current", &LocalScanRoot::current),
                      required("label", &LocalScanRoot::label), required("source_id", &LocalScanRoot::source_id));
};

// A scan root is tagged by its "kind", written first.
template <>
struct OwnForm<MusicScanRoot> {
  static Value write(const MusicScanRoot& root) {
    Value out = Value::object();
    // The visitor runs for whichever alternative is held and writes the tag before that
    // alternative's fields. Whatever is not a CloudScanRoot is tagged "local", so a third
    // alternative would need its own tag here and a matching branch in read.
    std::visit(
        [&](const auto& alternative) {
          out["kind"] = std::holds_alternative<CloudScanRoot>(root) ? "cloud" : "local";
          write_fields_into(out, alternative);
        },
        root);
    return out;
  }
  // The tag chooses the record type before any field is read. A value that is no object, has no
  // "kind", or has one other than the two written above fails to read.
  static bool read(const Value& value, MusicScanRoot& out) {
    std::string kind;
    if (!value.is_object() || !value.contains("kind") || !decode(value["kind"], kind)) return false;
    if (kind == "cloud") return read_as<CloudScanRoot>(value, out);
    if (kind == "local") return read_as<LocalScanRoot>(value, out);
    return false;
  }
  template <class Alternative>
  static bool read_as(const Value& value, MusicScanRoot& out) {
    // Reads into a local record first, so out keeps its old value when a field is wrong.
    Alternative alternative;
    if (!read_into(value, alternative)) return false;
    out = std::move(alternative);
    return true;
  }
};

// roots and queue hold tagged scan roots, so their elements go through the OwnForm above, while
// tracks uses the TrackRow table. skipped is the one list that is not required, so a checkpoint
// without it can still be resumed.
template <>
struct RecordFields<MusicScanCheckpoint> {
  static inline const auto fields = std::make_tuple(
      optional("sourceFilter", &MusicScanCheckpoint::source_filter), required("roots", &MusicScanCheckpoint::roots),
      required("queue", &MusicScanCheckpoint::queue), required("visited", &MusicScanCheckpoint::visited),
      required("tracks", &MusicScanCheckpoint::tracks), required("directories", &MusicScanCheckpoint::directories),
      required("currentLabel", &MusicScanCheckpoint::current_label),
      nullable("skipped", &MusicScanCheckpoint::skipped).unless_empty());
};

// None of the four lists is required. The members are plain vectors, so a list that was not stored
// ends up empty, and code using the state has no absent case to handle.
template <>
struct RecordFields<FeaturedState> {
  static inline const auto fields =
      std::make_tuple(nullable("albumIds", &FeaturedState::album_ids), nullable("trackIds", &FeaturedState::track_ids),
                      nullable("albumOrderIds", &FeaturedState::album_order_ids),
                      nullable("artistOrderIds", &FeaturedState::artist_order_ids));
};

// artist and artistId are independent: a row may carry an artist's name without an id.
template <>
struct RecordFields<AlbumRow> {
  static inline const auto fields = std::make_tuple(
      required("id", &AlbumRow::id), required("title", &AlbumRow::title), optional("artist", &AlbumRow::artist),
      optional("artistId", &AlbumRow::artist_id), optional("cover", &AlbumRow::cover),
      optional("year", &AlbumRow::year), optional("fallbackCover", &AlbumRow::fallback_cover),
      required("trackCount", &AlbumRow::track_count));
};

template <>
struct RecordFields<ArtistRow> {
  static inline const auto fields =
      std::make_tuple(required("id", &ArtistRow::id), required("name", &ArtistRow::name),
                      optional("image", &ArtistRow::image), optional("fallbackCover", &ArtistRow::fallback_cover),
                      required("trackCount", &ArtistRow::track_count), required("albumCount", &ArtistRow::album_count));
};

// Used in two places: sent alone through its to_json, and nested as scanResume in the library
// state.
template <>
struct RecordFields<MusicScanProgress> {
  static inline const auto fields =
      std::make_tuple(required("phase", &MusicScanProgress::phase), required("current", &MusicScanProgress::current),
                      required("total", &MusicScanProgress::total), required("label", &MusicScanProgress::label));
};

template <>
struct RecordFields<MusicLibraryStats> {
  static inline const auto fields = std::make_tuple(
      required("pending", &MusicLibraryStats::pending), required("tagged", &MusicLibraryStats::tagged),
      required("fingerprinting", &MusicLibraryStats::fingerprinting),
      required("enriched", &MusicLibraryStats::enriched), required("unmatched", &MusicLibraryStats::unmatched),
      required("total", &MusicLibraryStats::total));
};

// baseDir is missing from this table because it is a constant and not a member; the OwnForm below
// adds it.
template <>
struct RecordFields<MusicLibraryState> {
  static inline const auto fields =
      std::make_tuple(required("folders", &MusicLibraryState::folders), required("stats", &MusicLibraryState::stats),
                      optional("scanResume", &MusicLibraryState::scan_resume));
};

// The library state names the base folder first.
template <>
struct OwnForm<MusicLibraryState> {
  static Value write(const MusicLibraryState& state) {
    Value out = Value::object();
    // Set before the fields so that it becomes the first key. On reading it is an unknown key and
    // is skipped, so its value is not compared with kBaseDir.
    out["baseDir"] = kBaseDir;
    write_fields_into(out, state);
    return out;
  }
  static bool read(const Value& value, MusicLibraryState& out) { return read_into(value, out); }
};

// The tracks are full TrackRow records, so a key added to that table for the files also appears in
// this reply.
template <>
struct RecordFields<MusicFeaturedView> {
  static inline const auto fields =
      std::make_tuple(required("albums", &MusicFeaturedView::albums), required("tracks", &MusicFeaturedView::tracks));
};

// skipped is listed as required here, unlike in the checkpoint, so the reply has the list even
// when it is empty.
template <>
struct RecordFields<MusicScanSummary> {
  static inline const auto fields = std::make_tuple(
      required("added", &MusicScanSummary::added), required("tagged", &MusicScanSummary::tagged),
      required("unmatched", &MusicScanSummary::unmatched), required("removed", &MusicScanSummary::removed),
      required("cancelled", &MusicScanSummary::cancelled), required("skipped", &MusicScanSummary::skipped));
};

}  // namespace ovidra::json

namespace ovidra::music {
namespace {

template <class T>
T read_or_throw(const json::Value& value) {
  // Value-initialising keeps the members' default initialisers, which supply the values for keys
  // that may be absent. The record is local, so when decode fails the caller gets the exception
  // and no half-filled record.
  T out{};
  if (!json::decode(value, out)) throw RecordError("the music record does not read");
  return out;
}

}  // namespace

// The default initialisers of TrackRow and MusicFolder call this, so a change here alters how rows
// already stored without a sourceType are read.
std::string default_source_type() { return std::string(kCloudSource); }

// list_json finds these overloads by the type of its rows, so a record needs one here before a
// vector of it can be written.
json::Value to_json(const TrackRow& track) { return json::encode(track); }
json::Value to_json(const MusicFolder& folder) { return json::encode(folder); }
json::Value to_json(const MusicScanRoot& root) { return json::encode(root); }
json::Value to_json(const MusicScanCheckpoint& checkpoint) { return json::encode(checkpoint); }
json::Value to_json(const FeaturedState& featured) { return json::encode(featured); }
json::Value to_json(const AlbumRow& album) { return json::encode(album); }
json::Value to_json(const ArtistRow& artist) { return json::encode(artist); }
json::Value to_json(const MusicScanProgress& progress) { return json::encode(progress); }
json::Value to_json(const MusicLibraryState& state) { return json::encode(state); }
json::Value to_json(const MusicFeaturedView& view) { return json::encode(view); }
json::Value to_json(const MusicScanSummary& summary) { return json::encode(summary); }

TrackRow track_from_json(const json::Value& value) { return read_or_throw<TrackRow>(value); }
MusicFolder folder_from_json(const json::Value& value) { return read_or_throw<MusicFolder>(value); }
MusicScanRoot scan_root_from_json(const json::Value& value) { return read_or_throw<MusicScanRoot>(value); }
MusicScanCheckpoint checkpoint_from_json(const json::Value& value) { return read_or_throw<MusicScanCheckpoint>(value); }
FeaturedState featured_from_json(const json::Value& value) { return read_or_throw<FeaturedState>(value); }
// A failure anywhere in the list surfaces as one RecordError, and no partly read vector reaches
// the caller.
std::vector<TrackRow> tracks_from_json(const json::Value& value) { return read_or_throw<std::vector<TrackRow>>(value); }

std::vector<MusicFolder> folders_from_json(const json::Value& value) {
  return read_or_throw<std::vector<MusicFolder>>(value);
}

}  // namespace ovidra::music

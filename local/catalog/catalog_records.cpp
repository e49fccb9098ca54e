#include "local/catalog/catalog_records.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "common/json/record_text.h"
#include "common/runtime/shared_work.h"

namespace ovidra::json {

using local::LocalCatalog;
using local::LocalMediaEntry;
using local::LocalSource;

template <>
struct RecordFields<LocalSource> {
  static inline const auto fields = std::make_tuple(
      required("id", &LocalSource::id), required("name", &LocalSource::name), required("root", &LocalSource::root),
      required("addedAt", &LocalSource::added_at), required("scanState", &LocalSource::scan_state),
      optional("scanError", &LocalSource::scan_error), optional("lastScanAt", &LocalSource::last_scan_at),
      required("itemCount", &LocalSource::item_count));
};

template <>
struct RecordFields<LocalMediaEntry> {
  static inline const auto fields = std::make_tuple(
      required("id", &LocalMediaEntry::id), required("sourceId", &LocalMediaEntry::source_id),
      required("fileName", &LocalMediaEntry::file_name), required("relativePath", &LocalMediaEntry::relative_path),
      required("path", &LocalMediaEntry::path), required("mediaType", &LocalMediaEntry::media_type),
      required("size", &LocalMediaEntry::size), required("modifiedAt", &LocalMediaEntry::modified_at),
      required("lastSeenAt", &LocalMediaEntry::last_seen_at), required("isAvailable", &LocalMediaEntry::is_available));
};

template <>
struct RecordFields<LocalCatalog> {
  static inline const auto fields =
      std::make_tuple(required("sources", &LocalCatalog::sources), required("entries", &LocalCatalog::entries));
};

}  // namespace ovidra::json

namespace ovidra::local {

json::Value to_json(const LocalSource& source) { return json::write_record(source); }
json::Value to_json(const LocalMediaEntry& entry) { return json::write_record(entry); }
json::Value to_json(const LocalCatalog& catalog) { return json::write_record(catalog); }

std::optional<LocalSource> source_from_json(const json::Value& value) { return json::read_record<LocalSource>(value); }

std::optional<LocalMediaEntry> entry_from_json(const json::Value& value) {
  return json::read_record<LocalMediaEntry>(value);
}

std::optional<std::vector<LocalSource>> sources_from_text(std::string_view text) {
  return json::read_record_list<LocalSource>(text);
}

namespace {

// Below this much text a run is not worth a thread.
constexpr std::size_t kTextPerRun = std::size_t{256} << 10;

// Where the runs of a long list start: the first element boundary, as the pretty layout writes it,
// at or after each even cut. Fewer when the text has too few of them.
std::vector<std::size_t> run_starts(std::string_view text, std::size_t runs) {
  static constexpr std::string_view kBetween = "},\n  {";
  std::vector<std::size_t> starts{0};
  for (std::size_t run = 1; run < runs; ++run) {
    const std::size_t found =
        text.find(kBetween, std::max(runtime::part_start(text.size(), runs, run), starts.back() + 1));
    if (found == std::string_view::npos) break;
    starts.push_back(found + 2);  // just after the ","
  }
  return starts;
}

}  // namespace

// A long list is read in runs, one per work thread, cut where the pretty layout puts the elements'
// boundaries; when the runs do not join up (another layout, or a text the reader refuses), the whole
// text is read in one go, which gives the answer.
std::optional<std::vector<LocalMediaEntry>> entries_from_text(std::string_view text) {
  const std::vector<std::size_t> starts = run_starts(text, runtime::parts_for(text.size(), kTextPerRun));
  if (starts.size() == 1) return json::read_record_list<LocalMediaEntry>(text);
  std::vector<std::optional<json::RecordRun<LocalMediaEntry>>> runs(starts.size());
  runtime::run_parts(starts.size(), [&](std::size_t run) {
    const std::size_t until = run + 1 < starts.size() ? starts[run + 1] : std::string_view::npos;
    runs[run] = json::read_record_run<LocalMediaEntry>(text, starts[run], until);
  });
  std::size_t count = 0;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (!runs[run] || (run + 1 < runs.size() && runs[run]->end != starts[run + 1])) {
      return json::read_record_list<LocalMediaEntry>(text);
    }
    count += runs[run]->records.size();
  }
  std::vector<LocalMediaEntry> entries;
  entries.reserve(count);
  for (auto& run : runs) std::move(run->records.begin(), run->records.end(), std::back_inserter(entries));
  return entries;
}

std::string to_text(const std::vector<LocalSource>& sources, json::Layout layout) {
  return json::to_text(sources, layout);
}

namespace {

// Below this many entries a run is not worth a thread.
constexpr std::size_t kEntriesPerRun = 1024;

// About how long the entries' text is, so the writer's buffer grows once: their texts and, for each,
// the keys and layout around them.
std::size_t text_size(std::span<const LocalMediaEntry> entries, json::Layout layout) {
  const std::size_t around = layout == json::Layout::kPretty ? 240 : 160;
  std::size_t bytes = 64;
  for (const LocalMediaEntry& e : entries) {
    bytes += around + e.id.size() + e.source_id.size() + e.file_name.size() + e.relative_path.size() + e.path.size() +
             e.media_type.size();
  }
  return bytes;
}

// The entries as an array. A long list is written in runs, one per work thread, and the runs
// appended in order.
void write_entries_array(json::TextWriter& out, const std::vector<LocalMediaEntry>& entries, json::Layout layout) {
  out.begin_array();
  const std::size_t runs = runtime::parts_for(entries.size(), kEntriesPerRun);
  if (runs == 1) {
    for (const LocalMediaEntry& entry : entries) json::write_text(out, entry);
    out.end_array();
    return;
  }
  std::vector<json::TextWriter> texts;
  texts.reserve(runs);
  for (std::size_t run = 0; run < runs; ++run) texts.push_back(out.run_in_open_array(run > 0));
  runtime::run_parts(runs, [&](std::size_t run) {
    const std::size_t from = runtime::part_start(entries.size(), runs, run);
    const auto part = std::span(entries).subspan(from, runtime::part_start(entries.size(), runs, run + 1) - from);
    texts[run].reserve(text_size(part, layout));
    for (const LocalMediaEntry& entry : part) json::write_text(texts[run], entry);
  });
  for (const json::TextWriter& text : texts) out.append_run(text);
  out.end_array();
}

}  // namespace

std::string to_text(const std::vector<LocalMediaEntry>& entries, json::Layout layout) {
  json::TextWriter out(layout);
  out.reserve(text_size(entries, layout));
  write_entries_array(out, entries, layout);
  return out.take();
}

// The catalog's record fields, written out here so that its entries can be written in runs.
std::string to_text(const LocalCatalog& catalog, json::Layout layout) {
  return catalog_text(catalog.sources, catalog.entries, layout);
}

std::string catalog_text(const std::vector<LocalSource>& sources, const std::vector<LocalMediaEntry>& entries,
                         json::Layout layout) {
  json::TextWriter out(layout);
  out.reserve(text_size(entries, layout) + sources.size() * 512);
  out.begin_object();
  out.key("sources");
  json::write_text(out, sources);
  out.key("entries");
  write_entries_array(out, entries, layout);
  out.end_object();
  return out.take();
}

}  // namespace ovidra::local

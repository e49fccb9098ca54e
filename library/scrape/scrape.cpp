/*
 * Looks up library entries on TMDB and stores what is found, for one source or for the whole
 * library. Both runs take copies of the entries first, look up each file without an open store
 * session, and apply the result to entries read anew. The source run stores and reports file by
 * file and keeps counters on the source; the library run gathers outcomes and stores them in
 * batches. Query and episode caches are shared by the files of one run and end with it.
 * apply_lookup is the one place where an outcome changes an entry.
 */
#include "library/scrape/scrape.h"

#include <sys/stat.h>

#include <chrono>

#include "common/json/members.h"
#include "common/text/white_space.h"
#include "library/names/release_name.h"
#include "library/scrape/apply_match.h"
#include "library/tmdb/tmdb_match.h"

namespace ovidra::library {
namespace {

constexpr std::string_view kScrapeEvent = "library:scrape-progress";
constexpr const char* kNoMatchText = "TMDB 没有找到足够匹配的结果";
// The whole-library scrape stores its outcomes after this many files or this long, whichever
// comes first: a killed run loses at most one batch.
constexpr std::size_t kScrapeBatchFiles = 8;
constexpr auto kScrapeBatchInterval = std::chrono::seconds(2);

// `total` counts the files selected for the run, but `matched` starts at the number of entries
// already complete. With 10 entries of which 4 are complete, total is 6 and matched runs from 4 up
// to 10, so it can exceed total. `completed` grows by one per file, together with either matched
// or failed.
struct Counters {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t matched = 0;
  std::uint64_t failed = 0;
};

struct Progress {
  std::string_view state;
  std::optional<std::string> current_file;
  // Borrowed: it has to stay valid until emit returns. Null when no stored entry goes with the
  // event.
  const LibraryEntry* entry = nullptr;
  std::optional<std::string> message;
};

// The payload has the same keys in every state; values that do not apply are sent empty instead of
// being left out.
void emit(const ScrapeContext& context, const LibrarySource& source, const Counters& counters,
          const Progress& progress) {
  if (context.events == nullptr) return;
  json::Value payload = json::Value::object();
  payload["sourceId"] = source.id;
  payload["sourceName"] = source.name;
  payload["state"] = std::string(progress.state);
  payload["total"] = counters.total;
  payload["completed"] = counters.completed;
  payload["matched"] = counters.matched;
  payload["failed"] = counters.failed;
  payload["currentFile"] = json::or_null(progress.current_file);
  payload["entry"] = progress.entry != nullptr ? to_json(*progress.entry) : json::Value();
  payload["message"] = json::or_null(progress.message);
  context.events->emit_all(kScrapeEvent, payload);
}

// The lookup of one file, made without the store lock.
struct Lookup {
  MatchOutcome outcome;
  std::optional<std::string> episode_title;
};

// Searches by the entry's match name if it has one, otherwise by its file name. The episode title
// is fetched only after a match and comes from the file name, since a match name need not carry an
// episode number.
Lookup look_up(const ScrapeContext& context, const TmdbSettings& settings, const LibraryEntry& entry,
               TmdbQueryCache& queries, EpisodeCache& episodes) {
  Lookup lookup{find_tmdb_match(context.tmdb, settings, entry.match_name.value_or(entry.file_name), queries), {}};
  if (const auto* match = std::get_if<TmdbMatch>(&lookup.outcome)) {
    lookup.episode_title = episode_title_for(context.tmdb, *match, settings, entry.file_name, episodes);
  }
  return lookup;
}

// Applies the lookup to the entry as stored now; the file's message (nothing for a match).
std::optional<std::string> apply_lookup(LibraryEntry& entry, const Lookup& lookup) {
  if (const auto* match = std::get_if<TmdbMatch>(&lookup.outcome)) {
    apply_match(entry, *match);
    // Assigned even when empty, so a title from an earlier match is cleared.
    entry.episode_title = lookup.episode_title;
    return std::nullopt;
  }
  const auto* failure = std::get_if<CommandError>(&lookup.outcome);
  const std::string message = failure != nullptr ? failure->message : kNoMatchText;
  // The message is still returned, so the run can report the failed lookup while the entry keeps
  // its earlier match.
  if (entry.scrape_state == kScrapeMatched) return message;
  entry.scrape_state = std::string(failure != nullptr ? kScrapeError : kScrapeUnmatched);
  entry.scrape_error = message;
  return message;
}

// Both runs call this first, so missing TMDB settings end them before an entry or source is
// changed.
Outcome<TmdbSettings> ready_settings(const StoreLocation& store) {
  auto settings = LibraryStore(store).read_settings();
  if (std::holds_alternative<CommandError>(settings)) return settings;
  if (!tmdb_ready(std::get<TmdbSettings>(settings))) return tmdb_not_ready();
  return settings;
}

Outcome<std::unique_ptr<ScanGuard>> begin_scrape(const ScanSet& running, const std::string& source_id) {
  auto guard = running->lock();
  // insert both tests and marks the source in one step under the lock, so two starts at the same
  // moment cannot both pass. A poisoned lock is answered as busy too.
  if (guard.poisoned() || !guard->insert(source_id).second) {
    return error("library_scrape_busy", "该文件源正在刮削，请等待当前任务完成", true);
  }
  return std::make_unique<ScanGuard>(running, source_id);
}

// The run's start in one store session: the source, the selected ids, the start count.
struct RunStart {
  LibrarySource source;
  std::vector<LibraryEntry> selected;
  // Entries of the source that were already complete; the run's matched counter starts here.
  std::uint64_t start_count = 0;
};

// Splits the source's entries into complete ones, which are only counted, and the rest, which are
// copied for the run. It also resets the source's counters before the first lookup.
Outcome<RunStart> start_run(const StoreLocation& location, const std::string& source_id) {
  LibraryStore store(location);
  auto sources = store.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  LibrarySource* source = find_source(std::get<0>(sources), source_id);
  if (source == nullptr) return error("library_source_missing", "找不到要刮削的文件源", false);
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;

  RunStart run;
  for (const LibraryEntry& entry : std::get<0>(entries)) {
    if (entry.source_id != source->id) continue;
    if (entry_complete(entry)) {
      ++run.start_count;
    } else {
      run.selected.push_back(entry);
    }
  }
  // With nothing to look up the source goes straight to "ready" and never shows as "running".
  source->scrape_state = run.selected.empty() ? "ready" : "running";
  source->scrape_error = std::nullopt;
  source->scrape_total = run.selected.size();
  source->scraped_count = 0;
  // Complete entries count as matched from the start, so the stored number does not drop to zero
  // while a repeated scrape runs.
  source->matched_count = run.start_count;
  if (auto failure = store.write_sources(std::get<0>(sources))) return *failure;
  // Copied after the write, because the pointer leads into a list that ends with this function.
  run.source = *source;
  return run;
}

// Stores one file's outcome; the entry as stored (nothing when it is gone).
Outcome<std::optional<LibraryEntry>> store_file(const StoreLocation& location, const std::string& source_id,
                                                const std::string& entry_id, const Lookup& lookup,
                                                const Counters& counters, std::optional<std::string>& message) {
  LibraryStore store(location);
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto& list = std::get<0>(entries);
  std::optional<LibraryEntry> stored;
  // An entry removed since the run began is skipped: `message` stays unset and the result is
  // empty, but the source's counters below are still stored.
  if (LibraryEntry* entry = find_entry(list, entry_id)) {
    message = apply_lookup(*entry, lookup);
    if (auto failure = store.write_entries(list)) return *failure;
    stored = *entry;
  }
  auto sources = store.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  if (LibrarySource* source = find_source(std::get<0>(sources), source_id)) {
    // The caller has already counted this file, so the stored progress includes it.
    source->scraped_count = counters.completed;
    source->matched_count = counters.matched;
    if (auto failure = store.write_sources(std::get<0>(sources))) return *failure;
  }
  return stored;
}

// Recomputes the summary, lets `finish` adjust it, stores it; the source as stored.
Outcome<LibrarySource> close_run(const StoreLocation& location, const LibrarySource& started,
                                 const std::function<void(LibrarySource&)>& finish) {
  LibraryStore store(location);
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto sources = store.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  LibrarySource* source = find_source(std::get<0>(sources), started.id);
  // A source removed during the run is no error: the copy from the start is returned, and neither
  // the summary nor `finish` is applied.
  if (source == nullptr) return started;
  update_source_scrape_summary(*source, std::get<0>(entries));
  // Runs after the summary, so what `finish` sets wins over the computed values.
  finish(*source);
  if (auto failure = store.write_sources(std::get<0>(sources))) return *failure;
  return *source;
}

}  // namespace

bool entry_complete(const LibraryEntry& entry) {
  if (entry.scrape_state != kScrapeMatched || !stored_image_available(entry.poster_url)) return false;
  // A series file such as "Show.S01E02.mkv" without an episode title is taken up again by the next
  // run. One whose name gives no episode position could not get a title that way and counts as
  // complete.
  const bool episode_untitled =
      entry.kind && *entry.kind == kKindSeries && !entry.episode_title && episode_position(entry.file_name).has_value();
  return !episode_untitled;
}

Outcome<LibrarySnapshot> scrape_library_source(const ScrapeContext& context, const std::string& source_id) {
  runtime::SharedFlag cancel = context.cancel;
  cancel.clear();
  auto settings = ready_settings(context.store);
  if (auto* failure = std::get_if<CommandError>(&settings)) return *failure;
  // Taken before start_run, so a refused second start does not reset the counters of the run in
  // progress. The guard is held until this function returns.
  auto guard = begin_scrape(context.running, source_id);
  if (auto* failure = std::get_if<CommandError>(&guard)) return *failure;
  auto started = start_run(context.store, source_id);
  if (auto* failure = std::get_if<CommandError>(&started)) return *failure;
  const RunStart& run = std::get<RunStart>(started);

  Counters counters{run.selected.size(), 0, run.start_count, 0};
  emit(context, run.source, counters, {counters.total > 0 ? "running" : "completed", {}, nullptr, {}});
  TmdbQueryCache queries;
  EpisodeCache episodes;
  for (const LibraryEntry& entry : run.selected) {
    if (context.cancel.is_set()) {
      // With 6 files selected and 2 done, 4 are left. The comparison keeps the unsigned
      // subtraction from wrapping.
      const std::uint64_t left = counters.total > counters.completed ? counters.total - counters.completed : 0;
      const std::string text = "已停止刮削，剩余 " + std::to_string(left) + " 个文件待处理";
      auto closed = close_run(context.store, run.source, [&](LibrarySource& source) {
        // These values replace the computed summary, so the source shows as "pending" with the
        // stop message and this run's counts.
        source.scrape_state = "pending";
        source.scrape_error = text;
        source.scraped_count = counters.completed;
        source.matched_count = counters.matched;
      });
      if (auto* failure = std::get_if<CommandError>(&closed)) return *failure;
      emit(context, run.source, counters, {"cancelled", {}, nullptr, text});
      return LibraryStore(context.store).snapshot();
    }
    const Lookup lookup = look_up(context, std::get<TmdbSettings>(settings), entry, queries, episodes);
    const bool matched = std::holds_alternative<TmdbMatch>(lookup.outcome);
    // Counts the lookup and not the entry's state: a matched entry whose new lookup fails raises
    // `failed` and still keeps its match.
    ++(matched ? counters.matched : counters.failed);
    ++counters.completed;
    std::optional<std::string> message;
    auto stored = store_file(context.store, source_id, entry.id, lookup, counters, message);
    if (auto* failure = std::get_if<CommandError>(&stored)) return *failure;
    const auto& now_stored = std::get<std::optional<LibraryEntry>>(stored);
    // The entry pointer leads into `stored`, which lives until the end of this iteration. If the
    // entry is gone the message is unset, and the general no-match text is sent for a failed file.
    emit(context, run.source, counters,
         {"running", entry.file_name, now_stored ? &*now_stored : nullptr,
          matched ? std::nullopt : std::optional(message.value_or(kNoMatchText))});
  }
  // last_scrape_at is set only by a run that gets through its files, including one with nothing
  // selected; a stopped run leaves it unchanged.
  auto closed = close_run(context.store, run.source, [](LibrarySource& source) { source.last_scrape_at = now(); });
  if (auto* failure = std::get_if<CommandError>(&closed)) return *failure;
  const LibrarySource& source = std::get<LibrarySource>(closed);
  // The final state follows the recomputed summary: an "error" source ends the run as "error",
  // every other state as "completed".
  emit(context, run.source, counters,
       {source.scrape_state == "error" ? "error" : "completed", {}, nullptr, source.scrape_error});
  return LibraryStore(context.store).snapshot();
}

// Looks up every entry, complete ones included, which lets an existing match be refreshed. The
// list read here only decides what to look up; results go into entries read anew.
Outcome<LibrarySnapshot> scrape_library(const ScrapeContext& context) {
  auto settings = ready_settings(context.store);
  if (auto* failure = std::get_if<CommandError>(&settings)) return *failure;
  auto read = LibraryStore(context.store).read_entries();
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  const auto& entries = std::get<0>(read);
  if (entries.empty()) return error("library_files_missing", "请先扫描已添加的文件源", false);

  TmdbQueryCache queries;
  EpisodeCache episodes;
  // Outcomes waiting to be stored, kept by entry id because positions in the list may have changed
  // by then.
  std::vector<std::pair<std::string, Lookup>> pending;
  auto last_store = std::chrono::steady_clock::now();
  // The outcomes so far go into the entries as stored now, so edits made meanwhile stay and a
  // killed run keeps what it found.
  const auto store_pending = [&]() -> std::optional<CommandError> {
    LibraryStore store(context.store);
    auto fresh = store.read_entries();
    if (auto* failure = std::get_if<CommandError>(&fresh)) return *failure;
    auto& list = std::get<0>(fresh);
    for (const auto& [id, lookup] : pending) {
      // An id that no longer exists is skipped, so the rest of the batch is still stored.
      if (LibraryEntry* entry = find_entry(list, id)) (void)apply_lookup(*entry, lookup);
    }
    if (auto failure = store.write_entries(list)) return failure;
    // Cleared only after the write succeeded. The interval is measured from here, so the time
    // spent storing does not count towards the next batch.
    pending.clear();
    last_store = std::chrono::steady_clock::now();
    return std::nullopt;
  };
  for (const LibraryEntry& entry : entries) {
    pending.emplace_back(entry.id, look_up(context, std::get<TmdbSettings>(settings), entry, queries, episodes));
    // Checked after each lookup, so a single slow file can fill the interval and be stored alone.
    // Twenty quick files are stored after the 8th and the 16th, and the last four after the loop.
    if (pending.size() >= kScrapeBatchFiles || std::chrono::steady_clock::now() - last_store >= kScrapeBatchInterval) {
      if (auto failure = store_pending()) return *failure;
    }
  }
  // The last batch may have been stored with the last file: nothing is left to write then.
  if (!pending.empty()) {
    if (auto failure = store_pending()) return *failure;
  }
  return LibraryStore(context.store).snapshot();
}

}  // namespace ovidra::library

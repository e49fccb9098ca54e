// Scraping: matching the library's entries against TMDB and storing each outcome.
//
// scrape_library_source takes the source's incomplete entries in library order, one file after
// another: it looks each up with no store lock held, then in one store session re-reads the files,
// applies the outcome to the entry as it now stands (an edit or lock made meanwhile survives; an
// entry removed meanwhile is not brought back), writes both files and reports the file by the
// event "library:scrape-progress". The cancel flag is read between files; a stop records the
// source "pending" with "已停止刮削，剩余 N 个文件待处理". One run per source at a time: a second
// start answers library_scrape_busy.
//
// A lookup that finds nothing or fails never takes an entry that is already "matched" back to
// "unmatched" or "error": the file counts as failed for the run and the entry keeps its match.
// scrape_library does the same for every entry of the library, without events, cancel or
// summaries, storing its outcomes in batches (every 8 files or 2 s, each write atomic) so that a
// killed run keeps what it found. Blocking; run on a worker thread.
#pragma once

#include <string>

#include "common/events/event_emitter.h"
#include "common/runtime/shared_flag.h"
#include "library/nfo/stored_image.h"
#include "library/scan/source_scan.h"
#include "library/tmdb/tmdb_request.h"

namespace ovidra::library {

struct ScrapeContext {
  StoreLocation store;
  TmdbAccess tmdb;
  runtime::SharedFlag cancel;
  ScanSet running;                         // source ids whose scrape runs
  events::EventEmitter* events = nullptr;  // null: no events
};

// An entry a scrape of its source leaves alone: matched, with a showable poster, and not an
// episode still lacking its title.
bool entry_complete(const LibraryEntry& entry);

Outcome<LibrarySnapshot> scrape_library_source(const ScrapeContext& context, const std::string& source_id);
Outcome<LibrarySnapshot> scrape_library(const ScrapeContext& context);

}  // namespace ovidra::library

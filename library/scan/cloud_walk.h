// The walk of a cloud source: its folder tree breadth first, every video file collected as a
// CloudMedia, the whole state checkpointed after every folder (cloud_checkpoint.h).
//
// The walk holds the lister's walk lock from before it reads the checkpoint until it returns. It
// resumes from a valid checkpoint of the source, else starts at the source's folder. A folder id
// already visited or queued is not queued again and a file id already found is not taken again.
// A listing error ends the walk with that error and leaves the checkpoint holding the failed
// folder first in its queue; a finished walk leaves the checkpoint for the caller to clear once the
// entries are saved. With an emitter the walk sends "running" progress before and after each
// folder. Blocking; task threads.
#pragma once

#include <filesystem>
#include <vector>

#include "common/events/event_emitter.h"
#include "library/scan/cloud_checkpoint.h"
#include "library/scan/cloud_lister.h"
#include "library/scan/local_walk.h"

namespace ovidra::library {

struct CloudWalkResult {
  std::vector<CloudMedia> files;
  std::uint64_t checkpoint_bytes = 0;  // written by this walk
};

Outcome<CloudWalkResult> scan_cloud_source(CloudLister& lister, events::EventEmitter* events,
                                           const std::filesystem::path& data_folder, const LibrarySource& source);

// The new entry of a found cloud file: id = the source's id, "|" and the file id.
LibraryEntry pending_cloud_entry(const LibrarySource& source, const CloudMedia& media);

}  // namespace ovidra::library

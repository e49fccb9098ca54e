// What cache clearing needs of the AI subtitle task registry: whether temporary folders are in use.
//
// The registry itself belongs to the AI subtitles; it implements this view over its own lock and
// task list. blocks_clearing() takes that lock briefly and is true while at least one task is
// registered, or when the lock was left broken by a failed holder. Any thread.
#pragma once

namespace ovidra::cache {

class AiTaskRegistryView {
 public:
  virtual ~AiTaskRegistryView() = default;
  virtual bool blocks_clearing() const = 0;
};

}  // namespace ovidra::cache

/*
 * Holds the map from window label to medium and hands out the labels. Every operation takes the
 * lock once, checks for poisoning before touching the map, and returns copies, so no reference
 * into the map outlives the lock. reserve() is the only way to add an entry; replace() needs an
 * existing one, and a label stays taken until remove() is called.
 */
#include "app/playback_window_registry.h"

#include <algorithm>
#include <array>

#include "common/text/white_space.h"

namespace ovidra::app {

namespace {

// The order gives both the window numbers and the order in which free labels are tried. The size
// is the window limit, which the message in reserve() also spells out.
constexpr std::array<std::string_view, 3> kPlayerLabels = {"player-1", "player-2", "player-3"};

// Tests the same three fields the media key is built from, so reserve() never stores a medium
// whose key has nothing after its prefix.
bool nothing_to_play(const PlaybackWindowMedia& media) {
  return text::is_blank(media.src) && text::is_blank(media.path.value_or("")) &&
         text::is_blank(media.cloud_pick_code.value_or(""));
}

CommandError registry_unavailable() {
  return playback_window_error("playback_window_registry_unavailable", "播放窗口状态暂时不可用", true);
}

CommandError media_missing() {
  return playback_window_error("playback_window_media_missing", "播放窗口对应的媒体信息已失效", true);
}

}  // namespace

int player_window_number(std::string_view label) {
  const auto found = std::find(kPlayerLabels.begin(), kPlayerLabels.end(), label);
  return found == kPlayerLabels.end() ? 0 : static_cast<int>(found - kPlayerLabels.begin()) + 1;
}

std::variant<WindowReservation, CommandError> PlaybackWindowRegistry::reserve(PlaybackWindowMedia media) {
  if (nothing_to_play(media)) {
    return playback_window_error("playback_window_media_empty", "媒体没有可播放的路径或 URL", false);
  }
  auto entries = entries_.lock();
  if (entries.poisoned()) return registry_unavailable();
  // Taken before the medium is moved into an entry below.
  const std::string key = playback_window_media_key(media);
  // Music ignores the key: a different song takes over the existing music window. Only when there
  // is none does the search go on by key.
  if (media.kind == kMusicKind) {
    for (auto& [label, entry] : *entries) {
      if (entry.media.kind != kMusicKind) continue;
      entry.media = std::move(media);
      return WindowReservation{label, true};
    }
  }
  for (auto& [label, entry] : *entries) {
    // The key is worked out from the entry's current medium, so a change made by replace() counts
    // at once.
    if (playback_window_media_key(entry.media) != key) continue;
    // Stored even though the key is equal, since other fields such as position or playlist may
    // differ.
    entry.media = std::move(media);
    return WindowReservation{label, true};
  }
  // With player-1 and player-3 taken, this gives player-2. The false flag tells the caller that
  // the label had no entry before.
  for (std::string_view label : kPlayerLabels) {
    if (entries->contains(label)) continue;
    entries->emplace(std::string(label), PlaybackWindowEntry{std::move(media)});
    return WindowReservation{std::string(label), false};
  }
  return playback_window_error("playback_window_limit_reached", "最多同时打开 3 个播放窗口，请先关闭一个播放窗口",
                               true);
}

// An unknown label or a poisoned lock is passed over silently, so removing twice does no harm.
void PlaybackWindowRegistry::remove(std::string_view label) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return;
  const auto found = entries->find(label);
  if (found != entries->end()) entries->erase(found);
}

std::optional<PlaybackWindowMedia> PlaybackWindowRegistry::media(std::string_view label) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return std::nullopt;
  const auto found = entries->find(label);
  if (found == entries->end()) return std::nullopt;
  return found->second.media;
}

std::variant<PlaybackWindowMedia, CommandError> PlaybackWindowRegistry::entry_media(std::string_view label) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return registry_unavailable();
  const auto found = entries->find(label);
  if (found == entries->end()) return media_missing();
  return found->second.media;
}

// Stores the medium as given; the check for an empty medium and the search for a duplicate belong
// to reserve().
std::optional<CommandError> PlaybackWindowRegistry::replace(std::string_view label, PlaybackWindowMedia media) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return registry_unavailable();
  const auto found = entries->find(label);
  if (found == entries->end()) return media_missing();
  found->second.media = std::move(media);
  return std::nullopt;
}

}  // namespace ovidra::app

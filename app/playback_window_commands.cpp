/*
 * Opens player windows and changes what they show, keeping the registry, the window system and the
 * page in step. Each medium is filtered by type first, then recorded in the registry, and only
 * then sent to the window's page, so a page that asks back after the event finds the new medium
 * recorded. Opening can reuse a window, while replacing needs one that still exists.
 */
#include "app/playback_window_commands.h"

#include <algorithm>

#include "common/text/white_space.h"

namespace ovidra::app {

namespace {

CommandError unsupported_media() {
  return CommandError{"unsupported_media_type", "该文件不是支持的视频或音乐文件", false};
}

// The medium as windows get it: unsupported playlist items dropped, the others in order.
std::optional<PlaybackWindowMedia> supported_media(PlaybackWindowMedia media, const MediaTypeTests& types) {
  // The medium itself decides acceptance; an unsupported playlist item is merely dropped and does
  // not refuse the whole request.
  if (!playback_window_media_is_supported(media, types)) return std::nullopt;
  std::erase_if(media.playlist,
                [&types](const PlaybackWindowMedia& item) { return !playback_window_media_is_supported(item, types); });
  return media;
}

void emit_playback_window_media_updated(const command::CommandCall& call, std::string_view label,
                                        const PlaybackWindowMedia& media) {
  call.program.events.emit_to(label, kPlaybackWindowMediaUpdated, to_json(media));
}

command::CommandOutcome open_playback_window(const command::CommandCall& call, PlaybackWindowRegistry& registry,
                                             const MediaTypeTests& types, PlayerWindows& windows) {
  std::optional<PlaybackWindowMedia> media = supported_media(call.args.required<PlaybackWindowMedia>("media"), types);
  const std::optional<std::string> presentation = call.args.optional<std::string>("presentation");
  if (!media) return unsupported_media();
  const PlayerWindowGeometry geometry = player_window_geometry(media->kind);
  // "mini" counts for music only; with any other kind the window is shown as usual.
  const bool mini = presentation == "mini" && media->kind == kMusicKind;

  // Goes round again only when the registry names a window that no longer exists. Removing that
  // label first lets the next reserve start without the stale entry.
  for (;;) {
    std::variant<WindowReservation, CommandError> reserved = registry.reserve(*media);
    if (auto* error = std::get_if<CommandError>(&reserved)) return std::move(*error);
    // The reservation and its label are references into `reserved`, valid only within this round
    // of the loop.
    const WindowReservation& reservation = std::get<WindowReservation>(reserved);
    const std::string& label = reservation.label;
    if (reservation.reused) {
      if (!windows.exists(label)) {
        // The window closed without its entry being removed.
        registry.remove(label);
        continue;
      }
      // The window may still carry another kind's minimum, because replace_playback_window_media
      // changes the medium but not the size limits. Music allows 160 x 160, everything else 480 x
      // 270.
      windows.set_min_inner_size(label, geometry.minimum);
      emit_playback_window_media_updated(call, label, *media);
      if (mini) {
        windows.hide(label);
      } else {
        windows.bring_forward(label);
      }
      return json::Value{{"label", label}};
    }
    // The label travels in the page's address, so the page can tell which player window it is in.
    const std::string page = "index.html?window=player&label=" + label;
    if (std::optional<std::string> failure = windows.create(label, page, geometry)) {
      // The label was reserved before the window existed, so a failed creation has to give it
      // back; otherwise the registry would keep an entry without a window.
      registry.remove(label);
      return playback_window_error("playback_window_create_failed", "播放窗口创建失败：" + *failure, true);
    }
    emit_playback_window_media_updated(call, label, *media);
    // create makes a shown window, so a mini one has to be hidden afterwards.
    if (mini) windows.hide(label);
    return json::Value{{"label", label}};
  }
}

// Takes no label argument: the calling window's own label is the key, so a page can only ask for
// its own medium here.
command::CommandOutcome get_playback_window_media(const command::CommandCall& call, PlaybackWindowRegistry& registry) {
  std::variant<PlaybackWindowMedia, CommandError> media = registry.entry_media(call.window_label);
  if (auto* error = std::get_if<CommandError>(&media)) return std::move(*error);
  return to_json(std::get<PlaybackWindowMedia>(media));
}

command::CommandOutcome replace_playback_window_media(const command::CommandCall& call,
                                                      PlaybackWindowRegistry& registry, const MediaTypeTests& types,
                                                      PlayerWindows& windows) {
  std::optional<PlaybackWindowMedia> media = supported_media(call.args.required<PlaybackWindowMedia>("media"), types);
  const std::optional<std::string> asked = call.args.optional<std::string>("label");
  if (!media) return unsupported_media();
  // A missing label and one of nothing but white space both mean the calling window; otherwise the
  // trimmed text is used.
  const std::string trimmed(text::trim(asked.value_or("")));
  const std::string label = trimmed.empty() ? call.window_label : trimmed;
  // Checked before the registry is touched, so a closed window's entry is not given a new medium.
  if (!windows.exists(label)) return playback_window_error("playback_window_missing", "播放窗口已关闭", true);
  // On failure the error is returned before the event, so the page never hears of a medium the
  // registry refused.
  if (std::optional<CommandError> failed = registry.replace(label, *media)) {
    return std::move(*failed);
  }
  emit_playback_window_media_updated(call, label, *media);
  return json::Value(nullptr);
}

}  // namespace

PlayerWindowGeometry player_window_geometry(std::string_view kind) {
  if (kind == kMusicKind) return {{1120, 680}, {160, 160}};
  return {{1120, 630}, {480, 270}};
}

void register_playback_window_commands(command::CommandBodies& bodies, PlaybackWindowRegistry& registry,
                                       MediaTypeTests types, PlayerWindowsOf windows) {
  // The registry is captured by reference, while the type tests and the window factory are copied
  // into the body. The factory is asked on each call, and the shared pointer it returns lives
  // until the command has finished.
  bodies.bind("open_playback_window", [&registry, types, windows](const command::CommandCall& call) {
    return open_playback_window(call, registry, types, *windows(call));
  });
  bodies.bind("get_playback_window_media",
              [&registry](const command::CommandCall& call) { return get_playback_window_media(call, registry); });
  bodies.bind("replace_playback_window_media", [&registry, types, windows](const command::CommandCall& call) {
    return replace_playback_window_media(call, registry, types, *windows(call));
  });
}

}  // namespace ovidra::app

// The cover and rename dialogs of one song outside the library page: the music bar's queue and the
// player window's playlist. A rename answers the fields every copy of the song takes.
import { toAssetUrl } from '../../lib/bridge/bridge';
import { musicRenameTrack, type TrackRow } from '../../lib/commands/music';
import type { MediaItem } from '../../lib/media/media-item';
import type { MusicItemDialogProps } from '../../lib/media/music-stage';
import { stripMediaExtension } from '../../lib/media/titles';
import { RenameSheet } from './MusicEditDialogs';
import { TrackCoverDialog } from './TrackCoverDialog';
import type { MusicMediaUpdate } from './useMusicBar';

export function renameUpdate(track: TrackRow): MusicMediaUpdate {
  const update: MusicMediaUpdate = { title: track.title || stripMediaExtension(track.name), musicFileId: track.fileId };
  if (track.artist) update.musicArtist = track.artist;
  if (track.album) update.musicAlbum = track.album;
  if (track.sourceType === 'cloud115') update.cloudFileName = track.name;
  if (track.sourceType === 'local' && track.path)
    Object.assign(update, { path: track.path, src: toAssetUrl(track.path) });
  return update;
}

const fileNameOf = (item: MediaItem) => item.cloudFileName || item.path?.split(/[\\/]/).pop() || item.title;

export function MusicItemDialog({ item, mode, onCover, onRenamed, onClose }: MusicItemDialogProps) {
  if (mode === 'cover')
    return (
      <TrackCoverDialog key={(item.musicFileId ?? '') + item.title} item={item} onApplied={onCover} onClose={onClose} />
    );
  const rename = async (name: string) => {
    if (!item.musicFileId) return;
    const track = (await musicRenameTrack(item.musicFileId, name)) as TrackRow;
    onRenamed(renameUpdate(track), track.name);
  };
  return (
    <RenameSheet
      heading="修改音乐文件名"
      note={
        item.cloudPickCode
          ? '保存后会同步修改 115 云端真实文件名，并更新播放列表。'
          : '保存后会同步修改本地真实文件名，并更新播放列表。'
      }
      label="文件名称"
      initial={fileNameOf(item)}
      rename={rename}
      onClose={onClose}
    />
  );
}

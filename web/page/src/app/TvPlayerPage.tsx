// The television layout's player: a page of the main window instead of a window of its own. It
// plays the shell's item with the shell's playlist (the recent list when that is empty); another
// item chosen in it becomes the shell's item.
import { Suspense, type ComponentType } from 'react';
import { PlayerShell } from '../features/player/PlayerShell';
import { usePlayRecord } from '../features/player/usePlayRecord';
import { recentToMedia, type MediaItem } from '../lib/media/media-item';
import type { MusicItemDialogProps, MusicMediaUpdate, MusicStageProps } from '../lib/media/music-stage';
import type { RecentList } from './useRecentList';

interface Props {
  media: MediaItem;
  playlist: readonly MediaItem[];
  recent: RecentList;
  onSelect: (item: MediaItem) => void;
  onRecommend: (item: MediaItem) => Promise<void>;
  onMusicUpdate: (fileId: string, update: MusicMediaUpdate) => void;
  MusicStage: ComponentType<MusicStageProps>;
  MusicItemDialog: ComponentType<MusicItemDialogProps>;
}

export function TvPlayerPage(props: Props) {
  const { media, playlist, recent, onSelect, onRecommend, onMusicUpdate, MusicStage, MusicItemDialog } = props;
  const record = usePlayRecord(recent);
  const list = playlist.length > 0 ? [...playlist] : recent.recent.map(recentToMedia);
  return (
    <Suspense fallback={null}>
      <PlayerShell
        key={media.path || media.cloudPickCode || media.src}
        media={{ ...media, playlist: list }}
        nativeVideoAvailable={false}
        onSelectMedia={onSelect}
        onPlayed={(position, duration) => record.recordPlay(media, position, duration)}
        favoriteKeys={record.favoriteKeys}
        onSetFavorite={record.setFavorite}
        onSetRecommended={onRecommend}
        onMusicMediaUpdate={onMusicUpdate}
        onPosterResolved={(image, origin) => void record.posterResolved(media, image, origin)}
        MusicStage={MusicStage}
        MusicItemDialog={MusicItemDialog}
      />
    </Suspense>
  );
}

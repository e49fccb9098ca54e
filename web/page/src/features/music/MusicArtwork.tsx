// The artwork of a music item in the player window: backdrop, the chosen immersive visual, the
// title lines, the lyrics, and the sound and style views (the player keeps and sends the sound
// settings).
import { useEffect, useState, type CSSProperties } from 'react';
import { isPlaceholderPoster, resolveImageUrl } from '../../lib/media/images';
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';
import { stripMediaExtension } from '../../lib/media/titles';
import { MusicBackdrop } from './MusicBackdrop';
import { MusicLyrics } from './MusicLyricsPanel';
import { Aurora, Halo, Turntable, WaterRipples } from './MusicVisuals';
import type { ImmersiveStyle } from '../../lib/storage/player-preferences';
import { IMMERSIVE_STYLES, loadMusicPlayerSettings, storeMusicPlayerSetting } from './player-settings';
import { SoundPanel } from '../../components/SoundPanel';
import { prefersReducedMotion } from './useSpectrum';
import { useMusicWindowLink } from './useMusicWindowLink';
import type { MusicStageProps } from '../../lib/media/music-stage';
import './MusicArtwork.css';

type View = 'lyrics' | 'sound' | 'style' | null;

// The view the user opened outlives the artwork: the player shell, and this artwork with it, is
// made anew for every item, and the lyrics (or sound, or style) stay open for the next track.
let windowView: View = null;
function useWindowView(): [View, (view: View) => void] {
  const [view, setView] = useState<View>(windowView);
  const change = (next: View) => {
    windowView = next;
    setView(next);
  };
  return [view, change];
}

export function musicRows(playlist: readonly MediaItem[], current: MediaItem): MediaItem[] {
  const seen = new Set<string>();
  return [...playlist.filter((item) => item.kind === '音乐'), current].filter((item) => {
    const id = mediaIdentity(item);
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

export function MusicArtwork(props: MusicStageProps) {
  const { media } = props;
  const [storedStyle, setStoredStyle] = useState<ImmersiveStyle>(() => loadMusicPlayerSettings().style);
  const [view, setView] = useWindowView();
  // Each menu request for the lyric search opens the lyrics with their search dialog.
  const [searchRequest, setSearchRequest] = useState(0);
  const [notice, setNotice] = useState('');
  // The player's settings menu opens the sound and style views and the lyric search here.
  const { request } = props;
  const [handledRequest, setHandledRequest] = useState(request);
  if (request !== handledRequest) {
    setHandledRequest(request);
    if (request?.view === 'lyrics-search') {
      setView('lyrics');
      setSearchRequest((count) => count + 1);
    } else if (request) {
      setView(request.view);
    }
  }
  const rows = musicRows(props.playlist, media);
  const collectionAllowed = rows.length >= 2;
  const style: ImmersiveStyle = storedStyle === '唱片集' && !collectionAllowed ? '唱片' : storedStyle;
  if (storedStyle === '唱片集' && !collectionAllowed) setStoredStyle('唱片');
  useEffect(() => {
    if (style !== storedStyle) storeMusicPlayerSetting('immersiveStyle', style);
  }, [style, storedStyle]);
  useMusicWindowLink(
    media,
    { playing: props.playing, currentTime: props.position, duration: props.duration },
    {
      toggle: props.onToggle,
      play: props.onPlay,
      previous: props.onPrevious,
      next: props.onNext,
      seek: props.onSeek,
      restore: props.onRestore,
      loop: props.onLoop,
      immersive: props.onImmersive,
    },
  );
  const chooseStyle = (id: ImmersiveStyle) => {
    if (id === '唱片集' && !collectionAllowed) {
      setNotice('暂时无法启用唱片集 · 请添加多首音乐后启用该效果');
      return;
    }
    setNotice('');
    setStoredStyle(id);
    storeMusicPlayerSetting('immersiveStyle', id);
  };

  const poster = media.poster;
  const fallback = isPlaceholderPoster(poster);
  const progress = props.duration > 0 ? Math.min(1, props.position / props.duration) : 0;
  const lyricsOpen = view === 'lyrics';
  const title = stripMediaExtension(media.title);
  const visual = { poster, playing: props.playing, fallbackPalette: fallback, progress };
  const line =
    style === '光环封面'
      ? media.musicArtist || '未知歌手'
      : `${media.musicArtist || media.source} · ${media.musicAlbum || '音乐'}`;
  const durationMs =
    (media.duration ?? props.duration) > 0 ? Math.round((media.duration || props.duration) * 1000) : null;
  const styleInfo = IMMERSIVE_STYLES.find((entry) => entry.id === style);

  return (
    <div
      className="player-music-artwork"
      aria-label="正在播放的音乐"
      data-audio-style={style}
      data-lyrics-open={lyricsOpen}
      data-ambient-src={style === '唱片集' ? undefined : resolveImageUrl(poster)}
    >
      <MusicBackdrop src={resolveImageUrl(poster)} />
      <div className="player-music-compact">
        <Turntable poster={poster} playing={props.playing} />
      </div>
      <div className="player-music-immersive">
        {style === '唱片' && <Turntable poster={poster} playing={props.playing} />}
        {style === '唱片声纹' && <WaterRipples {...visual} />}
        {style === '极光轨道' && <Aurora {...visual} />}
        {style === '光环封面' && <Halo {...visual} />}
        {style === '唱片集' && (
          <AlbumCarousel rows={rows} current={media} lyricsOpen={lyricsOpen} onSelect={props.onSelect} />
        )}
      </div>
      <div className="player-music-copy">
        <small>Now Playing</small>
        <h2>{title}</h2>
        <p>{line}</p>
      </div>
      <MusicLyrics
        key={media.musicFileId || media.title}
        fileId={media.musicFileId ?? null}
        title={title}
        artist={media.musicArtist ?? ''}
        durationMs={durationMs}
        lyric={media.musicLyric ?? null}
        lyricSource={media.musicLyricSource ?? null}
        currentTime={props.position}
        onSeek={(ms) => props.onSeek(ms / 1000)}
        searchRequest={searchRequest}
        visible={lyricsOpen && style !== '唱片集'}
        compactVisible={lyricsOpen || style === '光环封面'}
        compactSingleLine={lyricsOpen}
      />
      <div className="player-music-views" role="group" aria-label="音乐视图">
        {(
          [
            ['lyrics', '歌词'],
            ['sound', '音效'],
            ['style', '沉浸样式'],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" aria-pressed={view === id} onClick={() => setView(view === id ? null : id)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          onClick={() => {
            setView('lyrics');
            setSearchRequest((count) => count + 1);
          }}
        >
          歌词搜索
        </button>
      </div>
      {view === 'sound' && (
        <div className="player-music-sheet">
          <SoundPanel
            kind="music"
            audio={props.audio}
            onAudio={props.onAudio}
            volume={props.volume}
            muted={props.muted}
            onVolume={props.onVolume}
            tracks={props.audioTracks}
          />
        </div>
      )}
      {view === 'style' && (
        <div className="player-music-sheet">
          <section className="music-style-panel" aria-label="沉浸样式">
            <small>播放外观</small>
            <h3>沉浸样式</h3>
            <div role="radiogroup" aria-label="音乐沉浸播放样式">
              {IMMERSIVE_STYLES.map((entry) => {
                const unavailable = entry.id === '唱片集' && !collectionAllowed;
                return (
                  <button
                    key={entry.id}
                    type="button"
                    role="radio"
                    aria-checked={style === entry.id}
                    aria-disabled={unavailable || undefined}
                    aria-label={unavailable ? `${entry.label}，至少需要 2 首音乐` : entry.label}
                    className={unavailable ? 'is-unavailable' : undefined}
                    onClick={() => chooseStyle(entry.id)}
                  >
                    <strong>{entry.label}</strong>
                    <small>{unavailable ? '至少需要 2 首音乐' : entry.detail}</small>
                  </button>
                );
              })}
            </div>
            {notice && (
              <p className="music-style-notice" role="status">
                {notice}
              </p>
            )}
            <div className="music-sound-fact">
              <span>当前样式</span>
              <strong>{styleInfo?.label}</strong>
              <small>
                {style === '唱片'
                  ? '默认唱片旋转，不启用音波分析。'
                  : style === '唱片集'
                    ? `当前播放列表共 ${rows.length} 首音乐，封面将缓慢循环切换。`
                    : '颜色取自当前封面，无封面时使用科技蓝。'}
              </small>
            </div>
          </section>
        </div>
      )}
    </div>
  );
}

function AlbumCarousel({
  rows,
  current,
  lyricsOpen,
  onSelect,
}: {
  rows: MediaItem[];
  current: MediaItem;
  lyricsOpen: boolean;
  onSelect: (item: MediaItem) => void;
}) {
  const currentIndex = Math.max(
    0,
    rows.findIndex((item) => mediaIdentity(item) === mediaIdentity(current)),
  );
  const cards =
    rows.length > 9
      ? Array.from({ length: 9 }, (_, slot) => rows[(currentIndex - 4 + slot + rows.length) % rows.length])
      : rows;
  const start = cards.findIndex((item) => mediaIdentity(item) === mediaIdentity(current));
  const [focused, setFocused] = useState(Math.max(0, start));
  const [inside, setInside] = useState(false);
  useEffect(() => {
    if (inside || lyricsOpen || cards.length < 2 || prefersReducedMotion()) return;
    const timer = setInterval(() => setFocused((index) => (index + 1) % cards.length), 5200);
    return () => clearInterval(timer);
  }, [inside, lyricsOpen, cards.length]);
  const distanceOf = (index: number) => {
    const size = cards.length;
    const half = Math.floor(size / 2);
    return ((((index - focused) % size) + size + half) % size) - half;
  };
  return (
    <section
      className="player-music-album-carousel"
      aria-label="播放队列唱片集"
      onPointerEnter={() => setInside(true)}
      onPointerLeave={() => setInside(false)}
      onFocus={() => setInside(true)}
      onBlur={() => setInside(false)}
    >
      <header>
        <small>OVIDRA · DAILY SELECTION</small>
        <strong>{current.musicAlbum || '你的专属唱片集'}</strong>
        <span>{'正在播放 · ' + stripMediaExtension(current.title)}</span>
      </header>
      <div className="player-music-album-cards">
        {cards.map((item, index) => {
          const offset = distanceOf(index);
          const distance = Math.abs(offset);
          const title = stripMediaExtension(item.title);
          const isCurrent = mediaIdentity(item) === mediaIdentity(current);
          const isFocused = index === focused;
          const placeholder = isPlaceholderPoster(item.poster);
          return (
            <button
              key={mediaIdentity(item)}
              type="button"
              className={'player-music-album-card' + (isFocused ? ' is-focused' : '')}
              tabIndex={distance <= 1 ? 0 : -1}
              aria-label={isFocused ? (isCurrent ? '正在播放 ' : '播放 ') + title : '查看 ' + title}
              style={
                {
                  '--album-card-offset': offset,
                  '--album-card-distance': distance,
                  zIndex: 10 - distance,
                } as CSSProperties
              }
              data-ambient-src={isFocused && !placeholder ? resolveImageUrl(item.poster) : undefined}
              data-ambient-rgb={isFocused && placeholder ? '38,92,142' : undefined}
              onClick={() => (isFocused ? !isCurrent && onSelect(item) : setFocused(index))}
            >
              <img src={resolveImageUrl(item.poster)} alt={title + '封面'} referrerPolicy="no-referrer" />
              <strong>{title}</strong>
              <span>{item.musicArtist || '未知歌手'}</span>
            </button>
          );
        })}
      </div>
      <nav className="player-music-album-dots" aria-label="选择唱片">
        {cards.map((item, index) => (
          <button
            key={mediaIdentity(item)}
            type="button"
            aria-label={'查看 ' + stripMediaExtension(item.title)}
            aria-pressed={index === focused}
            onClick={() => setFocused(index)}
          />
        ))}
      </nav>
    </section>
  );
}

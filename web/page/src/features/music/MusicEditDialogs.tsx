// The library page's right-click menu and its edit dialogs: track metadata of unmatched tracks,
// and renames of an album folder or a track file. Service and file texts are rendered as text.
import { useEffect, useRef, useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import {
  musicRenameAlbum,
  musicRenameTrack,
  musicUpdateTrack,
  type AlbumRow,
  type ArtistRow,
  type TrackRow,
} from '../../lib/commands/music';
import { albumImage, artistImage, trackCover } from './music-tracks';
import './music-dialogs.css';
import './MusicPlayerBar.css';

export type MenuTarget =
  | { type: 'album'; entity: AlbumRow }
  | { type: 'artist'; entity: ArtistRow }
  | { type: 'track'; entity: TrackRow };
export type RenameTarget = { type: 'album'; album: AlbumRow } | { type: 'track'; track: TrackRow };

export function menuPlace(x: number, y: number, width = window.innerWidth, height = window.innerHeight) {
  return { x: Math.min(x, Math.max(12, width - 236)), y: Math.min(y, Math.max(12, height - 260)) };
}

interface MenuProps {
  target: MenuTarget;
  x: number;
  y: number;
  featured: boolean;
  liked: boolean;
  onClose: () => void;
  actions: {
    openAlbum: (album: AlbumRow) => void;
    openArtist: (artist: ArtistRow) => void;
    findCover: (target: MenuTarget) => void;
    batch: (album: AlbumRow) => void;
    rename: (target: RenameTarget) => void;
    feature: (target: MenuTarget) => void;
    play: (track: TrackRow) => void;
    like: (track: TrackRow) => void;
    edit: (track: TrackRow) => void;
    remove: (track: TrackRow) => void;
  };
}

export function MusicContextMenu({ target, x, y, featured, liked, onClose, actions }: MenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const press = (event: PointerEvent) => !menu.current?.contains(event.target as Node) && onClose();
    const key = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    menu.current?.querySelector('button')?.focus();
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
    };
  }, [onClose]);
  const entry = (label: string, run: () => void, danger = false) => (
    <button
      key={label}
      type="button"
      role="menuitem"
      className={danger ? 'is-danger' : undefined}
      onClick={() => (onClose(), run())}
    >
      {label}
    </button>
  );
  const items = (() => {
    if (target.type === 'album') {
      const album = target.entity;
      return [
        entry('打开专辑', () => actions.openAlbum(album)),
        entry(albumImage(album) ? '更换专辑封面' : '自动补全专辑封面', () => actions.findCover(target)),
        entry('批量补全歌曲封面', () => actions.batch(album)),
        entry('修改专辑名称', () => actions.rename({ type: 'album', album })),
        entry(featured ? '移出精选' : '加入精选', () => actions.feature(target)),
      ];
    }
    if (target.type === 'artist') {
      const artist = target.entity;
      return [
        entry('打开艺人', () => actions.openArtist(artist)),
        entry(artistImage(artist) ? '更换艺人图片' : '自动补全艺人图片', () => actions.findCover(target)),
      ];
    }
    const track = target.entity;
    return [
      entry('播放', () => actions.play(track)),
      entry(trackCover(track) ? '更换歌曲封面' : '自动补全歌曲封面', () => actions.findCover(target)),
      entry(liked ? '取消喜欢' : '喜欢这首音乐', () => actions.like(track)),
      entry(featured ? '移出精选' : '加入精选', () => actions.feature(target)),
      entry('修改文件名称', () => actions.rename({ type: 'track', track })),
      ...(track.state === 'unmatched' ? [entry('编辑曲目信息', () => actions.edit(track))] : []),
      entry('从音乐库移除', () => actions.remove(track), true),
    ];
  })();
  return (
    <div
      ref={menu}
      className="music-context-menu music-player-queue-context-menu"
      role="menu"
      style={{ left: x, top: y }}
    >
      {items}
    </div>
  );
}

export function EditTrackDialog({
  track,
  onSaved,
  onClose,
}: {
  track: TrackRow;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [fields, setFields] = useState({
    title: track.title || track.name,
    artist: track.artist ?? '',
    album: track.album ?? '',
  });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    if (!fields.title.trim() || saving) return;
    setSaving(true);
    setError('');
    try {
      await musicUpdateTrack(track.fileId, fields.title, fields.artist, fields.album);
      onSaved();
    } catch (failure) {
      setError(commandErrorText(failure, '曲目信息保存失败'));
      setSaving(false);
    }
  };
  const field = (name: keyof typeof fields, label: string) => (
    <label>
      <span>{label}</span>
      <input value={fields[name]} onChange={(event) => setFields({ ...fields, [name]: event.target.value })} />
    </label>
  );
  return (
    <div
      className="music-modal-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && !saving && onClose()}
    >
      <section className="music-edit-panel" role="dialog" aria-modal="true" aria-label="编辑曲目信息">
        <small>未识别曲目</small>
        <h2>编辑曲目信息</h2>
        <p>只修改音乐库本地索引，不会重命名或删除 115 云端文件。</p>
        {field('title', '曲名')}
        {field('artist', '艺人')}
        {field('album', '专辑')}
        {error && (
          <p className="music-error" role="alert">
            {error}
          </p>
        )}
        <footer>
          <button type="button" disabled={saving} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="music-primary"
            disabled={saving || !fields.title.trim()}
            onClick={() => void save()}
          >
            {saving ? '保存中' : '保存信息'}
          </button>
        </footer>
      </section>
    </div>
  );
}

// The one rename sheet of the music views: a name field; `rename` does the renaming and what
// follows it, and a failure shows its text so the user can try again.
export function RenameSheet({
  heading,
  note,
  label,
  initial,
  rename,
  onClose,
}: {
  heading: string;
  note: string;
  label: string;
  initial: string;
  rename: (name: string) => Promise<void>;
  onClose: () => void;
}) {
  const [text, setText] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    if (!text.trim() || saving) return;
    setSaving(true);
    setError('');
    try {
      await rename(text.trim());
    } catch (failure) {
      setError(commandErrorText(failure, '音乐重命名失败'));
    }
    setSaving(false);
  };
  return (
    <div
      className="music-modal-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && !saving && onClose()}
    >
      <section className="music-edit-panel" role="dialog" aria-modal="true" aria-label={heading}>
        <small>同步重命名</small>
        <h2>{heading}</h2>
        <p>{note}</p>
        <label>
          <span>{label}</span>
          <input
            autoFocus
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => event.key === 'Enter' && void save()}
          />
        </label>
        {error && (
          <p className="music-error" role="alert">
            {error}
          </p>
        )}
        <footer>
          <button type="button" disabled={saving} onClick={onClose}>
            取消
          </button>
          <button type="button" className="music-primary" disabled={saving || !text.trim()} onClick={() => void save()}>
            {saving ? '正在同步' : '确认重命名'}
          </button>
        </footer>
      </section>
    </div>
  );
}

export function RenameDialog({
  target,
  onRenamed,
  onClose,
}: {
  target: RenameTarget;
  onRenamed: (result: AlbumRow | TrackRow) => void;
  onClose: () => void;
}) {
  const album = target.type === 'album';
  const cloud = target.type === 'track' && target.track.sourceType === 'cloud115';
  const note = album
    ? '保存后会同步修改对应的 115 云端专辑目录或本地专辑目录。'
    : cloud
      ? '保存后会同步修改 115 云端真实文件名，并刷新乐库索引。'
      : '保存后会同步修改本地真实文件名，并刷新乐库索引。';
  const rename = async (name: string) => {
    const result =
      target.type === 'album'
        ? await musicRenameAlbum(target.album.id, name)
        : await musicRenameTrack(target.track.fileId, name);
    onRenamed(result as AlbumRow | TrackRow);
  };
  return (
    <RenameSheet
      heading={album ? '修改专辑名称' : '修改音乐文件名'}
      note={note}
      label={album ? '专辑名称' : '文件名称'}
      initial={target.type === 'album' ? target.album.title : target.track.name}
      rename={rename}
      onClose={onClose}
    />
  );
}

export const removalQuestion = (track: TrackRow) => `只从音乐库移除“${track.title || track.name}”，不删除云端文件？`;

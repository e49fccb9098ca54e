// A collection's detail: hero, actions, versions, episodes by season, extras, cast and the media
// assets with their actions (artwork, NFO, rename history). Overviews, names and file names from
// TMDB, the disk or the drive are shown as text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { chooseFile } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import {
  clearLibraryArtwork,
  exportLibraryNfo,
  setLibraryArtwork,
  type ArtworkKind,
  type LibraryEntry,
} from '../../lib/commands/library';
import { formatBytes } from '../../lib/media/format';
import { resolveImageUrl } from '../../lib/media/images';
import { stripExtension } from './library-corrections';
import {
  episodeLabel,
  episodeList,
  extensionLabel,
  isExtra,
  seasonLabel,
  seasonsOf,
  technicalTags,
  variantKey,
  versionsOf,
} from './library-detail-view';
import { readEpisodeView, readVariants, writeEpisodeView, writeVariants, type EpisodeView } from './library-store';
import { displayKind, episodeToken, type Collection } from './library-view';
import type { LibraryState } from './useLibraryState';
import { useLocalAccent } from './useLocalAccent';

interface Props {
  state: LibraryState;
  collection: Collection;
  headline: LibraryEntry;
  previous: Collection | null;
  next: Collection | null;
  preparing: string | null;
  favorite: boolean;
  assetNotice: string;
  onAssetNotice: (text: string) => void;
  onOpen: (entry: LibraryEntry) => void;
  onPlay: (entry: LibraryEntry, list?: LibraryEntry[]) => void;
  onFavorite: () => void;
  onEditMatch: () => void;
  onEditMetadata: () => void;
  onRescrape: () => void;
  onHistory: () => void;
  dialogOpen: boolean;
}

const sourceName = (entry: LibraryEntry) => (entry.sourceType === 'local' ? '本地文件' : '115生活');
const sizeOf = (entry: LibraryEntry) => (entry.size ? formatBytes(entry.size) : '');
const joined = (parts: (string | null | undefined)[]) => parts.filter(Boolean).join(' · ');

function Picture({
  urls,
  className,
  backdrop = false,
}: {
  urls: (string | null | undefined)[];
  className: string;
  backdrop?: boolean;
}) {
  const list = urls.filter((url): url is string => Boolean(url));
  const [failed, setFailed] = useState(0);
  const url = list[failed];
  if (!url) return <div className={className + ' is-empty'} aria-hidden="true" />;
  return (
    <img
      className={className}
      src={resolveImageUrl(url)}
      alt=""
      loading="lazy"
      data-movie-backdrop={backdrop || undefined}
      onError={() => setFailed(failed + 1)}
    />
  );
}

export function LibraryDetail(props: Props) {
  const { state, collection, headline, preparing } = props;
  const [variants, setVariants] = useState(readVariants);
  const [episodeView, setEpisodeView] = useState<EpisodeView>(readEpisodeView);
  const [season, setSeason] = useState<number | null>(null);
  const [showSource, setShowSource] = useState(false);
  const [imageBusy, setImageBusy] = useState(false);
  const top = useRef<HTMLDivElement>(null);
  // The hero's picture is also the window's backdrop colour.
  const heroAccent = useLocalAccent(headline.backdropUrl || headline.posterUrl || headline.thumbnail);

  const series = displayKind(headline) === '电视剧';
  const main = collection.entries.filter((entry) => !isExtra(entry));
  const extras = collection.entries.filter(isExtra);
  const episodes = useMemo(() => episodeList(collection.entries, collection.key, variants), [collection, variants]);
  const primary = episodes[0] ?? headline;
  const playList = series ? episodes : [primary];
  const seasons = seasonsOf(episodes);
  const shownSeason = seasons.find((item) => item.season === season) ?? seasons[0];
  const meta = headline.metadata ?? {};
  const primaryMeta = primary.metadata ?? {};
  const locked = meta.lockedFields ?? [];
  const ids = collection.entries.map((entry) => entry.id);
  const busy = Boolean(state.busy);
  const object = series ? '当前影集' : '当前影片';

  useEffect(() => {
    top.current?.scrollIntoView({ block: 'start' });
  }, [headline.id]);

  const { previous, next, onOpen, dialogOpen } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (dialogOpen || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
      if (event.key === 'ArrowLeft' && previous) onOpen(previous.entry);
      if (event.key === 'ArrowRight' && next) onOpen(next.entry);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [previous, next, onOpen, dialogOpen]);

  const chooseVariant = (token: string, id: string) => {
    const stored = { ...variants, [variantKey(collection.key, token)]: id };
    setVariants(stored);
    writeVariants(stored);
  };
  const switchView = (view: EpisodeView) => {
    setEpisodeView(view);
    writeEpisodeView(view);
  };

  const changeArtwork = async (kind: ArtworkKind) => {
    const label = kind === 'poster' ? '海报' : '背景';
    const path = await chooseFile([
      { name: kind === 'poster' ? '海报图片' : '背景图片', extensions: ['jpg', 'jpeg', 'png', 'webp'] },
    ]).catch(() => null);
    if (!path) return;
    setImageBusy(true);
    try {
      state.setSnapshot(await setLibraryArtwork(ids, path, kind));
      props.onAssetNotice(`自定义${label}已复制到应用缓存并锁定，后续自动刮削不会覆盖。`);
    } catch (failure) {
      props.onAssetNotice(commandErrorText(failure, '自定义图片更新失败'));
    }
    setImageBusy(false);
  };
  const restoreArtwork = async (kind: ArtworkKind) => {
    const label = kind === 'poster' ? '海报' : '背景';
    if (!window.confirm(`确认恢复自动${label}吗？后续重新刮削可以再次更新该图片。`)) return;
    setImageBusy(true);
    try {
      state.setSnapshot(await clearLibraryArtwork(ids, kind));
      props.onAssetNotice(`已恢复自动${label}。`);
    } catch (failure) {
      props.onAssetNotice(commandErrorText(failure, '恢复图片失败'));
    }
    setImageBusy(false);
  };
  const writeNfo = async () => {
    const overwrite = Boolean(primaryMeta.nfoPath);
    if (overwrite && !window.confirm('同名 NFO 已存在，确认使用当前影库信息覆盖吗？')) return;
    try {
      props.onAssetNotice('NFO 已写入：' + (await exportLibraryNfo(primary.id, overwrite)));
    } catch (failure) {
      props.onAssetNotice(commandErrorText(failure, 'NFO 导出失败'));
    }
  };

  const subtitles = primaryMeta.sidecarSubtitles ?? [];
  const subtitleLine =
    subtitles.length > 0
      ? `${subtitles.length} 个外挂字幕`
      : primaryMeta.technical?.hasSubtitleHint
        ? '文件名包含字幕标记'
        : '未检测到外挂字幕';
  const posterLine =
    meta.artworkSource === 'custom'
      ? '自定义并锁定'
      : meta.sidecarPoster
        ? '本地 sidecar'
        : headline.posterUrl
          ? 'TMDB 缓存'
          : '缺失';
  const backdropLine = locked.includes('backdrop') ? '自定义并锁定' : headline.backdropUrl ? 'TMDB 缓存' : '缺失';
  const facts: [string, string][] = [
    ['分级：', meta.certification ?? ''],
    ['地区：', (meta.countries ?? []).join(' / ')],
    ['原始语言：', meta.originalLanguage ?? ''],
    ['制片：', (meta.productionCompanies ?? []).slice(0, 2).join(' / ')],
    ['标签：', (meta.tags ?? []).slice(0, 3).join(' / ')],
  ];
  const title = headline.title || headline.fileName;

  return (
    <div className="library-detail-react" ref={top}>
      <section className="library-detail-hero" data-ambient-rgb={heroAccent}>
        <Picture
          className="library-detail-backdrop"
          backdrop
          urls={[headline.backdropUrl, headline.posterUrl, headline.thumbnail]}
        />
        <div className="library-detail-hero-body">
          <Picture className="library-detail-poster" urls={[headline.posterUrl, headline.thumbnail]} />
          <div className="library-detail-heading">
            <span className="library-eyebrow">{sourceName(headline)}</span>
            <h1>{title}</h1>
            {headline.originalTitle && <p className="library-detail-original">{headline.originalTitle}</p>}
            <div className="library-pills">
              {typeof headline.rating === 'number' && <span>★ {headline.rating.toFixed(1)}</span>}
              {headline.year && <span>{String(headline.year)}</span>}
              <span>{displayKind(headline)}</span>
              {series && <span>{episodes.length} 集</span>}
              <span>{joined([extensionLabel(primary.fileName), sizeOf(primary)])}</span>
              {technicalTags(primary).map((tag) => (
                <span key={tag}>{tag}</span>
              ))}
              {meta.collectionName && <span>{meta.collectionName}</span>}
              <button
                type="button"
                className="library-pill-toggle"
                aria-expanded={showSource}
                onClick={() => setShowSource(!showSource)}
              >
                来源
              </button>
            </div>
            {showSource && <p className="library-detail-source">{primary.directory || '根目录'}</p>}
            {(headline.genres ?? []).length > 0 && (
              <p className="library-detail-genres">{(headline.genres ?? []).join(' / ')}</p>
            )}
            <p className="library-detail-overview">
              {headline.overview || '暂无简介，重新刮削后会补充 TMDB 影片信息。'}
            </p>
            <div className="library-detail-actions">
              <button
                type="button"
                className="primary-button"
                disabled={preparing !== null}
                onClick={() => props.onPlay(primary, playList)}
              >
                {preparing === primary.id ? '正在打开' : '播放'}
              </button>
              <button
                type="button"
                className="ghost-button"
                data-tooltip={props.favorite ? '点击取消收藏' : '添加到收藏夹'}
                onClick={props.onFavorite}
              >
                {props.favorite ? '已收藏' : '收藏'}
              </button>
              <button type="button" className="ghost-button" onClick={props.onEditMatch}>
                编辑匹配
              </button>
              <button type="button" className="ghost-button" onClick={props.onEditMetadata}>
                编辑元数据
              </button>
              <button
                type="button"
                className="ghost-button"
                data-tooltip="只处理当前内容，不扫描整个媒体源"
                disabled={busy}
                onClick={props.onRescrape}
              >
                {state.busy.startsWith('正在重新刮削') ? '正在重新刮削' : '重新刮削' + object}
              </button>
            </div>
          </div>
        </div>
        <div className="library-detail-switch" role="group" aria-label="切换影片">
          <button
            type="button"
            className="ghost-button"
            data-tooltip="上一部影片（左方向键）"
            disabled={!previous}
            onClick={() => previous && onOpen(previous.entry)}
          >
            上一部影片
          </button>
          <button
            type="button"
            className="ghost-button"
            data-tooltip="下一部影片（右方向键）"
            disabled={!next}
            onClick={() => next && onOpen(next.entry)}
          >
            下一部影片
          </button>
        </div>
      </section>

      {!series && main.length > 1 && (
        <section className="library-detail-section">
          <h2>可用版本</h2>
          <p className="library-section-line">{main.length} 个发行版本 · 保留原文件</p>
          <ul className="library-version-list">
            {[...main]
              .sort((a, b) => (a.fileName.toLowerCase() < b.fileName.toLowerCase() ? -1 : 1))
              .map((entry, index) => (
                <li key={entry.id}>
                  <strong>版本 {index + 1}</strong>
                  <span>{entry.fileName}</span>
                  <small>{joined([...technicalTags(entry), sizeOf(entry), sourceName(entry)])}</small>
                  <button
                    type="button"
                    className="ghost-button"
                    disabled={preparing !== null}
                    onClick={() => props.onPlay(entry, [entry])}
                  >
                    播放此版本
                  </button>
                </li>
              ))}
          </ul>
        </section>
      )}

      {series && shownSeason && (
        <section className="library-detail-section">
          <div className="library-detail-section-head">
            <h2>剧集文件</h2>
            <div className="library-view-switch" role="group" aria-label="剧集展示模式">
              <button type="button" aria-pressed={episodeView === 'list'} onClick={() => switchView('list')}>
                列表模式
              </button>
              <button
                type="button"
                aria-pressed={episodeView === 'thumbnails'}
                onClick={() => switchView('thumbnails')}
              >
                缩略图模式
              </button>
            </div>
          </div>
          <p className="library-section-line">{episodes.length} 集 · 按季集排序</p>
          <div className="library-season-tabs" role="tablist" aria-label="季数">
            {seasons.map((item) => (
              <button
                key={item.season}
                type="button"
                role="tab"
                aria-selected={item.season === shownSeason.season}
                onClick={() => setSeason(item.season)}
              >
                {seasonLabel(item.season)} <small>{item.episodes.length} 集</small>
              </button>
            ))}
          </div>
          <ul className={episodeView === 'list' ? 'library-episode-list' : 'library-episode-grid'}>
            {shownSeason.episodes.map((entry, index) => {
              const token = episodeToken(entry.fileName)?.text;
              const versions = token ? versionsOf(collection.entries, token) : [];
              const label = episodeLabel(entry.fileName, index + 1);
              const name = entry.episodeTitle || stripExtension(entry.fileName);
              return (
                <li key={entry.id} className="library-episode">
                  {episodeView === 'thumbnails' && (
                    <div className="library-episode-picture">
                      <Picture
                        className="library-episode-image"
                        urls={[entry.backdropUrl, entry.posterUrl, headline.backdropUrl, headline.posterUrl]}
                      />
                      <span className="library-episode-badge">{label}</span>
                    </div>
                  )}
                  <div className="library-episode-text">
                    {episodeView === 'list' && <span className="library-episode-label">{label}</span>}
                    <strong>{name}</strong>
                    {episodeView === 'list' ? (
                      <small>原始文件名：{joined([entry.fileName, entry.directory || '根目录', sizeOf(entry)])}</small>
                    ) : (
                      <>
                        <small>{entry.fileName}</small>
                        <small>{joined([...technicalTags(entry), sizeOf(entry), sourceName(entry)])}</small>
                      </>
                    )}
                  </div>
                  {versions.length > 1 && token && (
                    <select
                      aria-label="发行版本"
                      value={entry.id}
                      onChange={(event) => chooseVariant(token, event.target.value)}
                    >
                      {versions.map((version, at) => (
                        <option key={version.id} value={version.id}>
                          {at + 1}.{' '}
                          {joined([...technicalTags(version), version.sourceType === 'local' ? '本地' : '115'])}
                        </option>
                      ))}
                    </select>
                  )}
                  <button
                    type="button"
                    className="ghost-button"
                    disabled={preparing !== null}
                    onClick={() => props.onPlay(entry, episodes)}
                  >
                    播放
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {extras.length > 0 && (
        <section className="library-detail-section">
          <h2>附加内容</h2>
          <p className="library-section-line">{extras.length} 个 · 不进入正片播放队列</p>
          <ul className="library-version-list">
            {extras.map((entry) => (
              <li key={entry.id}>
                <strong>{entry.metadata?.extraType || '附加视频'}</strong>
                <span>{stripExtension(entry.fileName)}</span>
                <small>{technicalTags(entry).join(' · ') || sizeOf(entry)}</small>
                <button
                  type="button"
                  className="ghost-button"
                  disabled={preparing !== null}
                  onClick={() => props.onPlay(entry, [entry])}
                >
                  播放
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section className="library-detail-section">
        <h2>主演与导演</h2>
        <p className="library-section-line">
          {headline.director?.name ? '导演 · ' + headline.director.name : 'TMDB 演职员信息'}
        </p>
        {(headline.cast ?? []).length === 0 ? (
          <p className="library-source-note">暂无演职员信息</p>
        ) : (
          <ul className="library-cast">
            {(headline.cast ?? []).slice(0, 8).map((member, index) => (
              <li key={(member.name ?? '') + index}>
                <span className="library-cast-avatar" aria-hidden="true">
                  {[...(member.name ?? '')][0] ?? ''}
                </span>
                <strong>{member.name}</strong>
                <small>{member.role || '演员'}</small>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="library-detail-section library-assets">
        <h2>媒体资产</h2>
        <p className="library-section-line">{primary.sourceType === 'local' ? '本地目录' : '115 网络目录'}</p>
        <dl className="library-asset-facts">
          <div>
            <dt>文件名</dt>
            <dd>{primary.fileName}</dd>
          </div>
          <div>
            <dt>所在目录</dt>
            <dd>{primary.directory || '根目录'}</dd>
          </div>
          <div>
            <dt>文件大小</dt>
            <dd>{sizeOf(primary) || '-'}</dd>
          </div>
        </dl>
        <ul className="library-asset-status">
          <li>字幕：{subtitleLine}</li>
          <li>海报：{posterLine}</li>
          <li>背景：{backdropLine}</li>
          <li>NFO：{primaryMeta.nfoPath ? '已导入' : '未发现'}</li>
          {facts
            .filter(([, value]) => value)
            .map(([label, value]) => (
              <li key={label}>
                {label}
                {value}
              </li>
            ))}
        </ul>
        <div className="library-asset-actions">
          <button
            type="button"
            className="ghost-button"
            disabled={imageBusy}
            onClick={() => void changeArtwork('poster')}
          >
            更换海报
          </button>
          <button
            type="button"
            className="ghost-button"
            disabled={imageBusy}
            onClick={() => void changeArtwork('backdrop')}
          >
            更换背景
          </button>
          {locked.includes('poster') && (
            <button
              type="button"
              className="ghost-button"
              disabled={imageBusy}
              onClick={() => void restoreArtwork('poster')}
            >
              恢复自动海报
            </button>
          )}
          {locked.includes('backdrop') && (
            <button
              type="button"
              className="ghost-button"
              disabled={imageBusy}
              onClick={() => void restoreArtwork('backdrop')}
            >
              恢复自动背景
            </button>
          )}
          {primary.sourceType === 'local' && (
            <button type="button" className="ghost-button" onClick={() => void writeNfo()}>
              写出 NFO
            </button>
          )}
          <button type="button" className="ghost-button" onClick={props.onHistory}>
            改名记录
          </button>
        </div>
        {props.assetNotice && (
          <p className="library-asset-notice" role="status">
            {props.assetNotice}
          </p>
        )}
      </section>
    </div>
  );
}

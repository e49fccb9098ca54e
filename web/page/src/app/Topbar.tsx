// The main window's top bar: back, search, account chip and the application menu.
import { useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { AppIcon } from '../components/AppIcon';
import type { SessionSnapshot } from '../lib/commands/cloud';
import type { LibraryEntry } from '../lib/commands/library';
import { resolveImageUrl } from '../lib/media/images';
import type { RecentEntry } from '../lib/storage/recent-entry';
import { chipText } from '../features/account/session-record';
import { searchIndex, searchResults, type SearchResult } from './global-search';
import { searchPlaceholder, type ShellState } from './navigation';

interface Props {
  shell: ShellState;
  backLabel: string;
  tvLayout: boolean;
  session: SessionSnapshot;
  recent: readonly RecentEntry[];
  libraryEntries: readonly LibraryEntry[];
  libraryLoaded: boolean;
  onBack: () => void;
  onOpenTvNav: () => void;
  onQuery: (query: string) => void;
  onSearchRequest: () => void;
  onScope: (scope: 'all' | 'current') => void;
  scope: 'all' | 'current';
  onAccount: () => void;
  onMenu: (open: boolean) => void;
  onHelp: () => void;
  onSettings: () => void;
  onChoose: (result: SearchResult) => void;
  onChromeMouseDown: (event: MouseEvent) => void;
}

function ResultImage({ images }: { images: string[] }) {
  return (
    <img
      src={resolveImageUrl(images[0])}
      alt=""
      data-fallbacks={images.slice(1).join('\n')}
      onError={(event) => {
        const element = event.currentTarget;
        const [next, ...rest] = (element.dataset.fallbacks ?? '').split('\n').filter(Boolean);
        if (!next) return;
        element.dataset.fallbacks = rest.join('\n');
        element.src = resolveImageUrl(next);
      }}
    />
  );
}

function GlobalResults({
  query,
  recent,
  libraryEntries,
  libraryLoaded,
  onChoose,
}: Pick<Props, 'recent' | 'libraryEntries' | 'libraryLoaded' | 'onChoose'> & { query: string }) {
  const index = useMemo(() => searchIndex(recent, libraryEntries), [recent, libraryEntries]);
  const results = useMemo(() => searchResults(index, query), [index, query]);
  return (
    <div className="global-results" role="listbox" aria-label="搜索结果">
      {results.length === 0 ? (
        <p className="global-results-empty">{libraryLoaded ? '没有匹配的文件、URL 或片名' : '正在读取媒体索引...'}</p>
      ) : (
        results.map((result) => (
          <button
            key={result.id}
            type="button"
            role="option"
            aria-selected={false}
            className="global-result"
            onClick={() => onChoose(result)}
          >
            <ResultImage images={result.images} />
            <span>
              <strong>{result.title}</strong>
              <small>
                {result.kind} · {result.source}
              </small>
            </span>
          </button>
        ))
      )}
    </div>
  );
}

export function Topbar(props: Props) {
  const { shell, session } = props;
  const cloud = shell.page === 'cloud';
  const signedIn = session.state === 'signedIn';
  const avatar = session.profile?.avatarMediumUrl || session.profile?.avatarSmallUrl;
  // An avatar that cannot be loaded (offline, a dead address) shows the cloud icon, not a broken image.
  const [failedAvatar, setFailedAvatar] = useState<string | null>(null);
  const showResults = !cloud && shell.page !== 'music-library' && shell.query.trim() !== '';
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape' && shell.query) {
      event.preventDefault();
      props.onQuery('');
    }
    if (cloud && event.key === 'Enter' && shell.query.trim()) props.onSearchRequest();
  };
  return (
    <header className="topbar" onMouseDown={props.onChromeMouseDown}>
      <button
        type="button"
        className="topbar-back"
        aria-label={props.backLabel}
        data-tooltip={props.backLabel}
        onClick={props.onBack}
      >
        <AppIcon name="back" />
      </button>
      {props.tvLayout && (
        <button type="button" className="tv-nav-trigger" aria-label="打开导航" onClick={props.onOpenTvNav}>
          <AppIcon name="menu" />
        </button>
      )}
      <div
        className={'topbar-search' + (cloud ? ' is-cloud cloud-global-search-box' : '')}
        role={cloud ? 'search' : undefined}
      >
        <AppIcon name="search" />
        <input
          value={shell.query}
          placeholder={searchPlaceholder(shell.page)}
          aria-label={searchPlaceholder(shell.page)}
          onChange={(event) => props.onQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {cloud && shell.query && (
          <button type="button" className="search-clear" aria-label="清空搜索" onClick={() => props.onQuery('')}>
            <AppIcon name="x" />
          </button>
        )}
        {cloud && (
          <div className="search-scope cloud-global-search-scope" role="group" aria-label="搜索范围">
            <button
              type="button"
              className={props.scope === 'all' ? 'is-active' : ''}
              onClick={() => props.onScope('all')}
            >
              全盘
            </button>
            <button
              type="button"
              className={props.scope === 'current' ? 'is-active' : ''}
              onClick={() => props.onScope('current')}
            >
              当前目录
            </button>
          </div>
        )}
        {showResults && (
          <GlobalResults
            query={shell.query}
            recent={props.recent}
            libraryEntries={props.libraryEntries}
            libraryLoaded={props.libraryLoaded}
            onChoose={props.onChoose}
          />
        )}
      </div>
      <div className="topbar-spacer" />
      <button type="button" className={'account-chip' + (signedIn ? ' is-logged' : '')} onClick={props.onAccount}>
        {avatar && avatar !== failedAvatar ? (
          <img src={avatar} alt="" onError={() => setFailedAvatar(avatar)} />
        ) : (
          <AppIcon name="cloud" />
        )}
        <span>{chipText(session)}</span>
      </button>
      <div className="menu-anchor">
        <button
          type="button"
          className="menu-button"
          aria-label="菜单"
          aria-expanded={shell.menuOpen}
          onClick={() => props.onMenu(!shell.menuOpen)}
        >
          <AppIcon name="menu" />
        </button>
        {shell.menuOpen && (
          <div className="menu-popover" role="menu" aria-label="应用菜单">
            <button type="button" role="menuitem" onClick={props.onHelp}>
              <AppIcon name="info" />
              帮助中心
            </button>
            <button type="button" role="menuitem" onClick={props.onSettings}>
              <AppIcon name="settings" />
              设置
            </button>
          </div>
        )}
      </div>
    </header>
  );
}

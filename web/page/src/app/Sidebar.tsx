// The main window's navigation column.
import type { MouseEvent } from 'react';
import INLINE_ICONS from 'virtual:inline-icons';
import { AppIcon } from '../components/AppIcon';
import type { Page } from './navigation';

interface Props {
  page: Page;
  filesExpanded: boolean;
  musicPlaying: boolean;
  tvLayout: boolean;
  tvOpen: boolean;
  onNavigate: (page: Page) => void;
  onToggleFiles: () => void;
  onMembership: () => void;
  onChromeMouseDown: (event: MouseEvent) => void;
}

function NavItem({
  label,
  icon,
  active,
  className = 'nav-item',
  extra,
  onClick,
}: {
  label: string;
  icon: string;
  active: boolean;
  className?: string;
  extra?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={[className, active && 'is-active', extra].filter(Boolean).join(' ')}
      data-tooltip={label}
      onClick={onClick}
    >
      <AppIcon name={icon} />
      <span>{label}</span>
    </button>
  );
}

export function Sidebar({
  page,
  filesExpanded,
  musicPlaying,
  tvLayout,
  tvOpen,
  onNavigate,
  onToggleFiles,
  onMembership,
  onChromeMouseDown,
}: Props) {
  const filesActive = page === 'files-overview';
  return (
    <aside
      className={'sidebar' + (tvLayout ? ' tv-sidebar' : '')}
      aria-hidden={tvLayout && !tvOpen ? true : undefined}
      onMouseDown={onChromeMouseDown}
    >
      <div className="sidebar-brand">
        <img src="/assets/ovidralogo-startup.png" alt="" />
        <strong>Ovidra</strong>
      </div>
      <nav className="nav-list" aria-label="播放器模块">
        <NavItem label="首页" icon="home" active={page === 'home'} onClick={() => onNavigate('home')} />
        <button
          type="button"
          className={'nav-item nav-parent' + (filesActive ? ' is-active' : '') + (filesExpanded ? ' is-expanded' : '')}
          data-tooltip="文件"
          aria-expanded={filesExpanded}
          onClick={() => {
            onToggleFiles();
            onNavigate('files-overview');
          }}
        >
          <AppIcon name="folder" />
          <span>文件</span>
          <span className="nav-chevron">
            <AppIcon name="chevron-down" />
          </span>
        </button>
        {filesExpanded && (
          <div className="subnav">
            <NavItem
              label="云端"
              icon="cloud"
              className="nav-item subnav-item"
              active={page === 'cloud'}
              onClick={() => onNavigate('cloud')}
            />
            <NavItem
              label="本地"
              icon="drive"
              className="nav-item subnav-item"
              active={page === 'local'}
              onClick={() => onNavigate('local')}
            />
          </div>
        )}
        <NavItem label="最近" icon="clock" active={page === 'recent'} onClick={() => onNavigate('recent')} />
        <NavItem label="影库" icon="film" active={page === 'library'} onClick={() => onNavigate('library')} />
        <NavItem
          label="乐库"
          icon="music"
          active={page === 'music-library'}
          extra={musicPlaying ? 'is-playing' : undefined}
          onClick={() => onNavigate('music-library')}
        />
      </nav>
      <button type="button" className="membership" onClick={onMembership}>
        <img src={INLINE_ICONS['VIP.svg']} alt="" />
        <span>
          <strong>115生活会员</strong>
          <small>云播放 · 影库 · 多端同步</small>
        </span>
      </button>
    </aside>
  );
}

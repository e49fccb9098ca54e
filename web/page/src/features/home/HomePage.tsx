// The home page: the quick actions and the three latest recent entries.
import { useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { MediaCard } from '../../components/MediaCard';
import { QuickActions } from '../../components/QuickActions';
import { recentKey, recentToMedia, type MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import './HomePage.css';

interface Props {
  recent: readonly RecentEntry[];
  onOpenMedia: (item: MediaItem) => void;
  onOpenFile: () => void;
  onOpenUrl: () => void;
  onOpenRecent: () => void;
}

export function HomePage({ recent, onOpenMedia, onOpenFile, onOpenUrl, onOpenRecent }: Props) {
  const [hidden, setHidden] = useState(false);
  const latest = recent.slice(0, 3);
  return (
    <div className="home-wrap">
      <QuickActions onOpenFile={onOpenFile} onOpenUrl={onOpenUrl} autofocus />
      <section className="home-recent-block">
        <header className="home-recent-head">
          <button type="button" className="section-link" aria-label="打开最近播放" onClick={onOpenRecent}>
            <span>最近播放</span>
            <AppIcon name="chevron" />
          </button>
          {recent.length > 0 && (
            <button type="button" className="ghost-button" onClick={() => setHidden((value) => !value)}>
              {hidden ? '显示记录' : '隐藏记录'}
            </button>
          )}
        </header>
        {hidden ? (
          <p className="empty-note">最近播放记录已隐藏</p>
        ) : latest.length > 0 ? (
          <div className="home-recent-row">
            {latest.map((entry) => {
              const media = recentToMedia(entry);
              return (
                <MediaCard
                  key={recentKey(entry)}
                  media={media}
                  recent
                  favorite={entry.favorite === true}
                  showProgress
                  onOpen={() => onOpenMedia(media)}
                />
              );
            })}
          </div>
        ) : (
          <div className="empty-state">
            <strong>暂无最近播放记录</strong>
            <span>打开本机文件或 URL 后，播放记录会显示在这里。</span>
          </div>
        )}
      </section>
    </div>
  );
}

// The view settings panel under its button: display, sort, filter and the exact suffix.
import { useEffect, useRef, type RefObject } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { CloudViewPreferences } from '../../lib/storage/small-preferences';
import { cleanSuffix, FILTER_OPTIONS, settingsPlacement, SORT_OPTIONS } from './cloud-view';

interface Props {
  anchor: RefObject<HTMLButtonElement | null>;
  prefs: CloudViewPreferences;
  viewMode: 'list' | 'grid';
  onViewMode: (mode: 'list' | 'grid') => void;
  onPrefs: (change: Partial<CloudViewPreferences>) => void;
  onClose: () => void;
}

export function CloudViewSettings({ anchor, prefs, viewMode, onViewMode, onPrefs, onClose }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!panel.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('pointerdown', onPress);
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', onClose);
    return () => {
      window.removeEventListener('pointerdown', onPress);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onClose);
    };
  }, [anchor, onClose]);
  const box = anchor.current?.getBoundingClientRect() ?? { right: window.innerWidth - 12, bottom: 60 };
  const place = settingsPlacement(box, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div
      ref={panel}
      className="cloud-view-settings"
      role="dialog"
      aria-label="视图设置"
      style={{ width: place.width, left: place.left, top: place.top, maxHeight: place.maxHeight }}
    >
      <header>
        <strong>视图设置</strong>
        <button type="button" className="modal-close" aria-label="关闭视图设置" onClick={onClose}>
          ×
        </button>
      </header>
      <section>
        <h3>显示</h3>
        <div className="cloud-chip-row">
          {(['list', 'grid'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              className={viewMode === mode ? 'is-active' : ''}
              aria-pressed={viewMode === mode}
              onClick={() => onViewMode(mode)}
            >
              <AppIcon name={mode} />
              {mode === 'list' ? '列表' : '缩略图'}
            </button>
          ))}
        </div>
        <label className="cloud-toggle">
          <span>文件夹置顶</span>
          <input
            type="checkbox"
            className="switch"
            checked={prefs.folderFirst}
            onChange={(event) => onPrefs({ folderFirst: event.target.checked })}
          />
        </label>
        <label className="cloud-toggle">
          <span>显示封面</span>
          <input
            type="checkbox"
            className="switch"
            checked={prefs.showCovers}
            onChange={(event) => onPrefs({ showCovers: event.target.checked })}
          />
        </label>
      </section>
      <section>
        <h3>文件排序</h3>
        <div className="cloud-chip-grid">
          {SORT_OPTIONS.map((option) => (
            <button
              key={option.value}
              type="button"
              className={prefs.sortMode === option.value ? 'is-active' : ''}
              aria-pressed={prefs.sortMode === option.value}
              onClick={() => onPrefs({ sortMode: option.value })}
            >
              <AppIcon name={option.icon} />
              {option.label}
            </button>
          ))}
        </div>
      </section>
      <section>
        <h3>文件筛选</h3>
        <div className="cloud-chip-grid">
          {FILTER_OPTIONS.map((option) => (
            <button
              key={option.value}
              type="button"
              className={prefs.fileFilter === option.value ? 'is-active' : ''}
              aria-pressed={prefs.fileFilter === option.value}
              onClick={() => onPrefs({ fileFilter: option.value })}
            >
              {option.label}
            </button>
          ))}
        </div>
      </section>
      <section>
        <h3>精确后缀</h3>
        <input
          className="cloud-suffix"
          value={prefs.suffix}
          placeholder="如 mp4"
          aria-label="精确后缀"
          onChange={(event) => onPrefs({ suffix: cleanSuffix(event.target.value) })}
        />
      </section>
    </div>
  );
}

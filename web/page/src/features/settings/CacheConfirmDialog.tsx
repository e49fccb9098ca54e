// The confirmation before a cache clear, with the keep boxes that apply to the category.
import { useState } from 'react';
import type { CacheCategory } from '../../lib/commands/local';
import { categoryLabel, clearPlan, confirmDefaults, type ConfirmOptions } from './cache-plan';

interface Props {
  category: CacheCategory;
  onConfirm: (options: ConfirmOptions) => void;
  onClose: () => void;
}

export function CacheConfirmDialog({ category, onConfirm, onClose }: Props) {
  const offered = confirmDefaults(category);
  const [options, setOptions] = useState<ConfirmOptions>(offered);
  const empty = clearPlan(category, options).length === 0;
  const box = (field: keyof ConfirmOptions, title: string, description: string) => (
    <label className="settings-check">
      <input
        type="checkbox"
        checked={options[field]}
        onChange={(event) => setOptions({ ...options, [field]: event.target.checked })}
      />
      <span>
        <strong>{title}</strong>
        <small>{description}</small>
      </span>
    </label>
  );
  return (
    <div className="modal-backdrop settings-cache-confirm-backdrop" onClick={onClose}>
      <section
        className="settings-modal settings-cache-confirm-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="cache-confirm-title"
        onClick={(event) => event.stopPropagation()}
      >
        <header className="settings-head">
          <div>
            <span className="settings-kicker">CACHE MANAGEMENT</span>
            <h2 id="cache-confirm-title">确认清理{categoryLabel(category)}</h2>
          </div>
          <button type="button" className="modal-close" aria-label="关闭确认弹窗" onClick={onClose}>
            ×
          </button>
        </header>
        <p className="settings-note">
          清理只会删除可重新生成的缓存，不会删除视频文件、影库记录或播放记录。请确认需要保留的内容。
        </p>
        {offered.preserveLibrary &&
          box('preserveLibrary', '保留影库海报和图片', '建议保留。取消勾选会删除已缓存海报，之后需要重新下载或刮削。')}
        {offered.preserveSubtitle &&
          box('preserveSubtitle', '保留字幕缓存', '建议保留。取消勾选会删除已获取的字幕，之后需要重新搜索或下载。')}
        <footer className="settings-foot">
          <span>{empty ? '当前选项会保留全部相关缓存。' : '未勾选的缓存将被清理。'}</span>
          <div className="settings-foot-actions">
            <button type="button" className="ghost-button" onClick={onClose}>
              取消
            </button>
            <button type="button" className="primary-button" onClick={() => onConfirm(options)}>
              {empty ? '保留并关闭' : '确认清理'}
            </button>
          </div>
        </footer>
      </section>
    </div>
  );
}

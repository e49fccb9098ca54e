// "打开媒体 URL": one address, checked on the page before anything is opened.
import { useState, type FormEvent } from 'react';
import type { MediaItem } from '../../lib/media/media-item';
import { parseMediaUrl } from './open-url';
import './LocalDialogs.css';

export function OpenUrlDialog({ onOpen, onClose }: { onOpen: (item: MediaItem) => void; onClose: () => void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const result = parseMediaUrl(text);
    if ('error' in result) return setError(result.error);
    onClose();
    onOpen(result.item);
  };
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <form
        className="url-modal local-modal"
        role="dialog"
        aria-modal="true"
        aria-label="打开媒体 URL"
        onSubmit={submit}
      >
        <header className="local-modal-head">
          <div>
            <h2>打开媒体 URL</h2>
            <p>支持 HTTP、HTTPS 媒体流；115 本地播放地址会自动接入当前账号的原画播放链路。</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <input
          autoFocus
          className="url-input"
          aria-label="媒体地址"
          value={text}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          placeholder="http://127.0.0.1:11500/play/..."
          onKeyDown={(event) => event.key === 'Escape' && onClose()}
          onChange={(event) => {
            setText(event.target.value);
            setError('');
          }}
        />
        <p className="url-error" role="alert">
          {error}
        </p>
        <footer className="local-modal-foot">
          <button type="button" className="ghost-button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary-button" disabled={!text.trim()}>
            立即播放
          </button>
        </footer>
      </form>
    </div>
  );
}

export function HelpDialog({ onClose }: { onClose: () => void }) {
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="menu-dialog local-modal" role="dialog" aria-modal="true" aria-label="帮助中心">
        <header className="local-modal-head">
          <h2>帮助中心</h2>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <p>常用操作：</p>
        <ul>
          <li>首页可打开本地文件或输入媒体 URL。</li>
          <li>文件页用于浏览 115 云端目录和本地文件。</li>
          <li>播放时可从底部工具栏调整画面、声音和字幕。</li>
          <li>
            在播放窗口中按 <kbd>?</kbd> 查看全部播放器快捷键。
          </li>
        </ul>
        <footer className="local-modal-foot">
          <button type="button" className="primary-button" onClick={onClose}>
            知道了
          </button>
        </footer>
      </div>
    </div>
  );
}

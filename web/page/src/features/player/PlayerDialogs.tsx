// The player window's own dialogs: the keyboard shortcut help and the music window's close choice.
import { useState } from 'react';

const SHORTCUTS: [string, [string, string][]][] = [
  [
    '播放',
    [
      ['空格 / K', '播放或暂停'],
      ['← / →', '后退或前进 10 秒'],
      ['↑ / ↓', '上一个或下一个文件'],
      ['+ / -', '提高或降低播放速度'],
      ['0', '恢复 1.0 倍速'],
      ['Y / M', '静音或恢复声音'],
      ['音量键 / 滚轮', '调高或调低音量'],
      ['X', '顺序播放或列表循环'],
    ],
  ],
  [
    '面板',
    [
      ['S', '固定或自动隐藏控制栏'],
      ['Z', '字幕设置'],
      ['H', '画面设置'],
      ['B', '播放设置'],
      ['L', '播放列表'],
      ['C', '显示或隐藏字幕'],
      ['< / >', '字幕提前或延后 0.1 秒'],
      ['?', '快捷键说明'],
    ],
  ],
  [
    '窗口',
    [
      ['Q / F', '进入或退出全屏'],
      ['Esc', '退出全屏或关闭面板'],
      ['P', '画面适应窗口'],
      ['J', '截取当前真实画面'],
    ],
  ],
];

export function ShortcutDialog({ onClose }: { onClose: () => void }) {
  return (
    <div
      className="player-dialog-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && onClose()}
    >
      <section className="player-shortcut-dialog" role="dialog" aria-label="播放器快捷键">
        <header>
          <strong>播放器快捷键</strong>
          <button type="button" aria-label="关闭快捷键说明" onClick={onClose}>
            ×
          </button>
        </header>
        <p>在播放窗口获得焦点时生效，输入框内不会触发</p>
        {SHORTCUTS.map(([group, rows]) => (
          <dl key={group} aria-label={group}>
            <dt>{group}</dt>
            {rows.map(([keys, text]) => (
              <dd key={keys}>
                <span className="player-keycaps">
                  {keys.split(' / ').map((cap) => (
                    <kbd key={cap}>{cap}</kbd>
                  ))}
                </span>
                {text}
              </dd>
            ))}
          </dl>
        ))}
      </section>
    </div>
  );
}

export function MusicExitDialog({
  onCancel,
  onStop,
  onMini,
}: {
  onCancel: () => void;
  onStop: (remember: boolean) => void;
  onMini: (remember: boolean) => void;
}) {
  // Cleared on every opening: the dialog mounts afresh each time.
  const [remember, setRemember] = useState(false);
  return (
    <div
      className="player-dialog-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && onCancel()}
    >
      <section className="music-exit-dialog" role="dialog" aria-label="关闭音乐播放窗口">
        <header>
          <strong>关闭音乐播放窗口</strong>
          <button type="button" aria-label="取消关闭" onClick={onCancel}>
            ×
          </button>
        </header>
        <p>选择是否继续在音乐库中使用迷你播放条控制当前音乐。</p>
        <label>
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
          记住本次选择
        </label>
        <small>以后关闭时直接执行，可在“设置 &gt; 播放”中恢复确认。</small>
        <footer>
          <button type="button" onClick={() => onStop(remember)}>
            关闭播放
          </button>
          <button type="button" className="primary" onClick={() => onMini(remember)}>
            使用迷你模式继续播放
          </button>
        </footer>
      </section>
    </div>
  );
}

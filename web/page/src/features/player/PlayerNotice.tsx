// The player's one notice at a time: a title and a message, gone 3200 ms after it was issued or
// by its close button.
import { useEffect, useState } from 'react';
import './PlayerPanels.css';

export interface Notice {
  title: string;
  message: string;
  issuedAt: number;
}

export function usePlayerNotice(): [Notice | null, (title: string, message: string) => void, () => void] {
  const [notice, setNotice] = useState<Notice | null>(null);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), 3200);
    return () => clearTimeout(timer);
  }, [notice]);
  return [notice, (title, message) => setNotice({ title, message, issuedAt: Date.now() }), () => setNotice(null)];
}

export function PlayerNotice({ notice, onClose }: { notice: Notice | null; onClose: () => void }) {
  if (!notice) return null;
  return (
    <div className="player-notice" role="status">
      <strong>{notice.title}</strong>
      <span>{notice.message}</span>
      <button type="button" className="player-notice-close" aria-label="关闭提示" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

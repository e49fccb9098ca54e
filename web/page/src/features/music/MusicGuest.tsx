// The signed-out music page: a showcase of seven demonstration records that turns by itself, by a
// swipe, or by choosing a card or a dot, and a way to sign in.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useWindowInSight } from '../../lib/platform/window-sight';
import { prefersReducedMotion } from './useSpectrum';

const CARDS = [
  { title: '晴空练习曲', artist: '林间电台', album: '午后的窗', colours: ['#2f8cff', '#35d7ff'] },
  { title: '海岸来信', artist: '南风乐队', album: '潮汐笔记', colours: ['#1fb8a6', '#0f4c6e'] },
  { title: '夜航星', artist: '程遥', album: '远灯', colours: ['#6a4cff', '#1b1746'] },
  { title: '青石巷', artist: '白鹭合唱团', album: '旧城回声', colours: ['#d98a3a', '#4a2a12'] },
  { title: '雪线之上', artist: '北原', album: '高原日记', colours: ['#9ec8ff', '#2a3f66'] },
  { title: '霓虹慢车', artist: '城市夜行', album: '末班车', colours: ['#ff4f8b', '#3a0f2a'] },
  { title: '麦浪', artist: '田野录音计划', album: '风吹过的地方', colours: ['#c9b83a', '#3e3a10'] },
] as const;
const TURN_MS = 4800;
const SWIPE_PX = 48;

/** A card's place relative to the active one, wrapped into −3 … 3 for seven cards. */
export function guestOffset(index: number, active: number, count = CARDS.length): number {
  const half = Math.floor(count / 2);
  return ((((index - active + half) % count) + count) % count) - half;
}

const rgb = (hex: string) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(',');

export function MusicGuest({ onLogin }: { onLogin: () => void }) {
  const [active, setActive] = useState(0);
  const pressedAt = useRef<number | null>(null);
  const move = (step: number) => setActive((index) => (index + step + CARDS.length) % CARDS.length);
  // Each turn also moves the window's ambient colour: it waits while nobody can see it.
  const inSight = useWindowInSight();
  useEffect(() => {
    if (prefersReducedMotion() || !inSight) return;
    const timer = setTimeout(() => move(1), TURN_MS);
    return () => clearTimeout(timer);
  }, [active, inSight]);
  return (
    <section className="music-library-guest" aria-label="音乐库精选唱片">
      <h1>
        一听就会喜欢的 <em>专属唱片集</em>
      </h1>
      <p>登录后可添加音乐并打造自己的专属乐库</p>
      <button type="button" className="music-primary" onClick={onLogin}>
        登录 115 生活
      </button>
      <div
        className="music-guest-carousel"
        onPointerDown={(event) => void (pressedAt.current = event.clientX)}
        onPointerUp={(event) => {
          const from = pressedAt.current;
          pressedAt.current = null;
          if (from === null || Math.abs(event.clientX - from) <= SWIPE_PX) return;
          move(event.clientX < from ? 1 : -1);
        }}
      >
        {CARDS.map((card, index) => {
          const offset = guestOffset(index, active);
          const distance = Math.abs(offset);
          const style = {
            '--music-guest-offset': offset,
            '--music-guest-distance': distance,
            zIndex: 10 - distance,
            background: `linear-gradient(145deg, ${card.colours[0]}, ${card.colours[1]})`,
          } as CSSProperties;
          return (
            <button
              key={card.title}
              type="button"
              className={'music-guest-card' + (offset === 0 ? ' is-active' : '')}
              style={style}
              tabIndex={distance <= 1 ? 0 : -1}
              aria-label={`查看 ${card.title}，${card.artist}`}
              data-ambient-rgb={offset === 0 ? rgb(card.colours[0]) : undefined}
              onClick={() => setActive(index)}
            >
              <strong>{card.title}</strong>
              <span>{`${card.artist} · ${card.album}`}</span>
            </button>
          );
        })}
      </div>
      <div className="music-guest-dots" role="group" aria-label="选择唱片">
        {CARDS.map((card, index) => (
          <button
            key={card.title}
            type="button"
            aria-label={`查看 ${card.title}`}
            aria-pressed={index === active}
            onClick={() => setActive(index)}
          />
        ))}
      </div>
    </section>
  );
}

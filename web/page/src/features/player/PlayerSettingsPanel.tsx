// The settings popover above the controls bar: a menu of views; 播放 (rate, play mode, the
// playlist fact) and 画面 (fit mode, colours, hardware decoding, what is presented) live here, the
// sound and subtitle views are handed in by their own panels.
import type { ReactNode } from 'react';
import type { ColorAdjustments, FitMode } from './native-view';
import type { PlayMode } from './playlist-rules';
import { HARDWARE_UNAVAILABLE_TEXT } from '../../lib/commands/playback';

export type SettingsView = 'menu' | 'playback' | 'picture' | 'sound' | 'subtitle';

export interface PresentationFacts {
  videoWidth: number;
  videoHeight: number;
  videoFps: number | null;
  presentedFps: number | null;
  dropRate: number | null;
  avDriftMs: number | null;
  /** HDR10, HLG or Dolby Vision; none for SDR. */
  dynamicRange: string | null;
}

interface Props {
  view: SettingsView;
  onView: (view: SettingsView) => void;
  onClose: () => void;
  onHelp: () => void;
  rate: number;
  onRate: (rate: number) => void;
  playMode: PlayMode;
  onPlayMode: (mode: PlayMode) => void;
  rowCount: number;
  fitMode: FitMode;
  onFitMode: (mode: FitMode) => void;
  colors: ColorAdjustments;
  onColors: (colors: ColorAdjustments) => void;
  hardware: { enabled: boolean; busy: boolean; unavailable: boolean; onToggle: () => void };
  facts: PresentationFacts;
  /** The series skip switch and lengths of the playlist's panel, shown in the 播放 view. */
  seriesControls?: ReactNode;
  /** Views other panels supply (sound, subtitle), by menu entry. */
  extraViews?: Partial<Record<'sound' | 'subtitle', ReactNode>>;
  /** Menu entries other panels supply (the music item's entries). */
  extraEntries?: ReactNode;
  music: boolean;
}

/** 1 → "1.0x", 1.25 → "1.25x", 1.5 → "1.5x". */
export function rateText(rate: number): string {
  const fixed = rate.toFixed(2);
  return (fixed.endsWith('0') ? fixed.slice(0, -1) : fixed) + 'x';
}

export function presentationText(facts: PresentationFacts): [string, string] {
  const size =
    facts.videoWidth > 0 && facts.videoHeight > 0 ? `${facts.videoWidth} × ${facts.videoHeight}` : 'Ovidra Core';
  const source =
    (facts.videoFps !== null && facts.videoFps > 0 ? ` · 源 ${facts.videoFps.toFixed(2)} fps` : '') +
    (facts.dynamicRange ? ` · ${facts.dynamicRange}` : '');
  if (facts.presentedFps === null) return [size + source, '正在采集实时呈现质量'];
  const drops =
    facts.dropRate !== null && facts.dropRate >= 0.001 ? ` · 丢帧 ${(facts.dropRate * 100).toFixed(1)}%` : '';
  const drift = facts.avDriftMs !== null ? ` · A/V ${Math.round(facts.avDriftMs)} ms` : '';
  return [size + source, `实时 ${facts.presentedFps.toFixed(1)} fps${drops}${drift}`];
}

const signed = (value: number, unit: string) => `${value > 0 ? '+' : ''}${value}${unit}`;
const FITS: FitMode[] = ['适应', '填充', '拉伸'];
const COLOR_SLIDERS: { key: keyof ColorAdjustments; label: string; limit: number; unit: string }[] = [
  { key: 'brightness', label: '亮度', limit: 50, unit: '%' },
  { key: 'contrast', label: '对比度', limit: 50, unit: '%' },
  { key: 'saturation', label: '饱和度', limit: 100, unit: '%' },
  { key: 'hue', label: '色相', limit: 180, unit: '°' },
];

export function PlayerSettingsPanel(props: Props) {
  const { view, onView, onClose } = props;
  const back = (
    <button type="button" className="player-adjust-back" onClick={() => onView('menu')}>
      返回设置
    </button>
  );
  return (
    <div
      className="player-adjust-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && onClose()}
    >
      <section className="player-adjust-panel" role="dialog" aria-label="播放设置">
        {view === 'menu' && <MenuView {...props} />}
        {view === 'playback' && (
          <>
            {back}
            <PlaybackView {...props} />
          </>
        )}
        {view === 'picture' && (
          <>
            {back}
            <PictureView {...props} />
          </>
        )}
        {/* The sound view leads on to the equaliser and carries its own way back. */}
        {view === 'sound' && props.extraViews?.sound}
        {view === 'subtitle' && (
          <>
            {back}
            {props.extraViews?.subtitle}
          </>
        )}
      </section>
    </div>
  );
}

function MenuView({ onView, onClose, onHelp, music, extraViews, extraEntries }: Props) {
  const entry = (label: string, target: SettingsView) => (
    <button key={target} type="button" className="player-adjust-entry" onClick={() => onView(target)}>
      {label}
    </button>
  );
  return (
    <>
      <header className="player-adjust-head">
        <button type="button" aria-label="查看播放器快捷键" data-tooltip="快捷键" onClick={onHelp}>
          ?
        </button>
        <strong>设置</strong>
        <button type="button" aria-label="关闭播放设置" onClick={onClose}>
          ×
        </button>
      </header>
      {music ? (
        extraEntries
      ) : (
        <nav className="player-adjust-menu">
          {entry('播放', 'playback')}
          {entry('画面', 'picture')}
          {extraViews?.sound && entry('声音', 'sound')}
          {extraViews?.subtitle && entry('字幕', 'subtitle')}
        </nav>
      )}
    </>
  );
}

function PlaybackView({ rate, onRate, playMode, onPlayMode, rowCount, seriesControls }: Props) {
  return (
    <div className="player-adjust-view">
      <label className="player-adjust-row">
        <span>播放速度</span>
        <input
          type="range"
          aria-label="播放速度"
          min={0.5}
          max={3}
          step={0.05}
          value={rate}
          onChange={(event) => onRate(Number(event.target.value))}
        />
        <output>{rateText(rate)}</output>
      </label>
      <div className="player-adjust-row" role="group" aria-label="播放模式">
        <span>播放模式</span>
        {(['顺序播放', '列表循环'] as const).map((mode) => (
          <button key={mode} type="button" aria-pressed={playMode === mode} onClick={() => onPlayMode(mode)}>
            {mode}
          </button>
        ))}
      </div>
      {seriesControls}
      <p className="player-adjust-fact">
        <span>当前播放列表</span>
        {`${rowCount} 个文件 · ${playMode}`}
      </p>
    </div>
  );
}

function PictureView({ fitMode, onFitMode, colors, onColors, hardware, facts }: Props) {
  const neutral = colors.brightness === 0 && colors.contrast === 0 && colors.saturation === 0 && colors.hue === 0;
  const [first, second] = presentationText(facts);
  return (
    <div className="player-adjust-view">
      <div className="player-adjust-row" role="group" aria-label="画面比例">
        <span>画面比例</span>
        {FITS.map((mode) => (
          <button key={mode} type="button" aria-pressed={fitMode === mode} onClick={() => onFitMode(mode)}>
            {mode}
          </button>
        ))}
      </div>
      <div className="player-adjust-row">
        <span>颜色</span>
        <button
          type="button"
          disabled={neutral}
          onClick={() => onColors({ brightness: 0, contrast: 0, saturation: 0, hue: 0 })}
        >
          归零
        </button>
      </div>
      {COLOR_SLIDERS.map(({ key, label, limit, unit }) => (
        <label key={key} className="player-adjust-row">
          <span>{label}</span>
          <input
            type="range"
            aria-label={label}
            min={-limit}
            max={limit}
            step={1}
            value={colors[key]}
            onChange={(event) => onColors({ ...colors, [key]: Number(event.target.value) })}
          />
          <output>{signed(colors[key], unit)}</output>
        </label>
      ))}
      <div className="player-adjust-row">
        <span>硬件加速</span>
        <button
          type="button"
          aria-label="硬件加速"
          disabled={hardware.busy || hardware.unavailable}
          onClick={hardware.onToggle}
        >
          {hardware.busy ? '重建中' : hardware.enabled ? '开' : '关'}
        </button>
      </div>
      {hardware.unavailable && <p className="player-adjust-note">{HARDWARE_UNAVAILABLE_TEXT}</p>}
      <p className="player-adjust-fact">
        <span>媒体与实时呈现</span>
        {first}
        <br />
        {second}
      </p>
    </div>
  );
}

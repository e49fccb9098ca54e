// The quality control of a cloud video: the button with the quality in use and the menu of the
// qualities the drive offers, highest first.
import { useEffect, useRef } from 'react';
import { qualityButtonLabel, qualityDimensions, qualityLabel, resolutionBadge, type QualityList } from './quality';

interface Props {
  list: QualityList;
  selected: string;
  switching: boolean;
  open: boolean;
  fileName: string;
  onToggle: () => void;
  onClose: () => void;
  onSelect: (id: string) => void;
}

export function QualityMenu({ list, selected, switching, open, fileName, onToggle, onClose, onSelect }: Props) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open, onClose]);
  const text = qualityButtonLabel(list, selected, switching, fileName);
  return (
    <div ref={root} className="player-quality">
      <button
        type="button"
        className="player-quality-button"
        aria-label={'视频清晰度：' + text}
        aria-expanded={open}
        disabled={list.qualities.length === 0 || switching}
        onClick={onToggle}
      >
        {text}
      </button>
      {open && (
        <div className="player-quality-menu" role="menu" aria-label="选择视频清晰度">
          {[...list.qualities].reverse().map((quality) => {
            const badge = resolutionBadge(quality, fileName);
            const size = qualityDimensions(quality, list.qualities, fileName);
            const label = qualityLabel(quality);
            const sizeText = size ? `${size[0]} × ${size[1]}` : quality.isOrigin ? '分辨率读取中' : '云端转码';
            return (
              <button
                key={quality.id}
                type="button"
                role="menuitemradio"
                aria-checked={quality.id === selected}
                aria-label={label + (badge ? ' ' + badge : '') + (size ? `，${size[0]} × ${size[1]}` : '')}
                className={quality.id === selected ? 'is-selected' : undefined}
                onClick={() => onSelect(quality.id)}
              >
                {!(badge && !quality.isOrigin) && <span>{label}</span>}
                {badge && <strong>{badge}</strong>}
                <small>{sizeText}</small>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

// The two ways to open something: a local file or a URL.
import { AppIcon } from './AppIcon';
import './QuickActions.css';

export function QuickActions({
  onOpenFile,
  onOpenUrl,
  autofocus = false,
}: {
  onOpenFile: () => void;
  onOpenUrl: () => void;
  autofocus?: boolean;
}) {
  return (
    <div className="quick-actions open-media-actions">
      <button
        type="button"
        className="quick-card quick-card--file"
        data-tv-autofocus={autofocus ? 'true' : undefined}
        onClick={onOpenFile}
      >
        <span className="quick-card-icon">
          <AppIcon name="file-play" />
        </span>
        <span>打开文件</span>
      </button>
      <button type="button" className="quick-card quick-card--url" onClick={onOpenUrl}>
        <span className="quick-card-icon">
          <AppIcon name="link" />
        </span>
        <span>打开 URL</span>
      </button>
    </div>
  );
}

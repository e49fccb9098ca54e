// The "文件" page: the two file sources.
import { AppIcon } from '../../components/AppIcon';
import './FilesOverview.css';

export function FilesOverview({ onOpenCloud, onOpenLocal }: { onOpenCloud: () => void; onOpenLocal: () => void }) {
  return (
    <div className="content-page files-overview files-overview-page">
      <header className="content-head">
        <div>
          <h1>文件</h1>
          <p className="content-summary">选择文件来源，查看对应的文件内容。</p>
        </div>
      </header>
      <div className="files-overview-cards">
        <button type="button" className="files-source-card file-overview-card" onClick={onOpenCloud}>
          <AppIcon name="cloud" />
          <strong>115生活</strong>
          <span>云端目录</span>
        </button>
        <button type="button" className="files-source-card file-overview-card" onClick={onOpenLocal}>
          <AppIcon name="drive" />
          <strong>本地文件</strong>
          <span>选择并播放本机媒体</span>
        </button>
      </div>
    </div>
  );
}

// The online subtitle search dialog and its provider manager. Every service text (subtitle names,
// details, ratings) is rendered as text.
import { useEffect } from 'react';
import { formatBytes } from '../../lib/media/format';
import { SEARCH_LANGUAGES, type ProviderEntry, type SearchLanguage } from './subtitle-search';
import { isDownloadBusy, rowButtonText } from './subtitle-rules';
import type { SubtitleSearch } from './useSubtitleSearch';
import './PlayerPanels.css';

export function SubtitleSearchDialog({ search, onClose }: { search: SubtitleSearch; onClose: () => void }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  const title = search.manager ? '管理字幕源' : '搜索在线字幕';
  return (
    <div
      className="player-dialog-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && onClose()}
    >
      <section className="subtitle-search-window" role="dialog" aria-label={title}>
        <header className="subtitle-search-head">
          {search.manager && (
            <button type="button" className="subtitle-back" onClick={() => search.setManager(false)}>
              返回字幕搜索
            </button>
          )}
          <strong>{title}</strong>
          <button type="button" className="subtitle-close" aria-label="关闭字幕搜索" onClick={onClose}>
            ×
          </button>
        </header>
        {search.manager ? <ProviderManager search={search} /> : <SearchView search={search} />}
        <footer className="subtitle-search-summary">
          <p className="subtitle-search-status" aria-live="polite">
            {search.status}
          </p>
          <span>搜索请求由本机直连已配置的字幕源</span>
        </footer>
      </section>
    </div>
  );
}

function SearchView({ search }: { search: SubtitleSearch }) {
  const enabled = search.entries.filter((entry) => entry.enabled);
  const busy = isDownloadBusy(search.download);
  return (
    <>
      <div className="subtitle-search-toolbar">
        <label>
          字幕源
          <select
            value={search.provider?.id ?? ''}
            disabled={enabled.length === 0}
            onChange={(event) => search.choose(event.target.value ? (event.target.value as ProviderEntry['id']) : null)}
          >
            <option value="">暂无已启用字幕源</option>
            {enabled.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => search.setManager(true)}>
          管理字幕源
        </button>
      </div>
      <div className="subtitle-search-form">
        <label>
          语言
          <select
            value={search.language}
            onChange={(event) => search.setLanguage(event.target.value as SearchLanguage)}
          >
            {SEARCH_LANGUAGES.map((name) => (
              <option key={name}>{name}</option>
            ))}
          </select>
        </label>
        <label>
          匹配方式
          <select
            value={search.fuzzy ? '模糊搜索' : '精准搜索'}
            onChange={(event) => search.setFuzzy(event.target.value === '模糊搜索')}
          >
            <option>精准搜索</option>
            <option>模糊搜索</option>
          </select>
        </label>
        <label className="subtitle-query">
          影片名称
          <input
            value={search.query}
            onChange={(event) => search.setQuery(event.target.value)}
            onKeyDown={(event) => event.key === 'Enter' && void search.search()}
          />
        </label>
        <button
          type="button"
          className="primary"
          disabled={search.searching || !search.provider}
          onClick={() => void search.search()}
        >
          {search.searching ? '搜索中' : '搜索'}
        </button>
      </div>
      {search.searching ? (
        <div className="subtitle-search-empty">
          <strong>正在搜索字幕</strong>
          <span>正在匹配影片名称和字幕语言</span>
        </div>
      ) : search.results.length === 0 ? (
        <div className="subtitle-search-empty">
          <strong>{search.provider ? '输入影片名称开始搜索' : '尚未启用字幕源'}</strong>
          <span>{search.provider ? '选择语言和匹配方式后开始搜索' : '配置 API 凭据并启用来源后即可搜索'}</span>
          {!search.provider && (
            <button type="button" onClick={() => search.setManager(true)}>
              管理字幕源
            </button>
          )}
        </div>
      ) : (
        <table className="subtitle-results" aria-label="在线字幕搜索结果">
          <thead>
            <tr>
              <th>字幕名称</th>
              <th>来源</th>
              <th>语言</th>
              <th>格式</th>
              <th>评分</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {search.results.map((result) => {
              const mine = search.download?.resultId === result.id ? search.download : null;
              return (
                <tr key={result.id}>
                  <td>
                    <span className="subtitle-result-title">{result.title}</span>
                    <span className="subtitle-result-detail">{result.detail}</span>
                  </td>
                  <td>{search.resultsFrom}</td>
                  <td>{result.language}</td>
                  <td>{result.format}</td>
                  <td>{'★★★★★ ' + result.rating}</td>
                  <td>
                    <button
                      type="button"
                      className={mine?.state === 'applied' ? 'is-added' : undefined}
                      disabled={busy}
                      onClick={() => void search.apply(result)}
                    >
                      {rowButtonText(search.download, result.id)}
                    </button>
                    {mine && mine.state !== 'failed' && mine.percent !== null && (
                      <span
                        className="subtitle-download-bar"
                        role="progressbar"
                        aria-valuenow={mine.percent}
                        aria-valuemin={0}
                        aria-valuemax={100}
                        aria-label={formatBytes(mine.downloadedBytes)}
                      >
                        <span style={{ width: `${mine.percent}%` }} />
                      </span>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </>
  );
}

function ProviderManager({ search }: { search: SubtitleSearch }) {
  return (
    <div className="subtitle-providers">
      <p className="subtitle-providers-head">
        <strong>字幕源</strong>
        <span>与客户端字幕设置同步</span>
      </p>
      {search.entries.map((entry) => (
        <article key={entry.id} className="subtitle-provider-card">
          <header>
            <strong>{entry.label}</strong>
            <span className="subtitle-provider-badge">{entry.badge}</span>
            <label className="subtitle-provider-switch">
              <input
                type="checkbox"
                checked={entry.enabled}
                onChange={(event) => search.setEnabled(entry.id, event.target.checked)}
              />
              {entry.enabled ? '已启用' : '未启用'}
            </label>
          </header>
          <p>{entry.description}</p>
          <label>
            {entry.credentialLabel}
            <input
              type="password"
              value={entry.credential}
              placeholder={entry.credentialPlaceholder}
              onChange={(event) => search.editCredential(entry.id, event.target.value)}
            />
          </label>
          <p className="subtitle-provider-privacy">{entry.privacy}</p>
          <footer>
            <span>{entry.enabled ? '配置已生效' : '需要填写个人凭据'}</span>
            <button type="button" className="primary" onClick={() => search.setEnabled(entry.id, true, true)}>
              {entry.enabled ? '更新凭据' : '保存并启用'}
            </button>
          </footer>
        </article>
      ))}
    </div>
  );
}

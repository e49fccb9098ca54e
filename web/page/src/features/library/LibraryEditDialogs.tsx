// The library's edit dialogs: the failures of one source, the metadata editor with field locks and
// the history of real file renames with rollback. File names and metadata are shown as text.
import { useEffect, useState, type ReactNode } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import {
  listLibraryRenameHistory,
  rollbackLibraryRename,
  updateLibraryMetadata,
  type LibraryEntry,
  type LibraryMetadataUpdate,
  type LibraryRenameOperation,
} from '../../lib/commands/library';
import { formatDateTime } from '../../lib/media/format';
import {
  joinList,
  LOCK_FIELDS,
  lockSummary,
  MATCH_KINDS,
  metadataFormOf,
  parseListField,
  similarNameKey,
} from './library-corrections';
import type { LibraryState } from './useLibraryState';

function Frame({
  className,
  label,
  eyebrow,
  text,
  onClose,
  children,
  foot,
}: {
  className: string;
  label: string;
  eyebrow: string;
  text: string;
  onClose: () => void;
  children: ReactNode;
  foot: ReactNode;
}) {
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section className={'library-dialog ' + className} role="dialog" aria-modal="true" aria-label={label}>
        <header className="library-dialog-head">
          <div>
            <span className="library-eyebrow">{eyebrow}</span>
            <h2>{label}</h2>
            <p>{text}</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        {children}
        <footer className="library-dialog-foot">{foot}</footer>
      </section>
    </div>
  );
}

export function LibraryFailedDialog({
  entries,
  onEdit,
  onClose,
}: {
  entries: LibraryEntry[];
  onEdit: (entry: LibraryEntry, batch: LibraryEntry[]) => void;
  onClose: () => void;
}) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const similar = (entry: LibraryEntry) =>
    entries.filter((item) => similarNameKey(item.fileName) === similarNameKey(entry.fileName));
  const all = entries.length > 0 && selected.size === entries.length;
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const chosen = entries.filter((entry) => selected.has(entry.id));
  return (
    <Frame
      className="library-failed-dialog"
      label="未匹配文件"
      eyebrow="刮削补救"
      text="修改一个文件，或勾选多个相似文件批量设置匹配名称。"
      onClose={onClose}
      foot={
        <button type="button" className="ghost-button" onClick={onClose}>
          关闭
        </button>
      }
    >
      {entries.length === 0 ? (
        <div className="empty-state">
          <strong>没有需要处理的失败文件</strong>
          <span>来源状态可能已经更新，请关闭后刷新影库。</span>
        </div>
      ) : (
        <>
          <div className="library-failed-toolbar">
            <button
              type="button"
              className="ghost-button"
              onClick={() => setSelected(all ? new Set() : new Set(entries.map((entry) => entry.id)))}
            >
              全选失败文件
            </button>
            <span>{selected.size > 0 ? `已选 ${selected.size} 个` : '点击修改会自动带出同剧集相似文件'}</span>
            <button
              type="button"
              className="primary-button"
              disabled={chosen.length < 2}
              onClick={() => onEdit(chosen[0], chosen)}
            >
              批量修改
            </button>
          </div>
          <ul className="library-failed-list">
            {entries.map((entry) => {
              const group = similar(entry);
              return (
                <li key={entry.id}>
                  <input
                    type="checkbox"
                    aria-label={'选择 ' + entry.fileName}
                    checked={selected.has(entry.id)}
                    onChange={() => toggle(entry.id)}
                  />
                  <span className="library-failed-text">
                    <strong>{entry.fileName}</strong>
                    <small>
                      {entry.scrapeError || 'TMDB 没有找到足够匹配的结果'}
                      {group.length > 1 && ` · 已识别 ${group.length} 个相似文件`}
                    </small>
                  </span>
                  <button type="button" className="ghost-button" onClick={() => onEdit(entry, group)}>
                    修改名称
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </Frame>
  );
}

type TextField = {
  [K in keyof LibraryMetadataUpdate]: LibraryMetadataUpdate[K] extends string ? K : never;
}[keyof LibraryMetadataUpdate];
type ListField = {
  [K in keyof LibraryMetadataUpdate]: LibraryMetadataUpdate[K] extends string[] ? K : never;
}[keyof LibraryMetadataUpdate];

const FIELDS: {
  field: TextField | ListField;
  lock: string;
  label: string;
  wide?: boolean;
  list?: boolean;
  placeholder?: string;
  lines?: number;
}[] = [
  { field: 'title', lock: 'title', label: '标题', wide: true },
  { field: 'originalTitle', lock: 'originalTitle', label: '原始标题' },
  { field: 'overview', lock: 'overview', label: '简介', wide: true, lines: 5 },
  { field: 'genres', lock: 'genres', label: '题材', list: true, placeholder: '剧情，科幻' },
  { field: 'certification', lock: 'certification', label: '内容分级', placeholder: 'PG-13' },
  { field: 'director', lock: 'director', label: '导演' },
  { field: 'cast', lock: 'cast', label: '演员', list: true, wide: true, placeholder: '多位演员使用逗号分隔' },
  { field: 'collectionName', lock: 'collection', label: '合集', placeholder: '例如：三部曲' },
  { field: 'productionCompanies', lock: 'productionCompanies', label: '制片公司', list: true },
  { field: 'countries', lock: 'countries', label: '国家地区', list: true },
  { field: 'originalLanguage', lock: 'originalLanguage', label: '原始语言' },
  { field: 'languages', lock: 'languages', label: '可用语言', list: true },
  { field: 'tags', lock: 'tags', label: '自定义标签', list: true },
];

function LockToggle({ name, locked, onToggle }: { name: string; locked: boolean; onToggle: () => void }) {
  return (
    <span
      role="switch"
      tabIndex={0}
      aria-checked={locked}
      aria-label={'锁定' + (LOCK_FIELDS.find((field) => field.key === name)?.label ?? '')}
      className={'library-lock' + (locked ? ' is-locked' : '')}
      data-tooltip="锁定后，重新刮削不会覆盖此字段"
      onClick={onToggle}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        onToggle();
      }}
    >
      锁定
    </span>
  );
}

export function LibraryMetadataDialog({
  state,
  headline,
  entries,
  onSaved,
  onClose,
}: {
  state: LibraryState;
  headline: LibraryEntry;
  entries: LibraryEntry[];
  onSaved: () => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState<LibraryMetadataUpdate>(() => metadataFormOf(headline));
  // List fields are edited as text and read back on save.
  const [lists, setLists] = useState<Record<string, string>>(() =>
    Object.fromEntries(
      FIELDS.filter((item) => item.list).map((item) => [item.field, joinList(form[item.field as ListField])]),
    ),
  );
  const [rating, setRating] = useState(form.rating === null ? '' : String(form.rating));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const set = <K extends keyof LibraryMetadataUpdate>(key: K, value: LibraryMetadataUpdate[K]) =>
    setForm((current) => ({ ...current, [key]: value }));
  const toggle = (key: string) =>
    set(
      'lockedFields',
      form.lockedFields.includes(key) ? form.lockedFields.filter((item) => item !== key) : [...form.lockedFields, key],
    );
  const lock = (key: string) => (
    <LockToggle name={key} locked={form.lockedFields.includes(key)} onToggle={() => toggle(key)} />
  );

  const save = async () => {
    if (!form.title.trim()) return setError('影片标题不能为空');
    const update: LibraryMetadataUpdate = {
      ...form,
      title: form.title.trim(),
      rating: rating.trim() === '' ? null : Number(rating),
    };
    for (const item of FIELDS)
      if (item.list) (update[item.field as ListField] as string[]) = parseListField(lists[item.field] ?? '');
    setSaving(true);
    setError('');
    try {
      state.setSnapshot(
        await updateLibraryMetadata(
          entries.map((entry) => entry.id),
          { ...update },
        ),
      );
      onSaved();
    } catch (failure) {
      setError(commandErrorText(failure, '元数据保存失败'));
    }
    setSaving(false);
  };

  return (
    <Frame
      className="library-metadata-dialog"
      label="编辑影片信息"
      eyebrow="元数据治理"
      text={`将应用到当前影集的 ${entries.length} 个文件。锁定字段不会被后续自动刮削覆盖。`}
      onClose={onClose}
      foot={
        <>
          <button type="button" className="ghost-button" disabled={saving} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={saving || !form.title.trim()}
            onClick={() => void save()}
          >
            {saving ? '正在保存' : '保存元数据'}
          </button>
        </>
      }
    >
      <div className="library-form-grid library-metadata-form">
        {FIELDS.slice(0, 2).map((item) => (
          <label key={item.field} className={item.wide ? 'is-wide' : ''}>
            <span>
              {item.label} {lock(item.lock)}
            </span>
            <input
              aria-label={item.label}
              value={form[item.field as TextField]}
              onChange={(event) => set(item.field as TextField, event.target.value)}
            />
          </label>
        ))}
        <label>
          <span>年份 {lock('year')}</span>
          <input
            aria-label="年份"
            value={form.year}
            inputMode="numeric"
            placeholder="例如 2026"
            onChange={(event) => set('year', event.target.value.replace(/\D/g, '').slice(0, 4))}
          />
        </label>
        <label>
          <span>类型 {lock('kind')}</span>
          <select
            aria-label="类型"
            value={MATCH_KINDS.includes(form.kind as never) ? form.kind : '其他'}
            onChange={(event) => set('kind', event.target.value)}
          >
            {MATCH_KINDS.map((option) => (
              <option key={option}>{option}</option>
            ))}
          </select>
        </label>
        <label>
          <span>评分 {lock('rating')}</span>
          <input
            aria-label="评分"
            type="number"
            min={0}
            max={10}
            step={0.1}
            value={rating}
            onChange={(event) => setRating(event.target.value)}
          />
        </label>
        {FIELDS.slice(2).map((item) => (
          <label key={item.field} className={item.wide ? 'is-wide' : ''}>
            <span>
              {item.label} {lock(item.lock)}
            </span>
            {item.lines ? (
              <textarea
                aria-label={item.label}
                rows={item.lines}
                value={form[item.field as TextField]}
                onChange={(event) => set(item.field as TextField, event.target.value)}
              />
            ) : item.list ? (
              <input
                aria-label={item.label}
                value={lists[item.field] ?? ''}
                placeholder={item.placeholder}
                onChange={(event) => setLists({ ...lists, [item.field]: event.target.value })}
              />
            ) : (
              <input
                aria-label={item.label}
                value={form[item.field as TextField]}
                placeholder={item.placeholder}
                onChange={(event) => set(item.field as TextField, event.target.value)}
              />
            )}
          </label>
        ))}
        <label>
          <span>媒体角色 {lock('mediaRole')}</span>
          <select
            aria-label="媒体角色"
            value={form.mediaRole}
            onChange={(event) => set('mediaRole', event.target.value === 'extra' ? 'extra' : 'main')}
          >
            <option value="main">正片 / 正集</option>
            <option value="extra">附加内容</option>
          </select>
        </label>
        {form.mediaRole === 'extra' && (
          <label>
            <span>附加内容类型</span>
            <input
              aria-label="附加内容类型"
              value={form.extraType}
              placeholder="预告片、花絮、删减片段"
              onChange={(event) => set('extraType', event.target.value)}
            />
          </label>
        )}
        <p className="is-wide library-lock-summary">
          <strong>字段锁定</strong> <span>{lockSummary(form.lockedFields)}</span>
        </p>
      </div>
      {error && (
        <p className="library-error" role="alert">
          {error}
        </p>
      )}
    </Frame>
  );
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

export function LibraryHistoryDialog({
  state,
  entryIds,
  onRolledBack,
  onClose,
}: {
  state: LibraryState;
  entryIds: string[];
  onRolledBack: () => void;
  onClose: () => void;
}) {
  const [records, setRecords] = useState<LibraryRenameOperation[] | null>(null);
  const [error, setError] = useState('');
  const [rolling, setRolling] = useState<string | null>(null);
  const idsKey = entryIds.join('\n');
  useEffect(() => {
    let live = true;
    listLibraryRenameHistory(idsKey.split('\n')).then(
      (list) => live && setRecords(list),
      (failure) => {
        if (!live) return;
        setRecords([]);
        setError(commandErrorText(failure, '改名记录读取失败'));
      },
    );
    return () => {
      live = false;
    };
  }, [idsKey]);

  const rollback = async (record: LibraryRenameOperation) => {
    if (!window.confirm(`确认将“${record.newFileName}”恢复为“${record.oldFileName}”吗？这会同步修改真实文件名。`))
      return;
    setRolling(record.id);
    setError('');
    try {
      state.setSnapshot(await rollbackLibraryRename(record.id));
      const now = nowSeconds();
      setRecords((list) => (list ?? []).map((item) => (item.id === record.id ? { ...item, revertedAt: now } : item)));
      onRolledBack();
    } catch (failure) {
      setError(commandErrorText(failure, '文件名回滚失败'));
    }
    setRolling(null);
  };

  return (
    <Frame
      className="library-history-dialog"
      label="真实文件改名记录"
      eyebrow="操作记录"
      text="记录最近的本地与 115 云端真实改名，可在名称未再次变化时回滚。"
      onClose={onClose}
      foot={
        <button type="button" className="ghost-button" onClick={onClose}>
          关闭
        </button>
      }
    >
      {error && (
        <p className="library-error" role="alert">
          {error}
        </p>
      )}
      {records && records.length === 0 && !error && (
        <div className="empty-state">
          <strong>暂无真实改名记录</strong>
          <span>仅更新影库匹配名称不会生成记录。</span>
        </div>
      )}
      {records && records.length > 0 && (
        <ul className="library-history-list">
          {records.map((record) => (
            <li key={record.id}>
              <span className="library-history-text">
                <small>{formatDateTime(String(record.createdAt))}</small>
                <strong>{record.newFileName}</strong>
                <small>原名称：{record.oldFileName}</small>
                <small>{record.sourceType === 'cloud115' ? '115 云端真实文件' : '本地真实文件'}</small>
              </span>
              <button
                type="button"
                className="ghost-button"
                disabled={Boolean(record.revertedAt) || rolling !== null}
                onClick={() => void rollback(record)}
              >
                {rolling === record.id ? '正在回滚' : record.revertedAt ? '已回滚' : '回滚'}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Frame>
  );
}

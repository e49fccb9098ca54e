// A played local video for the tests of the recent list; each case overrides what it is about.
import type { RecentEntry } from './recent-entry';

export const playedEntry = (title: string, updatedAt: number, fields: Partial<RecentEntry> = {}): RecentEntry => ({
  title,
  kind: '视频',
  source: '本地文件',
  poster: '',
  path: '/v/' + title,
  position: 0,
  duration: 0,
  updatedAt,
  played: true,
  ...fields,
});

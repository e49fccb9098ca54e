import { describe, expect, it } from 'vitest';
import { libraryLoader, type LibrarySnapshot } from './library';
import type { Invoke } from './invoke';

const snapshot = (configured: boolean, tag: string): LibrarySnapshot => ({
  sources: [],
  entries: [{ id: tag, sourceId: 's', sourceType: 'local', fileName: tag + '.mkv' }],
  tmdb: { configured, verified: configured, message: '' },
  groupOrder: [],
});

function backend(testAnswer: 'accept' | 'reject') {
  const calls: string[] = [];
  let reads = 0;
  const invoke: Invoke = async <T>(name: string) => {
    calls.push(name);
    if (name === 'get_library_snapshot') {
      reads += 1;
      return snapshot(reads > 1 && testAnswer === 'accept', 'read' + reads) as T;
    }
    if (testAnswer === 'reject') throw { code: 'tmdb_key_invalid', message: 'TMDB Key 无效', retryable: false };
    return { configured: true, verified: true, message: '' } as T;
  };
  return { invoke, calls };
}

describe('loadLibrarySnapshot', () => {
  it('answers at once when there is no default key', async () => {
    const b = backend('accept');
    const load = libraryLoader(b.invoke, () => '');
    expect((await load()).entries[0].id).toBe('read1');
    expect(b.calls).toEqual(['get_library_snapshot']);
  });

  it('tries the default key once and answers the snapshot read after it', async () => {
    const b = backend('accept');
    const load = libraryLoader(b.invoke, () => 'c0ffee');
    expect((await load()).entries[0].id).toBe('read2');
    expect(b.calls).toEqual(['get_library_snapshot', 'test_tmdb_api_key', 'get_library_snapshot']);
  });

  it('a rejected default key still gives the first snapshot', async () => {
    const b = backend('reject');
    const load = libraryLoader(b.invoke, () => 'bad');
    expect((await load()).entries[0].id).toBe('read1');
  });

  it('concurrent loads share one bootstrap', async () => {
    const b = backend('accept');
    const load = libraryLoader(b.invoke, () => 'c0ffee');
    await Promise.all([load(), load()]);
    expect(b.calls.filter((name) => name === 'test_tmdb_api_key')).toHaveLength(1);
  });
});

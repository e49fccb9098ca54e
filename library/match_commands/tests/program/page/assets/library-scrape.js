// The page of the library whole-program test. It answers by ending the program: exit_application
// is called only when every step matched, so the test reads the result from the exit status.
// Launched with one video path: test the TMDB key, add the video's folder as a local source, scan
// it, scrape it, and expect every entry matched with a poster stored in the data folder.
// Launched with "secret-store-check" over a secret store that never answers: saving the key is
// refused naming the system keyring, and the program still answers the snapshot and the exit.
const internals = window.__OVIDRA_INTERNALS__;

async function secretStoreCheck() {
  const refusal = await internals.invoke('save_tmdb_api_key', { apiKey: 'fake-v3-key' }).then(
    () => null,
    (error) => error,
  );
  if (!refusal || !String(refusal.message ?? '').includes('系统钥匙串')) return;
  const snapshot = await internals.invoke('get_library_snapshot');
  if (!Array.isArray(snapshot.entries)) return;
  internals.invoke('exit_application');
}

async function main() {
  const launch = await internals.invoke('take_open_arguments');
  if (launch.includes('secret-store-check')) return secretStoreCheck();
  const media = launch.find((entry) => typeof entry === 'string' && entry.endsWith('.mkv'));
  if (!media) return;
  const folder = media.slice(0, media.lastIndexOf('/'));
  const status = await internals.invoke('test_tmdb_api_key', { apiKey: ' api_key=fake-v3-key ' });
  if (!status.verified) return;
  const added = await internals.invoke('add_local_library_source', { path: folder });
  const source = added.sources.find((item) => item.root === folder);
  if (!source) return;
  await internals.invoke('scan_library_source', { sourceId: source.id });
  const scraped = await internals.invoke('scrape_library_source', { sourceId: source.id });
  const snapshot = await internals.invoke('get_library_snapshot');
  const entries = snapshot.entries.filter((entry) => entry.sourceId === source.id);
  const stored = entries.every(
    (entry) => entry.scrapeState === 'matched' && (entry.posterUrl ?? '').includes('/tmdb-cache/'),
  );
  if (entries.length !== 2 || !stored || scraped.tmdb.verified !== true) return;
  internals.invoke('exit_application');
}

if (internals.label === 'main') main().catch(() => {});

// The page of the music whole-program test. It answers by ending the program: exit_application is
// called only when every step matched, so the test reads the result from the exit status.
//   the launch argument names a local music folder; add it, scan it, fetch the lyric of its one
//   track (found at the fake services and stored), then let the album find its cover.
const internals = window.__OVIDRA_INTERNALS__;

async function main() {
  const [folder] = await internals.invoke('take_open_arguments');
  const library = await internals.invoke('music_add_local_folder', { path: folder, label: '本地音乐' });
  const source = library.folders.find((entry) => entry.sourceType === 'local');
  await internals.invoke('music_scan_source', { sourceId: source.cid });
  const [track] = await internals.invoke('music_list_tracks', {});
  if (!track || track.title !== '晴天' || track.artist !== '周杰伦') return;

  const lyric = await internals.invoke('music_fetch_lyric', {
    fileId: track.fileId, title: '', artist: '', durationMs: null, force: false,
  });
  if (!lyric || !lyric.lyric.includes('故事的小黄花')) return;

  const [album] = await internals.invoke('music_list_albums');
  const cover = await internals.invoke('music_auto_album_cover', { albumId: album.id });
  if (typeof cover !== 'string' || !cover.startsWith('https://')) return;

  const [stored] = await internals.invoke('music_list_tracks', {});
  if (stored.lyric !== lyric.lyric || stored.lyricSource !== lyric.source || stored.albumCover !== cover) return;
  internals.invoke('exit_application');
}

if (internals.label === 'main') main().catch(() => {});

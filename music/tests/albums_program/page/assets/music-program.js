// The page of the music library's whole-program test. The launch's one argument is a local music
// folder: the page adds it, scans it, lists the albums, prints them on one console line the test
// reads ("MUSIC_ALBUMS=" and the JSON list, or "MUSIC_FAILED=" and the error) and ends the program.
const internals = window.__OVIDRA_INTERNALS__;

async function main() {
  try {
    const [folder] = await internals.invoke('take_open_arguments');
    await internals.invoke('music_add_local_folder', { path: folder, label: '' });
    const summary = await internals.invoke('music_scan');
    const albums = await internals.invoke('music_list_albums');
    console.log('MUSIC_SCAN=' + JSON.stringify(summary));
    console.log('MUSIC_ALBUMS=' + JSON.stringify(albums));
  } catch (error) {
    console.log('MUSIC_FAILED=' + JSON.stringify(error));
  }
  internals.invoke('exit_application');
}

if (internals.label === 'main') main();

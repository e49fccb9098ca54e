// The page of the whole-program test. It checks what the shell hands it and answers by ending the
// program: exit_application is called only when everything matched, so the test reads the result
// from the program's exit status. Later launches may arrive at any moment, also before this page
// has loaded, so each check allows for extra "second.mkv" entries.
//   1. take_open_arguments starts with the first launch's file (never the program path);
//   2. a later launch's file arrives as an "ovidra:open-arguments" event holding just that file;
//   3. the same file is then pending too, and a take leaves only files of later launches;
//   4. then exit_application.
const internals = window.__OVIDRA_INTERNALS__;

const isFile = (entry, name) => typeof entry === 'string' && entry.startsWith('/') && entry.endsWith(`/${name}`);
const onlySecond = (list) => Array.isArray(list) && list.every((entry) => isFile(entry, 'second.mkv'));

async function main() {
  let heard = false;
  await internals.listen('ovidra:open-arguments', async (event) => {
    if (heard || !Array.isArray(event.payload) || event.payload.length !== 1 || !onlySecond(event.payload)) return;
    heard = true;
    const pending = await internals.invoke('take_open_arguments');
    const again = await internals.invoke('take_open_arguments');
    if (pending.length >= 1 && onlySecond(pending) && onlySecond(again)) internals.invoke('exit_application');
  });
  const launch = await internals.invoke('take_open_arguments');
  if (!isFile(launch[0], 'first.mkv') || !onlySecond(launch.slice(1))) heard = true;  // wrong: never exit
}

if (internals.label === 'main') main();

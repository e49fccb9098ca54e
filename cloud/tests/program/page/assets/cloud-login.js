// The page of the cloud whole-program test. It answers by ending the program: exit_application is
// called only when every step matched, so the test reads the result from the exit status.
//   first run:  signed out; begin_115_login, poll_115_login until "signedIn"; list the root;
//   restart (launched with "restarted.mkv"): already "signedIn" without a login; list the root.
const internals = window.__OVIDRA_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rootNames = '电影,片头.mp4,正片.mkv';

async function logIn() {
  let session = await internals.invoke('begin_115_login', { forceRefresh: false });
  if (session.state !== 'authorizing' || !session.qrCodeUrl) return false;
  for (let polls = 0; polls < 10 && session.state === 'authorizing'; polls += 1) {
    await sleep(session.retryAfterMs ?? 1500);
    session = await internals.invoke('poll_115_login');
  }
  return session.state === 'signedIn' && session.profile?.userName === '测试用户';
}

async function main() {
  const launch = await internals.invoke('take_open_arguments');
  const restarted = launch.some((entry) => typeof entry === 'string' && entry.endsWith('/restarted.mkv'));
  const session = await internals.invoke('get_115_session');
  if (restarted && session.state !== 'signedIn') return;
  if (!restarted && (session.state !== 'signedOut' || !(await logIn()))) return;
  const files = await internals.invoke('list_115_files', { parentId: null });
  if (files.map((file) => file.name).join(',') !== rootNames) return;
  internals.invoke('exit_application');
}

if (internals.label === 'main') main().catch(() => {});

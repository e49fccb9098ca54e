// Drives the web-view layer from inside the page and reports what it saw through invoke.
const internals = window.__OVIDRA_INTERNALS__;
const results = {};

function record(name, value) {
  results[name] = value;
  const item = document.createElement('li');
  item.textContent = `${name}: ${JSON.stringify(value)}`;
  document.getElementById('results').append(item);
}

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}

function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('timeout'), ms))]);
}

function imageLoads(url) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = url;
  });
}

// An event that never comes ends the wait well before the run does; a busy machine only delays it.
function nextEvent(name, trigger) {
  return within(
    new Promise((resolve) => {
      internals.listen(name, (event) => resolve(event)).then(trigger);
    }),
    30000,
  );
}

async function mainWindow() {
  record('inlineScriptRan', window.inlineScriptRan === true);
  record('nonceStyle', getComputedStyle(document.body).backgroundColor);
  record('plainStyleBorder', getComputedStyle(document.body).borderLeftWidth);
  record('echo', await outcome(internals.invoke('echo', { text: '你好, Ovidra' })));
  const binary = await outcome(internals.invoke('binary_bytes'));
  record('binary', binary.ok ? Array.from(new Uint8Array(binary.value)) : binary);
  record('commandError', await outcome(internals.invoke('fail_with_error')));
  record('argsText', await outcome(internals.invoke('needs_path', {})));
  record('answeredLater', await outcome(internals.invoke('echo_later', { text: '稍后' })));
  record('droppedReply', await outcome(internals.invoke('drop_reply')));
  record('unknownCommand', await outcome(internals.invoke('no_such_command')));
  record('refusedPlatform', await outcome(internals.invoke('window:set_size', { width: 10, height: 10 })));
  record('allowedPlatform', await outcome(internals.invoke('window:is_fullscreen')));
  record('badPlatformArgs', await outcome(internals.invoke('window:set_title', {})));
  record('openerFile', await outcome(internals.invoke('opener:open_url', { url: 'file:///etc/passwd' })));
  record('version', await outcome(internals.invoke('app:version')));

  const ping = await nextEvent('test:ping', () => internals.invoke('emit_ping'));
  record('backendEvent', ping);
  const own = await nextEvent('test:self', () => internals.emitTo('main', 'test:self', { from: 'page' }));
  record('pageEvent', own);

  const paths = await internals.invoke('asset_paths');
  for (const [name, path] of Object.entries(paths)) {
    record(`asset:${name}`, await imageLoads(internals.convertFileSrc(path)));
  }

  localStorage.setItem('shell-test', '共享');
  const storageEvent = within(
    new Promise((resolve) => {
      window.addEventListener('storage', (event) => resolve({ key: event.key, value: event.newValue }), { once: true });
    }),
    85000,
  ); // the other window may load slowly on a busy machine; the test itself ends the run at 90 s
  await internals.invoke('report', { window: internals.label, results });
  record('storageEvent', await storageEvent);
  await internals.invoke('report_storage', { event: results.storageEvent });
}

async function otherWindow() {
  record('sharedStorage', localStorage.getItem('shell-test'));
  localStorage.setItem('from-other', 'other');
  record('refusedPlatform', await outcome(internals.invoke('window:is_fullscreen')));
  record('echo', await outcome(internals.invoke('echo', { text: 'other' })));
  await internals.invoke('report', { window: internals.label, results });
}

window.addEventListener('load', () => {
  internals.invoke('page_loaded', { window: internals.label });
});
record('label', internals.label);
(internals.label === 'main' ? mainWindow() : otherWindow()).catch((error) => {
  record('failure', String(error && error.message ? error.message : error));
  internals.invoke('report', { window: internals.label, results });
});

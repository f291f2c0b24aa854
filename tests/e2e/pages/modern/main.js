// A page of the modern kind: an ES module that keeps state in web storage,
// takes drops, opens links and plays sound. What it does is chosen by the
// start argument (--do storage, --do drop, ...).
const what = (/--do (\S+)/.exec(window.external.GetAppStartArg()) || [])[1];
const arg = (name) => (new RegExp('--' + name + ' (\\S+)').exec(window.external.GetAppStartArg()) || [])[1];

function idb() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('modern', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}
function idbRequest(db, mode, f) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction('kv', mode);
    const req = f(tx.objectStore('kv'));
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => reject(tx.error);
  });
}

async function storage() {
  const db = await idb();
  const before = {
    local: localStorage.getItem('runs'),
    idb: (await idbRequest(db, 'readonly', (s) => s.get('runs'))) ?? null,
    caches: window.caches ? await caches.keys() : 'none',
  };
  // Not kept: cache storage is not among what a page keeps.
  if (window.caches) await (await caches.open('run')).put(arg('server') + '/x', new Response('x'));
  const runs = Number(before.local || 0) + 1;
  localStorage.setItem('runs', String(runs));
  await idbRequest(db, 'readwrite', (s) => s.put(runs, 'runs'));
  // The page's own server: a picture it may cache, a cookie it may keep.
  const server = arg('server');
  const img = new Image();
  await new Promise((resolve) => { img.onload = img.onerror = resolve; img.src = server + '/cached.png'; });
  const cookie = await fetch(server + '/cookie', { credentials: 'include' }).then((r) => r.text(), (e) => 'error ' + e);
  report('storage', { before, cookie });
  // Closed as soon as the test says so, right after what the page saved.
  await fetch(server + '/close');
  document.getElementById('ButtonCancel').click();
}

// "drop your game folder here": the files and their addresses.
function drop() {
  let entered = false;
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (!entered) report('dragover', true);
    entered = true;
  });
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    const files = [...e.dataTransfer.files];
    report('drop', {
      names: files.map((f) => f.name),
      text: files.length ? await files[0].text() : null,
      uris: e.dataTransfer.getData('text/uri-list'),
      types: [...e.dataTransfer.types],
      page: location.pathname.split('/').pop(),
    });
  });
}

// A page that does nothing with drops: it must stay.
function nodrop() {
  let beats = 0, entered = false;
  document.addEventListener('dragover', () => {
    if (!entered) report('dragover', true);
    entered = true;
  });
  setInterval(() => report('alive', beats++), 100);
}

const run = { storage, drop, nodrop };
window.addEventListener('load', () => {
  report('ready', { module: true, language: navigator.language });
  if (run[what]) Promise.resolve().then(run[what]).catch((e) => report('error', String(e)));
});

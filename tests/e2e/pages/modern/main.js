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
  // Kept with the rest of the page's storage.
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
    // The drop's data is there only while the event runs.
    const files = [...e.dataTransfer.files];
    const uris = e.dataTransfer.getData('text/uri-list');
    const types = [...e.dataTransfer.types];
    // What the player dropped, read by its address; and a file beside it.
    const read = async (address) => {
      try {
        const r = await fetch(address);
        return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
      } catch (error) { return String(error); }
    };
    const [first, second] = uris.split('\r\n');
    report('drop', {
      names: files.map((f) => f.name),
      read: [await read(first), await read(second), await read(arg('beside'))],
      uris,
      types,
      page: location.pathname.split('/').pop(),
    });
  });
}

// A drag the page starts itself, naming a file it was never given.
function selfdrop() {
  const handle = document.getElementById('blank');
  Object.assign(handle.style, { position: 'fixed', left: '0px', top: '0px', width: '200px', height: '200px', display: 'block', background: '#888' });
  handle.href = arg('beside');
  handle.addEventListener('dragstart', (e) => {
    e.dataTransfer.setData('text/uri-list', arg('beside'));
    report('dragstart', true);
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    const uris = e.dataTransfer.getData('text/uri-list');
    let read;
    try { read = await (await fetch(arg('beside'))).text(); } catch (error) { read = String(error); }
    report('drop', { uris, read });
  });
  report('selfdrop', true);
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

// Three targets side by side, 300 px each: a _blank link, window.open of a
// web address, window.open of a file.
function links() {
  const place = (el, i) => Object.assign(el.style, { position: 'fixed', left: i * 300 + 'px', top: '0px', width: '290px', height: '290px', display: 'block' });
  const blank = document.getElementById('blank');
  blank.href = arg('server') + '/from-link';
  place(blank, 0);
  const open = document.createElement('button');
  open.onclick = () => report('opened', window.open('https://example.invalid/from-open') === null);
  const bad = document.createElement('button');
  bad.onclick = () => { window.open('file:///etc/hostname'); report('bad', location.pathname.split('/').pop()); };
  [open, bad].forEach((b, i) => { document.body.append(b); place(b, i + 1); });
  report('links', true);
}

// Keys: a modal <dialog> with a field, a form behind it.
function keys() {
  document.addEventListener('keydown', (e) => report('key', (e.ctrlKey ? 'ctrl+' : '') + e.key), true);
  const dlg = document.getElementById('dlg');
  dlg.addEventListener('close', () => {
    report('dialog-closed', true);
    document.getElementById('name').focus();
  });
  document.getElementById('form').addEventListener('submit', (e) => { e.preventDefault(); report('submitted', true); });
  dlg.showModal();
  document.getElementById('field').focus();
  report('keys', true);
}

async function dialogs() {
  report('confirm', confirm('Sure?'));
  report('prompt', prompt('Name?', 'Zed'));
}

// A WAV of a tenth of a second of silence.
function wav() {
  const rate = 8000, samples = 800, b = new DataView(new ArrayBuffer(44 + samples));
  const text = (at, t) => [...t].forEach((c, i) => b.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF'); b.setUint32(4, 36 + samples, true); text(8, 'WAVEfmt ');
  b.setUint32(16, 16, true); b.setUint16(20, 1, true); b.setUint16(22, 1, true);
  b.setUint32(24, rate, true); b.setUint32(28, rate, true); b.setUint16(32, 1, true); b.setUint16(34, 8, true);
  text(36, 'data'); b.setUint32(40, samples, true);
  for (let i = 0; i < samples; i++) b.setUint8(44 + i, 128);
  return new Blob([b.buffer], { type: 'audio/wav' });
}

async function media() {
  const out = {};
  const audio = new Audio(URL.createObjectURL(wav()));
  try {
    await audio.play();
    out.sound = 'played';
  } catch (e) { out.sound = e.name; }
  report('media', out);
}

// The page's own files, fetched as from a web server: a module streamed
// into WebAssembly (answer() gives 42), a JSON file read after checking ok.
async function wasm() {
  const out = {};
  const r = await fetch('answer.wasm');
  out.file = { status: r.status, ok: r.ok, type: r.headers.get('content-type'), name: r.url.split('/').pop() };
  try {
    const { instance } = await WebAssembly.instantiateStreaming(fetch('answer.wasm'));
    out.streamed = instance.exports.answer();
    const module = await WebAssembly.compileStreaming(fetch(new Request('answer.wasm')));
    out.compiled = new WebAssembly.Instance(module).exports.answer();
  } catch (e) { out.streamed = String(e); }
  out.missing = await fetch('missing.json').then((r) => r.status, (e) => e.name);
  const json = await fetch('data.json');
  out.json = json.ok ? await json.clone().json() : json.status;
  out.blob = (await json.blob()).type;
  report('wasm', out);
}

const run = { storage, drop, selfdrop, nodrop, links, keys, dialogs, media, wasm };
window.addEventListener('load', () => {
  let number;
  try { number = new Intl.NumberFormat(navigator.language).format(1234.5); } catch (e) { number = String(e); }
  report('ready', { module: true, language: navigator.language, number });
  if (run[what]) Promise.resolve().then(run[what]).catch((e) => report('error', String(e)));
});

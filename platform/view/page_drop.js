// First in every frame of every document: a drop never navigates the view
// (the engine's default for a dropped file or link), and the page that reads
// a drop of files gets their addresses as text/uri-list, which the engine
// lists but keeps empty. Text dropped into a text field is still inserted.
(() => {
  const editable = (t) =>
    t instanceof Element && t.closest('input, textarea, [contenteditable]:not([contenteditable="false"])') !== null;
  const stop = (e) => {
    if (!editable(e.target)) e.preventDefault();
  };
  addEventListener('dragover', stop, true);
  addEventListener('drop', (e) => {
    stop(e);
    setTimeout(() => { pending = null; });
  }, true);

  // The host hands over the addresses of the files being dragged.
  let pending = null;
  Object.defineProperty(globalThis, Symbol.for('zumra.dropUris'), { value: (uris) => { pending = uris; } });
  const getData = DataTransfer.prototype.getData;
  const types = Object.getOwnPropertyDescriptor(DataTransfer.prototype, 'types').get;
  DataTransfer.prototype.getData = function (type) {
    const value = getData.call(this, type);
    if (value || !pending || String(type).toLowerCase() !== 'text/uri-list') return value;
    return types.call(this).includes('text/uri-list') ? pending.join('\r\n') : value;
  };
})();

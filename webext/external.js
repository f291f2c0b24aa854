// Installs window.external for a trusted page. Evaluated by the web-process
// extension, which passes the native call, the method names and their
// parameter letters (s string, n number, b boolean), and the command ids of
// the two buttons (from bridge/method_table.h, as the host knows them). `rules` is the value of
// external_rules.js, bound around this function when it is embedded.
(function (nativeCall, names, params, buttonOK, buttonCancel) {
  'use strict';

  // The extension cuts texts itself, in the pass that converts them.
  const convert = { s: rules.sWhole, n: rules.n, b: rules.b };

  function method(id, name, types) {
    const count = types.length;
    const f = function () {
      rules.checkCount(name, count, arguments.length);
      switch (count) {  // the common shapes without an array
        case 0: return nativeCall(id);
        case 1: return nativeCall(id, convert[types[0]](arguments[0], name, 0));
        case 2: return nativeCall(id, convert[types[0]](arguments[0], name, 0), convert[types[1]](arguments[1], name, 1));
      }
      const args = [id];
      for (let i = 0; i < count; i++) args.push(convert[types[i]](arguments[i], name, i));
      return nativeCall.apply(null, args);
    };
    Object.defineProperty(f, 'name', { value: name });
    return f;
  }

  const external = rules.makeExternal(names.map((name, i) => [name, method(i + 1, name, params[i])]));
  Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false, enumerable: true });

  // Clicks on these elements end the launcher's modal run. Bound once the
  // page has loaded, to the element found then by id or name.
  window.addEventListener('load', () => {
    [['ButtonOK', buttonOK], ['ButtonCancel', buttonCancel]].forEach(([id, event]) => {
      const el = document.getElementById(id) || document.getElementsByName(id)[0];
      if (el) el.addEventListener('click', () => nativeCall(event));
    });
  });
})

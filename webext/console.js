// Copies the page's console messages and its uncaught errors to the
// launcher's log. Evaluated in the page's world before any script of the
// page, by the web-process extension, which passes the native
// send(source, level, text, script, line). The page's console works as before.
(function (send) {
  'use strict';

  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    if (value !== null && typeof value === 'object') {
      try {
        const json = JSON.stringify(value);
        if (json !== undefined) return json;
      } catch (e) { /* a cycle, or a throwing toJSON */ }
      return Object.prototype.toString.call(value);
    }
    return String(value);
  }

  // The page's script and line that called the console: the first frame of
  // the stack that is not this file's.
  function caller() {
    const frames = String(new Error().stack || '').split('\n');
    for (const frame of frames) {
      const m = /@(.*):(\d+):\d+$/.exec(frame);
      if (m && !m[1].startsWith('zumra://')) return [m[1], Number(m[2])];
    }
    return ['', 0];
  }

  [['log', 'log'], ['info', 'info'], ['warn', 'warning'], ['error', 'error'], ['debug', 'debug']].forEach(([name, level]) => {
    const original = console[name];
    if (typeof original !== 'function') return;
    // A proxy keeps the method's name, length and identity for the page.
    console[name] = new Proxy(original, {
      apply(target, self, args) {
        try {
          const [script, line] = caller();
          send('console', level, args.map(text).join(' '), script, line);
        } catch (e) { /* the log never breaks the page */ }
        return Reflect.apply(target, self, args);
      },
    });
  });

  addEventListener('error', (event) => {
    if (!(event instanceof ErrorEvent)) return;  // a resource's error: the network reports it
    try {
      send('javascript', 'error', event.message, event.filename || '', event.lineno || 0);
    } catch (e) { /* as above */ }
  });
  addEventListener('unhandledrejection', (event) => {
    try {
      const [script, line] = caller();
      send('javascript', 'error', 'unhandled rejection: ' + text(event.reason), script, line);
    } catch (e) { /* as above */ }
  });
})

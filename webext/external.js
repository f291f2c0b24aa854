// Installs window.external for a trusted page. Evaluated by the web-process
// extension, which passes the native call, the method names and their
// parameter letters (s string, n number, b boolean).
(function (nativeCall, names, params) {
  'use strict';

  // Names match without regard to case, English rules: only a-z fold.
  const fold = (s) => s.replace(/[a-z]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 32));

  // Number text the way the host's variant conversion writes it.
  const numberText = (v) => String(v);

  // Rounds half to even, as the host's conversion to a 32-bit integer does.
  function toInt32(x, what) {
    if (!Number.isFinite(x)) throw new RangeError(what + ': overflow');
    let r = Math.round(x);
    if (Math.abs(x % 1) === 0.5 && r % 2 !== 0) r -= 1;
    if (r < -2147483648 || r > 2147483647) throw new RangeError(what + ': overflow');
    return r | 0;
  }

  const numeric = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/;

  const convert = {
    s(v, what) {
      if (typeof v === 'string') return v;
      if (v === null || v === undefined) throw new TypeError(what + ': a string is required, not ' + v);
      if (typeof v === 'number') return numberText(v);
      if (typeof v === 'boolean') return v ? '-1' : '0';
      return String(v);
    },
    n(v, what) {
      if (typeof v === 'number') return toInt32(v, what);
      if (typeof v === 'boolean') return v ? -1 : 0;
      if (v === undefined) return 0;
      if (typeof v === 'string' && numeric.test(v)) return toInt32(Number(v), what);
      throw new TypeError(what + ': a number is required, not ' + (typeof v === 'string' ? JSON.stringify(v) : v));
    },
    b(v, what) {
      if (typeof v === 'boolean') return v;
      if (typeof v === 'number') return v !== 0;
      if (v === undefined) return false;
      if (typeof v === 'string') {
        const t = v.trim().toLowerCase();
        if (t === 'true') return true;
        if (t === 'false') return false;
        if (numeric.test(v)) return Number(v) !== 0;
      }
      throw new TypeError(what + ': a boolean is required, not ' + (typeof v === 'string' ? JSON.stringify(v) : v));
    },
  };

  function method(id, name, types) {
    const count = types.length;
    const f = function () {
      if (arguments.length !== count) {
        throw new TypeError(name + ': ' + (arguments.length < count ? 'argument not optional' : 'wrong number of arguments') +
                            ' (takes ' + count + ', got ' + arguments.length + ')');
      }
      switch (count) {  // the common shapes without an array
        case 0: return nativeCall(id);
        case 1: return nativeCall(id, convert[types[0]](arguments[0], name + ' argument 1'));
        case 2: return nativeCall(id, convert[types[0]](arguments[0], name + ' argument 1'),
                                  convert[types[1]](arguments[1], name + ' argument 2'));
      }
      const args = [id];
      for (let i = 0; i < count; i++) args.push(convert[types[i]](arguments[i], name + ' argument ' + (i + 1)));
      return nativeCall.apply(null, args);
    };
    Object.defineProperty(f, 'name', { value: name });
    return f;
  }

  const byName = new Map();
  names.forEach((name, i) => {
    const key = fold(name);
    if (!byName.has(key)) byName.set(key, method(i + 1, name, params[i]));
  });

  const lookup = (prop) => (typeof prop === 'string' ? byName.get(fold(prop)) : undefined);
  const external = new Proxy(Object.create(null), {
    get: (t, prop) => lookup(prop),
    has: (t, prop) => lookup(prop) !== undefined,
    set: () => false,
    defineProperty: () => false,
    deleteProperty: () => false,
    ownKeys: () => [],
    getOwnPropertyDescriptor: () => undefined,
  });
  Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false, enumerable: true });

  // Clicks on these elements end the launcher's modal run. Bound once the
  // page has loaded, to the element found then by id or name.
  window.addEventListener('load', () => {
    [['ButtonOK', 100], ['ButtonCancel', 101]].forEach(([id, event]) => {
      const el = document.getElementById(id) || document.getElementsByName(id)[0];
      if (el) el.addEventListener('click', () => nativeCall(event));
    });
  });
})

// The rules of window.external as a page meets them: method names in any
// letter case, argument counts, the conversion of every argument to its
// declared type, and the shape of the object. One expression whose value is
// the rules; the launcher's extension and sdk/mock-external.js both run this
// very text, so a page sees the same conversions in a browser as in the
// launcher. Plain ES2015, for any desktop browser.
(function () {
  'use strict';

  // Taken now, before any page script could replace them.
  var numberValue = Number.prototype.valueOf;
  var stringValue = String.prototype.valueOf;
  var booleanValue = Boolean.prototype.valueOf;
  var isSafeInteger = Number.isSafeInteger;
  var isFinite = Number.isFinite;
  var round = Math.round;
  var abs = Math.abs;

  // Names match without regard to case, English rules: only a-z fold.
  function fold(name) {
    return name.replace(/[a-z]+/g, function (run) { return run.toUpperCase(); });
  }

  // new Number(3), new String("x") and new Boolean(false) count as their values.
  function unwrap(v) {
    try { return numberValue.call(v); } catch (e) { /* not a Number */ }
    try { return stringValue.call(v); } catch (e) { /* not a String */ }
    try { return booleanValue.call(v); } catch (e) { /* not a Boolean */ }
    return v;
  }

  function describe(v) {
    if (typeof v === 'string') return JSON.stringify(v);
    if (v === null || v === undefined || typeof v === 'number' || typeof v === 'boolean') return String(v);
    return 'a value of type ' + typeof v;
  }

  function mismatch(method, i, wanted, v) {
    return new TypeError(method + ' argument ' + (i + 1) + ': ' + wanted + ' is required, not ' + describe(v));
  }

  function overflow(method, i) {
    return new RangeError(method + ' argument ' + (i + 1) + ': overflow (a 32-bit integer is required)');
  }

  // A string as the launcher's handlers see it: it ends at its first NUL, and
  // half of a surrogate pair, which no character set can hold, becomes '?'.
  var special = /[\0\uD800-\uDFFF]/;
  var surrogates = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;
  function handlerText(s) {
    if (!special.test(s)) return s;
    var end = s.indexOf('\0');
    if (end >= 0) s = s.slice(0, end);
    return s.replace(surrogates, function (c) { return c.length === 2 ? c : '?'; });
  }

  function cut(s) {
    var end = s.indexOf('\0');
    return end < 0 ? s : s.slice(0, end);
  }

  // A number as text, the way the host's variant conversion writes one: whole
  // numbers that a double holds exactly in full, anything else as C's "%.15G"
  // writes it: 15 significant digits, trailing zeros dropped, exponent form
  // ("1E+21", "1E-05") where the exponent is below -4 or 15 and above.
  function numberText(x) {
    if (isSafeInteger(x) || !isFinite(x)) return String(x);  // -0 is "0"
    var e = x.toExponential(14);  // d.dddddddddddddde[+-]x, rounded to 15 digits
    var at = e.indexOf('e');
    var exponent = Number(e.slice(at + 1));
    if (exponent < -4 || exponent >= 15) {
      var mantissa = e.slice(0, at).replace(/\.?0+$/, '');
      var digits = String(abs(exponent));
      return mantissa + 'E' + (exponent < 0 ? '-' : '+') + (digits.length < 2 ? '0' + digits : digits);
    }
    return x.toFixed(14 - exponent).replace(/\.?0+$/, '');
  }

  // To a 32-bit integer with halves rounded to even (2.5 is 2, 3.5 is 4).
  function int32(x, method, i) {
    if (!isFinite(x)) throw overflow(method, i);
    var r = round(x);
    if (abs(x % 1) === 0.5 && r % 2 !== 0) r -= 1;
    if (r < -2147483648 || r > 2147483647) throw overflow(method, i);
    return r | 0;
  }

  // Decimal text with optional sign, fraction and exponent, blanks around.
  var numeric = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/;

  // Each takes the page's value, the method's name and the argument's index,
  // and gives the value the launcher receives or throws the script error.
  function toWholeText(v, method, i) {
    switch (typeof v) {
      case 'string': return v;
      case 'number': return numberText(v);
      case 'boolean': return v ? '-1' : '0';
      case 'undefined': break;
      case 'object':
        if (v === null) break;
        var u = unwrap(v);
        return u !== v ? toWholeText(u, method, i) : String(v);
      default: return String(v);
    }
    throw mismatch(method, i, 'a string', v);
  }

  function toText(v, method, i) {
    return handlerText(toWholeText(v, method, i));
  }

  function toNumber(v, method, i) {
    switch (typeof v) {
      case 'number': return int32(v, method, i);
      case 'boolean': return v ? -1 : 0;
      case 'undefined': return 0;
      case 'string':
        var t = cut(v);
        if (numeric.test(t)) return int32(Number(t), method, i);
        break;
      case 'bigint': return int32(Number(v), method, i);
      case 'object':
        if (v === null) break;
        var u = unwrap(v);
        if (u !== v) return toNumber(u, method, i);
        break;
    }
    throw mismatch(method, i, 'a number', v);
  }

  function toBoolean(v, method, i) {
    switch (typeof v) {
      case 'boolean': return v;
      case 'number': return v !== 0;  // NaN too is not zero
      case 'undefined': return false;
      case 'string':
        var t = cut(v).trim().toLowerCase();
        if (t === 'true') return true;
        if (t === 'false') return false;
        if (numeric.test(t)) return Number(t) !== 0;
        break;
      case 'bigint': return Number(v) !== 0;
      case 'object':
        if (v === null) break;
        var u = unwrap(v);
        if (u !== v) return toBoolean(u, method, i);
        break;
    }
    throw mismatch(method, i, 'a boolean', v);
  }

  function checkCount(method, count, given) {
    if (given === count) return;
    throw new TypeError(method + ': ' + (given < count ? 'argument not optional' : 'wrong number of arguments') +
                        ' (takes ' + count + ', got ' + given + ')');
  }

  // The external object: `methods` is [name, function] in table order. It
  // lists the names as its own enumerable properties, finds them in any
  // letter case, and cannot be changed.
  function makeExternal(methods) {
    var folded = new Map();  // the first of names that differ only in case wins
    methods.forEach(function (m) {
      if (!folded.has(fold(m[0]))) folded.set(fold(m[0]), m[1]);
    });
    var target = Object.create(null);
    var exact = new Map();
    methods.forEach(function (m) {
      var f = folded.get(fold(m[0]));
      exact.set(m[0], f);
      Object.defineProperty(target, m[0], { value: f, enumerable: true, writable: false, configurable: false });
    });
    function lookup(name) {
      if (typeof name !== 'string') return undefined;
      var f = exact.get(name);
      return f !== undefined ? f : folded.get(fold(name));
    }
    var refuse = function () { return false; };
    return new Proxy(target, {
      get: function (t, name) { return lookup(name); },
      has: function (t, name) { return lookup(name) !== undefined; },
      set: refuse,
      defineProperty: refuse,
      deleteProperty: refuse,
      preventExtensions: refuse,
      setPrototypeOf: refuse,
    });
  }

  return Object.freeze({
    s: toText,
    // The text before the handlers' cut (first NUL, lone surrogates), for
    // the launcher's extension, which makes the cut while converting it.
    sWhole: toWholeText,
    n: toNumber,
    b: toBoolean,
    numberText: numberText,
    checkCount: checkCount,
    makeExternal: makeExternal,
  });
})()

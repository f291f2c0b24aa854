/* A stand-in for the launcher's window.external, for working on a page in
 * any desktop browser. Load it before the page's own script:
 *
 *   <script src="../sdk/mock-external.js"></script>
 *
 * Inside the launcher it does nothing: the real object is already there.
 * Everywhere else it installs an object with the launcher's 27 methods that
 * applies the launcher's argument rules (with the launcher's own code for
 * them), logs every call to the console with its result and duration, and
 * plays a small login server, web server and file system so that login,
 * news, download, unpacking and play can be tried. Page functions can be
 * fired by hand:
 *
 *   ZumraMock.fire("OnLoginEvent", "4")
 *   ZumraMock.fire("DownloadUpdateCallBack", '{"p":40,"arg":"update"}')
 *
 * and the simulation can be steered (see ZumraMock.options):
 *
 *   ZumraMock.set({ connect: "fail" })      // the next connects fail ("4")
 *   ZumraMock.set({ download: "fail" })     // downloads end with {"p":-1}
 *   ZumraMock.set({ download: "corrupt" })  // a download with #sha256= in its address fails at its end
 *   ZumraMock.set({ connect: "hang" })      // connects wait for ...
 *   ZumraMock.finishConnect(true)           // ... this: "1" (or false: "4")
 *   ZumraMock.closeConnection()             // the server hangs up ("2")
 *   ZumraMock.serverMessage(7, "hello")     // the server sends a message
 *
 * The URL's query can preset the start argument and options:
 * index.html?arg=login%3D127.0.0.1%3A7001&connect=fail
 */
(function () {
  "use strict";

  var existing = window.external;
  if (existing && typeof existing.GetAppStartArg === "function") return;  // the launcher's own

  var query = new URLSearchParams(window.location.search);

  // What the simulation does; all of it can be changed with ZumraMock.set.
  var options = {
    startArg: query.get("arg") || "",
    launcherDir: "/opt/zumra",
    clientDir: "/home/player/.local/share/ZUMRA/",
    localIP: "192.0.2.10",
    connect: query.get("connect") || "ok",       // "ok" | "fail" | "hang"
    refusePorts: [],                             // ports whose connects fail
    delayMs: Number(query.get("delay") || 250),  // time of one simulated step
    profile: null,           // profile text; null: {"name":user,"level":12,"realm":"Emerald Keep"}
    messages: [              // later messages after the profile: [type, text]
      [100, "Welcome back! 2 friends are online."],
      [101, "Server maintenance tonight at 04:00 UTC."],
      [2, '{"online":1284}']
    ],
    http: {                  // url substring -> reply body, "error", or null (no reply)
      "news": JSON.stringify({ items: [
        { date: "2025-06-12", title: "Season 3: The Emerald Keep", url: "https://zumra.invalid/news/emerald-keep",
          text: "A new keep rises in the north. Gather your guild and claim it." },
        { date: "2025-06-05", title: "Double experience weekend", url: "https://zumra.invalid/news/double-xp",
          text: "From Friday to Sunday every quest gives twice the experience." },
        { date: "2025-05-28", title: "The Amber Coast opens", url: "https://zumra.invalid/news/amber-coast",
          text: "A second realm for players in the south, with new ships to sail." }
      ] }),
      "status": JSON.stringify({
        servers: [
          { name: "Emerald Keep", state: "online", players: 1284 },
          { name: "Amber Coast", state: "busy", players: 3022 },
          { name: "Obsidian Gate", state: "maintenance" }
        ],
        update: { version: "1.3.0", size: 48213504,
                  sha256: "9f2c5e0c3b1d4a6e8f7a0b2c4d6e8f0a1b3c5d7e9f1a3b5c7d9e1f3a5b7c9d0e" }
      })
    },
    download: query.get("download") || "ok",     // "ok" | "fail" | "corrupt" (a digest in the address mismatches)
    downloadSteps: 12,
    unzip: query.get("unzip") || "ok",           // "ok" | "fail"
    persist: query.get("persist") === "1"        // keep settings in localStorage
  };

  // ---- the launcher's rules ---------------------------------------------
  // Names, argument counts, conversions and the object's shape, exactly as
  // the launcher applies them: the text between the marker lines is the
  // launcher's own webext/external_rules.js.

  var rules =
/* >>> webext/external_rules.js */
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
/* <<< webext/external_rules.js */
  ;

  // ---- simulated state ---------------------------------------------------

  var IDLE = 0, CONNECTING = 1, CONNECTED = 2, CLOSED = 3;
  var net = { state: IDLE, phase: 1, timers: [], host: "", port: 0 };
  var files = {};          // path -> true, the files the mock knows of
  var lastError = 0;
  var windowState = { x: 464, y: 272, show: 5 };
  var calls = [];
  var stores = { client: {}, launcher: {} };

  function storeGet(which, key) {
    key = key.toLowerCase();
    if (options.persist) {
      var v = window.localStorage.getItem("zumra-mock." + which + "." + key);
      return v === null ? undefined : v;
    }
    return stores[which][key];
  }

  function storeSet(which, key, value) {
    key = key.toLowerCase();
    if (options.persist) window.localStorage.setItem("zumra-mock." + which + "." + key, value);
    else stores[which][key] = value;
  }

  function later(ms, fn) {
    var id = setTimeout(fn, ms);
    net.timers.push(id);
    return id;
  }

  function cancelNet() {
    net.timers.forEach(clearTimeout);
    net.timers = [];
  }

  // ---- calls into the page -----------------------------------------------

  function describe(v) { return typeof v === "string" ? JSON.stringify(v) : String(v); }

  // Calls a global page function the way the launcher does: by name, with one
  // text; nothing happens when the page has no such function.
  function pageFunction(name) {
    var fn = window[name];
    if (typeof fn !== "function" && /^[A-Za-z_$][\w$]*$/.test(name)) {
      // let and const at the top of a script are globals too, but not window's
      try { fn = (0, eval)("typeof " + name + " === 'function' ? " + name + " : undefined"); } catch (e) { fn = undefined; }
    }
    return typeof fn === "function" ? fn : null;
  }

  function invoke(name, text) {
    text = String(text);
    var fn = pageFunction(name);
    if (!fn) {
      console.info("[zumra] page has no function " + name + "; " + describe(text) + " dropped");
      return false;
    }
    var t0 = performance.now();
    try {
      var result = fn.call(window, text);
      console.log("[zumra] page " + name + "(" + describe(text) + ") -> " + describe(result) +
        " (" + (performance.now() - t0).toFixed(1) + " ms)");
      return name === "CallFunction" ? result : true;
    } catch (e) {
      console.error("[zumra] page " + name + "(" + describe(text) + ") threw: " + e);
      throw e;
    }
  }

  // An event from a simulated server or worker: the launcher would show a
  // script error of the page in a message box, the mock in the console.
  function deliver(name, text) {
    try { invoke(name, text); } catch (e) { /* logged by invoke */ }
  }

  // ---- the login server --------------------------------------------------

  function connectOutcome(port) {
    if (options.refusePorts.indexOf(port) >= 0) return "fail";
    return options.connect;
  }

  function serverSends(type, text) {
    if (net.state !== CONNECTED) return;
    if (net.phase === 1) {
      net.phase = 2;
      deliver("OnLoginProfile", text);
    } else {
      deliver("OnLoginMessage", (type & 255) + "," + text);
    }
  }

  function loginReply(text) {
    var user = text;
    try {
      var req = JSON.parse(text);
      user = req && (req.user || req.name) || text;
    } catch (e) {
      user = text.split(/[,\t\n]/)[0];
    }
    var profile = options.profile !== null ? options.profile
      : JSON.stringify({ name: String(user), level: 12, realm: "Emerald Keep" });
    later(options.delayMs, function () {
      serverSends(0, profile);
      options.messages.forEach(function (m, i) {
        later(options.delayMs * (2 + 3 * i), function () { serverSends(m[0], m[1]); });
      });
    });
  }

  // ---- the methods -------------------------------------------------------

  function ConnectLoginServer(host, port, blocking) {
    if (net.state === CONNECTING || net.state === CONNECTED) return blocking;
    net.phase = 1;
    net.host = host;
    net.port = port;
    net.state = CONNECTING;
    var outcome = connectOutcome(port);
    if (/\.invalid$/i.test(host)) {  // a name that does not resolve fails at once
      net.state = CLOSED;
      lastError = -2;
      invoke("OnLoginEvent", "4");
      return false;
    }
    if (blocking) {
      if (outcome !== "ok") {
        net.state = CLOSED;
        lastError = 111;
        invoke("OnLoginEvent", "4");
        return false;
      }
      net.state = CONNECTED;
      invoke("OnLoginEvent", "1");
      return true;
    }
    if (outcome !== "hang") later(options.delayMs, function () { finishConnect(outcome === "ok"); });
    return false;
  }

  // Ends a pending attempt; with connect "hang" only this ends it.
  function finishConnect(ok) {
    if (net.state !== CONNECTING) return false;
    if (ok) {
      net.state = CONNECTED;
      deliver("OnLoginEvent", "1");
    } else {
      net.state = CLOSED;
      lastError = 111;
      deliver("OnLoginEvent", "4");
    }
    return true;
  }

  function DisconnectLoginServer() {
    if (net.state === CONNECTED) {
      cancelNet();
      net.state = IDLE;
    }
    return null;
  }

  function RequestLoginMsg(type, text) {
    if (net.state !== CONNECTED) return false;
    if (net.phase === 1) loginReply(text);
    return true;
  }

  function reportText(p, arg) { return arg === "" ? '{"p":' + p + "}" : '{"p":' + p + ',"arg":' + arg + "}"; }

  // The digest an address asks for in its fragment, as the launcher reads
  // it: null for none, "bad" for one that cannot be checked.
  function digestOf(url) {
    var hash = url.indexOf("#");
    if (hash < 0) return null;
    var m = /^([A-Za-z0-9_-]+)=(.*)$/.exec(url.slice(hash + 1));
    if (!m || !/^(md|sha|blake|ripemd|sm3|whirlpool|crc|xxh|gost)/i.test(m[1])) return null;
    var name = m[1].toLowerCase(), want = { sha256: 64, sha512: 128 }[name];
    return want && m[2].length === want && /^[0-9a-f]+$/i.test(m[2]) ? name : "bad";
  }

  function DownloadFile(url, filePath, arg) {
    var steps = options.downloadSteps, fail = options.download === "fail";
    var digest = digestOf(url);
    if (digest === "bad") {  // fails at once, before anything is asked
      setTimeout(function () { lastError = 87; deliver("DownloadFinishCallBack", reportText(-1, arg)); }, 0);
      return null;
    }
    var i = 0;
    function step() {
      i++;
      if (fail && i > steps / 3) {
        deliver("DownloadFinishCallBack", reportText(-1, arg));
        return;
      }
      deliver("DownloadUpdateCallBack", reportText(Math.floor(i / steps * 100), arg));
      if (i < steps) {
        setTimeout(step, options.delayMs / 2);
      } else if (digest && options.download === "corrupt") {
        setTimeout(function () { lastError = 13; deliver("DownloadFinishCallBack", reportText(-1, arg)); },
                   options.delayMs / 2);
      } else {
        files[filePath] = true;
        setTimeout(function () { deliver("DownloadFinishCallBack", reportText(100, arg)); }, options.delayMs / 2);
      }
    }
    setTimeout(step, options.delayMs / 2);
    return null;
  }

  function HttpRequest(url, verb, body, tag) {
    var reply;
    Object.keys(options.http).some(function (k) {
      if (url.indexOf(k) >= 0) { reply = options.http[k]; return true; }
      return false;
    });
    var t = tag !== "" ? tag : url;
    if (!/^[a-z][a-z0-9+.-]*:\/\/[^\/]/i.test(url)) return null;  // cannot be split: no reply
    if (reply === undefined || reply === null) return null;        // as for a 404: no reply
    setTimeout(function () {
      deliver("HttpReponse", reply === "error" ? t + ",error" : t + "," + reply);
    }, options.delayMs);
    return null;
  }

  function UnZipFile(zipPath, destDir) {
    if (!files[zipPath] || destDir === "" || options.unzip !== "ok") return false;
    delete files[zipPath];
    files[destDir] = true;
    return true;
  }

  function exited(how) {
    mock.ended = how;
    var note = document.createElement("div");
    note.id = "ZumraMockEnded";
    note.textContent = "The launcher has ended (" + how + ").";
    note.style.cssText = "position:fixed;inset:0;display:grid;place-items:center;background:rgba(0,0,0,.8);" +
      "color:#fff;font:16px sans-serif;z-index:2147483647";
    document.body.appendChild(note);
  }

  // name, parameter types (s string, n number, b boolean), result type, handler
  var table = [
    ["GetLocalIP", "", "s", function () { return options.localIP; }],
    ["Log", "sn", "0", function () { return null; }],
    ["CallFunction", "s", "s", function (a) {
      if (!pageFunction("CallFunction")) return '{"error":"script not ready"}';
      var r = invoke("CallFunction", a);
      if (r === undefined || r === null) return "";
      return typeof r === "boolean" ? (r ? "-1" : "0") : String(r);
    }],
    ["Alert", "s", "0", function (t) { window.alert(t); return null; }],
    ["ClipWindow", "", "0", function () { return null; }],
    ["GetLanucherDirPath", "", "s", function () { return options.launcherDir; }],
    ["GetClientDirPath", "", "s", function () { return options.clientDir; }],
    ["RequestAdministrator", "", "b", function () { return false; }],
    ["IsAdmin", "", "b", function () {
      var t = String(Math.floor(Date.now() / 1000) >>> 0);
      storeSet("launcher", "Time", t);
      return storeGet("launcher", "Time") === t;
    }],
    ["OpenUrl", "s", "0", function (u) { window.open(u, "_blank"); return null; }],
    ["ShowWindowByType", "n", "0", function (c) { windowState.show = c; return null; }],
    ["ReadConfig", "ss", "s", function (k, d) { var v = storeGet("client", k); return (v === undefined ? d : v).slice(0, 259); }],
    ["WriteConfig", "ss", "0", function (k, v) { storeSet("client", k, v); return null; }],
    ["ReadLaunhcerConfig", "ss", "s", function (k, d) { var v = storeGet("launcher", k); return (v === undefined ? d : v).slice(0, 259); }],
    ["WriteLauncerConfig", "ss", "0", function (k, v) { storeSet("launcher", k, v); return null; }],
    ["GetError", "", "n", function () { return lastError; }],
    ["DisconnectLoginServer", "", "0", DisconnectLoginServer],
    ["ConnectLoginServer", "snb", "b", ConnectLoginServer],
    ["GetLoginServerState", "", "n", function () { return net.state; }],
    ["SetWindowPosition", "nn", "0", function (dx, dy) { windowState.x += dx; windowState.y += dy; return null; }],
    ["HttpRequest", "ssss", "0", HttpRequest],
    ["StartApp", "ss", "b", function (f, p) { mock.started.push({ file: f, parameters: p }); return true; }],
    ["UnZipFile", "ss", "b", UnZipFile],
    ["DownloadFile", "sss", "0", DownloadFile],
    ["RequestLoginMsg", "ns", "b", RequestLoginMsg],
    ["GetAppStartArg", "", "s", function () { return options.startArg; }],
    ["Exit", "", "0", function () { exited("Exit"); return null; }]
  ];

  var external = rules.makeExternal(table.map(function (row) {
    var name = row[0], params = row[1], resultType = row[2], handler = row[3];
    return [name, function () {
      rules.checkCount(name, params.length, arguments.length);
      var args = [];
      for (var i = 0; i < params.length; i++) args.push(rules[params[i]](arguments[i], name, i));
      var t0 = performance.now();
      var result = handler.apply(null, args);
      if (resultType === "0") result = null;
      else if (resultType === "b") result = Boolean(result);
      calls.push({ name: name, args: args, result: result });
      console.log("[zumra] external." + name + "(" + args.map(describe).join(", ") + ") -> " + describe(result) +
        " (" + (performance.now() - t0).toFixed(1) + " ms)");
      return result;
    }];
  }));

  var mock = {
    options: options,
    calls: calls,          // every external call: {name, args, result}
    started: [],           // every StartApp: {file, parameters}
    files: files,
    window: windowState,   // the simulated window: x, y, last show code
    ended: "",             // "Exit" or the id of the button that closed it
    set: function (o) { Object.keys(o).forEach(function (k) { options[k] = o[k]; }); return options; },
    fire: function (name, text) { return invoke(name, text === undefined ? "" : text); },
    state: function () { return net.state; },
    finishConnect: function (ok) { return finishConnect(ok !== false); },
    closeConnection: function () {
      if (net.state !== CONNECTED) return false;
      cancelNet();
      net.state = CLOSED;
      deliver("OnLoginEvent", "2");
      return true;
    },
    serverMessage: function (type, text) { serverSends(type, text); }
  };

  Object.defineProperty(window, "external", { value: external, writable: false, configurable: false, enumerable: true });
  window.ZumraMock = mock;

  // The launcher ends on a click on either of these ids.
  document.addEventListener("click", function (e) {
    var el = e.target && e.target.closest && e.target.closest("#ButtonOK, #ButtonCancel");
    if (el && !mock.ended) {
      console.log("[zumra] click on " + el.id + ": the launcher closes");
      exited(el.id);
    }
  }, true);

  // The launcher never lets these keys reach the page; with Alt held, all
  // pass, and Enter and Esc pass where <meta name="launcher-keys"> asks.
  function askedFor(key) {
    var meta = document.querySelector('meta[name="launcher-keys" i]');
    var words = meta ? String(meta.content).toLowerCase().split(/[\s,]+/) : [];
    return key === "Enter" ? words.indexOf("enter") >= 0
      : words.indexOf("escape") >= 0 || words.indexOf("esc") >= 0;
  }
  window.addEventListener("keydown", function (e) {
    var k = e.key;
    var swallowed = !e.altKey && ((e.ctrlKey && (k === "n" || k === "N" || k === "f" || k === "F")) ||
      k === "F5" || ((k === "Escape" || k === "Enter") && !askedFor(k)));
    if (swallowed) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  console.info("[zumra] mock window.external installed; try ZumraMock.fire(\"OnLoginEvent\", \"4\")");
})();

/* A stand-in for the launcher's window.external, for working on a page in
 * any desktop browser. Load it before the page's own script:
 *
 *   <script src="../sdk/mock-external.js"></script>
 *
 * Inside the launcher it does nothing: the real object is already there.
 * Everywhere else it installs an object with the launcher's 27 methods that
 * applies the launcher's argument rules, logs every call to the console with
 * its result and duration, and plays a small login server, web server and
 * file system so that login, news, download, unpacking and play can be
 * tried. Page functions can be fired by hand:
 *
 *   ZumraMock.fire("OnLoginEvent", "4")
 *   ZumraMock.fire("DownloadUpdateCallBack", '{"p":40,"arg":"update"}')
 *
 * and the simulation can be steered (see ZumraMock.options):
 *
 *   ZumraMock.set({ connect: "fail" })      // the next connects fail ("4")
 *   ZumraMock.set({ download: "fail" })     // downloads end with {"p":-1}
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
        update: { version: "1.3.0", size: 48213504 }
      })
    },
    download: query.get("download") || "ok",     // "ok" | "fail"
    downloadSteps: 12,
    unzip: query.get("unzip") || "ok",           // "ok" | "fail"
    persist: query.get("persist") === "1"        // keep settings in localStorage
  };

  // ---- argument rules of the launcher ------------------------------------

  function scriptError(message) { return new TypeError(message); }

  function toStringArg(v, method, i) {
    if (v === null || v === undefined) {
      throw scriptError(method + ": argument " + (i + 1) + " must be a string, not " + v);
    }
    return String(v);
  }

  function toNumberArg(v, method, i) {
    var n = typeof v === "string" && v.trim() === "" ? NaN : Number(v);
    if (v === null || v === undefined || !isFinite(n)) {
      throw scriptError(method + ": argument " + (i + 1) + " must be a number, not " + JSON.stringify(v));
    }
    n = Math.round(n);
    if (n > 2147483647 || n < -2147483648) throw scriptError(method + ": argument " + (i + 1) + " is out of range");
    return n;
  }

  function toBoolArg(v, method, i) {
    if (v === null || v === undefined) throw scriptError(method + ": argument " + (i + 1) + " must be a boolean");
    if (typeof v === "string") {
      var t = v.trim().toLowerCase();
      if (t === "true") return true;
      if (t === "false") return false;
      var n = Number(t);
      if (t === "" || !isFinite(n)) throw scriptError(method + ": argument " + (i + 1) + " must be a boolean");
      return n !== 0;
    }
    return Boolean(Number(v));
  }

  var convert = { s: toStringArg, n: toNumberArg, b: toBoolArg };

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
  function invoke(name, text) {
    text = String(text);
    var fn = window[name];
    if (typeof fn !== "function" && /^[A-Za-z_$][\w$]*$/.test(name)) {
      // let and const at the top of a script are globals too, but not window's
      try { fn = (0, eval)("typeof " + name + " === 'function' ? " + name + " : undefined"); } catch (e) { fn = undefined; }
    }
    if (typeof fn !== "function") {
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

  function DownloadFile(url, filePath, arg) {
    var steps = options.downloadSteps, fail = options.download !== "ok";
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
      var fn = typeof window.CallFunction === "function" ? window.CallFunction : null;
      if (!fn) return '{"error":"script not ready"}';
      return String(invoke("CallFunction", a));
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

  var byName = {};
  table.forEach(function (row) {
    var name = row[0], params = row[1], resultType = row[2], handler = row[3];
    byName[name.toLowerCase()] = function () {
      if (arguments.length !== params.length) {
        throw scriptError(name + " takes " + params.length + " argument" + (params.length === 1 ? "" : "s") +
          ", not " + arguments.length);
      }
      var args = [];
      for (var i = 0; i < params.length; i++) args.push(convert[params[i]](arguments[i], name, i));
      var t0 = performance.now();
      var result = handler.apply(null, args);
      if (resultType === "0") result = null;
      else if (resultType === "b") result = Boolean(result);
      calls.push({ name: name, args: args, result: result });
      console.log("[zumra] external." + name + "(" + args.map(describe).join(", ") + ") -> " + describe(result) +
        " (" + (performance.now() - t0).toFixed(1) + " ms)");
      return result;
    };
  });

  // Names match without regard to case; anything else is a script error.
  var external = new Proxy(Object.create(null), {
    get: function (target, prop) {
      // An unknown name reads as undefined, so calling it is a TypeError.
      return typeof prop === "string" ? byName[prop.toLowerCase()] : undefined;
    },
    has: function (target, prop) { return typeof prop === "string" && prop.toLowerCase() in byName; },
    set: function () { return false; }
  });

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

  Object.defineProperty(window, "external", { value: external, configurable: true, enumerable: true });
  window.ZumraMock = mock;

  // The launcher ends on a click on either of these ids.
  document.addEventListener("click", function (e) {
    var el = e.target && e.target.closest && e.target.closest("#ButtonOK, #ButtonCancel");
    if (el && !mock.ended) {
      console.log("[zumra] click on " + el.id + ": the launcher closes");
      exited(el.id);
    }
  }, true);

  // The launcher never lets these keys reach the page.
  window.addEventListener("keydown", function (e) {
    var k = e.key;
    var swallowed = (e.ctrlKey && (k === "n" || k === "N" || k === "f" || k === "F")) ||
      k === "F5" || k === "Escape" || k === "Enter";
    if (swallowed) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  console.info("[zumra] mock window.external installed; try ZumraMock.fire(\"OnLoginEvent\", \"4\")");
})();

// The demo launcher page. Everything goes through window.external; the
// launcher answers through the global functions further down (OnLoginEvent,
// OnLoginProfile, OnLoginMessage, DownloadUpdateCallBack,
// DownloadFinishCallBack, HttpReponse, CallFunction), which must stay plain
// top-level function declarations so the launcher can find them by name.
//
// Where the servers are, first match wins:
//   1. the start argument: login=HOST:PORT web=BASE_URL news=URL status=URL
//      update=URL (leading dashes optional: --login=127.0.0.1:7000)
//   2. keys of section "Game" in the launcher's config.ini: LoginHost,
//      LoginPort, WebBase, NewsUrl, StatusUrl, UpdateUrl, GameExe
//   3. 127.0.0.1:7000, http://127.0.0.1:8080/news.json, .../status.json and
//      .../update.zip
//
// The status (servers and the latest game version with its size) is
// {"servers":[{"name","state","players"}],"update":{"version","size"}}.

var LAUNCHER_VERSION = "0.1.0";  // the project's version (checked by the build)
var LOGIN_REQUEST_TYPE = 1;      // the login message: {"user":..., "password":...}
var SW_MINIMIZE = 6;
var WEB_TIMEOUT_MS = 8000;       // the launcher sends no reply for a 404
var LOGIN_TIMEOUT_MS = 10000;    // connected, but no profile came back
var SPEED_WINDOW_MS = 3000;      // the download speed is measured over this much time
var SPEED_MIN_MS = 200;          // and shown once there is this much to measure

var ext = window.external;
var settings = null;
var login = { phase: "idle", user: "", password: "", timer: 0, profileName: "" };
// phase: idle (not installed), checking, installed (up to date), available,
// unknown (installed, latest version unknown), downloading, unpacking, failed.
// installedVersion: what the last install brought ("" when unknown);
// fresh: installed during this run.
var update = { phase: "idle", installed: false, gamePath: "", installedVersion: "", fresh: false,
  downloading: "", samples: [] };
// statusInfo.latest: {version, size, sha256} of the server's update, once known. (Not
// "status": that name is taken by window.status.)
var statusInfo = { phase: "loading", latest: null, timer: 0 };
var newsTimer = 0;

/** @returns {any} the element; any, so type checks let .value and .disabled pass */
function $(id) { return document.getElementById(id); }

// ---- settings -------------------------------------------------------------

// Splits the start argument into key=value options; quoted values may hold
// blanks ("web=http://host:8080/a b").
function parseStartArg(text) {
  var options = {};
  var re = /"([^"]*)"|(\S+)/g;
  var m;
  while ((m = re.exec(text || "")) !== null) {
    var token = m[1] !== undefined ? m[1] : m[2];
    var eq = token.indexOf("=");
    if (eq <= 0) continue;
    var key = token.slice(0, eq).replace(/^-+/, "").toLowerCase();
    var value = token.slice(eq + 1).replace(/^"(.*)"$/, "$1");
    if (key) options[key] = value;
  }
  return options;
}

function withSlash(url) { return /\/$/.test(url) ? url : url + "/"; }

// Joins a directory from the launcher (which may or may not end in a
// separator) with a name, in the directory's own separator.
function joinPath(dir, name) {
  var sep = dir.indexOf("\\") >= 0 && dir.indexOf("/") < 0 ? "\\" : "/";
  if (dir === "") return name;
  return /[\\/]$/.test(dir) ? dir + name : dir + sep + name;
}

function loadSettings() {
  var startArg = ext.GetAppStartArg();
  var opt = parseStartArg(startArg);
  var host = ext.ReadLaunhcerConfig("LoginHost", "127.0.0.1");
  var port = ext.ReadLaunhcerConfig("LoginPort", "7000");
  if (opt.login) {
    var colon = opt.login.lastIndexOf(":");
    if (colon > 0) {
      host = opt.login.slice(0, colon);
      port = opt.login.slice(colon + 1);
    } else {
      host = opt.login;
    }
  }
  var base = withSlash(opt.web || ext.ReadLaunhcerConfig("WebBase", "http://127.0.0.1:8080/"));
  var clientDir = ext.GetClientDirPath();
  return {
    startArg: startArg,
    launcherDir: ext.GetLanucherDirPath(),
    clientDir: clientDir,
    loginHost: host,
    loginPort: parseInt(port, 10) || 7000,
    newsUrl: opt.news || ext.ReadLaunhcerConfig("NewsUrl", "") || base + "news.json",
    statusUrl: opt.status || ext.ReadLaunhcerConfig("StatusUrl", "") || base + "status.json",
    updateUrl: opt.update || ext.ReadLaunhcerConfig("UpdateUrl", "") || base + "update.zip",
    gameDir: joinPath(clientDir, "game"),
    gameExe: ext.ReadLaunhcerConfig("GameExe", "demo_game"),
    zipPath: joinPath(clientDir, "update.zip")
  };
}

function serverText() { return settings.loginHost + ":" + settings.loginPort; }

// ---- window ---------------------------------------------------------------

function setupDrag() {
  var area = $("DragArea");
  var last = null;
  area.addEventListener("pointerdown", function (e) {
    if (e.button !== 0 || /** @type {Element} */ (e.target).closest("button")) return;
    last = { x: Math.round(e.screenX), y: Math.round(e.screenY) };
    area.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  function follow(e) {
    if (!last) return;
    // Screen coordinates: the pointer's place on the window changes as the
    // window follows it, its place on the screen does not. Whole pixels, so
    // fractional positions (scaled screens) do not add up rounding errors.
    var x = Math.round(e.screenX), y = Math.round(e.screenY);
    var dx = x - last.x, dy = y - last.y;
    if (dx === 0 && dy === 0) return;
    last = { x: x, y: y };
    ext.SetWindowPosition(dx, dy);
  }
  function stop() { last = null; }
  area.addEventListener("pointermove", follow);
  area.addEventListener("pointerup", function (e) { follow(e); stop(); });
  area.addEventListener("pointercancel", stop);
  window.addEventListener("blur", stop);
}

// ---- text -----------------------------------------------------------------

function plural(n, one, many) { return n === 1 ? one : many; }

function grouped(n) { return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ","); }

// 1234567 -> "1.2 MB" (powers of 1000, as download sizes are told).
function formatBytes(n) {
  if (!(n >= 0)) return "";
  var units = ["kB", "MB", "GB", "TB"];
  if (n < 1000) return Math.round(n) + " B";
  var i = -1;
  do { n /= 1000; i++; } while (n >= 999.95 && i < units.length - 1);
  return n.toFixed(n < 10 && i > 0 ? 2 : 1) + " " + units[i];
}

// 75 -> "1 min 15 s left".
function formatTimeLeft(seconds) {
  var s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return s + " s left";
  var m = Math.floor(s / 60);
  if (s < 600) return m + " min " + (s % 60) + " s left";
  if (s < 3600) return Math.round(s / 60) + " min left";
  var h = Math.floor(s / 3600);
  return h + " h " + Math.round((s - 3600 * h) / 60) + " min left";
}

function capitalized(text) { return text.charAt(0).toUpperCase() + text.slice(1); }

// The plain fields of an object as "Key value" parts; secrets and nested
// values are left out.
function fieldTexts(data, skip) {
  var parts = [];
  Object.keys(data).forEach(function (k) {
    var v = data[k];
    if (skip.indexOf(k) >= 0 || /password|token|secret/i.test(k) || v === null || typeof v === "object") return;
    parts.push(capitalized(k) + " " + (typeof v === "number" ? grouped(v) : String(v)));
  });
  return parts;
}

// What a server message says, in words: a plain text stays as it is; JSON
// becomes a sentence ({"online":3} -> "3 players are online.") or its text.
function messageText(text) {
  var data;
  try { data = JSON.parse(text); } catch (e) { return text; }
  if (typeof data === "string") return data;
  if (data === null || typeof data !== "object" || Array.isArray(data)) return text;
  if (typeof data.text === "string") return data.text;
  if (typeof data.message === "string") return data.message;
  if (typeof data.online === "number") {
    return grouped(data.online) + plural(data.online, " player is", " players are") + " online.";
  }
  var parts = fieldTexts(data, []);
  return parts.length ? parts.join(" \u00b7 ") : text;
}

function clockTime(date) {
  function two(n) { return (n < 10 ? "0" : "") + n; }
  return two(date.getHours()) + ":" + two(date.getMinutes());
}

// Only web addresses go to the browser: a news item must not open files or
// programs on the player's computer.
function isWebAddress(url) { return /^https?:\/\/[^\s\/]/i.test(url); }

// ---- news -----------------------------------------------------------------

function requestNews() {
  document.body.dataset.news = "loading";
  showNewsNote("Loading news\u2026");
  clearTimeout(newsTimer);
  newsTimer = setTimeout(function () {
    if (document.body.dataset.news === "loading") {
      document.body.dataset.news = "error";
      showNewsNote("No news right now.");
    }
  }, WEB_TIMEOUT_MS);
  ext.HttpRequest(settings.newsUrl, "GET", "", "news");
}

function showNewsNote(text) {
  var list = $("NewsList");
  list.textContent = "";
  var li = document.createElement("li");
  li.className = "news-note";
  li.id = "NewsStatus";
  li.dir = "auto";
  li.textContent = text;
  list.appendChild(li);
}

// News is {"items":[{"date","title","text","url"}]} or a bare array of those;
// any other text is shown line by line.
function parseNews(body) {
  try {
    var data = JSON.parse(body);
    var items = Array.isArray(data) ? data : data && data.items;
    if (Array.isArray(items)) {
      return items.filter(function (it) { return it && typeof it === "object"; }).map(function (it) {
        return { date: String(it.date || ""), title: String(it.title || ""), text: String(it.text || ""),
          url: typeof it.url === "string" && isWebAddress(it.url) ? it.url : "" };
      });
    }
  } catch (e) { /* not JSON: plain lines */ }
  return body.split(/\r?\n/).filter(function (l) { return l.trim() !== ""; })
    .map(function (l) { return { date: "", title: l.trim(), text: "", url: "" }; });
}

function showNews(body) {
  var items = parseNews(body);
  clearTimeout(newsTimer);
  if (items.length === 0) {
    document.body.dataset.news = "empty";
    showNewsNote("No news right now.");
    return;
  }
  var list = $("NewsList");
  list.textContent = "";
  items.forEach(function (it) {
    var li = document.createElement("li");
    li.className = "news-item";
    li.dir = "auto";  // a right-to-left item is laid out right to left
    var head = document.createElement("div");
    head.className = "news-head";
    if (it.date) {
      var d = document.createElement("span");
      d.className = "news-date";
      d.textContent = it.date;
      head.appendChild(d);
    }
    // A button, not a link: the launcher's own window never leaves the page.
    var t;
    if (it.url) {
      var link = document.createElement("button");
      link.type = "button";
      link.title = it.url;
      link.addEventListener("click", function () { ext.OpenUrl(it.url); });
      t = link;
    } else {
      t = document.createElement("span");
    }
    t.className = "news-title";
    t.textContent = it.title;
    head.appendChild(t);
    li.appendChild(head);
    if (it.text) {
      var p = document.createElement("div");
      p.className = "news-text";
      p.textContent = it.text;
      li.appendChild(p);
    }
    list.appendChild(li);
  });
  document.body.dataset.news = "ready";
}

// ---- server status ----------------------------------------------------------

function requestStatus() {
  statusInfo.phase = "loading";
  document.body.dataset.status = "loading";
  showStatusNote("Checking the servers\u2026");
  clearTimeout(statusInfo.timer);
  statusInfo.timer = setTimeout(function () {
    if (statusInfo.phase === "loading") statusFailed();
  }, WEB_TIMEOUT_MS);
  ext.HttpRequest(settings.statusUrl, "GET", "", "status");
}

function showStatusNote(text) {
  var list = $("ServerList");
  list.textContent = "";
  var li = document.createElement("li");
  li.className = "server-note";
  li.textContent = text;
  list.appendChild(li);
}

function statusFailed() {
  clearTimeout(statusInfo.timer);
  statusInfo.phase = "error";
  statusInfo.latest = null;  // what an earlier answer said may be old now
  document.body.dataset.status = "error";
  showStatusNote("The server status is not available right now.");
  refreshUpdate();
}

var SERVER_STATES = { online: "Online", busy: "Busy", full: "Full", maintenance: "Maintenance", offline: "Offline" };

function showStatus(body) {
  var data;
  try { data = JSON.parse(body); } catch (e) { data = null; }
  if (!data || typeof data !== "object") return statusFailed();
  clearTimeout(statusInfo.timer);
  var latest = data.update;
  statusInfo.latest = latest && typeof latest === "object" && latest.version ?
    { version: String(latest.version), size: Number(latest.size) > 0 ? Number(latest.size) : 0,
      sha256: /^[0-9a-f]{64}$/i.test(String(latest.sha256 || "")) ? String(latest.sha256) : "" } : null;
  var servers = Array.isArray(data.servers) ? data.servers : [];
  var list = $("ServerList");
  list.textContent = "";
  servers.forEach(function (srv) {
    if (!srv || typeof srv !== "object") return;
    var state = String(srv.state || "offline").toLowerCase();
    var known = Object.prototype.hasOwnProperty.call(SERVER_STATES, state);
    var li = document.createElement("li");
    li.className = "server server-" + (known ? state : "other");
    var dot = document.createElement("span");
    dot.className = "server-dot";
    var name = document.createElement("span");
    name.className = "server-name";
    name.textContent = String(srv.name || "Server");
    var detail = document.createElement("span");
    detail.className = "server-state";
    var words = known ? SERVER_STATES[state] : capitalized(state);
    if (typeof srv.players === "number" && state !== "offline" && state !== "maintenance") {
      words += " \u00b7 " + grouped(srv.players);
      li.title = grouped(srv.players) + plural(srv.players, " player", " players") + " online";
    }
    detail.textContent = words;
    li.appendChild(dot);
    li.appendChild(name);
    li.appendChild(detail);
    list.appendChild(li);
  });
  if (servers.length === 0) showStatusNote("No servers are listed right now.");
  statusInfo.phase = "ready";
  document.body.dataset.status = "ready";
  refreshUpdate();
}

// ---- login ----------------------------------------------------------------

function setLoginPhase(phase, text, canRetry) {
  login.phase = phase;
  document.body.dataset.login = phase;
  $("LoginStatus").textContent = text;
  $("ButtonRetry").hidden = !canRetry;
  var busy = phase === "connecting" || phase === "connected";
  $("ButtonLogin").disabled = busy;
  $("UserName").disabled = busy;
  $("Password").disabled = busy;
  var loggedIn = phase === "loggedin";
  $("LoginForm").hidden = loggedIn;
  $("ServerStatus").hidden = loggedIn;
  $("ProfileBox").hidden = !loggedIn;
  refreshPlay();
  // The focus follows the player's next step; a disabled or hidden control
  // would drop it to nothing.
  var active = /** @type {HTMLButtonElement | null} */ (document.activeElement);
  var lost = !active || active === document.body || active.disabled || active.offsetParent === null;
  if (lost) {
    var next = loggedIn && !$("ButtonPlay").disabled ? $("ButtonPlay")
      : loggedIn ? $("ButtonLogout") : busy ? $("LoginStatus") : canRetry ? $("ButtonRetry") : $("UserName");
    next.focus();
  }
}

function startLogin() {
  var user = $("UserName").value.trim();
  var password = $("Password").value;
  if (user === "") { setLoginPhase("idle", "Enter your user name.", false); $("UserName").focus(); return; }
  if (password === "") { setLoginPhase("idle", "Enter your password.", false); $("Password").focus(); return; }
  login.user = user;
  login.password = password;
  ext.WriteConfig("UserName", user);  // never the password
  connect();
}

function connect() {
  clearTimeout(login.timer);
  setLoginPhase("connecting", "Connecting to " + serverText() + "\u2026", false);
  ext.ConnectLoginServer(settings.loginHost, settings.loginPort, false);
  // A failure reported during the call has already moved us on; a refusal
  // without any event (no socket) leaves the state idle.
  if (login.phase === "connecting" && ext.GetLoginServerState() === 0) {
    setLoginPhase("failed", "Could not start a connection to " + serverText() + ".", true);
  }
}

function sendLogin() {
  var text = JSON.stringify({ user: login.user, password: login.password });
  if (!ext.RequestLoginMsg(LOGIN_REQUEST_TYPE, text)) {
    setLoginPhase("failed", "Could not send the login request.", true);
    return;
  }
  clearTimeout(login.timer);
  if (login.phase === "loggedin") return;
  login.timer = setTimeout(function () {
    if (login.phase === "connected") {
      ext.DisconnectLoginServer();
      setLoginPhase("failed", "The login server did not answer the login request.", true);
    }
  }, LOGIN_TIMEOUT_MS);
}

function logout() {
  clearTimeout(login.timer);
  ext.DisconnectLoginServer();
  login.password = "";
  $("Password").value = "";
  setLoginPhase("idle", "Logged out.", false);
}

// Server texts may echo what we sent; the password never reaches the screen.
function masked(text) {
  if (!login.password) return text;
  return text.split(login.password).join("\u2022\u2022\u2022\u2022");
}

// The profile is JSON ({"name":..., "level":..., ...}) or a plain text.
function showProfile(text) {
  var name = login.user, details = [];
  try {
    var p = JSON.parse(text);
    if (p && typeof p === "object" && !Array.isArray(p)) {
      name = String(p.name || p.user || name);
      details = fieldTexts(p, ["name", "user"]);
    } else if (text.trim() !== "") {
      details.push(String(text));
    }
  } catch (e) {
    if (text.trim() !== "") details.push(text);
  }
  name = masked(name);
  $("ProfileName").textContent = name;
  $("ProfileName").title = name;
  $("ProfileAvatar").textContent = (name.charAt(0) || "?").toUpperCase();
  $("ProfileDetail").textContent = masked(details.join(" \u00b7 "));
  var list = $("MessageList");
  list.textContent = "";
  var li = document.createElement("li");
  li.className = "message-note";
  li.textContent = "No messages yet.";
  list.appendChild(li);
  login.profileName = name;
}

function addMessage(type, text) {
  var list = $("MessageList");
  var note = list.querySelector(".message-note");
  if (note) note.remove();
  var li = document.createElement("li");
  li.className = "message message-type-" + type;
  var time = document.createElement("span");
  time.className = "message-time";
  time.textContent = clockTime(new Date());
  var body = document.createElement("span");
  body.className = "message-text";
  body.textContent = masked(messageText(text));
  li.appendChild(time);
  li.appendChild(body);
  list.appendChild(li);
  li.scrollIntoView({ block: "nearest" });
}

// ---- update and play ------------------------------------------------------

function setUpdatePhase(phase, text, percent, detail) {
  update.phase = phase;
  document.body.dataset.update = phase;
  $("UpdateStatus").textContent = text;
  var p = Math.max(0, Math.min(100, percent || 0));
  $("UpdateProgressFill").style.width = p + "%";
  $("UpdateProgress").setAttribute("aria-valuenow", String(p));
  $("UpdatePercent").textContent = phase === "downloading" ? p + "%" : "";
  $("UpdateDetail").textContent = detail || "";
  var busy = phase === "downloading" || phase === "unpacking";
  // No button beside "up to date" or while the server is asked.
  $("ButtonUpdate").hidden = phase === "installed" || phase === "checking";
  $("ButtonUpdate").disabled = busy;
  $("ButtonUpdate").textContent = update.installed ? "Update" : "Install";
  // Install and Update go away or wait while they run: the focus moves to the
  // state line, which says what happens.
  if (document.activeElement === $("ButtonUpdate") && ($("ButtonUpdate").hidden || busy)) $("UpdateStatus").focus();
  refreshPlay();
}

function versionText(v) { return v ? "Version " + v : ""; }

function sizeText(latest) { return latest && latest.size ? formatBytes(latest.size) : ""; }

// What the bar says while nothing is being downloaded, from what is
// installed and what the server offers.
function refreshUpdate() {
  if (update.phase === "downloading" || update.phase === "unpacking" || update.phase === "failed") return;
  var latest = statusInfo.latest;
  var about = latest ? [versionText(latest.version), sizeText(latest)].filter(Boolean).join(" \u00b7 ") : "";
  if (!update.installed) {
    setUpdatePhase("idle", "The game is not installed yet. Press Install to download it.", 0, about);
  } else if (latest ? latest.version === update.installedVersion || (update.fresh && !update.installedVersion)
    : update.fresh) {
    // Just installed, with no version to compare: it is what the server has.
    setUpdatePhase("installed", "The game is installed and up to date.", 100, versionText(update.installedVersion));
  } else if (latest) {
    setUpdatePhase("available", "Version " + latest.version + " is available. Press Update to install it.", 100,
      sizeText(latest));
  } else if (statusInfo.phase === "loading") {
    setUpdatePhase("checking", "The game is installed. Checking for updates\u2026", 100,
      versionText(update.installedVersion));
  } else {
    setUpdatePhase("unknown", "The game is installed. Press Update to fetch the latest version.", 100,
      versionText(update.installedVersion));
  }
}

function startUpdate() {
  var latest = statusInfo.latest;
  update.downloading = latest ? latest.version : "";
  update.samples = [];
  setUpdatePhase("downloading", downloadingText(), 0, progressDetail(0));
  // With the digest the status named, a damaged or altered download fails
  // instead of replacing the archive.
  var url = settings.updateUrl;
  if (latest && latest.sha256 && url.indexOf("#") < 0) url += "#sha256=" + latest.sha256;
  // The extra text goes into the reports as it is: quoted, it keeps them JSON.
  ext.DownloadFile(url, settings.zipPath, "\"update\"");
}

function downloadingText() {
  return update.downloading ? "Downloading version " + update.downloading + "\u2026" : "Downloading the update\u2026";
}

// "4.8 MB of 12.0 MB · 1.2 MB/s · 6 s left" while the size is known, from
// the percentages reported over the last seconds.
function progressDetail(p) {
  var size = statusInfo.latest && update.downloading === statusInfo.latest.version ? statusInfo.latest.size : 0;
  if (!size) return "";
  var now = Date.now(), done = size * p / 100;
  var samples = update.samples;
  samples.push({ t: now, bytes: done });
  while (samples.length > 2 && now - samples[1].t >= SPEED_WINDOW_MS) samples.shift();
  var parts = [formatBytes(done) + " of " + formatBytes(size)];
  var first = samples[0], span = now - first.t;
  if (span >= SPEED_MIN_MS && done > first.bytes) {
    var speed = (done - first.bytes) / (span / 1000);
    parts.push(formatBytes(speed) + "/s");
    if (p < 100) parts.push(formatTimeLeft((size - done) / speed));
  }
  return parts.join(" \u00b7 ");
}

// {"p":42} or {"p":42,"arg":"update"}; the extra text is whatever we passed.
function parseProgress(text) {
  try {
    var r = JSON.parse(text);
    return { p: Number(r.p), arg: r.arg === undefined ? "" : String(r.arg) };
  } catch (e) {
    var m = /"p":(-?\d+)/.exec(text);
    return { p: m ? Number(m[1]) : NaN, arg: "" };
  }
}

function finishUpdate() {
  setUpdatePhase("unpacking", "Unpacking\u2026", 100, "");
  // The browser draws "Unpacking" before the launcher blocks in UnZipFile.
  setTimeout(function () {
    if (!ext.UnZipFile(settings.zipPath, settings.gameDir)) {
      setUpdatePhase("failed", "Unpacking failed: the update archive is damaged or the game folder cannot be written.", 100);
      return;
    }
    update.installed = true;
    update.fresh = true;
    update.installedVersion = update.downloading;
    update.gamePath = joinPath(settings.gameDir, settings.gameExe);
    ext.WriteConfig("GamePath", update.gamePath);
    ext.WriteConfig("GameVersion", update.installedVersion);
    update.phase = "idle";  // no longer busy: refreshUpdate tells the rest
    refreshUpdate();
  }, 30);
}

function refreshPlay() {
  var loggedIn = login.phase === "loggedin";
  var ready = loggedIn && update.installed && update.phase !== "downloading" && update.phase !== "unpacking";
  $("ButtonPlay").disabled = !ready;
  $("PlayHint").textContent = !update.installed ? "Install the game to play"
    : !loggedIn ? "Log in to play" : ready ? "Ready" : "Updating\u2026";
}

// Quotes a parameter the way a POSIX shell would read it back as one word.
function shellWord(s) {
  return /^[A-Za-z0-9_@%+=:,.\/-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'";
}

function play() {
  var params = ["--user", login.profileName || login.user, "--server", serverText()]
    .map(shellWord).join(" ");
  ext.StartApp(update.gamePath, params);
  ext.Exit();
}

// ---- about ----------------------------------------------------------------

function showAbout(show) {
  if (show) {
    $("AboutVersion").textContent = LAUNCHER_VERSION;
    $("AboutGameVersion").textContent = !update.installed ? "not installed"
      : update.installedVersion || "installed, version unknown";
    $("AboutStartArg").textContent = settings.startArg === "" ? "(none)" : settings.startArg;
    $("AboutLauncherDir").textContent = settings.launcherDir;
    $("AboutClientDir").textContent = settings.clientDir;
    $("AboutLoginServer").textContent = serverText();
    $("AboutNewsUrl").textContent = settings.newsUrl;
    $("AboutStatusUrl").textContent = settings.statusUrl;
    $("AboutUpdateUrl").textContent = settings.updateUrl;
  }
  $("AboutBox").hidden = !show;
  // A modal box: what lies behind it takes no focus and no clicks, and the
  // focus goes into it and back to where it came from.
  ["DragArea", "MainArea", "AccountPanel", "UpdateBar"].forEach(function (id) { $(id).inert = show; });
  if (show) {
    aboutOpener = document.activeElement;
    $("ButtonAboutClose").focus();
  } else if (aboutOpener && aboutOpener.focus) {
    aboutOpener.focus();
    aboutOpener = null;
  }
}
var aboutOpener = null;

// ---- functions the launcher calls -----------------------------------------

function OnLoginEvent(code) {
  switch (String(code)) {
    case "1":
      // A server may send the profile before it has heard from us.
      if (login.phase !== "loggedin") {
        setLoginPhase("connected", "Connected to " + serverText() + ". Logging in\u2026", false);
      }
      sendLogin();
      break;
    case "2":
      clearTimeout(login.timer);
      setLoginPhase("closed", "Connection closed by the login server.", true);
      break;
    case "4":
      clearTimeout(login.timer);
      setLoginPhase("failed", "Connection failed: no login server answers at " + serverText() + ".", true);
      break;
    default:
      setLoginPhase(login.phase, "Login server event " + code + ".", login.phase !== "loggedin");
  }
}

function OnLoginProfile(text) {
  clearTimeout(login.timer);
  showProfile(text);
  setLoginPhase("loggedin", "Logged in as " + login.profileName + ".", false);
}

function OnLoginMessage(text) {
  var comma = text.indexOf(",");
  addMessage(comma < 0 ? "unknown" : text.slice(0, comma), comma < 0 ? text : text.slice(comma + 1));
}

function DownloadUpdateCallBack(text) {
  var r = parseProgress(text);
  if (r.arg !== "update" || update.phase !== "downloading" || isNaN(r.p)) return;
  var p = Math.max(0, Math.min(100, r.p));
  setUpdatePhase("downloading", downloadingText(), p, progressDetail(p));
}

function DownloadFinishCallBack(text) {
  var r = parseProgress(text);
  if (r.arg !== "update" || update.phase !== "downloading") return;
  if (r.p === 100) {
    finishUpdate();
  } else if (ext.GetError() === 13) {  // the digest did not match
    setUpdatePhase("failed", "Download failed: the update from " + settings.updateUrl +
      " was damaged on the way. Press Update to try again.", 100);
  } else {
    setUpdatePhase("failed", "Download failed: could not fetch the update from " + settings.updateUrl + ".", 100);
  }
}

function HttpReponse(text) {
  var comma = text.indexOf(",");
  var tag = text.slice(0, comma), body = text.slice(comma + 1);
  if (tag === "news") {
    if (body === "error") {
      clearTimeout(newsTimer);
      document.body.dataset.news = "error";
      showNewsNote("News could not be loaded from " + settings.newsUrl + ".");
    } else {
      showNews(body);
    }
  } else if (tag === "status") {
    if (body === "error") statusFailed();
    else showStatus(body);
  }
}

// The launcher's CallFunction method lands here: "state" answers with what
// the page shows, for tools that drive the page.
function CallFunction(argument) {
  if (argument === "state") {
    return JSON.stringify({ login: login.phase, update: update.phase, news: document.body.dataset.news,
      status: statusInfo.phase });
  }
  return "";
}

// ---- start ----------------------------------------------------------------

function refreshWeb() {
  requestNews();
  requestStatus();
}

function init() {
  settings = loadSettings();
  $("UserName").value = ext.ReadConfig("UserName", "");
  update.gamePath = ext.ReadConfig("GamePath", "");
  update.installed = update.gamePath !== "";
  update.installedVersion = update.installed ? ext.ReadConfig("GameVersion", "") : "";

  setupDrag();
  $("ButtonMinimize").addEventListener("click", function () { ext.ShowWindowByType(SW_MINIMIZE); });
  $("ButtonAbout").addEventListener("click", function () { showAbout(true); });
  $("ButtonAboutClose").addEventListener("click", function () { showAbout(false); });
  $("AboutBox").addEventListener("keydown", function (e) {
    if (e.key === "Escape") { e.preventDefault(); showAbout(false); }
    if (e.key === "Tab") { e.preventDefault(); $("ButtonAboutClose").focus(); }  // its one control
  });
  // Enter in the sign-in fields logs in (the launcher-keys meta lets it through).
  $("LoginForm").addEventListener("keydown", function (e) {
    if (e.key === "Enter" && !e.altKey && !$("ButtonLogin").disabled) { e.preventDefault(); startLogin(); }
  });
  $("ButtonNewsRefresh").addEventListener("click", refreshWeb);
  $("ButtonLogin").addEventListener("click", startLogin);
  $("ButtonRetry").addEventListener("click", connect);
  $("ButtonLogout").addEventListener("click", logout);
  $("ButtonUpdate").addEventListener("click", startUpdate);
  $("ButtonPlay").addEventListener("click", play);
  // ButtonCancel needs nothing here: the launcher closes on its click.

  setLoginPhase("idle", "Not connected.", false);
  ($("UserName").value ? $("Password") : $("UserName")).focus();
  refreshWeb();
  refreshUpdate();
}

document.addEventListener("DOMContentLoaded", init);

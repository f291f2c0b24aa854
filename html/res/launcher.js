// The demo launcher page. Everything goes through window.external; the
// launcher answers through the global functions further down (OnLoginEvent,
// OnLoginProfile, OnLoginMessage, DownloadUpdateCallBack,
// DownloadFinishCallBack, HttpReponse, CallFunction), which must stay plain
// top-level function declarations so the launcher can find them by name.
//
// Where the servers are, first match wins:
//   1. the start argument: login=HOST:PORT web=BASE_URL news=URL update=URL
//      (leading dashes optional: --login=127.0.0.1:7000)
//   2. keys of section "Game" in the launcher's config.ini: LoginHost,
//      LoginPort, WebBase, NewsUrl, UpdateUrl, GameExe
//   3. 127.0.0.1:7000, http://127.0.0.1:8080/news.json and .../update.zip

var LOGIN_REQUEST_TYPE = 1;      // the login message: {"user":..., "password":...}
var SW_MINIMIZE = 6;
var NEWS_TIMEOUT_MS = 8000;      // the launcher sends no reply for a 404
var LOGIN_TIMEOUT_MS = 10000;    // connected, but no profile came back

var ext = window.external;
var settings = null;
var login = { phase: "idle", user: "", password: "", timer: 0 };
var update = { phase: "idle", installed: false, gamePath: "" };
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
  }, NEWS_TIMEOUT_MS);
  ext.HttpRequest(settings.newsUrl, "GET", "", "news");
}

function showNewsNote(text) {
  var list = $("NewsList");
  list.textContent = "";
  var li = document.createElement("li");
  li.className = "news-note";
  li.id = "NewsStatus";
  li.textContent = text;
  list.appendChild(li);
}

// News is {"items":[{"date","title","text"}]} or a bare array of those; any
// other text is shown line by line.
function parseNews(body) {
  try {
    var data = JSON.parse(body);
    var items = Array.isArray(data) ? data : data && data.items;
    if (Array.isArray(items)) {
      return items.map(function (it) {
        return { date: String(it.date || ""), title: String(it.title || ""), text: String(it.text || "") };
      });
    }
  } catch (e) { /* not JSON: plain lines */ }
  return body.split(/\r?\n/).filter(function (l) { return l.trim() !== ""; })
    .map(function (l) { return { date: "", title: l.trim(), text: "" }; });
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
    var head = document.createElement("div");
    head.className = "news-head";
    if (it.date) {
      var d = document.createElement("span");
      d.className = "news-date";
      d.textContent = it.date;
      head.appendChild(d);
    }
    var t = document.createElement("span");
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

// ---- login ----------------------------------------------------------------

function setLoginPhase(phase, status, canRetry) {
  login.phase = phase;
  document.body.dataset.login = phase;
  $("LoginStatus").textContent = status;
  $("ButtonRetry").hidden = !canRetry;
  var busy = phase === "connecting" || phase === "connected";
  $("ButtonLogin").disabled = busy;
  $("UserName").disabled = busy;
  $("Password").disabled = busy;
  var loggedIn = phase === "loggedin";
  $("LoginForm").hidden = loggedIn;
  $("ProfileBox").hidden = !loggedIn;
  refreshPlay();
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
    if (p && typeof p === "object") {
      name = String(p.name || p.user || name);
      Object.keys(p).forEach(function (k) {
        if (k === "name" || k === "user" || k === "password" || typeof p[k] === "object") return;
        details.push(k.charAt(0).toUpperCase() + k.slice(1) + " " + p[k]);
      });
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
  var t = document.createElement("span");
  t.className = "message-type";
  t.textContent = "#" + type;
  li.appendChild(t);
  li.appendChild(document.createTextNode(masked(text)));
  list.appendChild(li);
  li.scrollIntoView({ block: "nearest" });
}

// ---- update and play ------------------------------------------------------

function setUpdatePhase(phase, status, percent) {
  update.phase = phase;
  document.body.dataset.update = phase;
  $("UpdateStatus").textContent = status;
  var p = Math.max(0, Math.min(100, percent || 0));
  $("UpdateProgressFill").style.width = p + "%";
  $("UpdateProgress").setAttribute("aria-valuenow", String(p));
  $("UpdatePercent").textContent = phase === "downloading" ? p + "%" : "";
  var busy = phase === "downloading" || phase === "unpacking";
  $("ButtonUpdate").disabled = busy;
  $("ButtonUpdate").textContent = update.installed ? "Update" : "Install";
  refreshPlay();
}

function startUpdate() {
  setUpdatePhase("downloading", "Downloading update\u2026", 0);
  // The extra text goes into the reports as it is: quoted, it keeps them JSON.
  ext.DownloadFile(settings.updateUrl, settings.zipPath, "\"update\"");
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
  setUpdatePhase("unpacking", "Unpacking\u2026", 100);
  // The browser draws "Unpacking" before the launcher blocks in UnZipFile.
  setTimeout(function () {
    if (!ext.UnZipFile(settings.zipPath, settings.gameDir)) {
      setUpdatePhase("failed", "Unpacking failed: the update archive is damaged or the game folder cannot be written.", 100);
      return;
    }
    update.installed = true;
    update.gamePath = joinPath(settings.gameDir, settings.gameExe);
    ext.WriteConfig("GamePath", update.gamePath);
    setUpdatePhase("installed", "The game is installed and up to date.", 100);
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
    $("AboutStartArg").textContent = settings.startArg === "" ? "(none)" : settings.startArg;
    $("AboutLauncherDir").textContent = settings.launcherDir;
    $("AboutClientDir").textContent = settings.clientDir;
    $("AboutLoginServer").textContent = serverText();
    $("AboutNewsUrl").textContent = settings.newsUrl;
    $("AboutUpdateUrl").textContent = settings.updateUrl;
  }
  $("AboutBox").hidden = !show;
}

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
  addMessage(comma < 0 ? "?" : text.slice(0, comma), comma < 0 ? text : text.slice(comma + 1));
}

function DownloadUpdateCallBack(text) {
  var r = parseProgress(text);
  if (r.arg !== "update" || update.phase !== "downloading" || isNaN(r.p)) return;
  var p = Math.max(0, Math.min(100, r.p));
  setUpdatePhase("downloading", "Downloading update\u2026", p);
}

function DownloadFinishCallBack(text) {
  var r = parseProgress(text);
  if (r.arg !== "update" || update.phase !== "downloading") return;
  if (r.p === 100) {
    finishUpdate();
  } else {
    setUpdatePhase("failed", "Download failed: could not fetch the update from " + settings.updateUrl + ".", 100);
  }
}

function HttpReponse(text) {
  var comma = text.indexOf(",");
  var tag = text.slice(0, comma), body = text.slice(comma + 1);
  if (tag !== "news") return;
  if (body === "error") {
    clearTimeout(newsTimer);
    document.body.dataset.news = "error";
    showNewsNote("News could not be loaded from " + settings.newsUrl + ".");
  } else {
    showNews(body);
  }
}

// The launcher's CallFunction method lands here: "state" answers with what
// the page shows, for tools that drive the page.
function CallFunction(argument) {
  if (argument === "state") {
    return JSON.stringify({ login: login.phase, update: update.phase, news: document.body.dataset.news });
  }
  return "";
}

// ---- start ----------------------------------------------------------------

function init() {
  settings = loadSettings();
  $("UserName").value = ext.ReadConfig("UserName", "");
  update.gamePath = ext.ReadConfig("GamePath", "");
  update.installed = update.gamePath !== "";

  setupDrag();
  $("ButtonMinimize").addEventListener("click", function () { ext.ShowWindowByType(SW_MINIMIZE); });
  $("ButtonAbout").addEventListener("click", function () { showAbout(true); });
  $("ButtonAboutClose").addEventListener("click", function () { showAbout(false); });
  $("ButtonNewsRefresh").addEventListener("click", requestNews);
  $("ButtonLogin").addEventListener("click", startLogin);
  $("ButtonRetry").addEventListener("click", connect);
  $("ButtonLogout").addEventListener("click", logout);
  $("ButtonUpdate").addEventListener("click", startUpdate);
  $("ButtonPlay").addEventListener("click", play);
  // ButtonCancel needs nothing here: the launcher closes on its click.

  setLoginPhase("idle", "Not connected.", false);
  if (update.installed) {
    setUpdatePhase("installed", "The game is installed. Press Update to fetch the latest version.", 100);
  } else {
    setUpdatePhase("idle", "The game is not installed yet. Press Install to download it.", 0);
  }
  ($("UserName").value ? $("Password") : $("UserName")).focus();
  requestNews();
}

document.addEventListener("DOMContentLoaded", init);

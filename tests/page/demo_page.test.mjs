// The demo page in headless Chromium with the mock window.external: a player
// clicking through login, update and play, and the mock's own rules.
// Screenshots of each state go to $ZL_PAGE_ARTIFACTS (default ./artifacts).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "..", "html", "index.html")).href;
const artifacts = process.env.ZL_PAGE_ARTIFACTS || path.join(here, "artifacts");
const clientDir = "/home/player/.local/share/ZUMRA/";

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch { /* next */ }
  }
  throw new Error("no chromium on PATH (set CHROMIUM)");
}

let browser;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => { await browser?.close(); });

// A fresh page at the launcher's size; `query` goes to the mock (arg=, connect=, ...).
async function open(t, query = "") {
  const context = await browser.newContext({ viewport: { width: 992, height: 536 } });
  t.after(() => context.close());
  await context.route(/^https?:/, (route) => route.abort());  // news links the mock opens
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  t.after(() => assert.deepEqual(errors, [], "the page raised script errors"));
  // The mock steps are fast so the tests are quick; they still wait for what the page shows.
  const delay = /(^|&)delay=/.test(query) ? "" : "delay=40";
  await page.goto(pageUrl + "?" + [delay, query].filter(Boolean).join("&"));
  await page.waitForFunction(() => document.body.dataset.news !== "loading" && document.body.dataset.status !== "loading");
  return page;
}

const text = (page, id) => page.locator("#" + id).innerText();
// Records, inside the page, every value `read(element)` takes from now on, so
// a test sees each state the page showed however slowly it looks.
const watch = (page, id, read) => page.evaluate(([i, r]) => {
  const el = document.getElementById(i);
  const get = new Function("el", "return " + r);
  const seen = (window.__seen ??= {})[i] = [get(el)];
  new MutationObserver(() => { const v = get(el); if (v !== seen.at(-1)) seen.push(v); })
    .observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
}, [id, read]);
const seen = (page, id) => page.evaluate((i) => window.__seen[i], id);
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name + ".png") });
const calls = (page, name) =>
  page.evaluate((n) => window.ZumraMock.calls.filter((c) => c.name === n).map((c) => c.args), name);

async function logIn(page, user = "alice", password = "s3cret!") {
  await page.fill("#UserName", user);
  await page.fill("#Password", password);
  await page.click("#ButtonLogin");
  await page.waitForFunction(() => document.body.dataset.login === "loggedin");
}

test("main screen shows news, server status, the account form and the about box", async (t) => {
  const page = await open(t, "arg=" + encodeURIComponent("--login=127.0.0.1:7001 web=http://127.0.0.1:8081"));
  await shot(page, "01-main");
  assert.equal(await page.locator("#NewsList .news-item").count(), 3);
  assert.match(await text(page, "NewsList"), /Season 3: The Emerald Keep/);
  assert.deepEqual(await page.locator("#ServerList li").allInnerTexts(),
    ["Emerald Keep\tOnline \u00b7 1,284", "Amber Coast\tBusy \u00b7 3,022", "Obsidian Gate\tMaintenance"]
      .map((l) => l.replace("\t", "\n")));
  assert.deepEqual(await page.locator("#ServerList li").evaluateAll((lis) => lis.map((li) => li.className)),
    ["server server-online", "server server-busy", "server server-maintenance"]);
  assert.equal(await text(page, "LoginStatus"), "Not connected.");
  assert.equal(await page.locator("#ButtonPlay").isDisabled(), true);
  assert.equal(await text(page, "PlayHint"), "Install the game to play");
  assert.equal(await text(page, "UpdateStatus"), "The game is not installed yet. Press Install to download it.");
  assert.equal(await text(page, "UpdateDetail"), "Version 1.3.0 \u00b7 48.2 MB");
  assert.equal(await text(page, "ButtonUpdate"), "Install");
  assert.deepEqual(await calls(page, "HttpRequest"), [
    ["http://127.0.0.1:8081/news.json", "GET", "", "news"],
    ["http://127.0.0.1:8081/status.json", "GET", "", "status"],
  ]);

  // A news title opens its page in the player's browser.
  await page.locator("#NewsList .news-title").first().click();
  assert.deepEqual(await calls(page, "OpenUrl"), [["https://zumra.invalid/news/emerald-keep"]]);

  await page.click("#ButtonAbout");
  await shot(page, "02-about");
  assert.equal(await text(page, "AboutVersion"), "0.1.0");
  assert.equal(await text(page, "AboutGameVersion"), "not installed");
  assert.equal(await text(page, "AboutStartArg"), "--login=127.0.0.1:7001 web=http://127.0.0.1:8081");
  assert.equal(await text(page, "AboutLauncherDir"), "/opt/zumra");
  assert.equal(await text(page, "AboutClientDir"), clientDir);
  assert.equal(await text(page, "AboutLoginServer"), "127.0.0.1:7001");
  assert.equal(await text(page, "AboutStatusUrl"), "http://127.0.0.1:8081/status.json");
  assert.equal(await text(page, "AboutUpdateUrl"), "http://127.0.0.1:8081/update.zip");
  await page.click("#ButtonAboutClose");
  assert.equal(await page.locator("#AboutBox").isHidden(), true);
});

test("server addresses come from the launcher's config.ini when the start argument has none", async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  // The mock's stores persist in localStorage with persist=1: preset the keys.
  await page.goto(pageUrl + "?persist=1");
  await page.evaluate(() => {
    window.external.WriteLauncerConfig("LoginHost", "login.example.test");
    window.external.WriteLauncerConfig("LoginPort", "7100");
    window.external.WriteLauncerConfig("NewsUrl", "http://news.example.test/n.txt");
    window.external.WriteLauncerConfig("StatusUrl", "http://status.example.test/s.json");
  });
  await page.reload();
  await page.click("#ButtonAbout");
  assert.equal(await text(page, "AboutLoginServer"), "login.example.test:7100");
  assert.equal(await text(page, "AboutNewsUrl"), "http://news.example.test/n.txt");
  assert.equal(await text(page, "AboutStatusUrl"), "http://status.example.test/s.json");
  assert.equal(await text(page, "AboutUpdateUrl"), "http://127.0.0.1:8080/update.zip");
});

test("login shows every step, the profile and later messages, and never stores or shows the password", async (t) => {
  const page = await open(t, "persist=1&connect=hang");
  await watch(page, "LoginStatus", "el.textContent");
  await page.fill("#UserName", "alice");
  await page.fill("#Password", "s3cret!");
  await page.click("#ButtonLogin");
  assert.equal(await text(page, "LoginStatus"), "Connecting to 127.0.0.1:7000\u2026");
  assert.equal(await page.locator("#ButtonLogin").isDisabled(), true);
  await shot(page, "03-connecting");
  await page.evaluate(() => window.ZumraMock.finishConnect(true));
  await page.waitForFunction(() => document.body.dataset.login === "loggedin");
  assert.deepEqual(await seen(page, "LoginStatus"), [
    "Not connected.",
    "Connecting to 127.0.0.1:7000\u2026",
    "Connected to 127.0.0.1:7000. Logging in\u2026",
    "Logged in as alice.",
  ]);
  await page.waitForFunction(() => document.querySelectorAll("#MessageList li:not(.message-note)").length === 3);
  await page.evaluate(() => window.ZumraMock.serverMessage(1, '{"user":"alice","password":"s3cret!"}'));
  await shot(page, "04-logged-in");

  assert.equal(await text(page, "LoginStatus"), "Logged in as alice.");
  assert.equal(await text(page, "ProfileName"), "alice");
  assert.equal(await text(page, "ProfileDetail"), "Level 12 \u00b7 Realm Emerald Keep");
  assert.equal(await page.locator("#ServerStatus").isHidden(), true, "the server status makes room for messages");
  // Messages read as text, whatever the server put them in: never raw JSON.
  assert.deepEqual(await page.locator("#MessageList .message-text").allInnerTexts(), [
    "Welcome back! 2 friends are online.",
    "Server maintenance tonight at 04:00 UTC.",
    "1,284 players are online.",
    "User alice",
  ]);
  for (const time of await page.locator("#MessageList .message-time").allInnerTexts()) assert.match(time, /^\d\d:\d\d$/);
  assert.doesNotMatch(await text(page, "MessageList"), /[{}"]/);
  assert.doesNotMatch(await page.locator("body").innerText(), /s3cret/);

  assert.deepEqual(await calls(page, "ConnectLoginServer"), [["127.0.0.1", 7000, false]]);
  assert.deepEqual(await calls(page, "RequestLoginMsg"), [[1, '{"user":"alice","password":"s3cret!"}']]);
  const written = await calls(page, "WriteConfig");
  assert.deepEqual(written, [["UserName", "alice"]]);
  assert.equal((await calls(page, "WriteLauncerConfig")).length, 0);

  // The next start remembers the user name and not the password.
  await page.reload();
  assert.equal(await page.inputValue("#UserName"), "alice");
  assert.equal(await page.inputValue("#Password"), "");
});

test("a refused port shows failed, and retry logs in once the server answers", async (t) => {
  const page = await open(t, "arg=" + encodeURIComponent("login=127.0.0.1:7999"));
  await page.evaluate(() => window.ZumraMock.set({ refusePorts: [7999] }));
  await page.fill("#UserName", "bob");
  await page.fill("#Password", "pw");
  await page.click("#ButtonLogin");
  await page.waitForFunction(() => document.body.dataset.login === "failed");
  await shot(page, "05-failed");
  assert.equal(await text(page, "LoginStatus"), "Connection failed: no login server answers at 127.0.0.1:7999.");
  assert.equal(await page.locator("#ButtonRetry").isVisible(), true);

  await page.evaluate(() => window.ZumraMock.set({ refusePorts: [] }));
  await page.click("#ButtonRetry");
  await page.waitForFunction(() => document.body.dataset.login === "loggedin");
  assert.equal(await page.locator("#ButtonRetry").isVisible(), false);
  assert.deepEqual(await calls(page, "ConnectLoginServer"), [["127.0.0.1", 7999, false], ["127.0.0.1", 7999, false]]);
});

test("the login status follows each event code, fired by hand or by the server", async (t) => {
  const page = await open(t);
  await logIn(page);
  await page.evaluate(() => window.ZumraMock.closeConnection());
  assert.equal(await text(page, "LoginStatus"), "Connection closed by the login server.");
  assert.equal(await page.locator("#LoginForm").isVisible(), true);
  assert.equal(await page.locator("#ButtonRetry").isVisible(), true);
  await shot(page, "06-closed");

  const cases = [
    ["4", "failed", /^Connection failed/],
    ["2", "closed", /^Connection closed/],
    ["9", "closed", /^Login server event 9\.$/],
  ];
  for (const [code, phase, status] of cases) {
    await page.evaluate((c) => window.ZumraMock.fire("OnLoginEvent", c), code);
    assert.equal(await page.evaluate(() => document.body.dataset.login), phase, "code " + code);
    assert.match(await text(page, "LoginStatus"), status, "code " + code);
  }
});

test("a profile that comes before the connected event still logs in", async (t) => {
  // The mock's own answer to the login must not come within the test.
  const page = await open(t, "connect=hang&delay=600000");
  await page.fill("#UserName", "dora");
  await page.fill("#Password", "pw");
  await page.click("#ButtonLogin");
  await page.evaluate(() => window.ZumraMock.fire("OnLoginProfile", "plain profile text"));
  await page.evaluate(() => window.ZumraMock.finishConnect(true));
  assert.equal(await page.evaluate(() => document.body.dataset.login), "loggedin");
  assert.equal(await text(page, "ProfileName"), "dora");
  assert.equal(await text(page, "ProfileDetail"), "plain profile text");
  assert.deepEqual(await calls(page, "RequestLoginMsg"), [[1, '{"user":"dora","password":"pw"}']]);
});

test("empty fields are refused before any connection", async (t) => {
  const page = await open(t);
  await page.click("#ButtonLogin");
  assert.equal(await text(page, "LoginStatus"), "Enter your user name.");
  await page.fill("#UserName", "carol");
  await page.click("#ButtonLogin");
  assert.equal(await text(page, "LoginStatus"), "Enter your password.");
  assert.deepEqual(await calls(page, "ConnectLoginServer"), []);
});

test("update downloads with a moving progress bar, size, speed and time left, unpacks, and play starts the game and exits", async (t) => {
  // Slower steps than the others: the speed is measured over a fifth of a second.
  const page = await open(t, "delay=100");
  await watch(page, "UpdateProgress", "Number(el.getAttribute('aria-valuenow'))");
  await watch(page, "UpdateDetail", "el.textContent");
  await page.click("#ButtonUpdate");
  await page.waitForFunction(() => /left$/.test(document.getElementById("UpdateDetail").textContent));
  assert.equal(await text(page, "UpdateStatus"), "Downloading version 1.3.0\u2026");
  await shot(page, "07-downloading");
  await page.waitForFunction(() => document.body.dataset.update === "installed");
  const progress = await seen(page, "UpdateProgress");
  assert.equal(progress[0], 0);
  assert.equal(progress.at(-1), 100);
  assert.ok(progress.filter((p) => p > 0 && p < 100).length >= 5, "progress seen: " + progress);
  assert.deepEqual([...progress].sort((a, b) => a - b), progress, "the bar only moves forward");
  const details = await seen(page, "UpdateDetail");
  const during = details.filter((d) => / of 48\.2 MB/.test(d));
  assert.ok(during.length >= 5, "details seen: " + details);
  for (const d of during) assert.match(d, /^[\d.]+ (B|kB|MB) of 48\.2 MB( \u00b7 [\d.]+ (kB|MB|GB)\/s( \u00b7 \d+ (s|min|h)( \d+ (s|min))? left)?)?$/);
  assert.ok(during.some((d) => /\/s \u00b7 \d+ s left$/.test(d)), "no speed and time left among: " + during);

  assert.equal(await text(page, "UpdateStatus"), "The game is installed and up to date.");
  assert.equal(await text(page, "UpdateDetail"), "Version 1.3.0");
  assert.equal(await page.locator("#ButtonUpdate").isHidden(), true, "no Update button beside up to date");
  assert.deepEqual(await calls(page, "DownloadFile"),
    [["http://127.0.0.1:8080/update.zip#sha256=9f2c5e0c3b1d4a6e8f7a0b2c4d6e8f0a1b3c5d7e9f1a3b5c7d9e1f3a5b7c9d0e",
      clientDir + "update.zip", '"update"']]);
  assert.deepEqual(await calls(page, "UnZipFile"), [[clientDir + "update.zip", clientDir + "game"]]);
  assert.deepEqual(await calls(page, "WriteConfig"),
    [["GamePath", clientDir + "game/demo_game"], ["GameVersion", "1.3.0"]]);
  assert.equal(await page.locator("#ButtonPlay").isDisabled(), true, "play waits for the login");
  assert.equal(await text(page, "PlayHint"), "Log in to play");

  await logIn(page, "alice o'neil", "pw");
  await shot(page, "08-ready");
  assert.equal(await page.locator("#ButtonPlay").isEnabled(), true);
  await page.click("#ButtonPlay");
  const started = await page.evaluate(() => window.ZumraMock.started);
  assert.deepEqual(started, [{
    file: clientDir + "game/demo_game",
    parameters: "--user 'alice o'\\''neil' --server 127.0.0.1:7000",
  }]);
  assert.equal(await page.evaluate(() => window.ZumraMock.ended), "Exit");
});

test("an installed game is checked against the server's version", async (t) => {
  const context = await browser.newContext({ viewport: { width: 992, height: 536 } });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(pageUrl + "?persist=1&delay=40");
  const cases = [
    // installed version, what the status service says, status, detail, button
    ["1.3.0", null, "The game is installed and up to date.", "Version 1.3.0", null],
    ["1.2.0", null, "Version 1.3.0 is available. Press Update to install it.", "48.2 MB", "Update"],
    ["", null, "Version 1.3.0 is available. Press Update to install it.", "48.2 MB", "Update"],
    ["1.2.0", "status,error", "The game is installed. Press Update to fetch the latest version.", "Version 1.2.0", "Update"],
    ["1.2.0", 'status,{"servers":[]}', "The game is installed. Press Update to fetch the latest version.", "Version 1.2.0", "Update"],
  ];
  for (const [version, reply, status, detail, button] of cases) {
    await page.evaluate((v) => {
      window.external.WriteConfig("GamePath", "/games/zumra/demo_game");
      window.external.WriteConfig("GameVersion", v);
    }, version);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.status !== "loading");
    if (reply) await page.evaluate((r) => window.ZumraMock.fire("HttpReponse", r), reply);
    const what = version + " " + reply;
    assert.equal(await text(page, "UpdateStatus"), status, what);
    assert.equal(await text(page, "UpdateDetail"), detail, what);
    assert.equal(await page.locator("#ButtonUpdate").isVisible() ? await text(page, "ButtonUpdate") : null, button, what);
    if (button) await shot(page, "10-update-available");
  }
  await page.click("#ButtonAbout");
  assert.equal(await text(page, "AboutGameVersion"), "1.2.0");
});

test("download and unpack failures are told in words", async (t) => {
  for (const [query, status] of [
    ["download=fail", "Download failed: could not fetch the update from http://127.0.0.1:8080/update.zip."],
    ["download=corrupt", "Download failed: the update from http://127.0.0.1:8080/update.zip was damaged on the way. Press Update to try again."],
    ["unzip=fail", "Unpacking failed: the update archive is damaged or the game folder cannot be written."],
  ]) {
    const page = await open(t, query);
    await page.click("#ButtonUpdate");
    await page.waitForFunction(() => document.body.dataset.update === "failed");
    assert.equal(await text(page, "UpdateStatus"), status);
    assert.equal(await page.locator("#ButtonUpdate").isEnabled(), true, query + ": update can be tried again");
    await shot(page, "09-" + query.replace("=", "-"));
  }
});

test("news errors are shown, and non-JSON news is shown line by line", async (t) => {
  const page = await open(t);
  await page.evaluate(() => window.ZumraMock.fire("HttpReponse", "news,error"));
  assert.equal(await text(page, "NewsStatus"), "News could not be loaded from http://127.0.0.1:8080/news.json.");
  await page.evaluate(() => window.ZumraMock.fire("HttpReponse", "news,First line, with a comma\nSecond <b>line</b>"));
  assert.deepEqual(await page.locator("#NewsList .news-title").allInnerTexts(),
    ["First line, with a comma", "Second <b>line</b>"]);
  await page.evaluate(() => window.ZumraMock.fire("HttpReponse", "other,ignored"));
  assert.equal(await page.locator("#NewsList .news-title").count(), 2);

  // Only web addresses become links: news cannot open files or programs.
  const items = [
    { title: "web", url: "https://zumra.invalid/a" },
    { title: "plain web", url: "http://zumra.invalid/b" },
    { title: "file", url: "file:///etc/passwd" },
    { title: "program", url: "/usr/bin/xterm" },
    { title: "script", url: "javascript:alert(1)" },
  ];
  await page.evaluate((n) => window.ZumraMock.fire("HttpReponse", "news," + JSON.stringify({ items: n })), items);
  assert.deepEqual(await page.locator("#NewsList button.news-title").allInnerTexts(), ["web", "plain web"]);
  for (const title of ["file", "program", "script"]) await page.getByText(title, { exact: true }).click();
  assert.deepEqual(await calls(page, "OpenUrl"), []);
});

test("server status errors are told, and later messages never show JSON", async (t) => {
  const page = await open(t);
  await page.evaluate(() => window.ZumraMock.fire("HttpReponse", "status,error"));
  assert.equal(await page.locator("#ServerList").innerText(), "The server status is not available right now.");
  await page.evaluate(() => window.ZumraMock.fire("HttpReponse", "status,<html>502</html>"));
  assert.equal(await page.locator("#ServerList").innerText(), "The server status is not available right now.");

  // Only this test's messages: none of the mock's own may come in between.
  await page.evaluate(() => window.ZumraMock.set({ messages: [] }));
  await logIn(page);
  const cases = [
    ["plain words", "plain words"],
    ['{"text":"From the text field"}', "From the text field"],
    ['{"message":"From the message field"}', "From the message field"],
    ['{"online":1}', "1 player is online."],
    ['{"online":0}', "0 players are online."],
    ['"a JSON string"', "a JSON string"],
    ['{"realm":"Amber Coast","queue":12,"token":"abc","nested":{"x":1}}', "Realm Amber Coast \u00b7 Queue 12"],
    ["[1,2]", "[1,2]"],
    ["42", "42"],
  ];
  for (const [message] of cases) await page.evaluate((m) => window.ZumraMock.serverMessage(7, m), message);
  const shown = await page.locator("#MessageList .message-text").allInnerTexts();
  assert.deepEqual(shown.slice(-cases.length), cases.map((c) => c[1]));
});


test("drag moves the window by the mouse deltas; minimise and close use the launcher", async (t) => {
  const page = await open(t);
  const start = await page.evaluate(() => ({ ...window.ZumraMock.window }));
  await page.mouse.move(300, 22);
  await page.mouse.down();
  await page.mouse.move(320, 32, { steps: 4 });
  await page.mouse.move(350, 2, { steps: 3 });
  await page.mouse.up();
  await page.mouse.move(400, 22);  // not dragging any more
  const end = await page.evaluate(() => window.ZumraMock.window);
  assert.deepEqual([end.x - start.x, end.y - start.y], [50, -20]);

  await page.click("#ButtonMinimize");
  assert.deepEqual(await calls(page, "ShowWindowByType"), [[6]]);
  await page.click("#ButtonCancel");
  assert.equal(await page.evaluate(() => window.ZumraMock.ended), "ButtonCancel");
});

test("the mock applies the launcher's argument rules", async (t) => {
  const page = await open(t);
  const results = await page.evaluate(() => {
    const ext = window.external;
    const attempt = (f) => { try { return { value: f() }; } catch (e) { return { error: e.constructor.name }; } };
    return {
      anyCase: attempt(() => ext.getappstartarg()),
      unknown: attempt(() => ext.NoSuchMethod()),
      tooFew: attempt(() => ext.Alert()),
      tooMany: attempt(() => ext.Alert("a", "b")),
      nullString: attempt(() => ext.ReadConfig(null, "d")),
      numberForString: attempt(() => { ext.WriteConfig("k", 42); return ext.ReadConfig("K", ""); }),
      badNumber: attempt(() => ext.SetWindowPosition("x", 0)),
      logIsNull: attempt(() => ext.Log("text", 3)),
      boolResult: attempt(() => ext.IsAdmin()),
      cut: attempt(() => { ext.WriteConfig("long", "x".repeat(300)); return ext.ReadConfig("long", "").length; }),
      callFunction: attempt(() => ext.CallFunction("state")),
    };
  });
  assert.deepEqual(results, {
    anyCase: { value: "" },
    unknown: { error: "TypeError" },
    tooFew: { error: "TypeError" },
    tooMany: { error: "TypeError" },
    nullString: { error: "TypeError" },
    numberForString: { value: "42" },
    badNumber: { error: "TypeError" },
    logIsNull: { value: null },
    boolResult: { value: true },
    cut: { value: 259 },
    callFunction: { value: '{"login":"idle","update":"idle","news":"ready","status":"ready"}' },
  });
  const converted = await page.evaluate(() => {
    window.ZumraMock.set({ connect: "hang" });
    window.external.ConnectLoginServer("h", "7000", 1);
    return window.ZumraMock.calls.at(-1).args;
  });
  assert.deepEqual(converted, ["h", 7000, true]);
});

test("keyboard and screen reader: live states, a modal About box, Enter logs in, news in its own direction", async (t) => {
  const page = await open(t, "connect=hang");
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  assert.equal(await page.locator("[role=status] #UpdateStatus").count(), 1, "the update state is announced");
  assert.equal(await page.locator("#LoginStatus[role=status]").count(), 1);
  assert.equal(await page.getByRole("button", { name: "About" }).count(), 1, "icon buttons have names");
  assert.equal(await page.locator("#NewsList li:not([dir=auto])").count(), 0);

  await page.click("#ButtonAbout");
  assert.equal(await page.locator("#AboutBox").isVisible(), true);
  assert.equal(await focused(), "ButtonAboutClose", "the focus goes into the box");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(), "ButtonAboutClose", "Tab stays in the box");
  assert.equal(await page.evaluate(() => document.getElementById("AccountPanel").inert), true, "behind is inert");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#AboutBox").isHidden(), true, "Esc closes the box");
  assert.equal(await focused(), "ButtonAbout", "the focus comes back");
  assert.equal(await page.evaluate(() => document.getElementById("AccountPanel").inert), false);

  await page.fill("#UserName", "alice");
  await page.fill("#Password", "pw");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, "LoginStatus"), "Connecting to 127.0.0.1:7000\u2026", "Enter logs in");
  assert.equal(await focused(), "LoginStatus", "the focus goes where the state is told");
  await page.evaluate(() => window.ZumraMock.finishConnect(true));
  await page.waitForFunction(() => document.body.dataset.login === "loggedin");
  assert.notEqual(await page.evaluate(() => document.activeElement), null);
  assert.notEqual(await focused(), "", "the focus never falls to nothing");
});

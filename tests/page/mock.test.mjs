// The mock's own rules in headless Chromium, loaded by a plain script tag:
// the table of conversions that the launcher's object passes end to end
// (tests/conversion), the object's shape, and the keys it lets through.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..", "..");
const table = JSON.parse(readFileSync(path.join(root, "tests", "conversion", "cases.json"), "utf8"));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch { /* next */ }
  }
  throw new Error("no chromium on PATH (set CHROMIUM)");
}

let browser, dir;

before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  // A page as an author writes one: the mock first, by a plain script tag.
  dir = mkdtempSync(path.join(os.tmpdir(), "zl-mock-"));
  const src = (p) => pathToFileURL(path.join(root, p)).href;
  writeFileSync(path.join(dir, "index.html"),
    `<!DOCTYPE html><html><head><script src="${src("sdk/mock-external.js")}"></script>` +
    `<script src="${src("tests/conversion/run_cases.js")}"></script></head>` +
    `<body><script>function CallFunction(text) { return text; }\n` +
    `var keys = []; document.addEventListener("keydown", function (e) { keys.push(e.key); });</script></body></html>`);
});

after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function open(t) {
  const page = await browser.newPage();
  t.after(() => page.close());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  t.after(() => assert.deepEqual(errors, [], "the page raised script errors"));
  await page.goto(pathToFileURL(path.join(dir, "index.html")).href);
  return page;
}

test("the mock converts every value of the table as the launcher does", async (t) => {
  const page = await open(t);
  const { got, logged } = await page.evaluate((cases) => {
    window.ZumraMock.set({ connect: "hang" });  // under way: ConnectLoginServer answers with its boolean
    window.external.ConnectLoginServer("127.0.0.1", 7000, false);
    const got = runConversionCases(cases, "127.0.0.1", 7000);
    const logged = {};
    window.ZumraMock.calls.filter((c) => c.name === "Log").forEach((c) => { logged[c.args[0]] = c.args[1]; });
    return { got, logged };
  }, table.cases);
  const wrong = [];
  table.cases.forEach((c, i) => {
    let outcome = got[i];
    if (c.type === "n" && !("error" in outcome)) outcome = { result: logged["n" + i] };
    const ok = "error" in c ? (outcome.error || "").includes(c.error) : "result" in outcome && outcome.result === c.result;
    if (!ok) wrong.push({ case: c, outcome });
  });
  assert.deepEqual(wrong, []);
});

test("the mock's external object lists its 27 methods and cannot be changed", async (t) => {
  const page = await open(t);
  const ext = await page.evaluate(() => describeExternal());
  assert.deepEqual(ext, {
    keys: table.names,
    forIn: table.names,
    has: [true, true, true, false, false],
    refused: { replaceObject: true, replaceMethod: true, addMember: true, deleteMethod: true },
    unchanged: true,
    writable: false,
  });
});

test("the mock keeps the launcher's keys from the page, and lets every key with Alt through", async (t) => {
  const page = await open(t);
  const swallowed = ["Control+n", "Control+Shift+N", "Control+f", "F5", "Shift+F5", "Escape", "Enter", "Control+Enter"];
  const passed = ["n", "Alt+F5", "Control+Alt+f", "Alt+Enter", "Alt+Escape", "x"];
  for (const k of [...swallowed, ...passed]) await page.keyboard.press(k);
  const keys = await page.evaluate(() => window.keys.filter((k) => !["Control", "Shift", "Alt"].includes(k)));
  assert.deepEqual(keys, ["n", "F5", "f", "Enter", "Escape", "x"]);
});

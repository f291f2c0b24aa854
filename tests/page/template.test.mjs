// sdk/template, as a page author uses it: it type-checks strict under
// isolatedModules, builds with Vite into html/ with relative addresses and
// without the mock, and a misspelt method or page function does not compile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.join(here, "..", "..", "sdk");
const tsc = path.join(here, "node_modules", "typescript", "bin", "tsc");
const vite = path.join(here, "node_modules", "vite", "bin", "vite.js");

// A copy of sdk/ (the template and what it refers to) with this folder's packages.
function project() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "zl-template-"));
  for (const f of ["zumra-external.d.ts", "mock-external.js", "mock-external.d.ts"])
    fs.copyFileSync(path.join(sdk, f), path.join(root, f));
  const dir = path.join(root, "template");
  fs.cpSync(path.join(sdk, "template"), dir, { recursive: true });
  fs.symlinkSync(path.join(here, "node_modules"), path.join(dir, "node_modules"));
  return dir;
}

function run(dir, ...args) {
  return spawnSync(process.execPath, args, { cwd: dir, encoding: "utf8", env: { ...process.env, LAUNCHER_HTML: "" } });
}

test("the template type-checks and builds a launcher page", () => {
  const dir = project();
  const check = run(dir, tsc, "-p", ".");
  assert.equal(check.status, 0, check.stdout + check.stderr);
  const build = run(dir, vite, "build", "--logLevel", "warn");
  assert.equal(build.status, 0, build.stdout + build.stderr);
  const html = path.join(dir, "html");
  const index = fs.readFileSync(path.join(html, "index.html"), "utf8");
  const scripts = [...index.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(scripts.length > 0, index);
  for (const src of scripts) assert.match(src, /^\.\//, "the launcher loads the page from disk: " + src);
  const bundled = fs.readdirSync(html, { recursive: true }).filter((f) => f.endsWith(".js"))
    .map((f) => fs.readFileSync(path.join(html, f), "utf8")).join("\n");
  assert.ok(bundled.includes("ConnectLoginServer"), "the page's own script is in the bundle");
  assert.ok(!bundled.includes("ZumraMock"), "the mock must stay out of the production bundle");
});

test("misspelt methods and page functions do not compile", () => {
  const cases = [
    ["a method", "window.external.GetLauncherDirPath();", "GetLauncherDirPath"],
    ["a page function on window", "window.HttpResponse = (t: string) => void t;", "HttpResponse"],
    ["a page function in the checked object",
     "Object.assign(window, { OnLoginEvnt(code: string) { void code; } } satisfies ZumraPage);", "OnLoginEvnt"],
    ["a login event that does not exist",
     "window.OnLoginEvent = (code) => { if (code === \"3\") return; };", "\"3\""],
  ];
  const dir = project();
  for (const [what, line, name] of cases) {
    fs.writeFileSync(path.join(dir, "src", "bad.ts"), line + "\nexport {};\n");
    const check = run(dir, tsc, "-p", ".");
    assert.notEqual(check.status, 0, what + " compiled: " + line);
    assert.ok(check.stdout.includes(name), what + ": " + check.stdout);
  }
});

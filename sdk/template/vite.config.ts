// The launcher loads html/index.html from disk: every address in the bundle
// must be relative (base './'), and the build goes into the launcher
// folder's html/ (LAUNCHER_HTML, else ./html beside this file).
import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  // The dev server may hand out the SDK's mock from the folder above.
  server: { fs: { allow: [".."] } },
  build: {
    outDir: process.env.LAUNCHER_HTML || "html",
    emptyOutDir: true,
    // WebKitGTK 2.50 and later
    target: "safari16",
    // One module file: file:// pages load no module preload polyfill's fetches.
    modulePreload: { polyfill: false },
  },
});

// The page's script. In `npm run dev` (a desktop browser) the SDK's mock
// stands in for the launcher; the production bundle never holds it.
if (import.meta.env.DEV && typeof window.external?.GetAppStartArg !== "function") {
  await import("../../mock-external.js");
}

const ext = window.external;
const state = document.getElementById("State")!;
const login = /--login=(\S+)/.exec(ext.GetAppStartArg())?.[1] ?? "127.0.0.1:7000";

// Page functions go on window, in one object the compiler checks by name.
Object.assign(window, {
  OnLoginEvent(code) {
    state.textContent = code === "1" ? "Connected" : code === "2" ? "Closed" : "Could not connect";
    if (code === "1") ext.RequestLoginMsg(1, "hello");
  },
  OnLoginProfile(text) {
    state.textContent = "Logged in: " + text;
  },
} satisfies ZumraPage);

document.getElementById("Login")!.addEventListener("click", () => {
  const [host, port] = login.split(":");
  state.textContent = "Connecting";
  ext.ConnectLoginServer(host, Number(port), false);
});

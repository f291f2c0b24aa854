// Compiled by types.test.mjs against sdk/zumra-external.d.ts: the calls a
// page may make pass, and each @ts-expect-error line must stay an error.
/// <reference path="../../sdk/zumra-external.d.ts" />

const ext = window.external;
const dir: string = ext.GetClientDirPath();
const started: boolean = ext.StartApp(dir + "game/demo_game", "--user alice");
const state: number = ext.GetLoginServerState();
const nothing: null = ext.SetWindowPosition(5, -3);
ext.ConnectLoginServer("127.0.0.1", 7000, false);
ext.DownloadFile("http://127.0.0.1:8080/update.zip", dir + "update.zip", '"update"');

const onEvent: ZumraPageFunctions["OnLoginEvent"] = (code) => {
  if (code === "1") ext.RequestLoginMsg(1, "hello");
};
window.OnLoginEvent = onEvent;
window.ZumraMock?.fire("OnLoginEvent", "4");

// @ts-expect-error ReadConfig takes a key and a default
ext.ReadConfig("UserName");
// @ts-expect-error the contract spells it GetLanucherDirPath
ext.GetLauncherDirPath();
// @ts-expect-error the port is a number
ext.ConnectLoginServer("127.0.0.1", { port: 7000 }, false);
// @ts-expect-error login events are "1", "2" or "4"
const badEvent: ZumraPageFunctions["OnLoginEvent"] = (code) => { if (code === "3") return; };
// @ts-expect-error there is no such method
ext.NoSuchMethod();

// Page functions set on window or gathered in one object: names and texts checked.
window.HttpReponse = (text) => { const t: string = text; void t; };
Object.assign(window, {
  OnLoginProfile(text) { void text.length; },
  DownloadFinishCallBack(report) { void report; },
} satisfies ZumraPage);
// @ts-expect-error the contract spells it HttpReponse
window.HttpResponse = (text: string) => { void text; };
Object.assign(window, {
  // @ts-expect-error the contract spells it HttpReponse
  HttpResponse(text: string) { void text; },
} satisfies ZumraPage);
// @ts-expect-error a state is 0 to 3
const badState: ZumraLoginServerState = 4;
ext.ShowWindowByType(6);

export { started, state, nothing, badEvent, badState };

// Types of the Zumra launcher's page contract: the methods of window.external
// and the global functions the launcher calls in the page. PAGE_CONTRACT.md
// beside this file says what each one does.
//
// Use from TypeScript:   /// <reference path="zumra-external.d.ts" />
// Use from JavaScript:   // @ts-check, with this file in the project (jsconfig.json)
//
// Every method is synchronous and runs on the page's thread. Arguments are
// converted as the launcher converts them (a number for a string becomes its
// text, a numeric string for a number becomes the number, non-zero for a
// boolean is true; PAGE_CONTRACT.md has every rule); the types below are what
// a page should pass.

/** State of the login-server connection, as GetLoginServerState returns it:
 *  0 idle, 1 connecting, 2 connected, 3 closed. (Plain number types, which a
 *  bundler's one-file compilation erases; no enum object exists at run time.) */
type ZumraLoginServerState = 0 | 1 | 2 | 3;

/** Text of an OnLoginEvent: "1" connected, "2" closed, "4" failed. */
type ZumraLoginEventCode = "1" | "2" | "4";

/** Show codes for ShowWindowByType (the Windows SW_* numbers): 0 hide,
 *  1 show normal, 2 show minimised, 3 maximise, 4 show without activating,
 *  5 show, 6 minimise, 9 restore. */
type ZumraShowCode = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 9;

/** The launcher's 27 methods. Names also match in any letter case. */
interface ZumraExternal {
  /** First IPv4 address of the local host name, dotted ("192.168.1.20"). */
  GetLocalIP(): string;
  /** Accepts a text and a number and does nothing. */
  Log(text: string, number: number): null;
  /** Calls the page's own global CallFunction(argument) and returns its result as text;
   *  '{"error":"script not ready"}' when the page has none. */
  CallFunction(argument: string): string;
  /** Modal message box with the text; returns when the user has closed it. */
  Alert(text: string): null;
  /** Loads html/res/background.png again, re-centres the window at its size and re-cuts its shape. */
  ClipWindow(): null;
  /** The launcher's folder, without a trailing separator. (Spelled as shown.) */
  GetLanucherDirPath(): string;
  /** The per-user client data folder, with its trailing separator; created if missing. */
  GetClientDirPath(): string;
  /** Starts the launcher again with elevated rights; true when it was started. */
  RequestAdministrator(): boolean;
  /** True when the launcher can write its own config.ini (writes key "Time" there; never the user's own launcher.ini). */
  IsAdmin(): boolean;
  /** Opens a web address or file with its default handler. */
  OpenUrl(address: string): null;
  /** Shows, hides, minimises or restores the window by a show code (0 hide, 5 show, 6 minimise, 9 restore). */
  ShowWindowByType(code: ZumraShowCode | number): null;
  /** A key of section "Game" of the client settings file, or the default. At most 259 characters. */
  ReadConfig(key: string, defaultValue: string): string;
  /** Sets a key of section "Game" of the client settings file. */
  WriteConfig(key: string, value: string): null;
  /** A key of section "Game" of the launcher settings file (config.ini beside the launcher), or the default. Where the user may not write that file, the user's own launcher.ini in the client data folder is looked at first. (Spelled as shown.) */
  ReadLaunhcerConfig(key: string, defaultValue: string): string;
  /** Sets a key of section "Game" of the launcher settings file, or, where the user may not write it, of the user's own launcher.ini in the client data folder. (Spelled as shown.) */
  WriteLauncerConfig(key: string, value: string): null;
  /** The last system error code of the launcher's main thread. */
  GetError(): number;
  /** Closes an open connection (state Idle, no event) and stops the connection timer. */
  DisconnectLoginServer(): null;
  /** Starts a connection. Non-blocking: returns false at once and OnLoginEvent tells the outcome.
   *  Blocking: OnLoginEvent("1") runs before it returns true. While connecting or connected it
   *  changes nothing and returns `blocking`. */
  ConnectLoginServer(host: string, port: number, blocking: boolean): boolean;
  /** 0 idle, 1 connecting, 2 connected, 3 closed. */
  GetLoginServerState(): ZumraLoginServerState;
  /** Moves the window by dx pixels right and dy pixels down. */
  SetWindowPosition(dx: number, dy: number): null;
  /** One HTTP/1.0 request on a worker; the answer comes to HttpReponse as "tag,body" or "tag,error"
   *  (an empty tag means the url). A status other than 200 gives no answer at all; a body over
   *  64 MiB gives "tag,error". */
  HttpRequest(url: string, verb: string, body: string, tag: string): null;
  /** Starts a program with its parameters (split like a shell splits words; no shell runs). Always true. */
  StartApp(file: string, parameters: string): boolean;
  /** Unpacks a zip archive into the folder (created if missing), then deletes the archive.
   *  Synchronous; true when every item was unpacked. */
  UnZipFile(zipPath: string, destDir: string): boolean;
  /** Downloads on a worker; progress to DownloadUpdateCallBack, the end to DownloadFinishCallBack.
   *  `arg`, when not empty, is put into every report as it is, unquoted. http, https, ftp and
   *  ftps only (redirects to http and https only); a read-only file at filePath stays.
   *  A fragment `#sha256=<64 hex>` or `#sha512=<128 hex>` (never sent) makes the file replace
   *  filePath only when its digest matches; otherwise the end is -1 and GetError() gives 13. A
   *  fragment naming another digest (`#md5=`, `#sha1=`, ...) or a malformed one fails at once
   *  (GetError() 87); other fragments are ignored. */
  DownloadFile(url: string, filePath: string, arg: string): null;
  /** Sends one login message (type: its low byte is sent). False when not connected. */
  RequestLoginMsg(type: number, text: string): boolean;
  /** The launcher's command-line text after the program name. */
  GetAppStartArg(): string;
  /** Ends the launcher at once with exit code 0. Never returns. */
  Exit(): never;
}

/** A progress report: {"p":42} or, with DownloadFile's arg, {"p":42,"arg":<arg as given>}.
 *  p is a percentage during the download and 100 (success) or -1 (failure) at its end. */
type ZumraProgressText = string;

/** The global functions that the launcher calls, each with one text; a missing one is skipped.
 *  The launcher finds top-level `function`, `var`, `let` and `const` declarations of a classic
 *  script and properties of `window`. So that the compiler checks their names and texts, set
 *  them on `window` or gather them in one object:
 *
 *    window.OnLoginEvent = (code) => { ... };             // a misspelt name does not compile
 *    Object.assign(window, {
 *      OnLoginEvent(code) { ... },
 *      HttpReponse(text) { ... },
 *    } satisfies ZumraPage);                               // nor here (TypeScript 4.9 or later)
 *
 *  (A top-level `function HttpResponse()` with a misspelt name is just another function, which no
 *  type can tell apart; its texts are checked only when written as above.) */
interface ZumraPageFunctions {
  /** "1" connected, "2" connection closed, "4" connection failed. */
  OnLoginEvent(code: ZumraLoginEventCode): void;
  /** The first message of the server after each connection attempt: its text. */
  OnLoginProfile(text: string): void;
  /** Every later message of the server: its type in decimal, a comma, its text ("7,ok"). */
  OnLoginMessage(text: string): void;
  /** Download progress, for each step with a known total. */
  DownloadUpdateCallBack(report: ZumraProgressText): void;
  /** The end of a download: p 100 or -1. */
  DownloadFinishCallBack(report: ZumraProgressText): void;
  /** An HTTP answer: "tag,body" for status 200, "tag,error" when the request failed. */
  HttpReponse(text: string): void;
  /** Called by external.CallFunction(argument); its result goes back as text. */
  CallFunction(argument: string): unknown;
}

/** The page functions a page defines: `{ ... } satisfies ZumraPage` checks each name. */
type ZumraPage = Partial<ZumraPageFunctions>;

/** window.external of a page shown by the launcher. */
interface External extends ZumraExternal {}

interface Window extends Partial<ZumraPageFunctions> {
  /** Present only when sdk/mock-external.js stands in for the launcher. */
  ZumraMock?: ZumraMock;
}

/** The mock of sdk/mock-external.js, for trying a page in a desktop browser. */
interface ZumraMock {
  options: {
    startArg: string;
    launcherDir: string;
    clientDir: string;
    localIP: string;
    connect: "ok" | "fail" | "hang";
    refusePorts: number[];
    delayMs: number;
    profile: string | null;
    messages: Array<[number, string]>;
    http: Record<string, string | null>;
    download: "ok" | "fail";
    downloadSteps: number;
    unzip: "ok" | "fail";
    persist: boolean;
  };
  calls: Array<{ name: string; args: unknown[]; result: unknown }>;
  started: Array<{ file: string; parameters: string }>;
  files: Record<string, boolean>;
  window: { x: number; y: number; show: number };
  ended: string;
  set(options: Partial<ZumraMock["options"]>): ZumraMock["options"];
  fire(name: keyof ZumraPageFunctions | string, text?: string): unknown;
  state(): ZumraLoginServerState;
  /** Ends a pending connect: OnLoginEvent "1" (ok, the default) or "4". False when none is pending. */
  finishConnect(ok?: boolean): boolean;
  /** The server closes the connection: OnLoginEvent "2". */
  closeConnection(): boolean;
  serverMessage(type: number, text: string): void;
}

/*
 * Puts the launcher's window around an HTML page and carries calls between the two. The
 * constructor wires the channel and the methods, OnInitDialog checks the files, makes the view and
 * starts the load, and RunModal turns the loop until EndDialog sets modal_result_. Page calls come
 * through channel_ to dispatcher_; host events go through Deliver, which asks session_ for
 * admission before it invokes the page function. Once modal_result_ is nonzero, Deliver turns
 * events away. In the page author's mode, file changes and F5 gather in changed_ until a timer
 * reloads the page.
 */
#include "app/login_dlg.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/icon_png.h"
#include "app/key_filter.h"
#include "app/launcher_log.h"
#include "app/page_grants.h"
#include "app/start_argument.h"
#include "bridge/host_channel.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "bridge/startup_data.h"
#include "bridge/trace.h"
#include "local/paths.h"
#include "platform/os/display_name.h"
#include "platform/os/env_switch.h"
#include "platform/event_loop.h"
#include "platform/os/file_watch.h"
#include "platform/view/message_box.h"
#include "platform/view/page_view.h"
#include "platform/os/files.h"
#include "platform/os/spawn.h"
#include "platform/os/text.h"
#include "zl_brand.h"

namespace {

// No result may be 0: modal_result_ holds 0 while the dialog is still open, and RunModal,
// EndDialog and Deliver test for that.
constexpr int kModalOK = 1;
constexpr int kModalCancel = 2;
constexpr int kModalFailed = -1;
// An editor's save comes as several changes; the page reloads once after.
constexpr unsigned kChangedFileReloadMs = 200;
constexpr unsigned kF5 = 0x74;
constexpr unsigned kKeyI = 0x49;

// Every style sheet of the document loaded again (a fresh address skips the
// cache); the old one goes once the new one is in, so nothing flickers.
constexpr char kSwapStyleSheets[] = R"js((function () {
  var stamp = String(Date.now());
  document.querySelectorAll('link[rel~="stylesheet"][href]').forEach(function (old) {
    var url = new URL(old.getAttribute('href'), document.baseURI);
    url.searchParams.set('zumra-style', stamp);
    var fresh = old.cloneNode();
    fresh.href = url.href;
    fresh.onload = fresh.onerror = function () { old.remove(); };
    old.after(fresh);
  });
})();)js";

// stat follows links, so a link to a regular file counts; a folder does not.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileUri(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

// Empty when the page can be read; else why not.
std::string PageProblem(const std::string& path) {
  // Really opens the file, so that a missing permission shows up too. A folder can also be opened
  // for reading, hence the fstat check afterwards.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "the page is missing: " + path;
    return "the page cannot be read: " + path + " (" + std::strerror(errno) + ")";
  }
  struct stat st;
  bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return file ? std::string() : "the page is not a file: " + path;
}

}  // namespace

// dev_ is declared before inspector_ and so is already set when it switches the inspector on. The
// reload timer is made here because the key handler and the file watch set up in OnInitDialog both
// start it.
CLoginDlg::CLoginDlg(platform::EventLoop& loop, std::string start_argument, std::string launcher_dir,
                     LauncherLog& log)
    : loop_(loop),
      start_argument_(std::move(start_argument)),
      launcher_dir_(std::move(launcher_dir)),
      log_(log),
      dev_(platform::SwitchOn("ZUMRA_DEV")),
      inspector_(dev_ || platform::SwitchOn("ZUMRA_INSPECTOR")),
      session_(loop_) {
  channel_ = std::make_unique<bridge::HostChannel>(
      loop_, session_,
      [this](int id, const std::vector<bridge::Value>& args) { return dispatcher_.Call(id, args); });
  session_.on_extension_missing = [this] {
    Fatal("the page could not be connected to the launcher (the page extension did not start)");
    EndDialog(kModalFailed);
  };
  reload_timer_ = std::make_unique<platform::Timer>(loop_, [this] { OnDevReload(); });
  RegisterMethods();
}

// Takes things down against the direction of use: the idle callback holds a bare pointer to this
// object, message boxes must lose their owner window before the view goes, and the file watch
// starts the timer, so it goes before it.
CLoginDlg::~CLoginDlg() {
  if (reload_idle_) g_source_remove(reload_idle_);
  platform::SetMessageBoxOwner(nullptr);
  html_watch_.reset();
  reload_timer_.reset();
  view_.reset();
  channel_.reset();
}

// Writes the log first, so the reason is on record even while the box is still open. It does not
// end the dialog; callers set the result themselves.
void CLoginDlg::Fatal(const std::string& text) {
  log_.Fatal(text);
  platform::MessageBox(text, platform::BoxIcon::kStop);
}

// The handlers capture this, and registration_ keeps them registered. OK and Cancel only record a
// result and ask the loop to stop, so their call still returns normally to the page.
void CLoginDlg::RegisterMethods() {
  using bridge::MethodCall;
  using bridge::Value;
  using bridge::Reply;
  registration_ = dispatcher_.Register({
      {bridge::kButtonOK,
       [this](MethodCall&) -> Reply {
         EndDialog(kModalOK);
         return Value::Null();
       }},
      {bridge::kButtonCancel,
       [this](MethodCall&) -> Reply {
         EndDialog(kModalCancel);
         return Value::Null();
       }},
      {bridge::kCallFunction, [this](MethodCall& c) -> Reply { return Value::String(CallFunction(c.str(0))); }},
      // The command line comes in the locale's bytes.
      {bridge::kGetAppStartArg,
       [this](MethodCall&) -> Reply { return Value::String(platform::LocaleToUtf8(start_argument_)); }},
      {bridge::kLog, [](MethodCall&) -> Reply { return Value::Null(); }},
      {bridge::kAlert,
       [this](MethodCall& c) -> Reply {
         // The host's own boxes take a HoldScope; the page's alert takes the opposite, so that
         // host events go on while it is open.
         platform::UnholdScope pump(loop_);
         platform::MessageBox(c.str(0), platform::BoxIcon::kExclamation);
         return Value::Null();
       }},
  });
}

// Checks whatever can be checked before a window exists. Each failure shows its message and sets
// modal_result_ directly, as no loop is running yet to quit; a RunModal called anyway then returns
// at once.
bool CLoginDlg::OnInitDialog() {
  if (!channel_->Listen().ok()) {
    Fatal("cannot open the page channel");
    modal_result_ = kModalFailed;
    return false;
  }
  std::string extension = launcher_dir_ + "/" ZL_BRAND_EXTENSION_FILE;
  if (!FileExists(extension)) {
    Fatal("the page extension is missing: " + extension);
    modal_result_ = kModalFailed;
    return false;
  }
  std::string html_dir = launcher_dir_ + "/html";
  // A white window that nothing closes is worse than a clear no.
  if (std::string problem = PageProblem(html_dir + "/index.html"); !problem.empty()) {
    Fatal(problem);
    modal_result_ = kModalFailed;
    return false;
  }
  platform::PageViewEvents events;
  events.load_started = [this] {
    // The keys granted to the old document must not carry over to the next one; page_keys fills
    // them again if the new page asks.
    page_keys_ = {};
    session_.OnLoadStarted();
  };
  events.load_committed = [this] {
    missing_told_.clear();  // once per name and document
    session_.OnLoadCommitted();
  };
  // True means the key is used up here, false lets it go on to the page. F5 reloads with Ctrl or
  // Shift held as well; only Alt excludes it.
  events.key_down = [this](unsigned vk, bool ctrl, bool alt, bool shift) {
    if (dev_ && vk == kF5 && !alt) {
      changed_.push_back("");  // everything
      // Even with no delay the reload goes through the loop, so it does not run inside the view's
      // key handler.
      reload_timer_->StartOnce(0);
      return true;
    }
    if (dev_ && vk == kKeyI && ctrl && shift && !alt) {
      view_->ShowInspector();
      return true;
    }
    // A key the page asked for skips the filter, but not with Alt held: those combinations are
    // left to SwallowKey.
    if (!alt && page_keys_.Passes(vk)) return false;
    return SwallowKey(vk, ctrl, alt);
  };
  events.page_keys = [this](const std::string& content) { page_keys_ = PageKeys::Parse(content); };
  events.new_window = [this](const std::string& uri) { OpenNewWindow(uri); };
  events.close_requested = [this] { EndDialog(kModalCancel); };
  events.web_process_gone = [this](const std::string& why) {
    log_.Warning("the page's web process " + why);
    OnWebProcessGone();
  };
  events.load_failed = [this](const std::string& uri, const std::string& why) {
    log_.Warning("the page could not be loaded: " + uri + ": " + why);
  };
  events.console_message = [this](const platform::ConsoleMessage& m) { OnConsoleMessage(m); };
  // Only reports the menu's items when tracing is on; it changes nothing in the menu.
  events.context_menu = [](const std::vector<std::string>& items) {
    if (!bridge::TraceEnabled()) return;
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
    std::fprintf(stderr, "%s: context menu: %s\n", platform::ExecutableName().c_str(), items.empty() ? "none" : list.c_str());
  };
  const std::string app_data = local::GetLocalAppDataDir();
  if (const char* url = std::getenv("ZUMRA_DEV_URL"); dev_ && url && *url) {
    // An address that is not accepted leaves dev_origin_ and dev_url_ both empty; the startup data
    // then names no dev origin and LoadStartPage takes html/index.html.
    dev_origin_ = DevServerOrigin(url);
    if (dev_origin_.empty())
      log_.Warning(std::string("ZUMRA_DEV_URL is not plain http on a loopback address; the page comes from html/: ") +
                   url);
    else
      dev_url_ = url;
  }
  view_ = std::make_unique<platform::PageView>(
      std::move(events), launcher_dir_,
      [this, html_dir](const std::string& web_secret) {
        // Runs when the view asks for startup data, possibly after OnInitDialog has returned, so
        // html_dir is captured by copy. dev_origin_ is read at that moment and therefore has to be
        // settled before the view is made.
        bridge::StartupData data = channel_->NewPeerInit();
        data.html_dir = html_dir;
        data.web_secret = web_secret;
        data.dev_origin = dev_origin_;
        return data.Pack();
      },
      app_data.empty() ? std::string() : local::ClientDataDir(app_data) + "web");
  view_->SetOwnFolder(html_dir);
  view_->SetLanguage(MessagesLanguageTag());
  platform::SetMessageBoxOwner(view_->native_window());
  view_->SetIcon(std::string(kIconPng, kIconPngSize));
  view_->EnableInspector(inspector_);
  // A dev server reloads the page itself, once a save.
  if (dev_ && dev_url_.empty())
    html_watch_ = std::make_unique<platform::TreeWatch>(html_dir, [this](const std::string& path) {
      changed_.push_back(path);
      reload_timer_->StartOnce(kChangedFileReloadMs);
    });
  // Comes last, so the folder, language, inspector setting and file watch are in place before the
  // page starts to load.
  LoadStartPage();
  return true;
}

// No second launcher window is ever made: the address goes to the browser or is refused, and both
// a refusal and a failed start are only logged.
void CLoginDlg::OpenNewWindow(const std::string& uri) {
  if (!OpensInBrowser(uri)) {
    log_.Warning("a new window was refused (only http and https addresses open in the browser): " + uri);
    return;
  }
  if (platform::Status opened = platform::OpenWithDefaultHandler(uri); !opened.ok())
    log_.Warning("the browser could not be started for " + uri + ": " + opened.message());
}

void CLoginDlg::OnDevReload() {
  if (!view_) return;
  std::vector<std::string> changed = std::move(changed_);
  // A moved-from vector has no promised content, so it is emptied explicitly before new changes
  // are added.
  changed_.clear();
  // Ignores case and needs something before the ending: "a.CSS" matches ".css", a file named just
  // ".css" does not.
  auto ends = [](const std::string& path, const char* tail) {
    const size_t n = std::strlen(tail);
    return path.size() > n && g_ascii_strcasecmp(path.c_str() + path.size() - n, tail) == 0;
  };
  // The empty path that F5 adds fails both tests, so F5 forces a full reload even together with a
  // changed style sheet. lstat looks at the link itself, so a dangling link still counts as
  // present.
  auto swappable = [&](const std::string& path) {
    if (ends(path, ".css")) return true;
    // What an editor's save leaves behind and takes away again (a file
    // renamed over the one saved, a backup) is no change of the page; a
    // script or page that went is.
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) != 0 && !ends(path, ".js") && !ends(path, ".mjs") &&
           !ends(path, ".html") && !ends(path, ".htm");
  };
  // Takes at least one style sheet and nothing that needs a reload. "main.css" with a vanished
  // "main.css~" is swapped; "main.css" with "app.js" reloads; the vanished "main.css~" alone
  // reloads too, for want of a style sheet.
  if (!changed.empty() && std::any_of(changed.begin(), changed.end(), [&](const std::string& p) {
        return ends(p, ".css");
      }) && std::all_of(changed.begin(), changed.end(), swappable)) {
    // Style sheets alone: swapped in place, so the page keeps its state.
    view_->RunScript(kSwapStyleSheets);
    return;
  }
  // A fresh page meets a fresh host: nothing of the old page's connection or
  // downloads reaches it.
  if (on_page_reload) on_page_reload();
  view_->Reload();
}

// Places the window before loading, so the page meets its final size. Without a primary monitor
// the window stays where it is and the page loads all the same.
void CLoginDlg::LoadStartPage() {
  platform::Rect screen;
  if (platform::PrimaryMonitor(&screen)) {
    Placement p = CenterOnScreen(screen.x, screen.y, screen.width, screen.height, kWindowWidth, kWindowHeight);
    view_->MoveResize({p.x, p.y, p.width, p.height});
  }
  view_->LoadUri(dev_url_.empty() ? FileUri(launcher_dir_ + "/html/index.html") : dev_url_);
}

// A result may already be there, from a failed OnInitDialog or an early EndDialog; entering the
// loop then could leave nothing to end it.
void CLoginDlg::RunModal() {
  if (modal_result_ == 0) loop_.Run();
}

// The first result wins: a close request after OK leaves 1 in place, and the loop is merely asked
// to quit again.
void CLoginDlg::EndDialog(int result) {
  if (modal_result_ == 0) modal_result_ = result;
  loop_.Quit();
}

// Drops the dead process's peer first, then lets the session decide between a reload and giving
// up. When giving up, the result is set before the box opens, so Deliver refuses whatever still
// arrives. A reload from here does not run on_page_reload.
void CLoginDlg::OnWebProcessGone() {
  channel_->DropPeer();
  if (!session_.OnWebProcessGone()) {
    // The box comes alone: events keep waiting behind the session's hold,
    // and the launcher ends with it.
    EndDialog(kModalFailed);
    Fatal("the page stopped working");
    return;
  }
  // Not from inside WebKit's signal: the reload runs on a later turn. The
  // queue obeys the hold, so it goes round it.
  if (reload_idle_) return;
  // A nonzero id means a reload is waiting, so a second report before it has run adds no other.
  reload_idle_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CLoginDlg*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first; the
        // destructor would otherwise try to remove a source that is gone.
        self->reload_idle_ = 0;
        self->view_->Reload();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CLoginDlg::OnConsoleMessage(const platform::ConsoleMessage& m) {
  // Scripts of the page by their place in html/, others by their address.
  std::string where = m.script;
  const std::string html = FileUri(launcher_dir_ + "/html") + "/";
  if (where.compare(0, html.size(), html) == 0) where.erase(0, html.size());
  if (!where.empty() && m.line) where += ":" + std::to_string(m.line);
  // Console calls read like the call itself, "console.error"; other sources are put before the
  // level with a space, such as "network error".
  std::string label = m.source == "console" ? "console." + m.level : m.source + " " + m.level;
  log_.Console(label + ": " + m.text + (where.empty() ? "" : " (" + where + ")"));
}

bool CLoginDlg::CallPage(PageFunction function, std::string_view text) { return Deliver(function, text, false); }

// Valid UTF-8 can skip the conversion only when the locale is UTF-8 too; under another one the
// text still has to be brought to that character set.
bool CLoginDlg::CallPageValid(PageFunction function, std::string_view utf8) {
  return Deliver(function, utf8, platform::LocaleIsUtf8());
}

// True only when the page function ran to its end. A script error in it is thrown as ScriptError,
// so callers need a place to catch it; in the remaining cases the event is dropped and false
// returned. Admit gets the ending test as a callback, to notice an end that comes after the check
// above.
bool CLoginDlg::Deliver(PageFunction function, std::string_view text, bool as_is) {
  const char* name = PageFunctionName(function);
  if (modal_result_ != 0) return false;  // the launcher is ending
  switch (session_.Admit([this] { return modal_result_ != 0; })) {
    case bridge::PageSession::Admission::kDeliver: break;
    case bridge::PageSession::Admission::kGone: return false;
    case bridge::PageSession::Admission::kNoDocument: {
      // The box holds the host's sources: what comes meanwhile waits, and a
      // connection is never given up for a box left open.
      platform::HoldScope hold(loop_);
      platform::MessageBox(name, platform::BoxIcon::kExclamation);
      return false;
    }
  }
  // converted is the buffer behind the converted text and has to live until Invoke returns. What
  // result holds depends on the status: the error's text for kScriptError, a similar name the page
  // does have, or nothing, for kNoFunction.
  std::string result, converted;
  switch (channel_->Invoke(name, as_is ? text : platform::ThroughLocale(text, &converted), &result)) {
    case bridge::InvokeStatus::kOk: return true;
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoFunction: NoteMissing(name, result); return false;
    case bridge::InvokeStatus::kNoDocument: return false;
  }
  return false;
}

void CLoginDlg::NoteMissing(const std::string& name, const std::string& meant) {
  // insert reports false for a name already in the set, so a missing function that is called for
  // every message is still logged once per document.
  if (!missing_told_.insert(name).second) return;
  log_.Warning("the page has no function " + name + (meant.empty() ? std::string() : " (it has " + meant + ")") +
               ": the launcher's calls of it are dropped");
}

// Holds the host's events while the box is open, so that no further one reaches the page's scripts
// before the user has closed it.
void CLoginDlg::ShowScriptError(const std::string& text) {
  platform::HoldScope hold(loop_);
  platform::MessageBox(text, platform::BoxIcon::kStop);
}

// The page's call goes out to the host and back into a function of the same page. Unlike Deliver
// it neither asks for admission nor shows a box: a page that is not ready gets a JSON error as its
// ordinary return value. Only a script error is thrown, back through the dispatcher.
std::string CLoginDlg::CallFunction(const std::string& argument) {
  if (!session_.ready()) return "{\"error\":\"document not ready\"}";
  std::string result, converted;
  switch (channel_->Invoke(PageFunctionName(PageFunction::kCallFunction), platform::ThroughLocale(argument, &converted),
                           &result)) {
    // The page's end makes every text it sends UTF-8, so under a UTF-8
    // locale the round trip would only check and copy it again.
    case bridge::InvokeStatus::kOk: return platform::LocaleIsUtf8() ? std::move(result) : platform::ThroughLocale(result);
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoFunction:
      NoteMissing(PageFunctionName(PageFunction::kCallFunction), result);
      break;
    case bridge::InvokeStatus::kNoDocument: break;
  }
  // Reached when the function is missing or the document went away after the ready check.
  return "{\"error\":\"script not ready\"}";
}

#include "app/login_dlg.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "app/icon_png.h"
#include "app/key_filter.h"
#include "app/launcher_log.h"
#include "app/page_grants.h"
#include "app/start_argument.h"
#include "bridge/host_channel.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "bridge/trace.h"
#include "local/paths.h"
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

constexpr int kModalOK = 1;
constexpr int kModalCancel = 2;
constexpr int kModalFailed = -1;
// The extension says hello as its web process starts, before any page.
constexpr unsigned kHelloLimitMs = 10000;
// An editor's save comes as several changes; the page reloads once after.
constexpr unsigned kChangedFileReloadMs = 200;
constexpr unsigned kF5 = 0x74;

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

CLoginDlg::CLoginDlg(platform::EventLoop& loop, std::string start_argument, std::string launcher_dir,
                     LauncherLog& log)
    : loop_(loop),
      start_argument_(std::move(start_argument)),
      launcher_dir_(std::move(launcher_dir)),
      log_(log),
      dev_(platform::SwitchOn("ZUMRA_DEV")),
      inspector_(dev_ || platform::SwitchOn("ZUMRA_INSPECTOR")) {
  channel_ = std::make_unique<bridge::HostChannel>(
      loop_, [this](int id, const std::vector<bridge::Value>& args) { return dispatcher_.Call(id, args); });
  channel_->on_peer = [this] { OnPeer(); };
  // Not behind the hold: it runs exactly while the host waits for a document.
  hello_timer_ = std::make_unique<platform::Timer>(
      loop_,
      [this] {
        if (document_) return;
        Fatal("the page could not be connected to the launcher (the page extension did not start)");
        EndDialog(kModalFailed);
      },
      false);
  reload_timer_ = std::make_unique<platform::Timer>(loop_, [this] {
    if (view_) view_->Reload();
  });
  RegisterMethods();
}

CLoginDlg::~CLoginDlg() {
  if (reload_idle_) g_source_remove(reload_idle_);
  platform::SetMessageBoxOwner(nullptr);
  html_watch_.reset();
  reload_timer_.reset();
  hello_timer_.reset();
  awaiting_document_.reset();
  view_.reset();
  channel_.reset();
}

void CLoginDlg::Fatal(const std::string& text) {
  log_.Fatal(text);
  platform::MessageBox(text, platform::BoxIcon::kStop);
}

void CLoginDlg::RegisterMethods() {
  using bridge::MethodCall;
  using bridge::Value;
  bridge::Dispatcher& d = dispatcher_;
  d.Register(bridge::kButtonOK, [this](MethodCall&) {
    EndDialog(kModalOK);
    return Value::Null();
  });
  d.Register(bridge::kButtonCancel, [this](MethodCall&) {
    EndDialog(kModalCancel);
    return Value::Null();
  });
  d.Register(bridge::kCallFunction, [this](MethodCall& c) { return Value::String(CallFunction(c.str(0))); });
  // The command line comes in the locale's bytes.
  d.Register(bridge::kGetAppStartArg,
             [this](MethodCall&) { return Value::String(platform::LocaleToUtf8(start_argument_)); });
  d.Register(bridge::kLog, [](MethodCall&) { return Value::Null(); });
  d.Register(bridge::kAlert, [this](MethodCall& c) {
    platform::UnholdScope pump(loop_);
    platform::MessageBox(c.str(0), platform::BoxIcon::kExclamation);
    return Value::Null();
  });
}

bool CLoginDlg::OnInitDialog() {
  std::string error;
  if (!channel_->Listen(&error)) {
    Fatal(error);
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
  events.load_started = [this] { OnPageLoadStarted(); };
  events.load_committed = [this] { OnPageLoadCommitted(); };
  events.key_down = [this](unsigned vk, bool ctrl, bool alt) {
    if (dev_ && vk == kF5 && !alt) {
      reload_timer_->StartOnce(0);
      return true;
    }
    if (!alt && page_keys_.Passes(vk)) return false;
    return SwallowKey(vk, ctrl, alt);
  };
  events.page_keys = [this](const std::string& content) { page_keys_ = PageKeys::Parse(content); };
  events.new_window = [this](const std::string& uri) { OpenNewWindow(uri); };
  events.close_requested = [this] { EndDialog(kModalCancel); };
  events.web_process_gone = [this] { OnWebProcessGone(); };
  events.load_failed = [this](const std::string& uri, const std::string& why) {
    log_.Warning("the page could not be loaded: " + uri + ": " + why);
  };
  events.console_message = [this](const platform::ConsoleMessage& m) { OnConsoleMessage(m); };
  events.context_menu = [](const std::vector<std::string>& items) {
    if (!bridge::TraceEnabled()) return;
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
    std::fprintf(stderr, "%s: context menu: %s\n", platform::ExecutableName().c_str(), items.empty() ? "none" : list.c_str());
  };
  const std::string app_data = local::GetLocalAppDataDir();
  if (const char* url = std::getenv("ZUMRA_DEV_URL"); dev_ && url && *url) {
    dev_origin_ = DevServerOrigin(url);
    if (dev_origin_.empty())
      log_.Warning(std::string("ZUMRA_DEV_URL is not plain http on a loopback address; the page comes from html/: ") +
                   url);
    else
      dev_url_ = url;
  }
  view_ = std::make_unique<platform::PageView>(
      std::move(events), launcher_dir_,
      [this, html_dir] {
        std::vector<std::string> init = channel_->NewPeerInit();
        init.push_back(html_dir);
        init.push_back(dev_origin_);
        return init;
      },
      app_data.empty() ? std::string() : local::ClientDataDir(app_data) + "web");
  view_->SetOwnFolder(html_dir);
  view_->SetLanguage(MessagesLanguageTag());
  platform::SetMessageBoxOwner(view_->native_window());
  view_->SetIcon(std::string(kIconPng, kIconPngSize));
  view_->EnableInspector(inspector_);
  // A dev server reloads the page itself, once a save.
  if (dev_ && dev_url_.empty())
    html_watch_ = std::make_unique<platform::TreeWatch>(html_dir, [this] {
      reload_timer_->StartOnce(kChangedFileReloadMs);
    });
  LoadStartPage();
  view_->Show();
  return true;
}

void CLoginDlg::LoadStartPage() {
  platform::Rect screen;
  if (platform::PrimaryMonitor(&screen)) {
    Placement p = CenterOnScreen(screen.x, screen.y, screen.width, screen.height, kWindowWidth, kWindowHeight);
    view_->MoveResize({p.x, p.y, p.width, p.height});
  }
  view_->LoadUri(dev_url_.empty() ? FileUri(launcher_dir_ + "/html/index.html") : dev_url_);
}

void CLoginDlg::RunModal() {
  if (modal_result_ == 0) loop_.Run();
}

void CLoginDlg::EndDialog(int result) {
  if (modal_result_ == 0) modal_result_ = result;
  loop_.Quit();
}

void CLoginDlg::OpenNewWindow(const std::string& uri) {
  if (!OpensInBrowser(uri)) {
    log_.Warning("a new window was refused (only http and https addresses open in the browser): " + uri);
    return;
  }
  if (platform::Status opened = platform::OpenWithDefaultHandler(uri); !opened.ok())
    log_.Warning("the browser could not be started for " + uri + ": " + opened.message());
}

void CLoginDlg::OnPageLoadStarted() {
  committed_ = false;
  page_keys_ = {};
  UpdateDocument();
}

void CLoginDlg::OnPageLoadCommitted() {
  committed_ = true;
  UpdateDocument();
  if (!document_) {
    if (!awaiting_document_) awaiting_document_ = std::make_unique<platform::HoldScope>(loop_);
    // It runs through the hold: it is what ends the hold for a page that
    // never comes.
    if (!hello_timer_->running()) hello_timer_->StartOnce(kHelloLimitMs);
  }
}

void CLoginDlg::OnPeer() { UpdateDocument(); }

void CLoginDlg::UpdateDocument() {
  document_ = committed_ && channel_->connected();
  channel_->set_await_next(document_);
  if (!document_) return;
  hello_timer_->Stop();
  awaiting_document_.reset();  // held events reach the new document now
}

void CLoginDlg::OnWebProcessGone() {
  committed_ = false;
  document_ = false;
  channel_->DropPeer();
  // A page that keeps crashing its web process is not reloaded forever.
  auto now = std::chrono::steady_clock::now();
  if (now - last_crash_ > std::chrono::seconds(30)) crashes_ = 0;
  last_crash_ = now;
  if (++crashes_ > 3) {
    // The box comes alone: events keep waiting behind the hold, and the
    // launcher ends with it.
    if (!awaiting_document_) awaiting_document_ = std::make_unique<platform::HoldScope>(loop_);
    EndDialog(kModalFailed);
    Fatal("the page stopped working");
    return;
  }
  if (!awaiting_document_) awaiting_document_ = std::make_unique<platform::HoldScope>(loop_);
  // Not from inside WebKit's signal: the reload runs on a later turn. The
  // queue obeys the hold, so it goes round it.
  if (reload_idle_) return;
  reload_idle_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CLoginDlg*>(data);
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
  std::string label = m.source == "console" ? "console." + m.level : m.source + " " + m.level;
  log_.Console(label + ": " + m.text + (where.empty() ? "" : " (" + where + ")"));
}

void CLoginDlg::LosePeer() {
  // The web process has died and WebKit has not said so yet: from here on
  // its events wait for the new document, as after the crash report.
  committed_ = false;
  document_ = false;
  channel_->DropPeer();
  if (!awaiting_document_) awaiting_document_ = std::make_unique<platform::HoldScope>(loop_);
}

bool CLoginDlg::AwaitDocument() {
  // The event waits for the page to come back, and so does everything behind
  // it; the new document's own first run ends before it hears anything
  // (unless the event comes from inside that run, from one of its calls).
  platform::HoldScope hold(loop_);
  auto waiting = [this] {
    if (!document_) return awaiting_document_ != nullptr;
    return channel_->in_page_run() && channel_->current_call() == 0;
  };
  while (modal_result_ == 0 && waiting()) loop_.Iterate(true);
  return document_ && modal_result_ == 0;
}

bool CLoginDlg::CallPage(PageFunction function, std::string_view text) {
  const char* name = PageFunctionName(function);
  if (modal_result_ != 0) return false;  // the launcher is ending
  if (document_ && !channel_->connected()) LosePeer();
  // Away after a crash, not navigating: the page is coming back.
  if (!document_ && awaiting_document_ && !AwaitDocument()) return false;
  if (!document_) {
    // The box holds the host's sources: what comes meanwhile waits, and a
    // connection is never given up for a box left open.
    platform::HoldScope hold(loop_);
    platform::MessageBox(name, platform::BoxIcon::kExclamation);
    return false;
  }
  std::string result, converted;
  switch (channel_->Invoke(name, platform::ThroughLocale(text, &converted), &result)) {
    case bridge::InvokeStatus::kOk: return true;
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoDocument:
    case bridge::InvokeStatus::kNoFunction: return false;
  }
  return false;
}

void CLoginDlg::ShowScriptError(const std::string& text) {
  platform::HoldScope hold(loop_);
  platform::MessageBox(text, platform::BoxIcon::kStop);
}

std::string CLoginDlg::CallFunction(const std::string& argument) {
  if (!document_) return "{\"error\":\"document not ready\"}";
  std::string result;
  switch (channel_->Invoke(PageFunctionName(PageFunction::kCallFunction), platform::ThroughLocale(argument),
                           &result)) {
    case bridge::InvokeStatus::kOk: return platform::ThroughLocale(result);
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoDocument:
    case bridge::InvokeStatus::kNoFunction: break;
  }
  return "{\"error\":\"script not ready\"}";
}

#include "app/login_dlg.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>

#include "app/icon_png.h"
#include "app/key_filter.h"
#include "app/start_argument.h"
#include "bridge/host_channel.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/page_view.h"
#include "platform/text.h"

namespace {

constexpr int kModalOK = 1;
constexpr int kModalCancel = 2;
constexpr int kModalFailed = -1;
// The extension says hello as its web process starts, before any page.
constexpr unsigned kHelloLimitMs = 10000;

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileUri(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

}  // namespace

CLoginDlg::CLoginDlg(platform::EventLoop& loop, std::string start_argument, std::string launcher_dir)
    : loop_(loop), start_argument_(std::move(start_argument)), launcher_dir_(std::move(launcher_dir)) {
  channel_ = std::make_unique<bridge::HostChannel>(
      loop_, [this](int id, const std::vector<bridge::Value>& args) { return dispatcher_.Call(id, args); });
  channel_->on_peer = [this] { OnPeer(); };
  RegisterMethods();
}

CLoginDlg::~CLoginDlg() {
  if (reload_idle_) g_source_remove(reload_idle_);
  if (hello_limit_) g_source_remove(hello_limit_);
  platform::SetMessageBoxOwner(nullptr);
  awaiting_document_.reset();
  view_.reset();
  channel_.reset();
}

void CLoginDlg::Fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), text.c_str());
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
  std::string extension = launcher_dir_ + "/libzumra-webext.so";
  if (!FileExists(extension)) {
    Fatal("the page extension is missing: " + extension);
    modal_result_ = kModalFailed;
    return false;
  }
  platform::PageViewEvents events;
  events.load_started = [this] { OnPageLoadStarted(); };
  events.load_committed = [this] { OnPageLoadCommitted(); };
  events.key_down = [](unsigned vk, bool ctrl, bool alt) { return SwallowKey(vk, ctrl, alt); };
  events.close_requested = [this] { EndDialog(kModalCancel); };
  events.web_process_gone = [this] { OnWebProcessGone(); };
  std::string html_dir = launcher_dir_ + "/html";
  view_ = std::make_unique<platform::PageView>(std::move(events), launcher_dir_, [this, html_dir] {
    std::vector<std::string> init = channel_->NewPeerInit();
    init.push_back(html_dir);
    return init;
  });
  platform::SetMessageBoxOwner(view_->native_window());
  view_->SetIcon(std::string(kIconPng, kIconPngSize));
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
  view_->LoadUri(FileUri(launcher_dir_ + "/html/index.html"));
}

void CLoginDlg::RunModal() {
  if (modal_result_ == 0) loop_.Run();
}

void CLoginDlg::EndDialog(int result) {
  if (modal_result_ == 0) modal_result_ = result;
  loop_.Quit();
}

void CLoginDlg::OnPageLoadStarted() {
  committed_ = false;
  UpdateDocument();
}

void CLoginDlg::OnPageLoadCommitted() {
  committed_ = true;
  UpdateDocument();
  if (!document_) {
    if (!awaiting_document_) awaiting_document_ = std::make_unique<platform::HoldScope>(loop_);
    // Not a host source: it is what ends the hold for a page that never
    // comes.
    if (!hello_limit_)
      hello_limit_ = g_timeout_add(
          kHelloLimitMs,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<CLoginDlg*>(data);
            self->hello_limit_ = 0;
            if (!self->document_) {
              self->Fatal("the page could not be connected to the launcher (the page extension did not start)");
              self->EndDialog(kModalFailed);
            }
            return G_SOURCE_REMOVE;
          },
          this);
  }
}

void CLoginDlg::OnPeer() { UpdateDocument(); }

void CLoginDlg::UpdateDocument() {
  document_ = committed_ && channel_->connected();
  if (!document_) return;
  if (hello_limit_) g_source_remove(hello_limit_);
  hello_limit_ = 0;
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
  std::string result;
  switch (channel_->Invoke(name, platform::ThroughLocale(text), &result)) {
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

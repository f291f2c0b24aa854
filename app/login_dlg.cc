#include "app/login_dlg.h"

#include <glib.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/icon_png.h"
#include "app/key_filter.h"
#include "app/login_app.h"
#include "app/start_argument.h"
#include "bridge/host_channel.h"
#include "bridge/script_error.h"
#include "bridge/text.h"
#include "local/paths.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/page_view.h"
#include "platform/text.h"

namespace {

std::atomic<CLoginDlg*> g_login_dlg{nullptr};

constexpr int kModalOK = 1;
constexpr int kModalCancel = 2;
constexpr int kModalFailed = -1;

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileUri(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

void Fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), text.c_str());
  platform::MessageBox(platform::Utf8ToLocale(text), platform::BoxIcon::kStop);
}

}  // namespace

CLoginDlg* GetLoginDlg() { return g_login_dlg.load(std::memory_order_acquire); }

CLoginDlg::CLoginDlg(std::string start_argument) : start_argument_(std::move(start_argument)) {
  timers_ = std::make_unique<platform::WindowTimers>(
      [this](unsigned id) { HandleWindowMessage([&] { OnTimer(id); }); });
  channel_ = std::make_unique<bridge::HostChannel>(
      [this](int id, const std::vector<bridge::Value>& args) { return CallMethod(id, args); });
  g_login_dlg.store(this, std::memory_order_release);
}

CLoginDlg::~CLoginDlg() {
  // Workers still running must not reach this window any more.
  g_login_dlg.store(nullptr, std::memory_order_release);
  platform::CloseMainDispatch();
  login_text_.reset();
  platform::SetMessageBoxOwner(nullptr);
  timers_.reset();
  view_.reset();
  channel_.reset();
}

bool CLoginDlg::OnInitDialog() {
  std::string error;
  if (!channel_->Listen(&error)) {
    Fatal(error);
    modal_result_ = kModalFailed;
    return false;
  }
  launcher_dir_ = local::GetLauncherDir();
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
  view_->SetOwnFolder(html_dir);
  platform::SetMessageBoxOwner(view_->native_window());
  view_->SetIcon(std::string(kIconPng, kIconPngSize));
  LoadStartPage();
  view_->Show();
  return true;
}

void CLoginDlg::LoadStartPage() {
  TheApp().tcp_client.state = Idle;
  std::string page = launcher_dir_ + "/html/index.html";
  std::string picture = launcher_dir_ + "/html/res/background.png";
  platform::Rect screen;
  if (platform::PrimaryMonitor(&screen)) {
    Placement p = CenterOnScreen(screen.x, screen.y, screen.width, screen.height, kWindowWidth, kWindowHeight);
    view_->MoveResize({p.x, p.y, p.width, p.height});
  }
  view_->LoadUri(FileUri(page));
  LoadBackgroundImage(picture);
}

void CLoginDlg::RunModal() {
  if (modal_result_ == 0) platform::RunMainLoop();
}

void CLoginDlg::EndDialog(int result) {
  if (modal_result_ == 0) modal_result_ = result;
  platform::QuitMainLoop();
}

void CLoginDlg::OnPageLoadStarted() { document_ = false; }

void CLoginDlg::OnPageLoadCommitted() {
  // The extension says hello as its web process starts, before any page.
  if (!channel_->connected() && !channel_->WaitForPeer(10000)) {
    Fatal("the page could not be connected to the launcher (the page extension did not start)");
    EndDialog(kModalFailed);
    return;
  }
  document_ = true;
}

void CLoginDlg::OnWebProcessGone() {
  document_ = false;
  channel_->DropPeer();
  // A page that keeps crashing its web process is not reloaded forever.
  auto now = std::chrono::steady_clock::now();
  if (now - last_crash_ > std::chrono::seconds(30)) crashes_ = 0;
  last_crash_ = now;
  if (++crashes_ > 3) {
    Fatal("the page stopped working");
    EndDialog(kModalFailed);
    return;
  }
  view_->Reload();
}

bool CLoginDlg::InvokeScript(const char* name, const char* text) {
  if (!document_) {
    platform::MessageBox(name, platform::BoxIcon::kExclamation);
    return false;
  }
  std::string ansi = bridge::Utf8ToAnsi(text ? text : "");
  std::string result;
  switch (channel_->Invoke(platform::LocaleToUtf8(name), platform::LocaleToUtf8(ansi), &result)) {
    case bridge::InvokeStatus::kOk: return true;
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoDocument:
    case bridge::InvokeStatus::kNoFunction: return false;
  }
  return false;
}

void CLoginDlg::HandleWindowMessage(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    platform::MessageBox(platform::Utf8ToLocale(e.what()), platform::BoxIcon::kStop);
  }
}

std::string CLoginDlg::CallFunction(const char* argument) {
  if (!document_) return "{\"error\":\"document not ready\"}";
  std::string result;
  switch (channel_->Invoke("CallFunction", platform::LocaleToUtf8(argument), &result)) {
    case bridge::InvokeStatus::kOk: return platform::Utf8ToLocale(result);
    case bridge::InvokeStatus::kScriptError: throw bridge::ScriptError(result);
    case bridge::InvokeStatus::kNoDocument:
    case bridge::InvokeStatus::kNoFunction: break;
  }
  return "{\"error\":\"script not ready\"}";
}

std::string CLoginDlg::GetAppStartArg() { return start_argument_; }

void CLoginDlg::Log(const char*, int32_t) {}

void CLoginDlg::Alert(const char* text) { platform::MessageBox(text, platform::BoxIcon::kExclamation); }

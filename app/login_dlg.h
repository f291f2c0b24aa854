// The main window: one borderless window whose whole client area is the page.
// Main thread only, except GetLoginDlg(), which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/channel_protocol.h"

namespace platform {
class PageView;
class WindowTimers;
}  // namespace platform
namespace bridge {
class HostChannel;
}  // namespace bridge

// Codes of WM_SOCKET_EVENT.
enum SocketEventCode : int { kSocketConnected = 1, kSocketClosed = 2, kSocketMessage = 3, kSocketFailed = 4 };
// Kinds of WM_JOB_RESULT.
enum JobResultKind : int { kJobProgress = 1, kJobDownloadEnded = 2, kJobHttpReply = 3 };

constexpr int kWindowWidth = 992;
constexpr int kWindowHeight = 536;
constexpr unsigned kConnectionTimerId = 1;
constexpr unsigned kConnectionTimerMs = 50;
constexpr size_t kLoginTextBufferSize = 0x100000;

class CLoginDlg {
 public:
  // `start_argument`: the command-line text after the program name.
  explicit CLoginDlg(std::string start_argument);
  ~CLoginDlg();
  CLoginDlg(const CLoginDlg&) = delete;
  CLoginDlg& operator=(const CLoginDlg&) = delete;

  // Creates the window and starts loading the page; false when the window or
  // the page channel cannot be set up (a message has been shown then).
  bool OnInitDialog();
  // Runs the modal loop until OK, Cancel or the close command.
  void RunModal();
  void EndDialog(int result);
  // The result of the modal run: 1 OK, 2 Cancel, -1 a failure of the host.
  int modal_result() const { return modal_result_; }

  void LoadStartPage();

  // Calls the page's global function `name` with one UTF-8 text. TRUE when the
  // function was called. Throws bridge::ScriptError when the function threw.
  bool InvokeScript(const char* name, const char* text);
  // Runs a window-message handler: a script error escaping it is shown in a
  // stop-icon box and the handler ends (result 0).
  void HandleWindowMessage(const std::function<void()>& handler);

  // The external method table, dispatched by id (bridge::MethodId).
  bridge::Value CallMethod(int id, const std::vector<bridge::Value>& args);

  // ---- external methods: page host and script bridge ----
  std::string CallFunction(const char* argument);
  std::string GetAppStartArg();
  void Log(const char* text, int32_t number);
  void Alert(const char* text);

  // ---- external methods and messages: login-server connection ----
  void DisconnectLoginServer();
  bool ConnectLoginServer(const char* host, int32_t port, bool blocking);
  int32_t GetLoginServerState();
  bool RequestLoginMsg(int32_t type, const char* text);
  void OnTimer(unsigned id);
  void OnSocketEvent(int code);
  // A connection attempt starts: the login text is emptied (allocated on the
  // first attempt) and the next message is the profile.
  void ResetLoginText();

  // ---- external methods and messages: transfers ----
  void DownloadFile(const char* url, const char* file_path, const char* arg);
  void HttpRequest(const char* url, const char* verb, const char* body, const char* tag);
  void OnJobResult(int kind, const std::string& text);

  // ---- external methods: archive extraction ----
  bool UnZipFile(const char* zip_path, const char* dest_dir);

  // ---- external methods: paths, settings, process and system services ----
  std::string GetLanucherDirPath();
  std::string GetClientDirPath();
  bool IsAdmin();
  std::string ReadConfig(const char* key, const char* def);
  void WriteConfig(const char* key, const char* value);
  std::string ReadLaunhcerConfig(const char* key, const char* def);
  void WriteLauncerConfig(const char* key, const char* value);
  std::string GetLocalIP();
  int32_t GetError();
  bool StartApp(const char* file, const char* parameters);
  void OpenUrl(const char* address);
  bool RequestAdministrator();
  [[noreturn]] std::string Exit();

  // ---- external methods: window shape and placement ----
  void LoadBackgroundImage(const std::string& path);
  void ClipWindow();
  void SetWindowPosition(int32_t dx, int32_t dy);
  void ShowWindowByType(int32_t code);

  platform::PageView* view() { return view_.get(); }
  platform::WindowTimers& timers() { return *timers_; }

  // ---- members of the data model ----
  uint32_t connection_timer_id_ = 0;
  uint32_t connect_start_time_ = 0;  // ms tick count at the last attempt
  int32_t receive_phase_ = 1;        // 1: next message is the profile; 2: later
  std::unique_ptr<char[]> login_text_;  // kLoginTextBufferSize bytes once allocated

 private:
  void OnPageLoadStarted();
  void OnPageLoadCommitted();
  void OnWebProcessGone();

  std::string start_argument_;
  std::string launcher_dir_;
  std::unique_ptr<platform::PageView> view_;
  std::unique_ptr<platform::WindowTimers> timers_;
  std::unique_ptr<bridge::HostChannel> channel_;
  bool document_ = false;  // the current document of the main frame exists
  int modal_result_ = 0;
  int crashes_ = 0;
  std::chrono::steady_clock::time_point last_crash_;

  // ---- login-server connection: state ----

  // ---- transfers: state ----
  // The transfer workers, made by the first DownloadFile or HttpRequest.
  // (`class` declares the type at namespace scope; shared_ptr lets the
  // destructor elsewhere work with it incomplete.)
  std::shared_ptr<class TransferWorkers> transfer_workers_;

  // ---- window shape: state ----
  // What a shaping worker is handed: its own reference to the picture, so a
  // later load never changes the pixels it reads.
  struct ShapeJob;
  struct ShapeState;
  // The shaping worker's procedure: builds the outline off the main thread,
  // then has the main thread centre the window at the picture's size and cut
  // it, unless a later load has started a newer shaping. Returns 0.
  static int ShapeWindowProc(std::shared_ptr<ShapeJob> job);
  std::shared_ptr<ShapeState> shape_;  // from the first load on
};

// The one main window; null before it exists and after it is destroyed.
// Any thread.
CLoginDlg* GetLoginDlg();

// The main window: one borderless window whose whole client area is the
// page, the page channel, the modal run and the key filter. It is the page
// sink of the Parts and owns the dispatch they register their methods with.
// What the page's document is doing, and what holds the host's events for
// it, is the page session's (bridge/page_session.h); the window feeds it
// WebKit's reports. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_grants.h"
#include "app/page_sink.h"
#include "bridge/dispatcher.h"
#include "bridge/page_session.h"

namespace platform {
class EventLoop;
class PageView;
class Timer;
class TreeWatch;
struct ConsoleMessage;
}  // namespace platform
namespace bridge {
class HostChannel;
}  // namespace bridge

constexpr int kWindowWidth = 992;
constexpr int kWindowHeight = 536;

class LauncherLog;

class CLoginDlg : public PageSink {
 public:
  // `start_argument`: the command-line text after the program name.
  // `launcher_dir`: the folder of the executable, its extension and html/.
  // `log` must outlive the window.
  //
  // From the environment: ZUMRA_DEV=1 makes a page author's loop (the
  // inspector, Ctrl+Shift+I opens it, F5 reloads the page, and so does a
  // change of a file under html/, but for style sheets alone, which are
  // swapped in place); ZUMRA_INSPECTOR=1 enables the inspector alone. Under
  // ZUMRA_DEV, ZUMRA_DEV_URL=http://127.0.0.1:PORT/ loads the page from a dev
  // server on a loopback address, trusted as the page (and html/ is not
  // watched).
  CLoginDlg(platform::EventLoop& loop, std::string start_argument, std::string launcher_dir, LauncherLog& log);
  ~CLoginDlg();
  CLoginDlg(const CLoginDlg&) = delete;
  CLoginDlg& operator=(const CLoginDlg&) = delete;

  // Creates the window, not shown yet, and starts loading the page; false
  // when the window, the page channel or the page itself cannot be had (a
  // message has been shown then).
  bool OnInitDialog();
  // Runs the modal loop until OK, Cancel or the close command.
  void RunModal();
  void EndDialog(int result);
  // The result of the modal run: 1 OK, 2 Cancel, -1 a failure of the host.
  int modal_result() const { return modal_result_; }

  // Runs before such a reload of the author's loop (not after a crash), so
  // that the new page finds a fresh host: the app ends the old page's
  // connection and transfers here.
  std::function<void()> on_page_reload;

  // Where the Parts register their methods.
  bridge::Dispatcher& dispatcher() { return dispatcher_; }
  // Null before OnInitDialog has made the window.
  platform::PageView* view() { return view_.get(); }

  // ---- PageSink ----
  bool CallPage(PageFunction function, std::string_view text) override;
  bool CallPageValid(PageFunction function, std::string_view utf8) override;
  void ShowScriptError(const std::string& text) override;

 private:
  void RegisterMethods();
  std::string CallFunction(const std::string& argument);

  void LoadStartPage();
  void OnDevReload();
  // window.open and target="_blank": a web address goes to the browser.
  void OpenNewWindow(const std::string& uri);
  // A page function the host called is not there: one log line per name and
  // document, with the one the page may have meant.
  void NoteMissing(const std::string& name, const std::string& meant);
  // CallPage; `as_is` when the text needs no pass through the locale's set.
  bool Deliver(PageFunction function, std::string_view text, bool as_is);
  void OnWebProcessGone();
  void OnConsoleMessage(const platform::ConsoleMessage& m);
  void Fatal(const std::string& text);

  platform::EventLoop& loop_;
  std::string start_argument_;
  std::string launcher_dir_;
  LauncherLog& log_;
  const bool dev_;        // the page author's loop
  const bool inspector_;
  PageKeys page_keys_;     // what the current document asked for
  std::string dev_url_;    // ZUMRA_DEV_URL, when it is a loopback dev server
  std::string dev_origin_;
  bridge::Dispatcher dispatcher_;
  bridge::Registration registration_;  // the window's own rows and the buttons
  bridge::PageSession session_;  // outlives the channel, which reports to it
  std::unique_ptr<bridge::HostChannel> channel_;
  std::unique_ptr<platform::PageView> view_;
  // A reload asked for by F5 or a changed file; a timer, so that it obeys
  // the hold and a burst of changes makes one reload.
  std::unique_ptr<platform::Timer> reload_timer_;
  std::unique_ptr<platform::TreeWatch> html_watch_;
  std::vector<std::string> changed_;
  std::set<std::string> missing_told_;  // page functions found missing in this document  // files changed since the last reload ("" for F5)
  int modal_result_ = 0;
  unsigned reload_idle_ = 0;  // a reload after a crash, not yet run
};

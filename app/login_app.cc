#include "app/login_app.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "app/launcher_log.h"
#include "app/local_services.h"
#include "app/login_connection.h"
#include "app/login_dlg.h"
#include "app/start_argument.h"
#include "app/transfers.h"
#include "app/window_shaper.h"
#include "bridge/trace.h"
#include "local/paths.h"
#include "local/profile.h"
#include "platform/os/env_switch.h"
#include "platform/event_loop.h"
#include "platform/os/files.h"
#include "platform/view/message_box.h"
#include "platform/view/page_view.h"
#include "platform/view/termination.h"

int CLoginApp::InitInstance(int argc, char** argv) {
  // Sockets report a closed peer as an error, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string start_argument = BuildStartArgument(argc, argv);
  std::string error;
  if (!platform::InitGui(&argc, &argv, &error)) {
    std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), error.c_str());
    return 1;
  }
  const std::string app_data = local::GetLocalAppDataDir();
  const bool verbose = bridge::TraceEnabled() || platform::SwitchOn("ZUMRA_DEV");
  LauncherLog log(app_data.empty() ? std::string() : local::ClientDataDir(app_data), {verbose, verbose});
  // A signal or the display's loss ends the launcher from wherever it is:
  // the transfers stop and leave no temporary file behind. A settings write
  // runs inside one page call, so it has ended, or not begun, by then.
  Transfers* running_transfers = nullptr;
  platform::WatchEndRequests([&running_transfers](int, const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), reason.c_str());
    if (running_transfers) running_transfers->CancelAll();
    platform::RemoveTemporaryFiles();
  });
  platform::EventLoop loop;
  const std::string launcher_dir = local::GetLauncherDir().value_or("");
  CLoginDlg dlg(loop, std::move(start_argument), launcher_dir, log);
  if (!dlg.OnInitDialog()) return 2;
  local::SetLockNotice([&log](const std::string& text) { log.Warning(text); });
  {
    // The Parts go before the window: their workers and timers end first.
    LoginConnection login(dlg, dlg.dispatcher(), loop);
    Transfers transfers(dlg, dlg.dispatcher(), loop);
    transfers.SetLog(&log);
    running_transfers = &transfers;
    LocalServices local(dlg.dispatcher(), loop);
    WindowShaper shaper(*dlg.view(), dlg.dispatcher(), loop, launcher_dir + "/html/res/background.png", log);
    shaper.ClipWindow().IgnoreError();  // without its picture the window stays a rectangle
    dlg.RunModal();
    running_transfers = nullptr;
  }
  local::SetLockNotice(nullptr);
  return dlg.modal_result() < 0 ? 2 : 0;
}

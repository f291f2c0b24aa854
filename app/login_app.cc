#include "app/login_app.h"

#include <cerrno>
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
#include "platform/os/display_name.h"
#include "platform/os/spawn.h"
#include "platform/view/page_view.h"
#include "platform/os/single_instance.h"
#include "platform/view/termination.h"
#include "platform/view/window_ops.h"
#include "zl_brand.h"

int CLoginApp::InitInstance(int argc, char** argv) {
  // Sockets report a closed peer as an error, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Downloads at once take descriptors: as many as the system lets us have.
  platform::RaiseOpenFileLimit();
  std::string start_argument = BuildStartArgument(argc, argv);
  const std::string launcher_dir = local::GetLauncherDir().value_or("");
  platform::UseOwnFileTypes(launcher_dir);
  if (platform::Status gui = platform::InitGui(&argc, &argv); !gui.ok()) {
    std::fprintf(stderr, "%s: %s\n", platform::ExecutableName().c_str(), gui.message().c_str());
    return 1;
  }
  const std::string app_data = local::GetLocalAppDataDir();
  const bool verbose = bridge::TraceEnabled() || platform::SwitchOn("ZUMRA_DEV");
  LauncherLog log(app_data.empty() ? std::string() : local::ClientDataDir(app_data), {verbose, verbose});
  // A signal or the display's loss ends the launcher from wherever it is:
  // the transfers stop and leave no temporary file behind. A settings write
  // runs inside one page call, so it has ended, or not begun, by then.
  Transfers* running_transfers = nullptr;
  LocalServices* running_local = nullptr;
  platform::WatchEndRequests([&running_transfers, &running_local](int, const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", platform::ExecutableName().c_str(), reason.c_str());
    if (running_transfers) running_transfers->CancelAll();
    if (running_local) running_local->FlushSettings();
    platform::RemoveTemporaryFiles();
  });
  platform::EventLoop loop;
  // Two launchers of one data folder would download to the same files: a
  // second start brings the first forward instead.
  CLoginDlg* window = nullptr;
  std::unique_ptr<platform::SingleInstance> instance;
  if (ZL_BRAND_SINGLE_INSTANCE && !app_data.empty()) {
    auto claimed = platform::SingleInstance::Claim(loop, local::ClientDataDir(app_data), [&window] {
      if (window && window->view()) platform::ShowWindowWithCode(window->view()->native_window(), 9).IgnoreError();
    });
    if (claimed.ok()) instance = std::move(*claimed);
    else if (claimed.status().code() == EEXIST) return 0;
    else log.Warning("running without the one-launcher lock: " + claimed.status().message());
  }
  CLoginDlg dlg(loop, std::move(start_argument), launcher_dir, log);
  window = &dlg;
  if (!dlg.OnInitDialog()) return 2;
  local::SetLockNotice([&log](const std::string& text) { log.Warning(text); });
  {
    // The Parts go before the window: their workers and timers end first.
    LoginConnection login(dlg, dlg.dispatcher(), loop, nullptr, &log);
    Transfers transfers(dlg, dlg.dispatcher(), loop);
    transfers.SetLog(&log);
    running_transfers = &transfers;
    LocalServices local(dlg.dispatcher(), loop);
    running_local = &local;
    std::string problem;
    const local::CodePage code_page = local::CodePage::FromSettings(&problem);
    if (!problem.empty()) log.Warning(problem);
    auto warn = [&log](std::string_view text) { log.Warning(text); };
    login.SetCodePage(code_page, warn);
    transfers.SetCodePage(code_page, warn);
    local.SetCodePage(code_page);
    dlg.on_page_reload = [&login, &transfers] {
      login.client().DisconnectLoginServer();
      transfers.CancelAll();
    };
    WindowShaper shaper(*dlg.view(), dlg.dispatcher(), loop, launcher_dir + "/html/res/background.png", log);
    shaper.ClipWindow().IgnoreError();  // without its picture the window stays a rectangle
    // Shown at the picture's size: mutter under Wayland holds back the
    // drawing of an X window resized before it was first painted, for good.
    dlg.view()->Show();
    dlg.RunModal();
    running_transfers = nullptr;
    running_local = nullptr;
    dlg.on_page_reload = nullptr;
  }
  local::SetLockNotice(nullptr);
  return dlg.modal_result() < 0 ? 2 : 0;
}

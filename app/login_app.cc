#include "app/login_app.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "app/login_dlg.h"
#include "app/start_argument.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/page_view.h"

namespace {
CLoginApp g_app;  // the one application object, with its TcpClient
}  // namespace

CLoginApp& TheApp() { return g_app; }

int CLoginApp::InitInstance(int argc, char** argv) {
  // Sockets report a closed peer as an error, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string start_argument = BuildStartArgument(argc, argv);
  std::string error;
  if (!platform::InitGui(&argc, &argv, &error)) {
    std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), error.c_str());
    return 1;
  }
  platform::InitMainThread();
  int result;
  {
    CLoginDlg dlg(std::move(start_argument));
    if (dlg.OnInitDialog()) dlg.RunModal();
    result = dlg.modal_result() < 0 ? 2 : 0;
  }
  return result;
}

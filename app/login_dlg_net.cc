// Login-server methods and messages of the main window.
#include <cstring>

#include "app/login_app.h"
#include "app/login_dlg.h"
#include "net/login_message.h"
#include "platform/event_loop.h"

namespace {

// The client outlives every main window, so its hooks find the window at
// the time of the call and do nothing once it has gone.
TcpClient::Hooks WindowHooks() {
  // The hooks capture nothing and look the window up on each call, so they hold no pointer that
  // could dangle.
  TcpClient::Hooks hooks;
  hooks.send_event = [](int code) {
    // The code is captured by value, as the hook's parameter is gone once the hook returns.
    if (CLoginDlg* dlg = GetLoginDlg()) dlg->HandleWindowMessage([dlg, code] { dlg->OnSocketEvent(code); });
  };
  hooks.begin_attempt = [] {
    if (CLoginDlg* dlg = GetLoginDlg()) dlg->ResetLoginText();
  };
  hooks.blocking_connected = [] {
    if (CLoginDlg* dlg = GetLoginDlg()) dlg->InvokeScript("OnLoginEvent", "1");
  };
  hooks.start_timer = [] {
    // The id is kept so that stop_timer can kill this timer later.
    if (CLoginDlg* dlg = GetLoginDlg())
      dlg->connection_timer_id_ = dlg->timers().Set(kConnectionTimerId, kConnectionTimerMs);
  };
  hooks.stop_timer = [] {
    CLoginDlg* dlg = GetLoginDlg();
    // Zero means that no timer is running, which makes a second stop harmless.
    if (!dlg || dlg->connection_timer_id_ == 0) return;
    dlg->timers().Kill(dlg->connection_timer_id_);
    dlg->connection_timer_id_ = 0;
  };
  return hooks;
}

}  // namespace

// Allocates the buffer once, then clears it for each attempt and puts the receive phase back to 1,
// so nothing of an earlier connection's partial message remains.
void CLoginDlg::ResetLoginText() {
  if (!login_text_) login_text_.reset(new char[kLoginTextBufferSize]);
  std::memset(login_text_.get(), 0, kLoginTextBufferSize);
  receive_phase_ = 1;
}

void CLoginDlg::DisconnectLoginServer() { TheApp().tcp_client.DisconnectLoginServer(); }

bool CLoginDlg::ConnectLoginServer(const char* host, int32_t port, bool blocking) {
  TcpClient& client = TheApp().tcp_client;
  // Installed before connecting, since the attempt itself may call them.
  client.SetHooks(WindowHooks());
  return client.ConnectLoginServer(host, port, blocking);
}

int32_t CLoginDlg::GetLoginServerState() { return TheApp().tcp_client.GetLoginServerState(); }

bool CLoginDlg::RequestLoginMsg(int32_t type, const char* text) {
  return TheApp().tcp_client.RequestLoginMsg(type, text);
}

void CLoginDlg::OnTimer(unsigned id) {
  if (id == kConnectionTimerId) TheApp().tcp_client.OnTimer();
}

void CLoginDlg::OnSocketEvent(int code) {
  TcpClient& client = TheApp().tcp_client;
  // Other events reach the page as one digit: code 2 becomes the text "2".
  if (code != TcpClient::kEventMessage) {
    const char text[] = {char('0' + code), '\0'};
    InvokeScript("OnLoginEvent", text);
    return;
  }
  // The text buffer is null until the first ResetLoginText.
  if (!client.stream || !login_text_) return;
  // The phase is passed by address, so reading progress carries over from one event to the next.
  // The result names the page function to call, or is null for a malformed message.
  const char* function = ReadLoginMessage(*client.stream, &receive_phase_, login_text_.get(),
                                          int32_t(kLoginTextBufferSize));
  if (!function) {
    client.CloseConnection();  // a malformed message ends the connection: "2"
    return;
  }
  InvokeScript(function, login_text_.get());
}

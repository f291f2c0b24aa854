#include "platform/net/curl_session.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "platform/net/proxy.h"

namespace platform::curl {
namespace {

// Set on a thread once it has made a handle: the thread that makes one
// performs it.
thread_local bool t_transfer_thread = false;

// The host's descriptors are close-on-exec: WebKit starts its processes with
// every inheritable descriptor of the host.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // With CURLOPT_NOSIGNAL a peer that closes during a TLS write would raise
    // SIGPIPE in whatever thread wrote; the launcher never wants that signal.
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

void MarkTransferThread() { t_transfer_thread = true; }

EasyHandle NewEasy(const TransferOptions& options) {
  GlobalInit();
  EasyHandle h(curl_easy_init());
  if (!h) return h;
  t_transfer_thread = true;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  return h;
}

void UseProxyFor(CURL* easy, const std::string& url) {
  if (std::optional<std::string> proxy = ProxyFor(url)) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
}

}  // namespace platform::curl

// libcurl also makes socket pairs of its own (the wake-up pair of a handle's
// multi, the resolver's) without close-on-exec, and has no callback for them.
// Those made on a transfer thread get the flag here; others are left alone.
extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  if (platform::curl::t_transfer_thread) type |= SOCK_CLOEXEC;
  return int(syscall(SYS_socketpair, domain, type, protocol, fds));
}

#include "platform/os/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string Dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

bool FirstInterfaceAddress(in_addr* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    *out = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    found = !IsLoopback(*out);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

StatusOr<std::string> LocalIPv4() {
  char name[100] = {};
  gethostname(name, sizeof name - 1);  // an empty name resolves as the local host

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name[0] ? name : "localhost", nullptr, &hints, &res);
  const int resolver_errno = errno;
  in_addr first{};
  bool resolved = rc == 0 && res;
  if (resolved) first = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  if (res) freeaddrinfo(res);

  if (resolved && !IsLoopback(first)) return Dotted(first);
  in_addr iface{};
  if (FirstInterfaceAddress(&iface)) return Dotted(iface);
  if (resolved) return Dotted(first);
  return Status::Error(rc == EAI_SYSTEM ? resolver_errno : rc, std::string("resolve ") + name);
}

}  // namespace platform

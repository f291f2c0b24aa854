/*
 * Looks for an IPv4 address of this machine without a DNS query. The host name is matched against
 * /etc/hosts, and the first entry outside 127.x.x.x wins at once. The interfaces are asked only
 * when no such entry exists, and a listed loopback address is the last resort.
 */
#include "platform/os/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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
    // ifa_addr is null for an interface without an address, so this test precedes the family, and
    // the family precedes the cast below.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    *out = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    found = !IsLoopback(*out);
  }
  freeifaddrs(list);
  return found;
}

// The IPv4 addresses /etc/hosts gives `name`, in its order. The host's own
// name needs no name server: the file and the interfaces answer for it.
std::vector<in_addr> FromHostsFile(const std::string& name, const char* path) {
  std::vector<in_addr> found;
  FILE* f = fopen(path, "re");
  if (!f) return found;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    if (char* hash = strchr(line, '#')) *hash = 0;
    char* save = nullptr;
    char* address = strtok_r(line, " \t\r\n", &save);
    in_addr a{};
    // Blank lines, comment lines and IPv6 entries all end here.
    if (!address || inet_pton(AF_INET, address, &a) != 1) continue;
    while (char* alias = strtok_r(nullptr, " \t\r\n", &save))
      if (strcasecmp(alias, name.c_str()) == 0) found.push_back(a);
  }
  fclose(f);
  return found;
}

}  // namespace

StatusOr<std::string> LocalIPv4() {
  char name[100] = {};
  // The byte held back keeps the name terminated even if it is cut short.
  gethostname(name, sizeof name - 1);  // an empty name stands for the local host
  const std::string host = name[0] ? name : "localhost";
  const std::vector<in_addr> listed = FromHostsFile(host, "/etc/hosts");
  for (const in_addr& a : listed)
    if (!IsLoopback(a)) return Dotted(a);
  in_addr iface{};
  if (FirstInterfaceAddress(&iface)) return Dotted(iface);
  if (!listed.empty()) return Dotted(listed.front());
  return Status::Error(EAI_NONAME, "find an address of " + host);
}

}  // namespace platform

// The local host's IPv4 address (gethostname + gethostbyname + inet_ntoa).
// Any thread; never waits on a name server: the host's own addresses come
// from /etc/hosts and the interfaces.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// The first IPv4 address /etc/hosts gives the local host name, in dotted
// decimal. Where it gives only a loopback address (as on many systems) or
// none, the first IPv4 address of an interface that is up stands in, as the
// local interfaces answer for the host name on Windows. A failure with
// EAI_NONAME when there is no address at all.
StatusOr<std::string> LocalIPv4();

}  // namespace platform

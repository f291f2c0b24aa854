// The local host's IPv4 address (gethostname + gethostbyname + inet_ntoa).
// Any thread; may wait for the system's name service.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// The first IPv4 address of the local host name, in dotted decimal. Where the
// name resolves only to a loopback address (as /etc/hosts makes it on many
// systems) the first IPv4 address of an interface that is up stands in, as
// the local interfaces answer for the host name on Windows. A failure with
// the resolver's code (or errno) when there is no address at all.
StatusOr<std::string> LocalIPv4();

}  // namespace platform

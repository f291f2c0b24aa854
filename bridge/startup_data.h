// What the launcher hands each new web process before it loads anything: how
// its extension reaches the page channel, and which documents it trusts. The
// host packs it into one GVariant of one fixed type; the web-process
// extension unpacks it once, at its start. Both are built from this header,
// so a variant of another type comes from another build and is refused
// whole. Plain values, any thread.
#pragma once

#include <glib.h>

#include <string>

#include "platform/status.h"

namespace bridge {

struct StartupData {
  // The variant's type: address, token, the folder as bytes (a file name
  // need not be UTF-8), the web secret, the dev server's origin. A new
  // field changes it.
  static constexpr char kVariantType[] = "(ssayss)";

  std::string channel_address;  // the host's private socket
  std::string token;            // one-time, proves this web process in its hello
  std::string html_dir;         // main-frame documents below it get window.external
  // Of the view's zumra-web: addresses, which only the trusted top
  // document's compatibility layer may use; empty for none.
  std::string web_secret;
  // A page author's loopback dev server (ZUMRA_DEV_URL under ZUMRA_DEV),
  // whose documents are trusted as the page's; empty for none.
  std::string dev_origin;

  // A new floating variant of kVariantType, for
  // webkit_web_context_set_web_extensions_initialization_user_data.
  GVariant* Pack() const;
  // Fails when `variant` is null, of another type, or leaves a field empty.
  static platform::StatusOr<StartupData> Unpack(const GVariant* variant);
};

}  // namespace bridge

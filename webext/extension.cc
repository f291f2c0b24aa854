// The web-process extension's entry: it takes the launcher's start-up data
// once and gives the process's page its bridge. Everything else is in
// webext/page_bridge.h. Web process main thread.
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include "bridge/startup_data.h"
#include "webext/console.h"
#include "webext/page_bridge.h"

namespace {

constexpr char kBridgeKey[] = "zumra-page-bridge";

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
  auto* startup = static_cast<bridge::StartupData*>(data);
  // The token proves one web process once: the launcher's one view has one
  // page here.
  if (startup->token.empty()) {
    g_printerr("zumra-launcher: a second page of one web process gets no external object\n");
    return;
  }
  std::unique_ptr<webext::PageBridge> made = webext::PageBridge::Connect(page, *startup);
  startup->token.clear();
  if (!made) return;
  // Destroyed with the page.
  g_object_set_data_full(G_OBJECT(page), kBridgeKey, made.release(),
                         [](gpointer p) { delete static_cast<webext::PageBridge*>(p); });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  ForwardConsoleMessages(extension);
  platform::StatusOr<bridge::StartupData> startup = bridge::StartupData::Unpack(data);
  if (!startup.ok()) {
    g_printerr("zumra-launcher: the page extension refused its start-up data: %s\n",
               startup.status().message().c_str());
    return;
  }
  g_signal_connect_data(extension, "page-created", G_CALLBACK(OnPageCreated),
                        new bridge::StartupData(startup.value()),
                        [](gpointer p, GClosure*) { delete static_cast<bridge::StartupData*>(p); }, GConnectFlags(0));
}

// Lets the launcher's own page read web addresses as the older engine's
// local zone did, without CORS headers from the server: the page's
// compatibility layer sends its XMLHttpRequest and fetch requests for http:
// and https: addresses to a scheme of the launcher's (zumra-web), whose
// handler here makes the request and answers it for the page alone. The
// addresses carry a secret that only the trusted top document's layer
// learns, so frames and remote documents keep the engine's own rules. Main
// thread only.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _SoupSession SoupSession;

namespace platform {

class WebReader {
 public:
  static constexpr const char* kScheme = "zumra-web";

  // Registers the scheme on `context`, which must outlive it.
  explicit WebReader(WebKitWebContext* context);
  ~WebReader();
  WebReader(const WebReader&) = delete;
  WebReader& operator=(const WebReader&) = delete;

  // The secret of this run's addresses: zumra-web://SECRET/?u=ADDRESS.
  const std::string& secret() const { return secret_; }
  // The user agent its requests send (the engine's own).
  void set_user_agent(const std::string& agent);

 private:
  std::string secret_;
  SoupSession* session_ = nullptr;
};

}  // namespace platform

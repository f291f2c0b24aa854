#include "bridge/startup_data.h"

#include <cerrno>

namespace bridge {

GVariant* StartupData::Pack() const {
  return g_variant_new("(ss@ayss)", channel_address.c_str(), token.c_str(),
                       g_variant_new_bytestring(html_dir.c_str()), web_secret.c_str(), dev_origin.c_str());
}

platform::StatusOr<StartupData> StartupData::Unpack(const GVariant* given) {
  auto* variant = const_cast<GVariant*>(given);  // GLib reads it, its API is not const
  if (!variant) return platform::Status::Error(EINVAL, "no start-up data");
  if (!g_variant_is_of_type(variant, G_VARIANT_TYPE(kVariantType)))
    return platform::Status::Error(EINVAL, std::string("start-up data of type '") + g_variant_get_type_string(variant) +
                                               "' where '" + kVariantType + "' was expected");
  const char *address = nullptr, *token = nullptr, *secret = nullptr, *dev = nullptr;
  g_autoptr(GVariant) folder = nullptr;
  g_variant_get(variant, "(&s&s@ay&s&s)", &address, &token, &folder, &secret, &dev);
  StartupData data;
  data.channel_address = address;
  data.token = token;
  data.web_secret = secret;
  data.dev_origin = dev;
  data.html_dir = g_variant_get_bytestring(folder);
  if (data.channel_address.empty() || data.token.empty() || data.html_dir.empty())
    return platform::Status::Error(EINVAL, "start-up data without a channel address, token or html folder");
  return data;
}

}  // namespace bridge

// The start-up data as a web process gets it: packed by the host, carried as
// serialized bytes (WebKit sends it to the other process that way), unpacked
// by the extension; anything else is refused with a reason.
#include "bridge/startup_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bridge::StartupData;

// The variant as the web process sees it: its bytes, taken in again by type.
GVariant* AcrossProcesses(GVariant* packed) {
  g_autoptr(GVariant) sunk = g_variant_ref_sink(packed);
  g_autoptr(GBytes) bytes = g_variant_get_data_as_bytes(sunk);
  return g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(sunk), bytes, FALSE));
}

TEST(StartupData, RoundTripKeepsEveryFieldAlsoAFolderThatIsNotUtf8) {
  for (const char* folder : {"/opt/zumra/html", "/home/p/\xE6\xB8\xB8\xE6\x88\x8F/html", "/tmp/\xFF\xFE launcher/html"}) {
    SCOPED_TRACE(folder);
    StartupData sent{"@zumra-launcher-42-0123456789abcdef", "fedcba9876543210", folder, "5ecret", "http://127.0.0.1:5173"};
    g_autoptr(GVariant) got = AcrossProcesses(sent.Pack());
    EXPECT_STREQ(g_variant_get_type_string(got), StartupData::kVariantType);
    platform::StatusOr<StartupData> back = StartupData::Unpack(got);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(back.value().channel_address, sent.channel_address);
    EXPECT_EQ(back.value().token, sent.token);
    EXPECT_EQ(back.value().html_dir, sent.html_dir);
    EXPECT_EQ(back.value().web_secret, sent.web_secret);
    EXPECT_EQ(back.value().dev_origin, sent.dev_origin);
  }
}

TEST(StartupData, OtherFormatsAndMissingFieldsAreRefusedWithAReason) {
  const char* const old_format[] = {"@zumra-launcher-1-ab", "token", "/opt/zumra/html"};
  struct Case {
    const char* what;
    GVariant* variant;  // floating, or null
    const char* reason;  // a part of the refusal's text
  } cases[] = {
      {"none at all", nullptr, "no start-up data"},
      {"the old string array", g_variant_new_strv(old_format, 3), "type 'as' where '(ssayss)'"},
      {"the folder as a string", g_variant_new("(sss)", "@a", "token", "/opt/zumra/html"), "type '(sss)'"},
      {"a field short", g_variant_new("(ss)", "@a", "token"), "type '(ss)'"},
      {"the layout before the web secret", g_variant_new("(ss@ay)", "@a", "token", g_variant_new_bytestring("/h")),
       "type '(ssay)'"},
      {"the layout before the dev server", g_variant_new("(ss@ays)", "@a", "token", g_variant_new_bytestring("/h"), "s"),
       "type '(ssays)'"},
      {"no token", StartupData{"@a", "", "/opt/zumra/html", "", ""}.Pack(), "without a channel address, token"},
      {"no address", StartupData{"", "token", "/opt/zumra/html", "", ""}.Pack(), "without a channel address, token"},
      {"no folder", StartupData{"@a", "token", "", "", ""}.Pack(), "html folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_autoptr(GVariant) v = c.variant ? AcrossProcesses(c.variant) : nullptr;
    platform::StatusOr<StartupData> got = StartupData::Unpack(v);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.status().message().find(c.reason), std::string::npos) << got.status().message();
  }
}

}  // namespace

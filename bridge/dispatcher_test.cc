// The dispatch: rows checked against the table, the locale round trip of
// string arguments, and the one record of a failure for GetError.
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "tests/support/private_locale.h"

namespace {

using bridge::Dispatcher;
using bridge::MethodCall;
using bridge::Value;

// Puts the process's locale back at the end of a block, also when an ASSERT or a skip leaves the
// test early.
class LocaleScope {
 public:
  // Copied into a string, because the buffer setlocale returns may be overwritten by the next
  // call.
  LocaleScope() : old_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleScope() { std::setlocale(LC_ALL, old_.c_str()); }

 private:
  std::string old_;
};

TEST(Dispatcher, StringArgumentsPassThroughTheLocalesSet) {
  Dispatcher d;
  std::string key, value;
  d.Register(bridge::kWriteConfig, [&](MethodCall& c) {
    key = c.str(0);
    value = c.str(1);
    return Value::Null();
  });
  // Latin-1 has U+00FC, so the first string survives there; U+570B in the second is three bytes of
  // UTF-8 but one character, and comes back as a single "?".
  const std::vector<Value> args = {Value::String("J\xC3\xBCrgen"), Value::String("\xE5\x9C\x8B ok")};
  test_support::PrivateLocale latin1("en_US", "ISO-8859-1");
  struct Case {
    const char* locale;  // null: the Latin-1 locale made above
    const char* key;
    const char* value;
  } cases[] = {
      // A bare locale holds everything: its set is taken as UTF-8.
      {"C", "J\xC3\xBCrgen", "\xE5\x9C\x8B ok"},
      {"POSIX", "J\xC3\xBCrgen", "\xE5\x9C\x8B ok"},
      {"C.UTF-8", "J\xC3\xBCrgen", "\xE5\x9C\x8B ok"},
      // A real single-byte set keeps what it can hold, the rest is "?".
      {nullptr, "J\xC3\xBCrgen", "? ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : latin1.name().c_str());
    LocaleScope scope;
    if (c.locale) {
      ASSERT_TRUE(std::setlocale(LC_ALL, c.locale));
    } else {
      // This case stands last, so a skip comes after the others have been checked.
      if (!latin1.why_not().empty()) GTEST_SKIP() << latin1.why_not();
      ASSERT_TRUE(latin1.Apply());
    }
    // Emptied so that the previous case's strings cannot pass for this one's if the handler is not
    // reached.
    key.clear();
    value.clear();
    d.Call(bridge::kWriteConfig, args);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

// The lookup comes before the table check, so a table row without a handler and an id outside the
// table give the same error. Messages name the method only where the id has a row, which the
// button command has not.
TEST(Dispatcher, CallsThatDoNotMatchTheirRowAreScriptErrors) {
  Dispatcher d;
  d.Register(bridge::kStartApp, [](MethodCall&) { return Value::Bool(true); });
  d.Register(bridge::kButtonOK, [](MethodCall&) { return Value::Null(); });
  struct Case {
    const char* what;
    int id;
    std::vector<Value> args;
    const char* error;  // null: no error
  } cases[] = {
      {"matching", bridge::kStartApp, {Value::String("a"), Value::String("b")}, nullptr},
      {"too few", bridge::kStartApp, {Value::String("a")}, "StartApp: wrong number of arguments"},
      {"wrong type", bridge::kStartApp, {Value::String("a"), Value::Number(1)}, "StartApp: type mismatch"},
      {"unregistered row", bridge::kGetLocalIP, {}, "no such method"},
      {"outside the table", 999, {}, "no such method"},
      {"button command", bridge::kButtonOK, {}, nullptr},
      {"button command with arguments", bridge::kButtonOK, {Value::Number(1)}, "wrong number of arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.error) {
      EXPECT_NO_THROW(d.Call(c.id, c.args));
      continue;
    }
    try {
      d.Call(c.id, c.args);
      ADD_FAILURE() << "no error";
    } catch (const bridge::ScriptError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(Dispatcher, OnlyAFailedMethodChangesWhatGetErrorReads) {
  Dispatcher d;
  d.Register(bridge::kStartApp, [](MethodCall& c) {
    if (c.str(0) == "missing") c.Fail(2);
    return Value::Bool(true);
  });
  // Reads the code during its own call; as it does not fail, Call leaves the code as it was.
  d.Register(bridge::kGetError, [&d](MethodCall&) { return Value::Number(d.last_error()); });
  EXPECT_EQ(d.Call(bridge::kGetError, {}), Value::Number(0));
  d.Call(bridge::kStartApp, {Value::String("missing"), Value::String("")});
  // This one succeeds, so the 2 from the call before must remain.
  d.Call(bridge::kStartApp, {Value::String("there"), Value::String("")});
  EXPECT_EQ(d.Call(bridge::kGetError, {}), Value::Number(2));
  // Recorded without a call, and replaces the 2.
  d.RecordError(10061);
  EXPECT_EQ(d.Call(bridge::kGetError, {}), Value::Number(10061));
}

}  // namespace

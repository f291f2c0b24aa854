// The dispatch: rows checked against the table, the locale round trip of
// string arguments, registrations that take their rows back, and the one
// record of a failure for GetError.
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <memory>
#include <string>
#include <utility>

#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "tests/support/private_locale.h"

namespace {

using bridge::Dispatcher;
using bridge::MethodCall;
using bridge::Registration;
using bridge::Reply;
using bridge::Value;
using platform::Status;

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
  Registration rows = d.Register({{bridge::kWriteConfig, [&](MethodCall& c) {
                                     key = c.str(0);
                                     value = c.str(1);
                                     return Value::Null();
                                   }}});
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
      if (!latin1.why_not().empty()) GTEST_SKIP() << latin1.why_not();
      ASSERT_TRUE(latin1.Apply());
    }
    key.clear();
    value.clear();
    d.Call(bridge::kWriteConfig, args);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Dispatcher, CallsThatDoNotMatchTheirRowAreScriptErrors) {
  Dispatcher d;
  Registration rows = d.Register({
      {bridge::kStartApp, [](MethodCall&) { return Value::Bool(true); }},
      {bridge::kButtonOK, [](MethodCall&) { return Value::Null(); }},
      {bridge::kIsAdmin, [](MethodCall&) { return Value::String("yes"); }},
  });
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
      {"answer of another type than the row's", bridge::kIsAdmin, {}, "IsAdmin: the host answered with the wrong type"},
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

TEST(Dispatcher, OnlyAFailedStatusChangesWhatGetErrorReadsAndTheValueStillReachesThePage) {
  Dispatcher d;
  Registration rows = d.Register({
      {bridge::kStartApp,
       [](MethodCall& c) -> Reply {
         if (c.str(0) == "missing") return {Value::Bool(true), Status::Error(ENOENT, "start missing")};
         return Value::Bool(true);
       }},
      {bridge::kUnZipFile,
       [](MethodCall& c) {
         return Reply::Whether(c.str(0) == "bad" ? Status::Error(EBADMSG, "unzip bad") : Status::Ok());
       }},
      {bridge::kWriteConfig, [](MethodCall&) -> Reply { return Status::Error(EROFS, "write"); }},
      {bridge::kGetError, [&d](MethodCall&) { return Value::Number(d.last_error()); }},
  });
  auto error = [&] { return d.Call(bridge::kGetError, {}); };
  const Value empty = Value::String("");
  EXPECT_EQ(error(), Value::Number(0));
  EXPECT_EQ(d.Call(bridge::kStartApp, {Value::String("missing"), empty}), Value::Bool(true));
  EXPECT_EQ(d.Call(bridge::kStartApp, {Value::String("there"), empty}), Value::Bool(true));
  EXPECT_EQ(error(), Value::Number(ENOENT));
  EXPECT_EQ(d.Call(bridge::kUnZipFile, {Value::String("bad"), empty}), Value::Bool(false));
  EXPECT_EQ(error(), Value::Number(EBADMSG));
  EXPECT_EQ(d.Call(bridge::kUnZipFile, {Value::String("good"), empty}), Value::Bool(true));
  EXPECT_EQ(error(), Value::Number(EBADMSG));
  EXPECT_EQ(d.Call(bridge::kWriteConfig, {empty, empty}), Value::Null());
  EXPECT_EQ(error(), Value::Number(EROFS));
  d.RecordError(Status::Error(ECONNREFUSED, "connect"));
  EXPECT_EQ(error(), Value::Number(ECONNREFUSED));
  d.RecordError(Status::Ok());  // an event that told of a failure the system gave no reason for
  EXPECT_EQ(error(), Value::Number(0));
}

// Which rows answer after a sequence of registrations coming and going.
TEST(Registration, TakesBackItsOwnRowsOnlyWhenItGoes) {
  auto answer = [](const char* who) {
    return [who](MethodCall&) { return Value::String(who); };
  };
  auto answers = [](Dispatcher& d, int id) -> std::string {
    try {
      return d.Call(id, {}).text;
    } catch (const bridge::ScriptError& e) {
      return e.what();
    }
  };
  Dispatcher d;
  Registration first = d.Register({{bridge::kGetLocalIP, answer("first")}, {bridge::kGetAppStartArg, answer("first")}});
  {
    Registration second = d.Register({{bridge::kGetAppStartArg, answer("second")}});
    EXPECT_EQ(answers(d, bridge::kGetAppStartArg), "second");  // the later one answers
    EXPECT_EQ(answers(d, bridge::kGetLocalIP), "first");
  }
  // The later one took back only what it held; the row it took over stays empty.
  EXPECT_EQ(answers(d, bridge::kGetAppStartArg), "no such method");
  EXPECT_EQ(answers(d, bridge::kGetLocalIP), "first");

  Registration third = d.Register({{bridge::kGetAppStartArg, answer("third")}});
  // A row taken over is not the earlier registration's to take back.
  first = d.Register({{bridge::kGetClientDirPath, answer("fourth")}});
  EXPECT_EQ(answers(d, bridge::kGetLocalIP), "no such method");  // assigned over: its rows went
  EXPECT_EQ(answers(d, bridge::kGetAppStartArg), "third");
  EXPECT_EQ(answers(d, bridge::kGetClientDirPath), "fourth");

  // Moving hands the rows on; the moved-from one takes nothing back.
  Registration moved = std::move(third);
  third = Registration();
  EXPECT_EQ(answers(d, bridge::kGetAppStartArg), "third");
  moved = Registration();
  EXPECT_EQ(answers(d, bridge::kGetAppStartArg), "no such method");
  first = Registration();
  EXPECT_EQ(answers(d, bridge::kGetClientDirPath), "no such method");
}

TEST(RegistrationDeathTest, ADispatcherThatGoesFirstEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto d = std::make_unique<Dispatcher>();
        Registration rows = d->Register({{bridge::kLog, [](MethodCall&) { return Value::Null(); }}});
        d.reset();
      },
      "outlived its Dispatcher");
}

}  // namespace

// The external method table: what the page reaches as window.external.
// Shared by the host and the web-process extension; plain data, any thread.
//
// Adding a method: an id at the end of MethodId and its row at the end of
// kMethods; the checks below refuse a build where the two disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bridge {

// Parameter and result types as the page contract declares them.
enum class Type : char {
  kString = 's',
  kNumber = 'n',  // 32-bit signed
  kBool = 'b',
  kNull = '0',  // result only: the page receives null
};

// A row's id is its position in the table, 1 to 27.
enum MethodId : int {
  kGetLocalIP = 1, kLog, kCallFunction, kAlert, kClipWindow, kGetLanucherDirPath,
  kGetClientDirPath, kRequestAdministrator, kIsAdmin, kOpenUrl, kShowWindowByType,
  kReadConfig, kWriteConfig, kReadLaunhcerConfig, kWriteLauncerConfig, kGetError,
  kDisconnectLoginServer, kConnectLoginServer, kGetLoginServerState, kSetWindowPosition,
  kHttpRequest, kStartApp, kUnZipFile, kDownloadFile, kRequestLoginMsg, kGetAppStartArg, kExit,
};

// Page clicks that end the modal run travel as calls too, outside the table;
// the extension hands these ids to external.js.
enum EventId : int { kButtonOK = 100, kButtonCancel = 101 };

struct Method {
  MethodId id;
  const char* name;    // spelled as the page contract spells it
  const char* params;  // one Type letter per parameter
  Type result;
};

inline constexpr Method kMethods[] = {
    {kGetLocalIP, "GetLocalIP", "", Type::kString},
    {kLog, "Log", "sn", Type::kNull},
    {kCallFunction, "CallFunction", "s", Type::kString},
    {kAlert, "Alert", "s", Type::kNull},
    {kClipWindow, "ClipWindow", "", Type::kNull},
    {kGetLanucherDirPath, "GetLanucherDirPath", "", Type::kString},
    {kGetClientDirPath, "GetClientDirPath", "", Type::kString},
    {kRequestAdministrator, "RequestAdministrator", "", Type::kBool},
    {kIsAdmin, "IsAdmin", "", Type::kBool},
    {kOpenUrl, "OpenUrl", "s", Type::kNull},
    {kShowWindowByType, "ShowWindowByType", "n", Type::kNull},
    {kReadConfig, "ReadConfig", "ss", Type::kString},
    {kWriteConfig, "WriteConfig", "ss", Type::kNull},
    {kReadLaunhcerConfig, "ReadLaunhcerConfig", "ss", Type::kString},
    {kWriteLauncerConfig, "WriteLauncerConfig", "ss", Type::kNull},
    {kGetError, "GetError", "", Type::kNumber},
    {kDisconnectLoginServer, "DisconnectLoginServer", "", Type::kNull},
    {kConnectLoginServer, "ConnectLoginServer", "snb", Type::kBool},
    {kGetLoginServerState, "GetLoginServerState", "", Type::kNumber},
    {kSetWindowPosition, "SetWindowPosition", "nn", Type::kNull},
    {kHttpRequest, "HttpRequest", "ssss", Type::kNull},
    {kStartApp, "StartApp", "ss", Type::kBool},
    {kUnZipFile, "UnZipFile", "ss", Type::kBool},
    {kDownloadFile, "DownloadFile", "sss", Type::kNull},
    {kRequestLoginMsg, "RequestLoginMsg", "ns", Type::kBool},
    {kGetAppStartArg, "GetAppStartArg", "", Type::kString},
    {kExit, "Exit", "", Type::kString},
};
inline constexpr int kMethodCount = int(std::size(kMethods));

// The first entry whose name equals `name` without regard to case (English
// rules: only A-Z fold, as every table name is ASCII); 0 when none does.
int FindMethod(std::string_view name);
constexpr const Method* MethodById(int id) {
  return (id >= 1 && id <= kMethodCount) ? &kMethods[id - 1] : nullptr;
}

namespace table_check {

constexpr char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Row i carries the id i + 1: the enum and the table are in the same order.
constexpr bool IdsArePositions() {
  for (int i = 0; i < kMethodCount; ++i)
    if (kMethods[i].id != i + 1) return false;
  return true;
}

// Lookup by name takes the first match: a second one would never be reached.
constexpr bool NamesAreDistinct() {
  for (int i = 0; i < kMethodCount; ++i)
    for (int j = i + 1; j < kMethodCount; ++j)
      if (SameName(kMethods[i].name, kMethods[j].name)) return false;
  return true;
}

constexpr bool TypesAreKnown() {
  for (const Method& m : kMethods) {
    for (std::string_view p = m.params; !p.empty(); p.remove_prefix(1))
      if (p[0] != char(Type::kString) && p[0] != char(Type::kNumber) && p[0] != char(Type::kBool)) return false;
    if (m.result != Type::kString && m.result != Type::kNumber && m.result != Type::kBool && m.result != Type::kNull)
      return false;
  }
  return true;
}

}  // namespace table_check

static_assert(kMethodCount == 27, "the page contract has 27 methods");
static_assert(kExit == kMethodCount, "every MethodId has its row, and every row its MethodId");
static_assert(table_check::IdsArePositions(), "a row's id must be its position: MethodId and kMethods disagree");
static_assert(table_check::NamesAreDistinct(), "two rows have the same name without regard to case");
static_assert(table_check::TypesAreKnown(), "a row has a type letter that is not a Type");
static_assert(int(kButtonOK) > kMethodCount && int(kButtonCancel) > kMethodCount,
              "the button commands lie outside the table");

}  // namespace bridge

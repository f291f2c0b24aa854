// The external method table: what the page reaches as window.external.
// Shared by the host and the web-process extension; plain data, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

// Parameter and result types as the page contract declares them.
enum class Type : char {
  kString = 's',
  kNumber = 'n',  // 32-bit signed
  kBool = 'b',
  kNull = '0',  // result only: the page receives null
};

struct Method {
  int id;              // 1..27, the position in the table
  const char* name;    // spelled as the page contract spells it
  const char* params;  // one Type letter per parameter
  Type result;
};

constexpr int kMethodCount = 27;
// kMethods[i].id == i + 1.
extern const Method kMethods[kMethodCount];

// Ids of the table, for the host's dispatch.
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

// The first entry whose name equals `name` without regard to case (English
// rules: only A-Z fold, as every table name is ASCII); 0 when none does.
int FindMethod(std::string_view name);
const Method* MethodById(int id);

}  // namespace bridge

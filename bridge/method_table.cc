/*
 * Holds the fixed table of methods a page can call and two ways into it. FindMethod scans the rows
 * for a spelled name and yields an id; MethodById turns an id back into its row by plain indexing.
 * The table is constant, so lookups share no changing state.
 */
#include "bridge/method_table.h"

namespace bridge {

// Rows must stay in id order without gaps, because MethodById takes row id - 1: one inserted
// midway would shift every later lookup.
const Method kMethods[kMethodCount] = {
    {1, "GetLocalIP", "", Type::kString},
    {2, "Log", "sn", Type::kNull},
    {3, "CallFunction", "s", Type::kString},
    {4, "Alert", "s", Type::kNull},
    {5, "ClipWindow", "", Type::kNull},
    {6, "GetLanucherDirPath", "", Type::kString},
    {7, "GetClientDirPath", "", Type::kString},
    {8, "RequestAdministrator", "", Type::kBool},
    {9, "IsAdmin", "", Type::kBool},
    {10, "OpenUrl", "s", Type::kNull},
    {11, "ShowWindowByType", "n", Type::kNull},
    {12, "ReadConfig", "ss", Type::kString},
    {13, "WriteConfig", "ss", Type::kNull},
    {14, "ReadLaunhcerConfig", "ss", Type::kString},
    {15, "WriteLauncerConfig", "ss", Type::kNull},
    {16, "GetError", "", Type::kNumber},
    {17, "DisconnectLoginServer", "", Type::kNull},
    {18, "ConnectLoginServer", "snb", Type::kBool},
    {19, "GetLoginServerState", "", Type::kNumber},
    {20, "SetWindowPosition", "nn", Type::kNull},
    {21, "HttpRequest", "ssss", Type::kNull},
    {22, "StartApp", "ss", Type::kBool},
    {23, "UnZipFile", "ss", Type::kBool},
    {24, "DownloadFile", "sss", Type::kNull},
    {25, "RequestLoginMsg", "ns", Type::kBool},
    {26, "GetAppStartArg", "", Type::kString},
    {27, "Exit", "", Type::kString},
};

namespace {
char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

int FindMethod(std::string_view name) {
  for (const Method& m : kMethods) {
    std::string_view candidate(m.name);
    // Equal lengths let the loop below index both strings with i.
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Fold(name[i]) == Fold(candidate[i]);
    if (same) return m.id;
  }
  return 0;
}

// Id 27 gives row 26; 0, FindMethod's "none", gives null, as does 100.
const Method* MethodById(int id) {
  return (id >= 1 && id <= kMethodCount) ? &kMethods[id - 1] : nullptr;
}

}  // namespace bridge

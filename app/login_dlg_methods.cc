// The external method table's dispatch: arguments arrive as UTF-8 from the
// page and reach the handlers in the locale's character set ("ANSI"); string
// results go back the other way.
#include "app/login_dlg.h"
#include "bridge/script_error.h"
#include "platform/text.h"

using bridge::Value;

// Checks the call against the method table, converts its strings, then runs the handler for the
// id. An unknown id, a wrong argument count or a wrong type throws ScriptError before any handler
// has run.
bridge::Value CLoginDlg::CallMethod(int id, const std::vector<Value>& args) {
  // Taken before the table lookup, so arguments to these two are neither counted nor checked. OK
  // ends the dialog with 1, Cancel with 2.
  if (id == bridge::kButtonOK || id == bridge::kButtonCancel) {
    EndDialog(id == bridge::kButtonOK ? 1 : 2);
    return Value::Null();
  }
  const bridge::Method* m = bridge::MethodById(id);
  if (!m) throw bridge::ScriptError("no such method");
  // The page end converts every argument; a call that does not match the
  // table comes from no page of ours.
  std::string types(m->params);
  // Each character of the parameter string stands for one argument. With the counts equal, the
  // loop below stays within types, args and s.
  if (args.size() != types.size()) throw bridge::ScriptError(std::string(m->name) + ": wrong number of arguments");
  // Holds the converted strings for the whole call, because the handlers receive bare pointers
  // into them. Slots of arguments that are not strings stay empty.
  std::vector<std::string> s(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // The character is the numeric value of a bridge::Type, so it can be compared directly with
    // the type the argument carries.
    if (bridge::Type(types[i]) != args[i].type) throw bridge::ScriptError(std::string(m->name) + ": type mismatch");
    if (args[i].type == bridge::Type::kString) s[i] = platform::Utf8ToLocale(args[i].text);
  }
  // These accessors check nothing themselves: the index and type used in a case below must agree
  // with that method's parameter string in the table.
  auto str = [&](size_t i) { return s[i].c_str(); };
  auto num = [&](size_t i) { return args[i].number; };
  auto flag = [&](size_t i) { return args[i].boolean; };
  auto text = [](const std::string& ansi) { return Value::String(platform::LocaleToUtf8(ansi)); };
  const Value null = Value::Null();

  switch (id) {
    case bridge::kGetLocalIP: return text(GetLocalIP());
    case bridge::kLog: Log(str(0), num(1)); return null;
    case bridge::kCallFunction: return text(CallFunction(str(0)));
    case bridge::kAlert: Alert(str(0)); return null;
    case bridge::kClipWindow: ClipWindow(); return null;
    case bridge::kGetLanucherDirPath: return text(GetLanucherDirPath());
    case bridge::kGetClientDirPath: return text(GetClientDirPath());
    case bridge::kRequestAdministrator: return Value::Bool(RequestAdministrator());
    case bridge::kIsAdmin: return Value::Bool(IsAdmin());
    case bridge::kOpenUrl: OpenUrl(str(0)); return null;
    case bridge::kShowWindowByType: ShowWindowByType(num(0)); return null;
    case bridge::kReadConfig: return text(ReadConfig(str(0), str(1)));
    case bridge::kWriteConfig: WriteConfig(str(0), str(1)); return null;
    case bridge::kReadLaunhcerConfig: return text(ReadLaunhcerConfig(str(0), str(1)));
    case bridge::kWriteLauncerConfig: WriteLauncerConfig(str(0), str(1)); return null;
    // Returns the stored status of an earlier failed call, so handlers that can fail have to store
    // theirs before they return.
    case bridge::kGetError: return Value::Number(GetError());
    case bridge::kDisconnectLoginServer: DisconnectLoginServer(); return null;
    case bridge::kConnectLoginServer: return Value::Bool(ConnectLoginServer(str(0), num(1), flag(2)));
    case bridge::kGetLoginServerState: return Value::Number(GetLoginServerState());
    case bridge::kSetWindowPosition: SetWindowPosition(num(0), num(1)); return null;
    case bridge::kHttpRequest: HttpRequest(str(0), str(1), str(2), str(3)); return null;
    case bridge::kStartApp: return Value::Bool(StartApp(str(0), str(1)));
    case bridge::kUnZipFile: return Value::Bool(UnZipFile(str(0), str(1)));
    case bridge::kDownloadFile: DownloadFile(str(0), str(1), str(2)); return null;
    case bridge::kRequestLoginMsg: return Value::Bool(RequestLoginMsg(num(0), str(1)));
    case bridge::kGetAppStartArg: return text(GetAppStartArg());
    // Exit ends the process through std::exit and does not come back, so no value is returned
    // here.
    case bridge::kExit: Exit();
  }
  // Reached by an id that the table knows but the switch has no case for.
  throw bridge::ScriptError("no such method");
}

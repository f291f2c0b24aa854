#include "bridge/dispatcher.h"

#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "platform/os/text.h"

namespace bridge {

void Dispatcher::Register(int id, Handler handler) {
  if (id < 0) return;
  if (size_t(id) >= handlers_.size()) handlers_.resize(size_t(id) + 1);
  handlers_[size_t(id)] = std::move(handler);
}

void Dispatcher::Unregister(int id) {
  if (id >= 0 && size_t(id) < handlers_.size()) handlers_[size_t(id)] = nullptr;
}

Value Dispatcher::Call(int id, const std::vector<Value>& args) {
  if (id < 0 || size_t(id) >= handlers_.size() || !handlers_[size_t(id)])
    throw ScriptError("no such method");
  const Handler& handler = handlers_[size_t(id)];
  std::vector<std::string> converted;
  bool convert = false;
  if (const Method* m = MethodById(id)) {
    // The page end converts every argument; a call that does not match the
    // table comes from no page of ours.
    const std::string_view types(m->params);
    if (args.size() != types.size()) throw ScriptError(std::string(m->name) + ": wrong number of arguments");
    for (size_t i = 0; i < args.size(); ++i)
      if (Type(types[i]) != args[i].type) throw ScriptError(std::string(m->name) + ": type mismatch");
    convert = !platform::LocaleIsUtf8();
    if (convert) {
      converted.resize(args.size());
      for (size_t i = 0; i < args.size(); ++i)
        if (args[i].type == Type::kString) converted[i] = platform::ThroughLocale(args[i].text);
    }
  } else if (!args.empty()) {
    throw ScriptError("wrong number of arguments");
  }
  MethodCall call(args, convert ? &converted : nullptr);
  Value result = handler(call);
  if (call.failed()) last_error_ = call.error();
  return result;
}

}  // namespace bridge

#include "bridge/dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "platform/os/text.h"

namespace bridge {

Dispatcher::~Dispatcher() {
  if (live_registrations_ == 0) return;
  // Their handlers point into Parts that still think they are registered.
  std::fprintf(stderr, "a bridge::Registration outlived its Dispatcher\n");
  std::abort();
}

Registration Dispatcher::Register(std::vector<Row> rows) {
  const uint64_t owner = ++last_owner_;
  for (Row& row : rows) {
    if (row.id < 0) continue;
    if (size_t(row.id) >= slots_.size()) slots_.resize(size_t(row.id) + 1);
    slots_[size_t(row.id)] = {std::move(row.handler), owner};
  }
  ++live_registrations_;
  return Registration(this, owner);
}

void Dispatcher::Release(uint64_t owner) {
  --live_registrations_;
  for (Slot& slot : slots_)
    if (slot.owner == owner) slot = {};
}

Value Dispatcher::Call(int id, const std::vector<Value>& args) {
  if (id < 0 || size_t(id) >= slots_.size() || !slots_[size_t(id)].handler) throw ScriptError("no such method");
  const Handler& handler = slots_[size_t(id)].handler;
  std::vector<std::string> converted;
  bool convert = false;
  const Method* m = MethodById(id);
  if (m) {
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
  Reply reply = handler(call);
  if (!reply.status.ok()) last_error_ = reply.status.code();
  // The page is promised the row's type; a handler that breaks it is ours.
  if (m && reply.value.type != m->result)
    throw ScriptError(std::string(m->name) + ": the host answered with the wrong type");
  return std::move(reply.value);
}

}  // namespace bridge

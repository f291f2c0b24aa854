#include "app/transfers.h"

#include "app/launcher_log.h"
#include "app/page_sink.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "local/paths.h"
#include "transfer/down_load_thread.h"
#include "transfer/zip_extractor.h"

using bridge::MethodCall;
using bridge::Value;

Transfers::Transfers(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                     platform::TransferOptions options)
    : sink_(sink), dispatcher_(dispatcher), options_(std::move(options)), dispatch_(loop) {
  dispatcher.Register(bridge::kDownloadFile, [this](MethodCall& c) {
    const std::string path = local::PagePath(c.str(1));
    Workers().DownloadFile(c.str(0).c_str(), path.c_str(), c.str(2).c_str());
    return Value::Null();
  });
  dispatcher.Register(bridge::kHttpRequest, [this](MethodCall& c) {
    Workers().HttpRequest(c.str(0).c_str(), c.str(1).c_str(), c.str(2).c_str(), c.str(3).c_str());
    return Value::Null();
  });
  dispatcher.Register(bridge::kUnZipFile, [](MethodCall& c) {
    return Value::Bool(c.Check(UnZipArchive(local::PagePath(c.str(0)), local::PagePath(c.str(1)))));
  });
}

Transfers::~Transfers() {
  for (int id : {bridge::kDownloadFile, bridge::kHttpRequest, bridge::kUnZipFile}) dispatcher_.Unregister(id);
  // Reports waiting now are released unrun; the workers then see their
  // cancellation and end.
  dispatch_.Close();
  workers_.reset();
}

void Transfers::CancelAll() {
  dispatch_.Close();
  if (workers_) workers_->CancelAll();
}

TransferWorkers& Transfers::Workers() {
  if (!workers_) {
    platform::Dispatch::Sender sender = dispatch_.sender();
    PageSink* sink = &sink_;
    // Called on a worker: the report is handled on the main thread while the
    // worker waits, so one job's reports arrive in order.
    auto report = [sender, sink](JobReport kind, const std::string& text) {
      sender.Send([&] { RunEventHandler(*sink, [&] { sink->CallPage(PageFunctionFor(kind), text); }); });
    };
    workers_ = std::make_unique<TransferWorkers>(report, options_);
    // The reason goes to the log, and its number to GetError before the
    // page's DownloadFinishCallBack runs.
    bridge::Dispatcher* dispatcher = &dispatcher_;
    LauncherLog* log = log_;
    workers_->SetFailureSink([sender, dispatcher, log](const std::string& path, const platform::Status& why) {
      sender.Send([&] {
        dispatcher->RecordError(why.code());
        if (log) log->Warning("DownloadFile into " + path + " failed: " + why.message());
      });
    });
  }
  return *workers_;
}

#include "app/transfers.h"

#include "app/page_sink.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "local/paths.h"
#include "transfer/transfer_workers.h"
#include "transfer/zip_extractor.h"

using bridge::MethodCall;
using bridge::Reply;
using bridge::Value;

Transfers::Transfers(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                     platform::TransferOptions options)
    : sink_(sink), options_(std::move(options)), dispatch_(loop) {
  registration_ = dispatcher.Register({
      {bridge::kDownloadFile,
       [this](MethodCall& c) -> Reply {
         const std::string path = local::PagePath(c.str(1));
         Workers().DownloadFile(c.str(0).c_str(), path.c_str(), c.str(2).c_str());
         return Value::Null();
       }},
      {bridge::kHttpRequest,
       [this](MethodCall& c) -> Reply {
         Workers().HttpRequest(c.str(0).c_str(), c.str(1).c_str(), c.str(2).c_str(), c.str(3).c_str());
         return Value::Null();
       }},
      {bridge::kUnZipFile,
       [](MethodCall& c) {
         return Reply::Whether(UnZipArchive(local::PagePath(c.str(0)), local::PagePath(c.str(1))));
       }},
  });
}

Transfers::~Transfers() {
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
  }
  return *workers_;
}

#include "app/transfers.h"

#include "app/launcher_log.h"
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
    : sink_(sink), dispatcher_(dispatcher), options_(std::move(options)), dispatch_(loop) {
  registration_ = dispatcher.Register({
      {bridge::kDownloadFile,
       [this](MethodCall& c) -> Reply {
         const std::string path = local::PagePath(c.str(1));
         Workers().DownloadFile(c.str(0).c_str(), path.c_str(), c.str(2).c_str());
         return Value::Null();
       }},
      {bridge::kHttpRequest,
       [this](MethodCall& c) -> Reply {
         // The tag comes back in the reply, which is read in the code page.
         const std::string& tag = c.str(3).empty() ? c.str(0) : c.str(3);
         Workers().HttpRequest(c.str(0).c_str(), c.str(1).c_str(), code_page_.Encode(c.str(2)).c_str(),
                               code_page_.Encode(tag).c_str());
         return Value::Null();
       }},
      {bridge::kUnZipFile,
       [this](MethodCall& c) {
         const std::string zip = local::PagePath(c.str(0)), dest = local::PagePath(c.str(1));
         platform::Status status = UnZipArchive(zip, dest);
         if (!status.ok() && log_) log_->Warning(UnZipFailureLine(zip, dest, status));
         return Reply::Whether(status);
       }},
  });
}

Transfers::~Transfers() {
  // Reports waiting now are released unrun; the workers then see their
  // cancellation and end.
  dispatch_.Close();
  workers_.reset();
}

void Transfers::SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn) {
  code_page_ = std::move(page);
  warn_ = std::move(warn);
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
    const local::CodePage page = code_page_;
    const std::function<void(std::string_view)>* warn = &warn_;
    auto report = [sender, sink, page, warn](JobReport kind, const std::string& text) {
      bool replaced = false;
      const std::string reply = kind == JobReport::kHttpReply ? page.Decode(text, &replaced) : std::string();
      const std::string& page_text = kind == JobReport::kHttpReply ? reply : text;
      sender.Send([&] {
        if (replaced && *warn)
          (*warn)("a web service's reply held bytes that are not valid " +
                  (page.name().empty() ? std::string("UTF-8") : page.name()) + ": each reaches the page as U+FFFD");
        RunEventHandler(*sink, [&] { sink->CallPage(PageFunctionFor(kind), page_text); });
      });
    };
    workers_ = std::make_unique<TransferWorkers>(report, options_);
    // The reason goes to the log, and its number to GetError before the
    // page's DownloadFinishCallBack runs.
    bridge::Dispatcher* dispatcher = &dispatcher_;
    LauncherLog* log = log_;
    workers_->SetFailureSink([sender, dispatcher, log](const std::string& what, const platform::Status& why,
                                                       bool sets_error) {
      sender.Send([&] {
        if (sets_error) dispatcher->RecordError(why);
        if (log) log->Warning(what + " failed: " + why.message());
      });
    });
  }
  return *workers_;
}

std::string UnZipFailureLine(const std::string& zip, const std::string& dest, const platform::Status& status) {
  // Names come from the archive: no control character may start a line of its own.
  std::string line = "UnZipFile " + zip + " into " + dest + ": " + status.message();
  for (char& ch : line)
    if ((unsigned char)ch < 0x20 || ch == 0x7f) ch = '?';
  return line;
}

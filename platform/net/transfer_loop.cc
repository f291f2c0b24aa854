#include "platform/net/transfer_loop.h"

#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/net/curl_jobs.h"

namespace platform {
namespace {

struct Transfer {
  std::unique_ptr<curl::DownloadJob> download;
  std::function<void(Status)> download_done;
  std::unique_ptr<curl::HttpJob> request;
  std::function<void(HttpResult)> request_done;

  CURL* easy() const { return download ? download->easy() : request->easy(); }
  // Ended by the loop's end: a download still leaves what it can continue.
  void Abandon() {
    if (download) download->Finish(CURLE_ABORTED_BY_CALLBACK).IgnoreError();
  }
  void Finish(CURLcode rc) {
    if (download)
      download_done(download->Finish(rc));
    else
      request_done(request->Finish(rc));
  }
};

}  // namespace

struct TransferLoop::State {
  std::mutex mutex;
  std::vector<std::function<void()>> ops;  // for the loop's thread, in order
  bool stop = false;
  CURLM* multi = nullptr;  // while the thread can be woken
  Id next_id = 1;
  std::thread thread;

  // Loop thread only.
  std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;
  size_t incoming = 0;  // ops of the running batch after the current one

  void Post(std::function<void()> op) {
    std::lock_guard<std::mutex> lock(mutex);
    ops.push_back(std::move(op));
    if (multi) curl_multi_wakeup(multi);
  }

  void Add(CURLM* m, Id id, std::unique_ptr<Transfer> t) {
    if (!t->easy() || curl_multi_add_handle(m, t->easy()) != CURLM_OK) {
      t->Finish(CURLE_FAILED_INIT);  // a handle that was made reports why it failed
      return;
    }
    curl_easy_setopt(t->easy(), CURLOPT_PRIVATE, reinterpret_cast<void*>(uintptr_t(id)));
    transfers[id] = std::move(t);
  }

  void Run() {
    curl::MarkTransferThread();  // before the multi makes its wake-up pair
    CURLM* m = curl_multi_init();
    {
      std::lock_guard<std::mutex> lock(mutex);
      multi = m;
    }
    std::vector<std::function<void()>> batch;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop || !m) break;
        batch.swap(ops);
      }
      for (size_t i = 0; i < batch.size(); ++i) {
        incoming = batch.size() - i - 1;
        batch[i]();
      }
      incoming = 0;
      batch.clear();
      int running = 0;
      curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(m, msg->easy_handle);
        auto it = transfers.find(Id(reinterpret_cast<uintptr_t>(priv)));
        if (it == transfers.end()) continue;
        // A resume answered by a 206 that does not fit is asked again once, plainly.
        if (it->second->download && it->second->download->StartOver() &&
            curl_multi_add_handle(m, msg->easy_handle) == CURLM_OK)
          continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        t->Finish(rc);
      }
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      multi = nullptr;
      ops.clear();
    }
    // Unfinished transfers end here, and nothing is reported.
    for (auto& [id, t] : transfers) {
      curl_multi_remove_handle(m, t->easy());
      t->Abandon();
    }
    transfers.clear();
    if (m) curl_multi_cleanup(m);
  }
};

TransferLoop::TransferLoop() : state_(std::make_shared<State>()) {}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
  }
  if (state_->thread.joinable()) state_->thread.join();
}

bool TransferLoop::Start() {
  try {
    State* s = state_.get();
    state_->thread = std::thread([s] { s->Run(); });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

TransferLoop::Id TransferLoop::NewId() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->next_id++;
}

void TransferLoop::Download(Id id, const std::string& url, const std::string& path,
                                        HoldingProgress progress, std::function<void(Status)> done,
                                        const TransferOptions& options) {
  State* s = state_.get();
  // The handle is made on the loop's thread, which then owns it.
  s->Post([s, id, url, path, progress = std::move(progress), done = std::move(done), options]() mutable {
    auto t = std::make_unique<Transfer>();
    // Those queued behind it start at once too: they count among its peers.
    t->download = std::make_unique<curl::DownloadJob>(url, path, std::move(progress), options,
                                                      s->transfers.size() + s->incoming + 1);
    t->download_done = std::move(done);
    s->Add(s->multi, id, std::move(t));
  });
}

void TransferLoop::Request(Id id, const HttpTarget& target, const std::string& verb,
                                       const std::vector<std::string>& headers, const std::string& body,
                                       size_t max_body, std::function<void(HttpResult)> done,
                                       const TransferOptions& options) {
  State* s = state_.get();
  s->Post([s, id, target, verb, headers, body, max_body, done = std::move(done), options]() mutable {
    auto t = std::make_unique<Transfer>();
    t->request = std::make_unique<curl::HttpJob>(target, verb, headers, body, max_body, options);
    t->request_done = std::move(done);
    s->Add(s->multi, id, std::move(t));
  });
}

void TransferLoop::Resume(Id id) {
  State* s = state_.get();
  s->Post([s, id] {
    auto it = s->transfers.find(id);
    if (it == s->transfers.end() || !it->second->download) return;
    it->second->download->Release();
    // Un-pausing hands over the data held back meanwhile, right here: a
    // refusal of it ends the transfer now, or it would be lost.
    CURLcode rc = curl_easy_pause(it->second->easy(), CURLPAUSE_CONT);
    if (rc == CURLE_OK) return;
    curl_multi_remove_handle(s->multi, it->second->easy());
    if (it->second->download->StartOver() && curl_multi_add_handle(s->multi, it->second->easy()) == CURLM_OK)
      return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    s->transfers.erase(it);
    t->Finish(rc);
  });
}

}  // namespace platform

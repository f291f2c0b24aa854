#include "bridge/page_session.h"

namespace bridge {

const char* StateName(PageSession::State state) {
  switch (state) {
    case PageSession::State::kNoDocument: return "no document";
    case PageSession::State::kLoading: return "loading";
    case PageSession::State::kReady: return "ready";
    case PageSession::State::kInRun: return "in a run";
    case PageSession::State::kInInvoke: return "in an invoke";
    case PageSession::State::kCrashed: return "crashed";
  }
  return "?";
}

PageSession::PageSession(platform::EventLoop& loop, unsigned extension_limit_ms)
    : loop_(loop), extension_limit_ms_(extension_limit_ms) {
  // Not behind the hold: it runs exactly while the host waits for a document,
  // and it is what ends the wait for a page that never comes.
  extension_timer_ = std::make_unique<platform::Timer>(
      loop_,
      [this] {
        if (!ready() && on_extension_missing) on_extension_missing();
      },
      false);
}

PageSession::~PageSession() {
  extension_timer_.reset();
  run_hold_.reset();
  document_hold_.reset();
}

PageSession::State PageSession::state() const {
  if (invokes_ > 0) return State::kInInvoke;
  if (in_run_) return State::kInRun;
  return document_;
}

bool PageSession::Holds() const { return Awaited() || in_run_ || invokes_ > 0; }

void PageSession::SetDocument(State document) {
  document_ = document;
  if (ready()) extension_timer_->Stop();
  Update();
}

void PageSession::Update() {
  // A hold is taken when its reason begins, never renewed: a box opened since
  // lifts it (platform::UnholdScope).
  if (Awaited() != bool(document_hold_))
    document_hold_ = Awaited() ? std::make_unique<platform::HoldScope>(loop_) : nullptr;
  if (in_run_ != bool(run_hold_)) run_hold_ = in_run_ ? std::make_unique<platform::HoldScope>(loop_) : nullptr;
}

void PageSession::OnLoadStarted() {
  // A document awaited stays awaited: events wait for the next one.
  SetDocument(Awaited() ? State::kCrashed : State::kNoDocument);
}

void PageSession::OnLoadCommitted() {
  if (peer_) return SetDocument(State::kReady);
  SetDocument(State::kLoading);
  if (!extension_timer_->running()) extension_timer_->StartOnce(extension_limit_ms_);
}

bool PageSession::OnWebProcessGone(std::chrono::steady_clock::time_point now) {
  // Its peer went with it, and any run of it.
  peer_ = false;
  in_run_ = false;
  SetDocument(State::kCrashed);
  // A page that keeps crashing its web process is not loaded forever.
  if (now - last_crash_ > kCrashWindow) crashes_ = 0;
  last_crash_ = now;
  return ++crashes_ <= kCrashesAllowed;
}

void PageSession::OnPeer() {
  peer_ = true;
  // Before a commit, or after a crash, the document is still to come.
  if (document_ == State::kLoading) SetDocument(State::kReady);
}

void PageSession::OnPeerLost() {
  peer_ = false;
  // A run of a dead page has ended. The document stays until WebKit says its
  // process is gone or a delivery finds it so (Admit).
  in_run_ = false;
  Update();
}

void PageSession::OnRunEnded() {
  in_run_ = false;
  Update();
}

void PageSession::BeginRun() {
  in_run_ = true;
  Update();
}

// Its own hold, not the session's: a box open before the invoke lifts the
// session's holds, never this one.
PageSession::InvokeScope::InvokeScope(PageSession& session) : session_(session), hold_(session.loop_) {
  ++session_.invokes_;
}

PageSession::InvokeScope::~InvokeScope() { --session_.invokes_; }

PageSession::Admission PageSession::Admit(const std::function<bool()>& ending) {
  if (ready() && !peer_) {
    // The web process has died and WebKit has not said so yet: from here on
    // its events wait for the new document, as after the crash report.
    SetDocument(State::kCrashed);
  }
  if (!Awaited()) return ready() ? Admission::kDeliver : Admission::kNoDocument;
  // The event waits for the page to come back, and so does everything behind
  // it; the new document's own first run ends before it hears anything
  // (unless the event comes from inside that run, from one of its calls).
  platform::HoldScope hold(loop_);
  auto waiting = [this] { return ready() ? in_run_ && current_call() == 0 : Awaited(); };
  while (!ending() && waiting()) loop_.Iterate(true);
  return ready() && !ending() ? Admission::kDeliver : Admission::kGone;
}

}  // namespace bridge

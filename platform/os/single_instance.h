// One running launcher per key (its data folder): the first process that
// claims a key holds it until it ends; a later start by the same user finds
// the holder, asks it to come forward and is told to end. No session bus:
// the key is an abstract UNIX socket, which vanishes with its process, so a
// crash never leaves a stale lock behind. Both ends check that the other is
// the same user, so another user squatting on the name is ignored (that
// launcher then runs as if alone) and cannot raise a player's window.
//
// Thread contract: main thread only; the loop must outlive the holder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/status.h"

namespace platform {

class SingleInstance {
 public:
  // Ok with the holder when this process is the first for `key`:
  // `on_later_start` then runs on the loop each time another start of the
  // same user asks. EEXIST when another process of this user holds the key
  // and has been asked to come forward. Any other failure: nobody could be
  // told; run on without the lock.
  static StatusOr<std::unique_ptr<SingleInstance>> Claim(EventLoop& loop, const std::string& key,
                                                         std::function<void()> on_later_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The abstract socket name of `key` for this user (without its NUL).
  static std::string SocketName(const std::string& key);

 private:
  SingleInstance(EventLoop& loop, int fd, std::function<void()> on_later_start);
  void OnReadable();

  int fd_;
  std::function<void()> on_later_start_;
  FdWatch watch_;
};

}  // namespace platform

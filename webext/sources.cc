/*
 * Wraps GLib main-loop sources so that a nonzero id_ means one is attached: starting sets it, and
 * cancelling or the last dispatch clears it.
 */
#include "webext/sources.h"

#include <glib-unix.h>

namespace webext {

void Source::Cancel() {
  if (id_) g_source_remove(id_);
  id_ = 0;
}

gboolean Source::FireOnce(gpointer self) {
  auto* source = static_cast<Source*>(self);
  // Cleared before the callback, which could not start the source again otherwise.
  source->id_ = 0;
  source->callback_();
  return G_SOURCE_REMOVE;
}

void Idle::Schedule() {
  // FireOnce casts the pointer back to Source*, so exactly that type must go in.
  if (!id_) id_ = g_idle_add_full(priority_, FireOnce, static_cast<Source*>(this), nullptr);
}

void Timeout::Start(unsigned delay_ms) {
  if (!id_) id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, FireOnce, static_cast<Source*>(this), nullptr);
}

void ReadWatch::Start(int fd) {
  if (!id_) id_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, Fire, this, nullptr);
}

void ReadWatch::Cancel() {
  if (id_) g_source_remove(id_);
  id_ = 0;
}

gboolean ReadWatch::Fire(int, GIOCondition, gpointer self) {
  auto* watch = static_cast<ReadWatch*>(self);
  const guint mine = watch->id_;
  const bool more = watch->on_readable_();
  if (watch->id_ != mine) return G_SOURCE_REMOVE;  // cancelled (or started anew) inside
  if (more) return G_SOURCE_CONTINUE;
  watch->id_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace webext

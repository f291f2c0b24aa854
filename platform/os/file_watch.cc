#include "platform/os/file_watch.h"

#include <gio/gio.h>

#include <map>

namespace platform {
namespace {
// inotify watches are a per-user resource shared with every other program.
constexpr size_t kMaxFolders = 1000;
}  // namespace

struct TreeWatch::Impl {
  std::function<void(const std::string&)> changed;
  std::map<std::string, GFileMonitor*> monitors;

  ~Impl() {
    for (auto& [path, monitor] : monitors) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
  }

  void AddTree(const std::string& path) {
    if (monitors.count(path) || monitors.size() >= kMaxFolders) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) || !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return;
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    if (!monitor) return;
    g_signal_connect(monitor, "changed", G_CALLBACK(OnChanged), this);
    monitors[path] = monitor;
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (!dir) return;
    while (const char* name = g_dir_read_name(dir)) AddTree(path + "/" + name);
    g_dir_close(dir);
  }

  static void OnChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
      case G_FILE_MONITOR_EVENT_RENAMED: {
        GFile* now = event == G_FILE_MONITOR_EVENT_RENAMED ? other : file;
        g_autofree char* path = now ? g_file_get_path(now) : nullptr;
        if (path) impl->AddTree(path);  // a new folder is watched too
        break;
      }
      case G_FILE_MONITOR_EVENT_CHANGED:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
        break;
      default:
        return;  // attributes, mounts: the content is the same
    }
    // A rename tells where the file is now.
    GFile* named = event == G_FILE_MONITOR_EVENT_RENAMED && other ? other : file;
    g_autofree char* path = named ? g_file_get_path(named) : nullptr;
    impl->changed(path ? path : "");
  }
};

TreeWatch::TreeWatch(const std::string& root, std::function<void(const std::string&)> changed) : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
  impl_->AddTree(root);
}

TreeWatch::~TreeWatch() = default;

}  // namespace platform

/*
 * Starts programs and default handlers through GLib while hiding from them what the launcher
 * changed for itself. SetOwnVariable and RaiseOpenFileLimit change this process and record the
 * starting values in shared state; StartedEnvironment and ResetSignals read that state at each
 * start to undo the changes, so both setters have to come first. RunUntilProgramStarts also polls
 * /proc to see when a helper has brought up its program. The two splitters are plain scanners that
 * share nothing with the rest.
 */
#include "platform/os/spawn.h"

#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "platform/event_loop.h"

namespace platform {
namespace {

// Codes without a case of their own become EINVAL for spawn errors and EIO for GIO errors; a null
// error or another domain gives EINVAL.
int ErrnoOf(const GError* error) {
  if (!error) return EINVAL;
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_FORK: return EAGAIN;
      case G_SPAWN_ERROR_CHDIR: return ENOENT;
      case G_SPAWN_ERROR_ACCES: return EACCES;
      case G_SPAWN_ERROR_PERM: return EPERM;
      case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
      case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
      case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
      case G_SPAWN_ERROR_NOENT: return ENOENT;
      case G_SPAWN_ERROR_NOMEM: return ENOMEM;
      case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
      case G_SPAWN_ERROR_LOOP: return ELOOP;
      case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
      case G_SPAWN_ERROR_IO: return EIO;
      case G_SPAWN_ERROR_NFILE: return ENFILE;
      case G_SPAWN_ERROR_MFILE: return EMFILE;
      case G_SPAWN_ERROR_ISDIR: return EISDIR;
      case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
      default: return EINVAL;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND: return ENOENT;
      case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
      case G_IO_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
      default: return EIO;
    }
  }
  return EINVAL;
}

// Takes ownership of `error`: the message is copied into the status before the error is freed, so
// the caller must not touch its pointer afterwards.
Status Fail(const char* what, GError* error) {
  Status status = Status::Error(ErrnoOf(error), std::string(what) + ": " + (error ? error->message : "?"));
  g_clear_error(&error);
  return status;
}

// The soft limit of open descriptors the launcher was started with, once it
// raised it (RLIM_INFINITY: not raised).
rlim_t started_soft_nofile = RLIM_INFINITY;

// Variables the launcher set for itself, with the values it was started
// with (nullopt: unset then).
std::map<std::string, std::optional<std::string>>& OwnVariables() {
  // Allocated once and never destroyed, so it stays usable even while other statics are torn down
  // at exit.
  static auto* own = new std::map<std::string, std::optional<std::string>>;
  return *own;
}

// This process's environment as a started program should get it.
GStrv StartedEnvironment() {
  GStrv env = g_get_environ();
  // Both GLib calls consume the array and may return a different one, so the result has to replace
  // `env` each time. The caller owns the final array.
  for (const auto& [name, value] : OwnVariables())
    env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE)
                : g_environ_unsetenv(env, name.c_str());
  return env;
}

// Runs in the child before exec: what the launcher ignores, blocks or raised
// for itself is not the started program's business.
void ResetSignals(gpointer) {
  // Ignored signals and the blocked mask survive exec, unlike handlers, so they are undone here.
  // Between fork and exec nothing may allocate or take a lock, which is why the environment is
  // built beforehand in the parent.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit files;
  // The limits are read afresh so that only the soft one changes and the hard one is passed back
  // as it stands.
  if (started_soft_nofile != RLIM_INFINITY && getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = started_soft_nofile;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

// The pointers borrow from `argv`, which must stay alive and unchanged until the spawn call
// returns. The closing null marks the end of the array.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The name and parent of every process, from /proc/<pid>/stat.
struct ProcInfo {
  std::string comm;
  pid_t parent;
};

std::map<pid_t, ProcInfo> Processes() {
  std::map<pid_t, ProcInfo> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not wholly a number, such as "self" or "meminfo".
    if (*end || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    // A process may end between the listing and this read; it is then left out.
    if (!std::getline(in, stat)) continue;
    // A process name may itself hold blanks and parentheses, hence the first "(" and the last ")".
    // From "42 (a) b) S 7 1" the name is "a) b", and the parent, 7, begins four bytes after the
    // last ")".
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    // ") S ppid ..."
    pid_t ppid = pid_t(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    out[pid_t(pid)] = {stat.substr(open + 1, close - open - 1), ppid};
  }
  closedir(proc);
  return out;
}

// Walks down from `root`, itself included, over one fresh snapshot of /proc. The comparison is
// exact, so `comm` must already be cut to the length the kernel keeps.
bool TreeRuns(pid_t root, const std::string& comm) {
  std::map<pid_t, ProcInfo> all = Processes();
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto it = all.find(p);
    if (it == all.end()) continue;
    if (it->second.comm == comm) return true;
    for (const auto& [pid, info] : all)
      if (info.parent == p && pid != p) todo.push_back(pid);
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitWindowsArguments(std::string_view text) {
  std::vector<std::string> args;
  std::string arg;
  // `in_arg` is kept apart from the text of `arg` so that "" yields an empty argument while a run
  // of blanks yields none.
  bool in_arg = false, quoted = false;
  for (size_t i = 0, n = text.size(); i < n;) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      // The whole run is counted first, since its meaning depends on what follows it. Three
      // backslashes and a quote give one backslash and a literal quote; two give one backslash,
      // and the quote is left for the next turn to toggle `quoted`.
      size_t slashes = 0;
      while (i < n && text[i] == '\\') ++slashes, ++i;
      if (i < n && text[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          // Stepping past the quote here keeps it from opening or closing a group.
          arg.push_back('"');
          ++i;
        }  // an even run leaves the quote to group
      } else {
        arg.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    arg.push_back(c);
    ++i;
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

std::vector<std::string> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // Set before looking at the character, so that a pair of quotes with nothing inside still
    // counts as a word.
    in_word = true;
    if (c == '\\') {
      if (i + 1 >= n) {
        word += c;
        ++i;
      } else {
        if (text[i + 1] != '\n') word += text[i + 1];  // \newline joins lines
        i += 2;
      }
    } else if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      // An open quote takes the rest of the text; `i` then becomes n + 1, which ends the outer
      // loop as well.
      if (close == std::string_view::npos) close = n;
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < n) {
          // Before any other character the backslash is ordinary: "\x" falls through and keeps
          // both characters, whereas "\$" gives only "$".
          char next = text[i + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
            if (next != '\n') word += next;
            ++i;
            continue;
          }
        }
        word += text[i];
      }
      ++i;  // the closing quote
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty()) return std::string();
  g_autofree char* found = g_find_program_in_path(name.c_str());
  return found ? std::string(found) : std::string();
}

Status SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return Status::Error(ENOENT, "start a program without a name");
  std::vector<char*> args = ArgvOf(argv);
  g_auto(GStrv) env = StartedEnvironment();
  // Runs after the starting values are restored, so a restored variable with a listed prefix is
  // dropped too. An empty prefix matches every variable.
  for (const std::string& prefix : options.drop_variable_prefixes) {
    // Names are gathered first because removing a variable shifts the array that is being walked.
    std::vector<std::string> names;
    for (char** e = env; e && *e; ++e)
      if (std::string_view(*e).substr(0, prefix.size()) == prefix)
        names.emplace_back(*e, std::strcspn(*e, "="));
    for (const std::string& name : names) env = g_environ_unsetenv(env, name.c_str());
  }
  const char* dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib starts the program from an intermediate
  // child that ends at once, so the system reaps the program, not us.
  if (!g_spawn_async(dir, args.data(), env, G_SPAWN_SEARCH_PATH, ResetSignals, nullptr,
                     nullptr, &error))
    return Fail("start", error);
  return Status::Ok();
}

Status OpenWithDefaultHandler(const std::string& target) {
  if (target.empty()) return Status::Error(ENOENT, "open nothing");
  // Resolved once, for every handler alike: an address as it is, a path
  // made absolute from the current directory. Either way the text that
  // reaches a helper starts with a scheme or "/", never with "-".
  std::string uri, argument;
  if (g_uri_peek_scheme(target.c_str()) != nullptr) {
    uri = argument = target;
  } else {
    g_autofree char* absolute = g_canonicalize_filename(target.c_str(), nullptr);
    g_autofree char* file_uri = g_filename_to_uri(absolute, nullptr, nullptr);
    if (!file_uri) return Status::Error(EINVAL, "no address for " + target);
    uri = file_uri;
    argument = absolute;
  }
  // GIO starts the handler itself, so the starting values are handed over through the context
  // instead of StartedEnvironment.
  g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
  for (const auto& [name, value] : OwnVariables()) {
    if (value) g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    else g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), context, &error)) return Status::Ok();
  // Built before the fallback because it frees the error; it is returned only when there is no
  // xdg-open to try.
  Status failed = Fail("open with the default handler", error);
  // The desktop may know handlers that GIO does not.
  std::string xdg_open = FindProgramInPath("xdg-open");
  // Ok here means that xdg-open started, not that it found a handler.
  if (!xdg_open.empty()) return SpawnDetached({xdg_open, argument});
  return failed;
}

void SetOwnVariable(const char* name, const std::string& value) {
  auto& own = OwnVariables();
  // Only the first call for a name records its value. With "started" in the environment, setting
  // "own" and then "own again" must still leave "started" on record, not "own".
  if (!own.count(name)) {
    const char* started = g_getenv(name);
    own[name] = started ? std::optional<std::string>(started) : std::nullopt;
  }
  g_setenv(name, value.c_str(), TRUE);
}

void RaiseOpenFileLimit() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  const rlim_t started = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  // Recorded only once the limit has really been raised; until then RLIM_INFINITY tells
  // ResetSignals to leave the limit alone.
  if (setrlimit(RLIMIT_NOFILE, &files) == 0) started_soft_nofile = started;
}

Status RunUntilProgramStarts(const std::vector<std::string>& command,
                             const std::string& program_name) {
  if (command.empty() || command[0].empty()) return Status::Error(ENOENT, "start a program without a name");
  std::vector<char*> args = ArgvOf(command);
  GError* error = nullptr;
  GPid pid = 0;
  g_auto(GStrv) env = StartedEnvironment();
  if (!g_spawn_async(nullptr, args.data(), env,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), ResetSignals,
                     nullptr, &pid, &error))
    return Fail("start", error);

  // The name "a-very-long-program" is thus looked for as "a-very-long-pro".
  std::string comm = program_name.substr(0, 15);  // the kernel keeps 15 bytes
  // Like a modal box: the window goes on drawing; the caller holds the
  // host's sources.
  for (;;) {
    int status = 0;
    // Returns 0 while the helper still runs. This works because DO_NOT_REAP_CHILD made the helper
    // a direct child and left the reaping to this function.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::Ok();
      return Status::Error(ECANCELED, command[0] + " refused or failed");
    }
    if (r < 0 && errno != EINTR) return Status::FromErrno("waitpid");
    // The child watch is added only on the way out of the loop, so it and waitpid never compete
    // for the same exit status.
    if (TreeRuns(pid, comm)) {
      // Both run on; the helper is reaped whenever it ends.
      g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
      return Status::Ok();
    }
    // The timeout writes to this stack variable, so the wait below must not be left before it has
    // fired. Returning FALSE removes the source, and each round adds a new one. Other sources of
    // the main context are dispatched meanwhile, so their callbacks can run inside this call.
    bool tick = false;
    g_timeout_add(40, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, FALSE; },
                  &tick);
    while (!tick) g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace platform

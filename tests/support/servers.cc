/*
 * Starts and supervises the server processes of the transfer tests and holds the file helpers the
 * tests share. Both servers keep their configuration, keys and logs in a temporary folder of their
 * own and hold the process as a Child, which ends it when destroyed. Nginx is told its port and
 * polled until it accepts a connection, while the scripted server reports its three ports as a
 * line on standard output. A server that does not start leaves a port of 0 and a text in error_,
 * so ok() comes before any use of a URL.
 */
#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. Closing the
// socket frees the port for nginx but does not reserve it. 0 means that no port was found.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Looks at fixed paths because the PATH of an ordinary user often lacks the sbin folders; empty
// when none is executable.
std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, bool pipe_stdout) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on its
  // standard output does not inherit the flag and stays open.
  if (pipe_stdout && pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    out_ = fds[0];
  }
  // A name without a slash, such as "python3", is searched for in PATH. After a failure pid_ is
  // set to -1, which started() and the destructor rely on.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept its write end, ReadLine would never see the end of the output after the
  // child exits.
  if (fds[1] >= 0) close(fds[1]);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(5);
    // 0 means still running; any other result ends the loop, with the child reaped.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (out_ >= 0) close(out_);
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    // The child is reaped here, so its number may go to another process; forgetting it keeps the
    // destructor from signalling that one.
    pid_ = -1;
    return false;
  }
  return true;
}

// Bytes after the newline wait in buffered_ for the next call: "a\nb" returns "a" and keeps "b".
// The result is also empty for a blank line, at the end of the output and without a pipe.
std::string Child::ReadLine(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (out_ >= 0) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the time left is worked out anew
    // and ends the wait.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    buffered_.append(buf, size_t(n));
  }
  return "";
}

bool WaitForPort(int port, Child& child, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  // Asking Running() each time ends the wait early when the server exits, for instance because its
  // port was taken.
  while (Clock::now() < end && child.Running()) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A folder that cannot be opened gives an empty list. readdir promises no order, hence the sort.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Repeats a unit of 37 bytes and cuts the excess: for n = 40 two units make 74 bytes, cut to 40,
// so the text ends in "012". Byte i is therefore unit[i % 37].
std::string Pattern(size_t n) {
  static const std::string unit = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  std::string out;
  out.reserve(n + unit.size());
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

Nginx::Nginx(const std::string& root) {
  std::string nginx = FindNginx();
  if (nginx.empty()) {
    error_ = "nginx is not installed (Debian package nginx)";
    return;
  }
  const std::string& d = dir_.path();
  mkdir((d + "/tmp").c_str(), 0700);
  // A port picked by the kernel may be taken again before nginx binds it:
  // try a few.
  for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
    int port = FreePort();
    std::ostringstream conf;
    // In the foreground and without a master, nginx stays the very process that Child spawned, so
    // Running() and the signals of the destructor reach it.
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << d << "/nginx.pid; error_log " << d << "/error.log;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n access_log off; default_type application/octet-stream; sendfile on;\n"
         << " client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
         << " fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d << "/tmp;\n"
         << " scgi_temp_path " << d << "/tmp;\n"
         << " server {\n  listen 127.0.0.1:" << port << "; root " << root << ";\n"
         << "  location = /redirect { return 302 /small.bin; }\n"
         << "  location /nolength/ { ssi on; ssi_types *; }\n"
         << "  location /slow/ { limit_rate 1m; }\n"
         << " }\n}\n";
    WriteFile(d + "/nginx.conf", conf.str());
    auto child = std::make_unique<Child>(
        std::vector<std::string>{nginx, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
        false);
    // When this fails, the local child is destroyed at the end of the pass, which ends that nginx
    // before the next port is tried.
    if (child->started() && WaitForPort(port, *child, std::chrono::seconds(20))) {
      child_ = std::move(child);
      port_ = port;
    }
  }
  if (!port_) error_ = "nginx did not start: " + ReadFile(d + "/error.log");
}

// Members go in reverse order of declaration: child_ ends the server before dir_ removes the
// folder it works in.
Nginx::~Nginx() = default;

std::string Nginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ScriptedServer::ScriptedServer() {
  const std::string& d = dir_.path();
  // A test authority with one server certificate, and a self-signed one.
  std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string san = d + "/san.ext";
  // Signing a request with "openssl x509 -req" takes the extensions from this file; clients match
  // the host name of the URL against these names.
  WriteFile(san, "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  std::string quiet = " >/dev/null 2>&1";
  // The order matters: the third command signs the request of the second with the key of the
  // first. The chain stops at the first failure.
  bool certs =
      Run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 2 -subj /CN=zl-test-ca" + quiet) &&
      Run("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d +
          "/srv.csr -subj /CN=localhost" + quiet) &&
      Run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + san + quiet) &&
      Run("openssl req -x509" + ec + " -keyout " + d + "/self.key -out " + d +
          "/self.pem -days 2 -subj /CN=localhost -addext " +
          "subjectAltName=DNS:localhost,IP:127.0.0.1" + quiet);
  if (!certs) {
    error_ = "openssl could not make the test certificates (Debian package openssl)";
    return;
  }
  ca_file_ = d + "/ca.pem";
  mkdir((d + "/rec").c_str(), 0700);
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"python3", ZL_TRANSFER_TEST_DIR "/scripted_server.py", "--dir",
                               d + "/rec", "--cert", d + "/srv.pem", "--key", d + "/srv.key",
                               "--self-cert", d + "/self.pem", "--self-key", d + "/self.key"},
      true);
  std::string line = child_->ReadLine(std::chrono::seconds(30));
  // {"http": 1, "tls": 2, "selfsigned": 3}
  auto port_of = [&](const std::string& key) {
    // The number starts key.size() + 4 past the match, for two quotes, a colon and a space: "http"
    // is found at 1 in the sample line, its number at 9. A missing key gives 0.
    size_t at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size() + 4);
  };
  http_ = port_of("http");
  tls_ = port_of("tls");
  self_signed_ = port_of("selfsigned");
  if (!http_ || !tls_ || !self_signed_) {
    // ok() looks at http_ alone, so clearing it makes one missing port fail the whole server.
    http_ = 0;
    error_ = "the scripted server did not start (python3): " + line;
  }
}

ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_) + path;
}
// Uses the name localhost, which the certificate carries; `path` starts with "/".
std::string ScriptedServer::TlsUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(tls_) + path;
}
std::string ScriptedServer::SelfSignedUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(self_signed_) + path;
}
std::string ScriptedServer::Recorded(const std::string& id) const {
  return ReadFile(dir_.path() + "/rec/" + id + ".raw");
}
std::string ScriptedServer::MeetingFile(const std::string& id, const std::string& suffix) const {
  return dir_.path() + "/rec/" + id + suffix;
}
// The presence of the file is the signal; its content is not read.
bool ScriptedServer::ClosedByClient(const std::string& id) const {
  return FileExists(dir_.path() + "/rec/" + id + ".closed");
}

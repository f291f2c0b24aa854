// Servers for the transfer tests, started by the tests on loopback: nginx
// from the system with a generated configuration, and the scripted Python
// server beside this file. Main thread of the test only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

using test_support::TempDir;

// A child process; ended (TERM, then KILL) and reaped by the destructor.
class Child {
 public:
  // With `pipe_stdout`, the child's standard output can be read by ReadLine.
  Child(const std::vector<std::string>& argv, bool pipe_stdout);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  bool Running();
  // One line of the child's output, without its newline; empty on time-out.
  std::string ReadLine(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// True once a TCP connection to 127.0.0.1:port succeeds, false when `child`
// ended first or the limit passed.
bool WaitForPort(int port, Child& child, std::chrono::milliseconds limit);

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);  // sorted, without . and ..
// Printable bytes the scripted server also produces: n of them.
std::string Pattern(size_t n);

// nginx serving `root` on a free loopback port:
//   /redirect       302 to /small.bin
//   /nolength/...   files sent without a length (server-side includes on)
//   /slow/...       files sent at 1 MB/s
class Nginx {
 public:
  explicit Nginx(const std::string& root);
  ~Nginx();
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  std::string error_;
};

// The scripted server (scripted_server.py): plain HTTP, TLS with a
// certificate of a test authority, and TLS with a self-signed certificate.
class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  bool ok() const { return http_ != 0; }
  std::string Url(const std::string& path) const;
  std::string TlsUrl(const std::string& path) const;         // signed by ca_file()
  std::string SelfSignedUrl(const std::string& path) const;  // trusted by nobody
  int http_port() const { return http_; }
  const std::string& ca_file() const { return ca_file_; }
  // The raw bytes of the request recorded under `id` (/r/<id>/...).
  std::string Recorded(const std::string& id) const;
  bool ClosedByClient(const std::string& id) const;
  // A file the server and a test meet at for `id` (<id><suffix>).
  std::string MeetingFile(const std::string& id, const std::string& suffix) const;
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int http_ = 0, tls_ = 0, self_signed_ = 0;
  std::string ca_file_;
  std::string error_;
};

// TransferWorkers' two jobs against real servers on loopback.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <thread>

#include "platform/net/proxy.h"
#include "platform/os/display_name.h"
#include "tests/support/servers.h"
#include "tests/support/report_log.h"
#include "transfer/transfer_workers.h"
#include "transfer/http_job.h"

namespace {

// The tests also write 300000 into the scripted server's addresses and compare what arrives with
// Pattern(kSmallSize), so the two must change together.
constexpr size_t kSmallSize = 300000;
constexpr size_t kSlowSize = 1500000;
constexpr size_t kTinySize = 5000;

// Threads of this process now, but GLib's own (its main context's, its
// settings' and its thread pool's, which the proxy resolver uses and the
// launcher's toolkit runs anyway).
int ThreadCount() {
  // Counts the entries of /proc/self/task, one for each thread, and compares the start of each
  // thread's name, since pool threads carry a suffix after "pool". A thread that ends before its
  // name is read has an empty name and still counts. The result is -1 if the folder cannot be
  // opened.
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    bool glib = false;
    for (const char* own : {"gmain", "gdbus", "dconf", "pool"}) glib = glib || name.rfind(own, 0) == 0;
    if (!glib) ++n;
  }
  closedir(d);
  return n;
}

// The folder with the served files and the two servers are started once for the suite; the output
// folder and the log are new for each test. The tests create their TransferWorkers as locals, so
// these are destroyed before log_, into which their reports go.
class TransferIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback traffic must not go to a proxy of the machine running the tests.
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      unsetenv(v);
    // The proxy resolver's own threads (GLib's, which the launcher's toolkit
    // has running anyway) start here, not inside a count of the jobs' threads;
    // its answer for the address the thousand jobs share is kept meanwhile.
    root_ = new TempDir;
    // nolength/f.txt gets the same bytes as small.bin but is expected to arrive without a length,
    // so a test can compare both downloads with one pattern and differ only in the progress it
    // expects.
    mkdir((*root_ / "nolength").c_str(), 0755);
    mkdir((*root_ / "slow").c_str(), 0755);
    WriteFile(*root_ / "small.bin", Pattern(kSmallSize));
    WriteFile(*root_ / "nolength/f.txt", Pattern(kSmallSize));
    WriteFile(*root_ / "slow/a.bin", Pattern(kSlowSize));
    WriteFile(*root_ / "slow/b.bin", Pattern(kSlowSize));
    WriteFile(*root_ / "tiny.bin", Pattern(kTinySize));
    nginx_ = new Nginx(root_->path());
    (void)platform::ProxyFor(nginx_->Url("/tiny.bin"));
    scripted_ = new ScriptedServer;
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up: nginx serves files out of root_, so the folder goes last.
    delete scripted_;
    delete nginx_;
    delete root_;
  }
  void SetUp() override {
    // Checked for each test and not once in the suite's set-up, so a server that did not start
    // fails every test with its own error text and no test body runs against it.
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
    ASSERT_TRUE(scripted_->ok()) << scripted_->error();
  }

  // Options as the launcher has them, but a stall ends after 2 s.
  platform::TransferOptions Options() const {
    platform::TransferOptions o;
    o.stall_timeout_s = 2;
    // With the scripted server's CA file, addresses from TlsUrl() are accepted while those from
    // SelfSignedUrl() still fail.
    o.ca_file = scripted_->ca_file();
    return o;
  }
  // Waits until every job ended and its last report was handled.
  void WaitForAll(TransferWorkers& workers) {
    ASSERT_TRUE(log_.WaitFor([&] { return workers.Running() == 0; }, std::chrono::seconds(120)));
  }
  // The entries of the output folder once an ended job's temporary file has
  // had its moment to go: it is removed on the transfer thread, which may
  // come a little after the job's last report.
  std::vector<std::string> SettledEntries(size_t expected) {
    // The expected number only ends the wait early. After 10 s the list is returned as it is, so
    // the caller's check fails with the names of the surplus files.
    std::vector<std::string> entries;
    log_.WaitFor([&] { return (entries = ListDir(out_.path())).size() == expected; }, std::chrono::seconds(10));
    return entries;
  }
  struct Failing {
    std::string url, target;
  };
  // Downloads each over a file of "old content", all at once: each ends with
  // -1 and, where its folder exists, leaves the old content.
  void ExpectEachFailsKeepingTheOldFile(const std::vector<Failing>& cases) {
    // The target name is also the job's argument, which lets the reports of jobs running together
    // be told apart afterwards.
    TransferWorkers workers(log_.Sink(), Options());
    for (const auto& c : cases) {
      WriteFile(out_ / c.target, "old content");
      ASSERT_TRUE(workers.DownloadFile(c.url.c_str(), (out_ / c.target).c_str(), c.target.c_str()));
    }
    WaitForAll(workers);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      // The argument is put into the report just as it was given, without quotes: target "a" ends
      // in {"p":-1,"arg":a}. Comparing with a list of one also shows that the end was reported
      // only once.
      std::string tail = ",\"arg\":" + c.target + "}";
      EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, tail), std::vector<std::string>{"{\"p\":-1" + tail});
      const size_t slash = c.target.rfind('/');
      // A target in a folder that does not exist, such as nodir/g, could not be given old content,
      // so only its report is checked.
      if (slash == std::string::npos || FileExists(out_ / c.target.substr(0, slash))) {
        EXPECT_EQ(ReadFile(out_ / c.target), "old content");
      }
    }
  }

  static TempDir* root_;
  static Nginx* nginx_;
  static ScriptedServer* scripted_;
  TempDir out_;
  ReportLog log_;
};

TempDir* TransferIntegration::root_;
Nginx* TransferIntegration::nginx_;
ScriptedServer* TransferIntegration::scripted_;

TEST_F(TransferIntegration, DownloadsWithAndWithoutLengthAndThroughARedirect) {
  // Five ways to the same 300000 bytes. Progress is a percentage, so it can be reported only where
  // the length is known; the other rows must end with 100 without any progress before it.
  struct Case {
    std::string url, arg;
    bool progress;  // a length is known
  } cases[] = {
      {nginx_->Url("/small.bin"), "1", true},
      {nginx_->Url("/nolength/f.txt"), "2", false},
      {scripted_->Url("/nolength/300000"), "3", false},
      {nginx_->Url("/redirect"), "4", true},
      {scripted_->TlsUrl("/nolength/300000"), "5", false},
  };
  TransferWorkers workers(log_.Sink(), Options());
  for (const auto& c : cases)
    ASSERT_TRUE(workers.DownloadFile(c.url.c_str(), (out_ / c.arg).c_str(), c.arg.c_str()));
  WaitForAll(workers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string tail = ",\"arg\":" + c.arg + "}";
    EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, tail), std::vector<std::string>{"{\"p\":100" + tail});
    EXPECT_EQ(ReadFile(out_ / c.arg), Pattern(kSmallSize));
    auto progress = log_.Texts(JobReport::kProgress, tail);
    if (c.progress) {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), "{\"p\":100" + tail);
    } else {
      EXPECT_TRUE(progress.empty()) << progress.front();
    }
  }
  // One file for each case and nothing else: a temporary file left over would raise the count.
  const std::vector<std::string> entries = SettledEntries(std::size(cases));
  EXPECT_EQ(entries.size(), std::size(cases)) << ::testing::PrintToString(entries);  // no temporary file left
}

TEST_F(TransferIntegration, ARedirectsOwnBodyIsNotProgress) {
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/to/302?/body/big/300000").c_str(), (out_ / "ok").c_str(), "ok"));
  ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/to/302?/status/404").c_str(), (out_ / "gone").c_str(), "gone"));
  WaitForAll(workers);
  // The redirect's 5 bytes of 5 would have said 100 before the file began.
  const auto ok = log_.Texts(JobReport::kProgress, "ok}");
  ASSERT_FALSE(ok.empty());
  // Each report starts with the five characters {"p": so substr(5) begins at the number, and stoi
  // stops at the comma: {"p":42,"arg":ok} gives 42. Writing i + 1 < size() keeps the pair within
  // the list.
  for (size_t i = 0; i + 1 < ok.size(); ++i) {
    EXPECT_LE(std::stoi(ok[i].substr(5)), std::stoi(ok[i + 1].substr(5))) << ::testing::PrintToString(ok);
  }
  EXPECT_EQ(ReadFile(out_ / "ok"), Pattern(300000));
  // The redirect leads to a 404. Neither the redirect's body nor that of the error page may show
  // up as progress.
  EXPECT_TRUE(log_.Texts(JobReport::kProgress, "gone}").empty());
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, "gone}"), std::vector<std::string>{"{\"p\":-1,\"arg\":gone}"});
}

TEST_F(TransferIntegration, FailedDownloadsReportMinusOneAndKeepTheOldFile) {
  // Error statuses, a body cut short, a stall, a refused connection, a certificate that is not
  // accepted, a missing folder and an address that cannot be parsed: all must look the same to the
  // caller, -1 and an untouched target.
  const std::vector<Failing> cases = {
      {nginx_->Url("/missing.bin"), "a"},
      {scripted_->Url("/status/500"), "b"},
      {scripted_->Url("/cut/300000/150000"), "c"},
      {scripted_->Url("/stall/150000"), "d"},
      {"http://127.0.0.1:1/refused", "e"},
      {scripted_->SelfSignedUrl("/nolength/10"), "f"},
      {nginx_->Url("/small.bin"), "nodir/g"},
      {"http://[::1", "h"},
  };
  ExpectEachFailsKeepingTheOldFile(cases);
  EXPECT_FALSE(FileExists(out_ / "nodir"));
  // One less than the cases, because nodir/g leaves no file. The check before this one shows that
  // the folder was not created for it either.
  const std::vector<std::string> entries = SettledEntries(cases.size() - 1);
  EXPECT_EQ(entries.size(), cases.size() - 1) << ::testing::PrintToString(entries);  // no temporary file left
}

// A loopback port that records whether anyone connected to it.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that Connected() can ask without waiting: accept() fails at once when
    // nobody has come.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The kernel queues a connection on the listening socket even if the client has left again, so a
  // short visit before this call is still found. Each call takes one connection off the queue.
  bool Connected() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(TransferIntegration, DownloadsSpeakOnlyTheWebAndFtpAndAreRedirectedOnlyToTheWeb) {
  Listener other;
  const std::string at = "127.0.0.1:" + std::to_string(other.port());
  WriteFile(*root_ / "local.txt", "a local file");
  // The first five rows name the scheme directly, the last three reach it by a redirect. The file
  // rows point to a file that exists and can be read, so a missing file cannot be why they fail.
  // The others point to the port of `other`, which shows whether a connection was even tried.
  const std::vector<Failing> cases = {
      {"file://" + (*root_ / "local.txt"), "file"},
      {"dict://" + at + "/d:word", "dict"},
      {"gopher://" + at + "/x", "gopher"},
      {"telnet://" + at + "/", "telnet"},
      {"smtp://" + at + "/", "smtp"},
      {scripted_->Url("/to/302?ftp://" + at + "/update.zip"), "toftp"},
      {scripted_->Url("/to/301?file://" + (*root_ / "local.txt")), "tofile"},
      {scripted_->Url("/to/302?gopher://" + at + "/x"), "togopher"},
  };
  ExpectEachFailsKeepingTheOldFile(cases);
  EXPECT_FALSE(other.Connected());
}

TEST_F(TransferIntegration, AReadOnlyTargetIsNotReplaced) {
  WriteFile(out_ / "ro", "old content");
  // Renaming a file over another needs write permission on the folder only, so a finished download
  // could replace this one in spite of its mode. The job has to look at the target itself to
  // refuse.
  chmod((out_ / "ro").c_str(), 0444);
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/small.bin").c_str(), (out_ / "ro").c_str(), "\"ro\""));
  WaitForAll(workers);
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded), std::vector<std::string>{"{\"p\":-1,\"arg\":\"ro\"}"});
  EXPECT_EQ(ReadFile(out_ / "ro"), "old content");
  EXPECT_EQ(ListDir(out_.path()), std::vector<std::string>{"ro"});
}

// Sockets of this process, each with whether it is close-on-exec.
std::map<int, bool> OpenSockets() {
  // Each entry of /proc/self/fd is a link, and a socket's reads "socket:" with a number after it.
  // The descriptor opendir() itself holds is listed too, but its link names a folder, so it is
  // passed over.
  std::map<int, bool> found;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    // readlink() adds no terminating zero. The array is zeroed and one byte is held back, so the
    // text ends in any case.
    char link[64] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (e->d_name[0] == '.' || readlink(path.c_str(), link, sizeof link - 1) <= 0) continue;
    if (std::string(link).rfind("socket:", 0) == 0) found[fd] = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  closedir(d);
  return found;
}

TEST_F(TransferIntegration, TheDescriptorsOfRunningTransfersAreCloseOnExec) {
  // The test's own servers have sockets in this process or may have; whatever is open before the
  // jobs start is taken out of the result below.
  const std::map<int, bool> before = OpenSockets();
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/r/fd-download/stall/150000").c_str(), (out_ / "d").c_str(), ""));
  ASSERT_TRUE(workers.DownloadFile(scripted_->TlsUrl("/r/fd-tls/stall/1000").c_str(), (out_ / "t").c_str(), ""));
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/fd-http/silent").c_str(), "GET", "", "h"));
  // By name, so the resolver is in the game too.
  ASSERT_TRUE(workers.HttpRequest(("http://localhost:" + std::to_string(scripted_->http_port()) +
                                   "/r/fd-named/silent").c_str(), "GET", "", "n"));
  // A recorded request means that its connection is up, and the stalling and silent addresses keep
  // it open. Looking earlier could miss sockets not yet created.
  ASSERT_TRUE(log_.WaitFor([&] {
    for (const char* id : {"fd-download", "fd-tls", "fd-http", "fd-named"})
      if (scripted_->Recorded(id).empty()) return false;
    return true;
  }));
  std::map<int, bool> now = OpenSockets();
  for (const auto& [fd, cloexec] : before) now.erase(fd);
  EXPECT_GE(now.size(), 4u);  // at least the four connections
  for (const auto& [fd, cloexec] : now) EXPECT_TRUE(cloexec) << "socket " << fd;
}

TEST_F(TransferIntegration, TwoDownloadsAtOnceInterleaveTheirReports) {
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/a.bin").c_str(), (out_ / "a").c_str(), "\"a\""));
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/b.bin").c_str(), (out_ / "b").c_str(), "\"b\""));
  WaitForAll(workers);
  EXPECT_EQ(ReadFile(out_ / "a"), Pattern(kSlowSize));
  EXPECT_EQ(ReadFile(out_ / "b"), Pattern(kSlowSize));
  std::string order;  // one letter per report
  // Both "ab" and "ba" must occur, so the reports switch at least twice: "aabab" passes, while
  // "aaabbb", one download after the other, has no "ba" and fails.
  for (const auto& e : log_.entries) order += e.text.find("\"a\"") != std::string::npos ? 'a' : 'b';
  EXPECT_TRUE(order.find("ab") != std::string::npos && order.find("ba") != std::string::npos &&
              order.find('a') < order.rfind('b') && order.find('b') < order.rfind('a'))
      << order;
  EXPECT_EQ(log_.Count(JobReport::kDownloadEnded), 2u);
}

TEST_F(TransferIntegration, HttpRequestArrivesAsHttp10WithTheFourHeaders) {
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/post/body/echo?x=1&y=2").c_str(), "POST",
                                  "user=a&pass=b", "login"));
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/get/body/ok").c_str(), "GET", "", "g"));
  // The method goes out in the letters it was given. A null body counts as an empty one, and
  // neither sends a Content-Length.
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/patch/body/echo").c_str(), "PaTcH", nullptr, "p"));
  // Blanks and controls left in a query cannot go on the request line as they are.
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/blank/body/ok?q=a b\r\nX-Injected: 1").c_str(),
                                  "GET", "", "b"));
  WaitForAll(workers);
  EXPECT_EQ(log_.Texts(JobReport::kHttpReply, "login,"), std::vector<std::string>{"login,user=a&pass=b"});

  // Compared byte for byte, including the missing blank after some colons, so any change to the
  // header text or its order shows here.
  std::string headers = "\r\nUser-Agent: " + platform::DisplayName() +
                        "\r\nAccept: */*,application/json"
                        "\r\nAccept-Charset:UTF8"
                        "\r\nAccept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4"
                        "\r\nContent-Type:application/text\r\n";
  std::string port = std::to_string(scripted_->http_port());
  // "user=a&pass=b" has 13 bytes, the Content-Length expected. The query string stays in the
  // request line and is not part of the body.
  EXPECT_EQ(scripted_->Recorded("post"),
            "POST /r/post/body/echo?x=1&y=2 HTTP/1.0\r\nHost: 127.0.0.1:" + port + headers +
                "Content-Length: 13\r\n\r\nuser=a&pass=b");
  EXPECT_EQ(scripted_->Recorded("get"),
            "GET /r/get/body/ok HTTP/1.0\r\nHost: 127.0.0.1:" + port + headers + "\r\n");
  EXPECT_EQ(scripted_->Recorded("patch"),
            "PaTcH /r/patch/body/echo HTTP/1.0\r\nHost: 127.0.0.1:" + port + headers + "\r\n");
  // The blank becomes %20 and the line break %0D%0A, so what follows the break stays inside the
  // query and does not become a header line of its own.
  EXPECT_EQ(scripted_->Recorded("blank"),
            "GET /r/blank/body/ok?q=a%20b%0D%0AX-Injected:%201 HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                headers + "\r\n");
  EXPECT_EQ(log_.Texts(JobReport::kHttpReply, "b,"), std::vector<std::string>{"b,{\"ok\":1}"});
}

TEST_F(TransferIntegration, HttpRepliesForEachOutcome) {
  std::string big = Pattern(3000000);
  // Three outcomes are kept apart: a body after "tag,", the word "error" when the transfer itself
  // failed, and no report at all. A null `reply` stands for the last, while "" means a report that
  // ends at the comma. `big` must outlive the table, which only points into it.
  struct Case {
    std::string url, tag;
    const char* reply;  // after "tag,"; null: no reply at all
  } cases[] = {
      {scripted_->Url("/body/ok"), "login", "{\"ok\":1}"},
      {scripted_->Url("/body/ok?t=empty"), "", "{\"ok\":1}"},  // the address is the tag
      {scripted_->Url("/body/empty"), "empty", ""},
      {scripted_->Url("/body/zero"), "zero", "abc"},
      {scripted_->Url("/body/big/3000000"), "big", big.c_str()},
      {scripted_->Url("/status/404"), "404", nullptr},
      {scripted_->Url("/status/500"), "500", nullptr},
      {scripted_->Url("/status/204"), "204", nullptr},
      {scripted_->Url("/status/302"), "302", nullptr},
      {"http://127.0.0.1:1/", "refused", "error"},
      {scripted_->Url("/cut/300000/1000"), "cut", "error"},
      {scripted_->Url("/silent"), "silent", "error"},  // ends by the stall time-out
      {scripted_->TlsUrl("/body/ok"), "tls", "{\"ok\":1}"},
      {scripted_->SelfSignedUrl("/body/ok"), "selfsigned", "error"},
      {"no-scheme/x", "unsplittable", nullptr},
  };
  TransferWorkers workers(log_.Sink(), Options());
  for (const auto& c : cases)
    ASSERT_TRUE(workers.HttpRequest(c.url.c_str(), "GET", "", c.tag.c_str()));
  WaitForAll(workers);
  for (const auto& c : cases) {
    // A request with an empty tag is reported under its address, so that is what the search must
    // use.
    std::string tag = c.tag.empty() ? c.url : c.tag;
    SCOPED_TRACE(tag);
    std::vector<std::string> replies;
    for (const auto& r : log_.Texts(JobReport::kHttpReply))
      if (r.rfind(tag + ",", 0) == 0) replies.push_back(r);
    if (c.reply) {
      ASSERT_EQ(replies.size(), 1u);
      // Compared as a bool and printed only in part, because a failing EXPECT_EQ would put
      // megabytes of the big body into the test's output.
      EXPECT_TRUE(replies[0] == tag + "," + c.reply) << replies[0].substr(0, 200);
    } else {
      EXPECT_TRUE(replies.empty()) << replies[0];
    }
  }
}

TEST_F(TransferIntegration, ReplyBodiesEndAtTheLimit) {
  // A body of exactly the limit is delivered; one byte more is an error. The second case is tried
  // with its length announced and without, since in the latter only counting the bytes as they
  // come can notice it.
  const std::string limit = std::to_string(kHttpReplyLimit), over = std::to_string(kHttpReplyLimit + 1);
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/body/big/" + limit).c_str(), "GET", "", "full"));
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/body/big/" + over).c_str(), "GET", "", "announced"));
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/nolength/" + over).c_str(), "GET", "", "streamed"));
  WaitForAll(workers);
  std::map<std::string, std::string> replies;
  // The text before the first comma is the tag. Three keys in the map mean that each request was
  // answered under its own tag.
  for (const auto& r : log_.Texts(JobReport::kHttpReply)) replies[r.substr(0, r.find(','))] = r;
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies["full"] == "full," + Pattern(kHttpReplyLimit)) << replies["full"].size();
  EXPECT_EQ(replies["announced"], "announced,error");
  EXPECT_EQ(replies["streamed"], "streamed,error");
}

TEST_F(TransferIntegration, HttpsNeedsATrustedCertificate) {
  platform::TransferOptions system_store = Options();
  // The same address is accepted elsewhere in these tests with the CA file set. Without it the
  // test server's certificate has nothing to vouch for it, and the request must fail.
  system_store.ca_file.clear();
  TransferWorkers workers(log_.Sink(), system_store);
  ASSERT_TRUE(workers.HttpRequest(scripted_->TlsUrl("/body/ok").c_str(), "GET", "", "t"));
  WaitForAll(workers);
  EXPECT_EQ(log_.Texts(JobReport::kHttpReply), std::vector<std::string>{"t,error"});
}

TEST_F(TransferIntegration, ProxyComesFromTheEnvironment) {
  setenv("http_proxy", scripted_->Url("").c_str(), 1);
  {
    TransferWorkers workers(log_.Sink(), Options());
    // Names under .invalid do not exist in the DNS, so an answer can only have come by way of the
    // proxy. The variable is unset only after the workers are gone.
    ASSERT_TRUE(workers.HttpRequest("http://zl-proxy-test.invalid/x?y", "GET", "", "p"));
    ASSERT_TRUE(workers.DownloadFile("http://zl-proxy-test.invalid/file", (out_ / "f").c_str(), ""));
    WaitForAll(workers);
  }
  unsetenv("http_proxy");
  auto replies = log_.Texts(JobReport::kHttpReply);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind("p,via proxy http://zl-proxy-test.invalid", 0), 0u) << replies[0];
  // With an empty argument the report has no "arg" member at all.
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded), std::vector<std::string>{"{\"p\":100}"});
  EXPECT_EQ(ReadFile(out_ / "f").rfind("via proxy http://zl-proxy-test.invalid", 0), 0u);
}

// tinyproxy on a free loopback port, with or without a user and password.
class Tinyproxy {
 public:
  explicit Tinyproxy(bool credentials) {
    // The configuration file needs a definite number, so a free port is found first by binding to
    // port 0, reading back the choice and closing the socket.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    port_ = ntohs(a.sin_port);
    const std::string conf = dir_ / "tinyproxy.conf";
    WriteFile(conf, "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                    "Allow 127.0.0.1\nLogLevel Critical\n" + (credentials ? "BasicAuth zl secret\n" : ""));
    // With -d tinyproxy stays in the foreground, so the child process is the proxy itself and ends
    // with it. If the port does not open within 10 s, port_ becomes 0 and ok() is false.
    child_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf}, false);
    if (!WaitForPort(port_, *child_, std::chrono::seconds(10))) port_ = 0;
  }
  bool ok() const { return port_ != 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Declared before child_, so the folder with the configuration is removed only after the proxy
  // has been destroyed.
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The page's loads take their proxy from GIO's resolver (the desktop's
// settings and the environment, either case); the transfers take the same,
// and a proxy that wants credentials fails them, with its status.
TEST_F(TransferIntegration, TransfersGoThroughTheProxyThePageUses) {
  if (system("command -v tinyproxy >/dev/null") != 0) GTEST_SKIP() << "no tinyproxy";
  for (bool credentials : {false, true}) {
    for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
      const std::string id = std::string(variable) + (credentials ? "-auth" : "");
      SCOPED_TRACE(id);
      Tinyproxy proxy(credentials);
      ASSERT_TRUE(proxy.ok());
      setenv(variable, proxy.Url().c_str(), 1);
      std::map<std::string, platform::Status> failures;
      log_.entries.clear();
      {
        std::mutex m;  // the sink runs on the reporters' threads
        TransferWorkers workers(log_.Sink(), Options());
        // Set before the first job, so no failure can precede it. `failures` and the mutex are
        // declared ahead of the workers and therefore outlive the threads that call this.
        workers.SetFailureSink([&](const std::string&, const platform::Status& why, bool download) {
          std::lock_guard<std::mutex> lock(m);
          failures[download ? "d" : "h"] = why;
        });
        ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/" + id + "-h/body/ok").c_str(), "GET", "", "h"));
        ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/r/" + id + "-d/body/big/1000").c_str(),
                                         (out_ / id).c_str(), "d"));
        WaitForAll(workers);
      }
      // Each pass must see one variable only, or the second spelling would be tested with the
      // first still set.
      unsetenv(variable);
      if (credentials) {
        // The proxy answers 407 itself. Unlike a 404 from the server, which gives no reply, this
        // counts as a failed transfer and is reported as "error", with the status in the failure's
        // message.
        EXPECT_EQ(log_.Texts(JobReport::kHttpReply), std::vector<std::string>{"h,error"});
        EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded), std::vector<std::string>{"{\"p\":-1,\"arg\":d}"});
        EXPECT_NE(failures["d"].message().find("407"), std::string::npos) << failures["d"].message();
        EXPECT_TRUE(scripted_->Recorded(id + "-d").empty());  // the proxy let nothing through
      } else {
        EXPECT_EQ(log_.Texts(JobReport::kHttpReply), std::vector<std::string>{"h,{\"ok\":1}"});
        EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded), std::vector<std::string>{"{\"p\":100,\"arg\":d}"});
        // tinyproxy marks what it forwards.
        EXPECT_NE(scripted_->Recorded(id + "-h").find("Via: "), std::string::npos) << scripted_->Recorded(id + "-h");
        EXPECT_NE(scripted_->Recorded(id + "-d").find("Via: "), std::string::npos) << scripted_->Recorded(id + "-d");
      }
    }
  }
}

TEST_F(TransferIntegration, FiftyDownloadsAndFiftyRequestsAtOnceReportEachOnce) {
  TransferWorkers workers(log_.Sink(), Options());
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/small.bin").c_str(), (out_ / n).c_str(),
                                     ("\"d" + n + "\"").c_str()));
    ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/body/echo").c_str(), "POST",
                                    ("b" + n).c_str(), ("h" + n).c_str()));
  }
  WaitForAll(workers);
  // Counting by the full text finds lost, doubled and mixed-up reports in one go. Looking up a
  // text that is missing adds it with 0, so the sizes checked at the end also stay at 50 only if
  // no unexpected text came.
  std::map<std::string, int> ends, replies;
  for (const auto& e : log_.entries) {
    if (e.kind == JobReport::kDownloadEnded) ++ends[e.text];
    if (e.kind == JobReport::kHttpReply) ++replies[e.text];
  }
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(ends["{\"p\":100,\"arg\":\"d" + n + "\"}"], 1) << n;
    EXPECT_EQ(replies["h" + n + ",b" + n], 1) << n;
    EXPECT_EQ(ReadFile(out_ / n).size(), kSmallSize) << n;
  }
  EXPECT_EQ(ends.size(), 50u);
  EXPECT_EQ(replies.size(), 50u);
}

// Odd numbers are downloads and even ones requests, all added at once. The number is the job's
// argument or tag and, for a download, also its file name.
TEST_F(TransferIntegration, AThousandJobsRunOnAFewThreadsAndReportEachOnceInOrder) {
  constexpr int kJobs = 1000;
  const int before = ThreadCount();
  int most = before;
  {
    TransferWorkers workers(log_.Sink(), Options());
    for (int i = 0; i < kJobs; ++i) {
      std::string n = std::to_string(i);
      if (i % 2)
        ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/tiny.bin").c_str(), (out_ / n).c_str(), n.c_str()));
      else
        ASSERT_TRUE(workers.HttpRequest(nginx_->Url("/tiny.bin").c_str(), "GET", "", n.c_str()));
    }
    ASSERT_TRUE(log_.WaitFor([&] {
      // The condition is evaluated again and again during the wait, which makes it the place to
      // sample the highest thread count while the jobs run.
      most = std::max(most, ThreadCount());
      return workers.Running() == 0;
    }, std::chrono::seconds(120)));
  }
  EXPECT_LE(most - before, TransferWorkers::kThreads);
  // Per job: progress that never goes back, then exactly one last report.
  std::map<std::string, std::vector<const ReportLog::Entry*>> by_job;
  const std::string reply = "," + Pattern(kTinySize);
  for (const auto& e : log_.entries) {
    // Finds the job number in either form: "8,..." is a reply of job 8, and {"p":100,"arg":7}
    // gives "7}" after the six characters of "arg": and then, without the brace, 7.
    std::string job = e.kind == JobReport::kHttpReply ? e.text.substr(0, e.text.find(','))
                                                      : e.text.substr(e.text.find("\"arg\":") + 6);
    if (e.kind != JobReport::kHttpReply) job.pop_back();  // the closing brace
    by_job[job].push_back(&e);
  }
  ASSERT_EQ(by_job.size(), size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) {
    std::string n = std::to_string(i);
    SCOPED_TRACE(n);
    const auto& reports = by_job[n];
    ASSERT_FALSE(reports.empty());
    if (i % 2) {
      EXPECT_EQ(reports.back()->kind, JobReport::kDownloadEnded);
      EXPECT_EQ(reports.back()->text, "{\"p\":100,\"arg\":" + n + "}");
      int last = -1;
      // Stops before the last report, which is the end and was checked above. Equal percentages in
      // a row are allowed; a step back is not.
      for (size_t k = 0; k + 1 < reports.size(); ++k) {
        ASSERT_EQ(reports[k]->kind, JobReport::kProgress);
        int p = std::stoi(reports[k]->text.substr(5));
        EXPECT_LE(last, p);
        last = p;
      }
      EXPECT_EQ(ReadFile(out_ / n), Pattern(kTinySize));
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0]->text, n + reply);
    }
  }
  // Only the 500 downloads leave a file.
  const std::vector<std::string> entries = SettledEntries(size_t(kJobs / 2));
  EXPECT_EQ(entries.size(), size_t(kJobs / 2)) << ::testing::PrintToString(entries);  // no temporary file left
}

TEST_F(TransferIntegration, AReportWaitingForItsHandlerHoldsUpNoOtherJob) {
  // The sink holds the first report of "a" until "b" has ended: with the
  // transfers on one thread, b must still run to its end meanwhile.
  std::mutex m;
  std::condition_variable cv;
  bool b_ended = false, a_released = false;
  std::vector<std::string> a_reports;
  // A sink of its own instead of the log's, as it has to block. log_ serves only for its WaitFor()
  // here.
  auto sink = [&](JobReport kind, const std::string& text) {
    std::unique_lock<std::mutex> lock(m);
    // Two jobs carry the name b: the download's reports contain it in quotes, the request's reply
    // starts with "b,". The end of either one releases a.
    if (text.find("\"b\"") != std::string::npos || text.rfind("b,", 0) == 0) {
      if (kind != JobReport::kProgress) b_ended = true;
      cv.notify_all();
      return;
    }
    a_reports.push_back(text);
    cv.notify_all();
    // wait_for() gives up the mutex while it waits, so b's reports can enter this sink. Its result
    // is false if 60 s pass without b ending, which a_released then shows to the test.
    if (a_reports.size() == 1) a_released = cv.wait_for(lock, std::chrono::seconds(60), [&] { return b_ended; });
  };
  TransferWorkers workers(sink, Options());
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/a.bin").c_str(), (out_ / "a").c_str(), "\"a\""));
  {
    // b is started only once a's first report is in the sink, so b's whole run falls into the time
    // a is held.
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !a_reports.empty(); }));
  }
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/b.bin").c_str(), (out_ / "b").c_str(), "\"b\""));
  ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/body/ok").c_str(), "GET", "", "b"));
  ASSERT_TRUE(log_.WaitFor([&] { return workers.Running() == 0; }));
  EXPECT_TRUE(a_released);
  EXPECT_EQ(ReadFile(out_ / "a"), Pattern(kSlowSize));
  EXPECT_EQ(ReadFile(out_ / "b"), Pattern(kSlowSize));
  ASSERT_FALSE(a_reports.empty());
  EXPECT_EQ(a_reports.back(), "{\"p\":100,\"arg\":\"a\"}");
}

TEST_F(TransferIntegration, DestroyedWorkersEndManyWaitingTransfersAtOnce) {
  std::vector<std::string> ids;
  {
    // The stall limit of 60 s is longer than the 30 s allowed below, so connections that close in
    // time were closed by the destructor and not by the stall limit.
    TransferWorkers workers(log_.Sink(), platform::TransferOptions{});  // a 60 s stall
    for (int i = 0; i < 20; ++i) {
      std::string d = "many-d" + std::to_string(i), h = "many-h" + std::to_string(i);
      ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/r/" + d + "/stall/1000").c_str(),
                                       (out_ / d).c_str(), d.c_str()));
      ASSERT_TRUE(workers.HttpRequest(scripted_->Url("/r/" + h + "/silent").c_str(), "GET", "", h.c_str()));
      ids.insert(ids.end(), {d, h});
    }
    // Each request has reached the server before the workers are destroyed, so all 40 transfers
    // are then really waiting for an answer and none is still queued.
    ASSERT_TRUE(log_.WaitFor([&] {
      for (const auto& id : ids)
        if (scripted_->Recorded(id).empty()) return false;
      return true;
    }));
  }
  ASSERT_TRUE(log_.WaitFor([&] {
    for (const auto& id : ids)
      if (!scripted_->ClosedByClient(id)) return false;
    return true;
  }, std::chrono::seconds(30)));
  log_.WaitFor([] { return false; }, std::chrono::seconds(0));  // anything still queued arrives now
  // Cancelled jobs send no last report, not even a failure, and leave neither a target nor a
  // temporary file.
  EXPECT_EQ(log_.Count(JobReport::kDownloadEnded), 0u);
  EXPECT_EQ(log_.Count(JobReport::kHttpReply), 0u);
  EXPECT_TRUE(ListDir(out_.path()).empty());
}

TEST_F(TransferIntegration, AnInterruptedDownloadContinuesWhereTheServerAllowsIt) {
  constexpr size_t kSize = 300000, kCut = 240000;
  // Each file is requested twice from a server that cuts the first answer at 240000 of 300000
  // bytes. The rows differ in what the second try can do with the bytes kept from the first.
  struct Case {
    std::string id, tag;
    bool continued;  // the second try asks for the rest and gets it
    bool asks;       // the second try asks for the rest at all
  } cases[] = {
      {"same", "e1", true, true},
      {"changed", "changing", false, true},   // the server's copy changed: whole file again
      {"noranges", "noranges", false, false}, // nothing to continue from
  };
  auto url = [&](const Case& c) {
    return scripted_->Url("/r/" + c.id + "/ranged/" + std::to_string(kSize) + "/" + std::to_string(kCut) + "/" +
                          c.tag);
  };
  for (const auto& c : cases) WriteFile(out_ / c.id, "old content");
  {
    // The second try below uses new workers, so whatever it continues from must have been kept on
    // disk and not in memory.
    TransferWorkers workers(log_.Sink(), Options());
    for (const auto& c : cases)
      ASSERT_TRUE(workers.DownloadFile(url(c).c_str(), (out_ / c.id).c_str(), c.id.c_str()));
    WaitForAll(workers);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, c.id), std::vector<std::string>{"{\"p\":-1,\"arg\":" + c.id + "}"});
    EXPECT_EQ(ReadFile(out_ / c.id), "old content");
  }
  log_.entries.clear();
  {
    TransferWorkers workers(log_.Sink(), Options());
    for (const auto& c : cases)
      ASSERT_TRUE(workers.DownloadFile(url(c).c_str(), (out_ / c.id).c_str(), c.id.c_str()));
    WaitForAll(workers);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string tail = ",\"arg\":" + c.id + "}";
    EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, tail), std::vector<std::string>{"{\"p\":100" + tail});
    EXPECT_EQ(ReadFile(out_ / c.id), Pattern(kSize));
    const std::string request = scripted_->Recorded(c.id);
    // Asking for a range starting at 240000 is right because the bytes 0 to 239999 were kept. For
    // "noranges" no such line may appear.
    EXPECT_EQ(request.find("Range: bytes=" + std::to_string(kCut) + "-") != std::string::npos, c.asks) << request;
    if (c.tag == "e1") {
      // If-Range names the version the kept bytes belong to. The server sends the rest only if its
      // copy is still that one, and the whole file otherwise.
      EXPECT_NE(request.find("If-Range: \"e1\""), std::string::npos) << request;
    }
    // Progress counts the whole file: a continued download starts near its cut.
    auto progress = log_.Texts(JobReport::kProgress, tail);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "{\"p\":100" + tail);
    if (c.continued) {
      // 240000 of 300000 bytes is 80 percent, so a continued download cannot start lower. A first
      // report of a few percent would mean it counted only the new part.
      EXPECT_GE(std::stoi(progress.front().substr(5)), 80) << progress.front();
    }
  }
  const std::vector<std::string> entries = SettledEntries(std::size(cases));
  EXPECT_EQ(entries.size(), std::size(cases)) << ::testing::PrintToString(entries);  // nothing partial left
}

// A server that answers a resume otherwise than asked: the download is the
// file or it fails, wherever the first try was cut and with a progress
// report holding the transfer when the lie's first bytes come.
TEST_F(TransferIntegration, AResumeAnsweredOtherwiseThanAskedStartsOverOrFails) {
  constexpr size_t kSize = 300000;
  // The first round ends with -1 in every row. `whole` tells what the second round may come to:
  // rows with true recover by a fresh request, the others fail and keep the old file.
  struct Case {
    const char* lie;
    bool whole;  // started over with a plain request and got the file
  } cases[] = {
      {"start", true}, {"norange", true}, {"end", true}, {"total", true}, {"length", true},
      {"short", false}, {"long", false}, {"plain206", false}, {"short200", false},
  };
  // Nine answers with three cuts, after the first byte, in the middle and before the last byte,
  // make 27 jobs. The pointers refer to the array above, which stays in place.
  std::vector<std::pair<std::string, const Case*>> jobs;
  for (size_t cut : {size_t(1), size_t(150000), kSize - 1})
    for (const auto& c : cases) jobs.push_back({std::string(c.lie) + "-" + std::to_string(cut), &c});
  auto url = [&](const std::string& id) {
    // The id holds both parts: "start-150000" is split at the dash into the kind of answer and the
    // cut.
    const std::string cut = id.substr(id.find('-') + 1), lie = id.substr(0, id.find('-'));
    return scripted_->Url("/r/" + id + "/lie/" + std::to_string(kSize) + "/" + cut + "/" + lie);
  };
  ReportSink inner = log_.Sink();
  // Where the server waits with the lie's body, a progress report is handed
  // over only once the body is on its way, so the transfer is held when it comes.
  ReportSink sink = [this, inner](JobReport kind, const std::string& text) {
    // Cuts the job's id out of the report: past the six characters of "arg": and short of the
    // closing brace, so {"p":50,"arg":short-1} gives "short-1".
    const size_t at = text.find("\"arg\":");
    if (kind == JobReport::kProgress && at != std::string::npos) {
      const std::string id = text.substr(at + 6, text.size() - at - 7);
      // Removing the file succeeds for one report only, so exactly one takes part in the meeting.
      // It announces itself with .reported and waits for .sent, at most 10 s, so that a server
      // that never gets there cannot hang the test.
      if (unlink(scripted_->MeetingFile(id, ".waiting").c_str()) == 0) {
        WriteFile(scripted_->MeetingFile(id, ".reported"), "");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FileExists(scripted_->MeetingFile(id, ".sent")) && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    inner(kind, text);
  };
  for (const auto& [id, c] : jobs) WriteFile(out_ / id, "old content");
  for (int round = 0; round < 2; ++round) {
    log_.entries.clear();
    {
      TransferWorkers workers(sink, Options());
      for (const auto& [id, c] : jobs)
        ASSERT_TRUE(workers.DownloadFile(url(id).c_str(), (out_ / id).c_str(), id.c_str()));
      WaitForAll(workers);
    }
    for (const auto& [id, c] : jobs) {
      SCOPED_TRACE(id + (round ? " (resumed)" : " (first try)"));
      const std::string tail = ",\"arg\":" + id + "}";
      const bool whole = round == 1 && c->whole;
      EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, tail),
                std::vector<std::string>{(whole ? "{\"p\":100" : "{\"p\":-1") + tail});
      const std::string content = ReadFile(out_ / id);
      if (whole) {
        EXPECT_TRUE(content == Pattern(kSize)) << content.size() << " bytes";
        // The request recorded last has no Range line: the download gave up its partial file and
        // asked for everything.
        EXPECT_EQ(scripted_->Recorded(id).find("Range:"), std::string::npos) << "asked again plainly";
      } else {
        EXPECT_EQ(content, "old content");
      }
    }
  }
  // Nothing of a lie is kept to be continued later.
  const std::vector<std::string> entries = SettledEntries(jobs.size());
  EXPECT_EQ(entries.size(), jobs.size()) << ::testing::PrintToString(entries);
}

// What a power cut can leave: a partial file shorter than its record says,
// or one with bytes past it that never were recorded; and a link planted in
// its place.
TEST_F(TransferIntegration, APartialFileIsTrustedOnlyAsFarAsItAndItsRecordReach) {
  constexpr size_t kSize = 300000;
  // A resume may start only where both agree, at the smaller of the two numbers: 100000 of 200000
  // recorded gives 100000, and so does 200000 on disk with 100000 recorded.
  struct Case {
    std::string id;
    size_t on_disk, recorded;
    size_t asked_from;  // 0: no Range at all
  } cases[] = {
      {"shorter", 100000, 200000, 100000},
      {"longer", 200000, 100000, 100000},
      {"hardlink", 0, 0, 0},
  };
  WriteFile(out_ / "victim", "precious");
  for (const auto& c : cases) {
    const std::string url = scripted_->Url("/r/" + c.id + "/ranged/" + std::to_string(kSize) + "/0/e1");
    const std::string partial = out_ / ("." + c.id + ".zl-partial");
    if (c.on_disk) {
      std::string data = Pattern(kSize).substr(0, c.on_disk);
      // The zeros are a trap: if the job resumed at the end of the file and not at the recorded
      // 100000, they would stay in the result and the comparison with the pattern would fail.
      if (c.on_disk > c.recorded) std::fill(data.begin() + long(c.recorded), data.end(), '\0');  // never flushed
      WriteFile(partial, data);
      // The record has four lines: the address, the entity tag, the full size and the number of
      // bytes held. The address must equal the one requested below, so both are built the same
      // way.
      WriteFile(partial + ".meta", url + "\n\"e1\"\n" + std::to_string(kSize) + "\n" + std::to_string(c.recorded) + "\n");
    } else {
      // The partial name is now a second name for victim's data, and the record claims 8 bytes,
      // the length of "precious". Writing into the partial file in place would change victim, so
      // the job must begin with a file of its own and without a Range.
      ASSERT_EQ(link((out_ / "victim").c_str(), partial.c_str()), 0);
      WriteFile(partial + ".meta", url + "\n\"e1\"\n\n8\n");
    }
  }
  {
    TransferWorkers workers(log_.Sink(), Options());
    for (const auto& c : cases) {
      const std::string url = scripted_->Url("/r/" + c.id + "/ranged/" + std::to_string(kSize) + "/0/e1");
      ASSERT_TRUE(workers.DownloadFile(url.c_str(), (out_ / c.id).c_str(), c.id.c_str()));
    }
    WaitForAll(workers);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, c.id), std::vector<std::string>{"{\"p\":100,\"arg\":" + c.id + "}"});
    EXPECT_TRUE(ReadFile(out_ / c.id) == Pattern(kSize));
    const std::string request = scripted_->Recorded(c.id);
    if (c.asked_from) {
      EXPECT_NE(request.find("Range: bytes=" + std::to_string(c.asked_from) + "-"), std::string::npos) << request;
    } else {
      EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
    }
  }
  EXPECT_EQ(ReadFile(out_ / "victim"), "precious");
  // One more than the cases, for victim itself.
  const std::vector<std::string> entries = SettledEntries(std::size(cases) + 1);
  EXPECT_EQ(entries.size(), std::size(cases) + 1) << ::testing::PrintToString(entries);
}

// The digest of a file by coreutils (sha256sum, sha512sum).
std::string DigestByCoreutils(const std::string& tool, const std::string& path) {
  std::string out;
  if (FILE* p = popen((tool + " '" + path + "'").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // The tool prints the digest, blanks and the file name, so the text up to the first blank is the
  // digest. If the tool cannot be run the result is empty, and the caller's length checks stop the
  // test.
  return out.substr(0, out.find(' '));
}

TEST_F(TransferIntegration, ADigestInTheAddressIsCheckedAndNeverSent) {
  constexpr size_t kSize = 300000;
  const std::string reference = out_ / "reference";
  WriteFile(reference, Pattern(kSize));
  const std::string sha256 = DigestByCoreutils("sha256sum", reference);
  const std::string sha512 = DigestByCoreutils("sha512sum", reference);
  ASSERT_EQ(sha256.size(), 64u);
  ASSERT_EQ(sha512.size(), 128u);
  // One digit is changed to another valid one, so the digest still parses and only the comparison
  // with the data can fail.
  std::string wrong = sha256;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  // An unsupported or malformed digest is refused with EINVAL before any request is sent, and a
  // wrong one with EBADMSG after the data came. A fragment that is no digest at all, as
  // "#section-2", has no effect.
  struct Case {
    std::string id, fragment;
    bool whole;
    int code;        // of the failure
    bool asked;      // the server was asked at all
  } cases[] = {
      {"match256", "#sha256=" + sha256, true, 0, true},
      {"match512", "#SHA512=" + sha512, true, 0, true},
      {"mismatch", "#sha256=" + wrong, false, EBADMSG, true},
      {"md5", "#md5=0123456789abcdef0123456789abcdef", false, EINVAL, false},
      {"malformed", "#sha256=xyz", false, EINVAL, false},
      {"other", "#section-2", true, 0, true},
      // Cut on the first try, continued on the second: the bytes of the
      // first are hashed from the partial file.
      {"resumed", "#sha256=" + sha256, true, 0, true},
  };
  auto url = [&](const Case& c) {
    const std::string cut = c.id == "resumed" ? "120000" : "0";
    return scripted_->Url("/r/" + c.id + "/ranged/" + std::to_string(kSize) + "/" + cut + "/e1") + c.fragment;
  };
  std::map<std::string, platform::Status> failures;
  std::mutex m;
  for (const auto& c : cases) WriteFile(out_ / c.id, "old content");
  for (int round = 0; round < 2; ++round) {
    TransferWorkers workers(log_.Sink(), Options());
    workers.SetFailureSink([&](const std::string& path, const platform::Status& why, bool) {
      std::lock_guard<std::mutex> lock(m);
      // The sink gets the target's path, whose last part is the case's id.
      failures[path.substr(path.rfind('/') + 1)] = why;
    });
    for (const auto& c : cases) {
      // The second round repeats only "resumed", whose first try is cut at 120000 bytes. The other
      // rows reach their result in one round.
      if (round == 0 || c.id == "resumed") {
        ASSERT_TRUE(workers.DownloadFile(url(c).c_str(), (out_ / c.id).c_str(), c.id.c_str()));
      }
    }
    WaitForAll(workers);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string tail = ",\"arg\":" + c.id + "}";
    const auto ends = log_.Texts(JobReport::kDownloadEnded, tail);
    // "resumed" has two ends on record, the cut try and the continued one, and back() is the one
    // that counts.
    ASSERT_EQ(ends.size(), c.id == "resumed" ? 2u : 1u);
    EXPECT_EQ(ends.back(), (c.whole ? "{\"p\":100" : "{\"p\":-1") + tail);
    EXPECT_EQ(ReadFile(out_ / c.id), c.whole ? Pattern(kSize) : std::string("old content"));
    const std::string request = scripted_->Recorded(c.id);
    EXPECT_EQ(!request.empty(), c.asked);
    EXPECT_EQ(request.find('#'), std::string::npos) << request;  // the fragment stays home
    if (c.code) {
      ASSERT_TRUE(failures.count(c.id));
      EXPECT_EQ(failures[c.id].code(), c.code) << failures[c.id].message();
    }
  }
  const std::string why = failures["mismatch"].message();
  // The message names both digests, the one asked for and the one found, so a mismatch can be told
  // from a typing error.
  EXPECT_NE(why.find("digest mismatch"), std::string::npos) << why;
  EXPECT_NE(why.find(wrong), std::string::npos) << why;
  EXPECT_NE(why.find(sha256), std::string::npos) << why;
  EXPECT_NE(scripted_->Recorded("resumed").find("Range: bytes=120000-"), std::string::npos);
  // A mismatch leaves nothing to continue; the rest left only their files.
  const std::vector<std::string> entries = SettledEntries(std::size(cases) + 1);
  EXPECT_EQ(entries.size(), std::size(cases) + 1) << ::testing::PrintToString(entries);
}

TEST_F(TransferIntegration, TwoDownloadsToOneFileAtOnceDoNotMixTheirData) {
  TransferWorkers workers(log_.Sink(), Options());
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/a.bin").c_str(), (out_ / "f").c_str(), "1"));
  ASSERT_TRUE(workers.DownloadFile(nginx_->Url("/slow/b.bin").c_str(), (out_ / "f").c_str(), "2"));
  WaitForAll(workers);
  EXPECT_EQ(log_.Count(JobReport::kDownloadEnded), 2u);
  // Both downloads succeed, though they share a target. The two sources hold the same bytes, so
  // the file must match the pattern whichever finishes last; interleaved or appended data would
  // not.
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, "\"p\":100").size(), 2u);
  EXPECT_EQ(ReadFile(out_ / "f"), Pattern(kSlowSize));
  EXPECT_EQ(ListDir(out_.path()), std::vector<std::string>{"f"});
}

TEST_F(TransferIntegration, DestroyedWorkersCancelAndSendNothingMore) {
  {
    // The default stall limit of 60 s is twice the wait below, so only the cancelling can explain
    // a connection that closes in time.
    TransferWorkers workers(log_.Sink(), platform::TransferOptions{});  // a 60 s stall
    ASSERT_TRUE(workers.DownloadFile(scripted_->Url("/r/cancel/stall/1000").c_str(),
                                     (out_ / "x").c_str(), "x"));
    ASSERT_TRUE(log_.WaitFor([&] { return !scripted_->Recorded("cancel").empty(); }));
  }
  // The cancelled transfer lets go of its connection well before its stall limit.
  ASSERT_TRUE(log_.WaitFor([&] { return scripted_->ClosedByClient("cancel"); },
                           std::chrono::seconds(30)));
  EXPECT_EQ(log_.Count(JobReport::kDownloadEnded), 0u);
  EXPECT_TRUE(ListDir(out_.path()).empty());
}

}  // namespace

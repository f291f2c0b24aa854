// The download job beside curl, side by side in one run, against nginx on
// loopback:
//   1. one large file (1 GiB by default): curl -o, the job with every report
//      delivered to a handler on the main thread, the same with the file's
//      SHA-256 in the address (#sha256=, checked beside the transfer; with
//      its wall and CPU cost over the job without it and sha256sum's time
//      for the file as the floor), and the job without reports;
//   2. 100 files of 1 MiB at once: curl --parallel, and 100 jobs;
//   3. the large file cut at 90 % (the workers closed) and downloaded again:
//      the share of the file the second download fetched.
// Prints wall and CPU time of each, and at the end each one's ratios to curl
// (min/median/max over the rounds). Usage: transfer_bench [size-in-MiB] [rounds]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/net/url_download.h"
#include "tests/support/servers.h"
#include "transfer/transfer_workers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

struct Figures {
  double wall = 0, cpu = 0;
  size_t reports = 0;
};

// Runs a command and measures it (and its children) from outside.
Figures RunCommand(const std::vector<std::string>& argv) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Figures f;
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "command failed\n");
  return f;
}

// Runs `body` and measures this process: every thread, the main loop included.
template <typename F>
Figures Measure(F body) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto start = Clock::now();
  Figures f;
  f.reports = body();
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  f.cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
          Seconds(before.ru_stime);
  return f;
}

// Downloads `urls` with one job each; every report is handed to the main
// thread and waited for, as the launcher does, and counted there.
// `page_ms`: how long the stand-in for the page function takes.
size_t RunJobs(const std::vector<std::string>& urls, const std::string& out_dir, int page_ms = 0) {
  size_t reports = 0, ended = 0;
  platform::EventLoop loop;
  platform::Dispatch dispatch(loop);
  TransferWorkers workers([&, sender = dispatch.sender()](JobReport kind, const std::string& text) {
    sender.Send([&] {
      ++reports;  // stands in for the page function
      if (page_ms) {
        auto until = Clock::now() + std::chrono::milliseconds(page_ms);
        while (Clock::now() < until) {
        }
      }
      if (kind == JobReport::kDownloadEnded) {
        ++ended;
        if (text.find("\"p\":-1") != std::string::npos) fprintf(stderr, "download failed\n");
      }
    });
  });
  for (size_t i = 0; i < urls.size(); ++i)
    workers.DownloadFile(urls[i].c_str(), (out_dir + "/job" + std::to_string(i)).c_str(),
                         std::to_string(i).c_str());
  while (ended < urls.size()) loop.Iterate(true);
  return reports;
}

// Ratios to the curl run of the same round, per contender, for the summary.
std::map<std::string, std::vector<double>> g_wall, g_cpu;

void Summary() {
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char out[64];
    snprintf(out, sizeof out, "%.2f/%.2f/%.2f", v.front(), v[v.size() / 2], v.back());
    return std::string(out);
  };
  printf("ratios to curl (and the share fetched again), min/median/max over rounds:\n");
  for (const auto& [what, wall] : g_wall)
    printf("  %-40s wall %s  cpu %s\n", what.c_str(), stats(wall).c_str(), stats(g_cpu[what]).c_str());
}

// Downloads `url` to out_dir/job0 until a progress report says 90 %, then
// closes the workers as the launcher's end does; the partial file stays.
// Returns the bytes it kept.
uint64_t CutAtNinetyPercent(const std::string& url, const std::string& out_dir) {
  platform::EventLoop loop;
  platform::Dispatch dispatch(loop);
  bool cut = false;
  auto workers = std::make_unique<TransferWorkers>(
      [&, sender = dispatch.sender()](JobReport kind, const std::string& text) {
        sender.Send([&] {
          if (kind == JobReport::kProgress && atoi(text.c_str() + 5) >= 90) cut = true;
        });
      });
  workers->DownloadFile(url.c_str(), (out_dir + "/job0").c_str(), "");
  while (!cut) loop.Iterate(true);
  dispatch.Close();
  workers.reset();
  struct stat st;
  return stat((out_dir + "/.job0.zl-partial").c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void Print(const char* what, const Figures& f, const Figures& base) {
  g_wall[what].push_back(f.wall / base.wall);
  g_cpu[what].push_back(f.cpu / base.cpu);
  printf("  %-34s wall %7.3f s (%.2fx)  cpu %7.3f s (%.2fx)", what, f.wall, f.wall / base.wall,
         f.cpu, f.cpu / base.cpu);
  if (f.reports) printf("  %zu reports", f.reports);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? atol(argv[1]) : 1024;
  TempDir root;
  // Output in memory when there is a tmpfs, so disk write-back does not
  // dominate (or randomise) what is measured.
  std::string out_dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  char tmpl[64];
  snprintf(tmpl, sizeof tmpl, "%s/zl-bench-XXXXXX", out_dir.c_str());
  std::string out_path = mkdtemp(tmpl);
  auto out = [&](const std::string& name) { return out_path + "/" + name; };
  auto clean = [&] { std::system(("rm -f '" + out_path + "'/*").c_str()); };
  std::string big = root / "big.bin";
  // A file of real data, so that neither side reads holes.
  {
    std::string chunk = Pattern(1 << 20);
    FILE* f = fopen(big.c_str(), "wb");
    for (long i = 0; i < mib; ++i) fwrite(chunk.data(), 1, chunk.size(), f);
    fclose(f);
    mkdir((root / "small").c_str(), 0755);
    for (int i = 0; i < 100; ++i) WriteFile(root / ("small/" + std::to_string(i)), chunk);
  }
  Nginx nginx(root.path());
  if (!nginx.ok()) {
    fprintf(stderr, "%s\n", nginx.error().c_str());
    return 1;
  }
  std::string url = nginx.Url("/big.bin");
  // Warm the page cache so the first contender is not penalised.
  RunCommand({"curl", "-s", "-o", "/dev/null", url});

  // The digest by coreutils, timed: what hashing the file costs at least.
  std::string sha256;
  Figures sha256sum;
  {
    auto start = Clock::now();
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (FILE* p = popen(("sha256sum '" + big + "'").c_str(), "r")) {
      char buf[256] = {};
      if (fgets(buf, sizeof buf, p)) sha256.assign(buf, strcspn(buf, " "));
      pclose(p);
    }
    getrusage(RUSAGE_CHILDREN, &after);
    sha256sum.wall = std::chrono::duration<double>(Clock::now() - start).count();
    sha256sum.cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                    Seconds(before.ru_stime);
  }
  const std::string digest_url = url + "#sha256=" + sha256;

  const int rounds = argc > 2 ? atoi(argv[2]) : 3;
  for (int round = 1; round <= rounds; ++round) {
    printf("round %d: %ld MiB, one download\n", round, mib);
    Figures curl = RunCommand({"curl", "-s", "-o", out("curl.bin"), url});
    clean();
    Print("curl -o", curl, curl);
    const Figures plain = Measure([&] { return RunJobs({url}, out_path); });
    Print("job, every report to main thread", plain, curl);
    clean();
    const Figures checked = Measure([&] { return RunJobs({digest_url}, out_path); });
    Print("job, every report, #sha256=", checked, curl);
    clean();
    g_wall["digest: job with #sha256= / job without"].push_back(checked.wall / plain.wall);
    g_cpu["digest: job with #sha256= / job without"].push_back(checked.cpu / plain.cpu);
    printf("  digest cost: wall %+.3f s (%.2fx the job without), cpu %+.3f s; sha256sum alone: wall %.3f s, cpu %.3f s\n",
           checked.wall - plain.wall, checked.wall / plain.wall, checked.cpu - plain.cpu, sha256sum.wall,
           sha256sum.cpu);
    Print("job, a page taking 1 ms a report",
          Measure([&] { return RunJobs({url}, out_path, 1); }), curl);
    clean();
    Print("job, no reports", Measure([&] {
            platform::UrlDownloadToFile(url, out("plain.bin"), nullptr).IgnoreError();
            return size_t(0);
          }),
          curl);
    clean();

    printf("round %d: 100 x 1 MiB at once\n", round);
    std::vector<std::string> args = {"curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max", "100"};
    std::vector<std::string> urls;
    for (int i = 0; i < 100; ++i) {
      urls.push_back(nginx.Url("/small/" + std::to_string(i)));
      args.insert(args.end(), {"-o", out("curl" + std::to_string(i)), urls.back()});
    }
    Figures pcurl = RunCommand(args);
    clean();
    Print("100 x 1 MiB: curl --parallel", pcurl, pcurl);
    Print("100 x 1 MiB: jobs with reports", Measure([&] { return RunJobs(urls, out_path); }), pcurl);
    clean();

    printf("round %d: %ld MiB cut at 90 %%, then restarted\n", round, mib);
    const double size = double(mib) * 1048576.0;
    const uint64_t kept = CutAtNinetyPercent(url, out_path);
    Figures again = Measure([&] { return RunJobs({url}, out_path); });
    struct stat st;
    if (stat(out("job0").c_str(), &st) != 0 || double(st.st_size) != size) fprintf(stderr, "resumed file wrong\n");
    const double share = (size - double(kept)) / size;
    g_wall["restart after a cut: share fetched again"].push_back(share);
    g_cpu["restart after a cut: share fetched again"].push_back(share);
    printf("  kept %.1f %% of the file; the restart fetched %.1f %% again, wall %.3f s, cpu %.3f s\n",
           100.0 * double(kept) / size, 100.0 * share, again.wall, again.cpu);
    clean();
  }
  std::system(("rm -rf '" + out_path + "'").c_str());
  Summary();
  return 0;
}

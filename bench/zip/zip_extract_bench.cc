// Extraction speed beside Info-ZIP unzip, in one run: an archive of 2,000
// files and about 200 MB, half text-like (deflate shrinks it) and half random
// bytes, made by zip; then fresh extractions by `unzip -o -q` and by
// ZipExtractor, alternating, each into an empty folder. Prints the medians
// and their ratio (the target: at most 1.1).
//   usage: zip_extract_bench [ROUNDS] [FILES] [MEGABYTES]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/zip_extractor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint64_t g_state = 0x9e3779b97f4a7c15;
uint64_t Next() {  // xorshift64*: fast and repeatable
  g_state ^= g_state >> 12;
  g_state ^= g_state << 25;
  g_state ^= g_state >> 27;
  return g_state * 2685821657736338717ull;
}

void MakeTree(const std::string& dir, int files, uint64_t total) {
  static const char* kWords[] = {"launcher ", "zumra ", "client ", "patch ", "level ", "data\n", "0123 ", "map "};
  uint64_t mean = total / uint64_t(files);
  std::vector<char> buf;
  for (int i = 0; i < files; ++i) {
    // Sizes from a tenth to nearly twice the mean.
    uint64_t size = mean / 10 + Next() % (mean * 19 / 10);
    buf.resize(size);
    if (i % 2 == 0) {
      for (uint64_t at = 0; at < size;) {
        const char* w = kWords[Next() % 8];
        for (; *w && at < size; ++w) buf[at++] = *w;
      }
    } else {
      for (uint64_t at = 0; at < size; at += 8) {
        uint64_t r = Next();
        for (int k = 0; k < 8 && at + k < size; ++k) buf[at + k] = char(r >> (8 * k));
      }
    }
    std::string sub = dir + "/d" + std::to_string(i % 40);
    fs::create_directories(sub);
    std::ofstream(sub + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"), std::ios::binary)
        .write(buf.data(), std::streamsize(buf.size()));
  }
}

int Run(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename F>
double Seconds(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  int files = argc > 2 ? atoi(argv[2]) : 2000;
  uint64_t megabytes = argc > 3 ? uint64_t(atoll(argv[3])) : 200;
  char tmpl[] = "/tmp/zip_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl, zip = root + "/bench.zip";

  MakeTree(root + "/src", files, megabytes << 20);
  if (Run({"zip", "-q", "-r", zip, "."}, root + "/src") != 0) {
    fprintf(stderr, "zip failed\n");
    return 1;
  }
  fs::remove_all(root + "/src");
  printf("archive: %d files, %.1f MB of data, %.1f MB zipped\n", files, double(megabytes),
         double(fs::file_size(zip)) / (1 << 20));

  std::vector<double> unzip_s, ours_s;
  bool ok = true;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the caches and is not counted
    fs::remove_all(root + "/a");
    fs::remove_all(root + "/b");
    double u = Seconds([&] { ok &= Run({"unzip", "-o", "-q", zip, "-d", root + "/a"}, root) == 0; });
    double o = Seconds([&] {
      ZipExtractor e;
      ok &= e.Extract(zip, root + "/b").ok();
    });
    if (r > 0) {
      unzip_s.push_back(u);
      ours_s.push_back(o);
    }
  }
  double mu = Median(unzip_s), mo = Median(ours_s);
  printf("unzip -o -q:  median %.3f s over %d rounds\n", mu, rounds);
  printf("ZipExtractor: median %.3f s over %d rounds\n", mo, rounds);
  printf("ratio %.3f (target <= 1.1)%s\n", mo / mu, ok ? "" : "  -- an extraction FAILED");
  fs::remove_all(root);
  return ok ? 0 : 1;
}

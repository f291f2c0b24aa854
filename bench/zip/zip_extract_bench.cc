// Extraction speed beside Info-ZIP unzip and Python's zipfile, in one run:
// each scenario makes its archive, then times fresh extractions into empty
// folders, the tools taking turns (round 0 warms the caches and is not
// counted), and prints min / median / max seconds of each and the ratio of
// the medians.
//
//   mixed  2,000 files, about 200 MB, half text-like, half random, by zip;
//          ZipExtractor beside unzip (target: at most 1.1)
//   small  20,000 files of 1 to 6 KB of text in 100 folders, by zip;
//          beside unzip (target: at most 1.0)
//   large  one 1 GiB item of text, deflated by zip; beside Python's zipfile
//          (target: at most 1.0)
//   huge   a 5 GiB zip64 archive by Python's zipfile: a 5 GiB stored item,
//          200 small items whose headers lie past 4 GiB, a 300 MiB deflated
//          item; beside unzip and Python's zipfile (about 5.3 GB written
//          per extraction: TMPDIR picks the folder, /dev/shm keeps the disk
//          out of it)
//
//   methods one 256 MiB item of text: Deflate64 (by 7-Zip) beside unzip
//          (target: at most 1.5); bzip2, xz and zstd items beside
//          `bzip2 -d`, `xz -d` and `zstd -d` on the same compressed bytes
//          (target: at most 1.2 each)
//
//   usage: zip_extract_bench [mixed|small|large|huge|methods|all] [ROUNDS]
//          zip_extract_bench extract ARCHIVE DEST
//   (all: all but huge; ROUNDS: 5 by default, 2 for huge, 3 for methods)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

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

void Fill(std::vector<char>* buf, bool text) {
  static const char* kWords[] = {"launcher ", "zumra ", "client ", "patch ", "level ", "data\n", "0123 ", "map "};
  size_t size = buf->size();
  if (text) {
    for (size_t at = 0; at < size;) {
      const char* w = kWords[Next() % 8];
      for (; *w && at < size; ++w) (*buf)[at++] = *w;
    }
  } else {
    for (size_t at = 0; at < size; at += 8) {
      uint64_t r = Next();
      for (size_t k = 0; k < 8 && at + k < size; ++k) (*buf)[at + k] = char(r >> (8 * k));
    }
  }
}

void WriteFile(const std::string& path, const std::vector<char>& buf) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(buf.data(), std::streamsize(buf.size()));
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

struct Tool {
  const char* name;
  std::function<bool(const std::string& zip, const std::string& dest)> extract;
};

const Tool kUnzip{"unzip -o -q", [](const std::string& zip, const std::string& dest) {
                    return Run({"unzip", "-o", "-q", zip, "-d", dest}, "/") == 0;
                  }};
const Tool kPython{"python3 zipfile", [](const std::string& zip, const std::string& dest) {
                     return Run({"python3", "-c",
                                 "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", zip,
                                 dest},
                                "/") == 0;
                   }};
const Tool kOurs{"ZipExtractor", [](const std::string& zip, const std::string& dest) {
                   ZipExtractor e;
                   return e.Extract(zip, dest).ok();
                 }};

struct Stats {
  double min, median, max;
};

Stats Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Times every tool over `rounds` fresh extractions of `zip`; false when any
// extraction failed.
bool Compare(const std::string& root, const std::string& zip, const std::vector<Tool>& tools, int rounds,
             const char* target) {
  std::vector<std::vector<double>> seconds(tools.size());
  std::vector<bool> failed(tools.size(), false);
  const std::string dest = root + "/out";
  for (int r = 0; r <= rounds; ++r) {
    for (size_t k = 0; k < tools.size(); ++k) {
      size_t t = (k + size_t(r)) % tools.size();  // each tool in each place in turn
      fs::remove_all(dest);
      sync();  // the previous tool's writes are not this one's
      auto start = Clock::now();
      bool ok = tools[t].extract(zip, dest);
      double s = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) failed[t] = true;
      if (r > 0) seconds[t].push_back(s);
    }
  }
  fs::remove_all(dest);
  std::vector<Stats> stats;
  for (size_t t = 0; t < tools.size(); ++t) {
    stats.push_back(Summarize(seconds[t]));
    printf("  %-16s min %7.3f  median %7.3f  max %7.3f s over %d rounds%s\n", tools[t].name, stats[t].min,
           stats[t].median, stats[t].max, rounds, failed[t] ? "  -- an extraction FAILED" : "");
  }
  const Stats& ours = stats.back();
  for (size_t t = 0; t + 1 < tools.size(); ++t)
    printf("  ratio %s / %s: %.3f (medians), %.3f (minima)%s%s\n", tools.back().name, tools[t].name,
           ours.median / stats[t].median, ours.min / stats[t].min, target ? "; target <= " : "", target ? target : "");
  fflush(stdout);
  return std::find(failed.begin(), failed.end(), true) == failed.end();
}

bool Zip(const std::string& src, const std::string& zip) {
  if (Run({"zip", "-q", "-r", zip, "."}, src) != 0) {
    fprintf(stderr, "zip failed\n");
    return false;
  }
  fs::remove_all(src);
  return true;
}

bool Mixed(const std::string& root, int rounds) {
  const int files = 2000;
  const uint64_t total = uint64_t(200) << 20, mean = total / files;
  std::vector<char> buf;
  for (int i = 0; i < files; ++i) {
    buf.resize(mean / 10 + Next() % (mean * 19 / 10));  // a tenth to nearly twice the mean
    Fill(&buf, i % 2 == 0);
    WriteFile(root + "/src/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"), buf);
  }
  std::string zip = root + "/mixed.zip";
  if (!Zip(root + "/src", zip)) return false;
  printf("mixed: %d files, about 200 MB, %.1f MB zipped\n", files, double(fs::file_size(zip)) / (1 << 20));
  return Compare(root, zip, {kUnzip, kOurs}, rounds, "1.1");
}

bool Small(const std::string& root, int rounds) {
  const int files = 20000;
  uint64_t total = 0;
  std::vector<char> buf;
  for (int i = 0; i < files; ++i) {
    buf.resize(1000 + Next() % 5000);
    Fill(&buf, true);
    total += buf.size();
    WriteFile(root + "/src/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt", buf);
  }
  std::string zip = root + "/small.zip";
  if (!Zip(root + "/src", zip)) return false;
  printf("small: %d files, %.1f MB of data, %.1f MB zipped\n", files, double(total) / (1 << 20),
         double(fs::file_size(zip)) / (1 << 20));
  return Compare(root, zip, {kUnzip, kOurs}, rounds, "1.0");
}

bool Large(const std::string& root, int rounds) {
  std::vector<char> buf(64 << 20);
  fs::create_directories(root + "/src");
  {
    std::ofstream f(root + "/src/one.bin", std::ios::binary);
    for (int i = 0; i < 16; ++i) {
      Fill(&buf, true);
      f.write(buf.data(), std::streamsize(buf.size()));
    }
  }
  std::string zip = root + "/large.zip";
  if (!Zip(root + "/src", zip)) return false;
  printf("large: one item of 1 GiB, %.1f MB zipped\n", double(fs::file_size(zip)) / (1 << 20));
  return Compare(root, zip, {kPython, kOurs}, rounds, "1.0");
}

bool Huge(const std::string& root, int rounds) {
  std::string zip = root + "/huge.zip";
  if (Run({"python3", ZL_ZIP_TEST_DIR "/make_large_archive.py", "five_gib", zip}, root) != 0) {
    fprintf(stderr, "make_large_archive.py failed\n");
    return false;
  }
  printf("huge: %.2f GiB archive, 202 items, 5.3 GB of data\n", double(fs::file_size(zip)) / (1 << 30));
  return Compare(root, zip, {kUnzip, kPython, kOurs}, rounds, nullptr);
}

void Put16(std::string* out, uint32_t v) { out->append({char(v), char(v >> 8)}); }
void Put32(std::string* out, uint32_t v) { out->append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)}); }

// A zip of one item `name` whose data is `packed`, as `method` compressed
// `size` bytes with checksum `crc` (below 4 GiB).
bool WriteOneItemZip(const std::string& zip, const std::string& name, uint16_t method, const std::string& packed,
                     uint32_t size, uint32_t crc) {
  std::string local, central, end;
  auto common = [&](std::string* out) {
    Put16(out, 63);
    Put16(out, 0);
    Put16(out, method);
    Put32(out, 0x5a210000);  // a DOS date and time
    Put32(out, crc);
    Put32(out, uint32_t(packed.size()));
    Put32(out, size);
    Put16(out, uint16_t(name.size()));
    Put16(out, 0);
  };
  Put32(&local, 0x04034b50);
  common(&local);
  local += name;
  Put32(&central, 0x02014b50);
  Put16(&central, 3 << 8 | 63);
  common(&central);
  Put16(&central, 0);
  Put16(&central, 0);
  Put16(&central, 0);
  Put32(&central, 0100644u << 16);
  Put32(&central, 0);
  central += name;
  Put32(&end, 0x06054b50);
  Put32(&end, 0);
  Put16(&end, 1);
  Put16(&end, 1);
  Put32(&end, uint32_t(central.size()));
  Put32(&end, uint32_t(local.size() + packed.size()));
  Put16(&end, 0);
  std::ofstream f(zip, std::ios::binary);
  f << local << packed << central << end;
  return bool(f);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Methods(const std::string& root, int rounds) {
  const std::string data = root + "/src/data.bin";
  std::vector<char> buf(256 << 20);
  Fill(&buf, true);
  WriteFile(data, buf);
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(buf.data()), uInt(buf.size())));
  const uint32_t size = uint32_t(buf.size());
  buf = std::vector<char>();
  bool ok = true;

  std::string zip = root + "/d64.zip";
  if (Run({"7zz", "a", "-bd", "-bso0", "-tzip", "-mm=Deflate64", zip, "data.bin"}, root + "/src") != 0) {
    fprintf(stderr, "7zz failed\n");
    return false;
  }
  printf("methods: Deflate64 by 7-Zip, 256 MiB of text, %.1f MB zipped\n", double(fs::file_size(zip)) / (1 << 20));
  ok &= Compare(root, zip, {kUnzip, kOurs}, rounds, "1.5");
  fs::remove(zip);

  struct Cli {
    const char* tool;
    uint16_t method;
    std::vector<std::string> pack;  // to stdout
    const char* suffix;
  } clis[] = {
      {"bzip2", 12, {"bzip2", "-c", "-9"}, ".bz2"},
      {"xz", 95, {"xz", "-c", "-6", "-T1"}, ".xz"},
      {"zstd", 93, {"zstd", "-q", "-c", "-3"}, ".zst"},
  };
  for (const Cli& c : clis) {
    const std::string packed = root + "/data" + c.suffix;
    std::string cmd;
    for (const std::string& a : c.pack) cmd += a + " ";
    if (Run({"sh", "-c", cmd + "< src/data.bin > data" + std::string(c.suffix)}, root) != 0) {
      fprintf(stderr, "%s failed\n", c.tool);
      ok = false;
      continue;
    }
    zip = root + "/" + c.tool + ".zip";
    if (!WriteOneItemZip(zip, "data.bin", c.method, ReadAll(packed), size, crc)) return false;
    printf("methods: %s item of 256 MiB of text, %.1f MB packed\n", c.tool, double(fs::file_size(packed)) / (1 << 20));
    const std::string label = std::string(c.tool) + " -d";
    const std::string decode = std::string(c.tool) + " -d -c '" + packed + "' > ";
    Tool cli{label.c_str(), [decode](const std::string&, const std::string& dest) {
               fs::create_directories(dest);
               return Run({"sh", "-c", decode + "'" + dest + "/data.bin'"}, "/") == 0;
             }};
    ok &= Compare(root, zip, {cli, kOurs}, rounds, "1.2");
    fs::remove(zip);
    fs::remove(packed);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  if (which == "extract" && argc == 4) {  // one extraction, to try an archive by hand
    ZipExtractor e;
    platform::Status s = e.Extract(argv[2], argv[3]);
    printf("%s\n", s.ok() ? "ok" : s.message().c_str());
    return s.ok() ? 0 : 1;
  }
  int rounds = argc > 2 ? atoi(argv[2]) : 0;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/zip_bench.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return 1;
  const std::string root = name.data();
  struct Scenario {
    const char* name;
    bool (*run)(const std::string&, int);
    int rounds;
  } scenarios[] = {{"mixed", Mixed, 5}, {"small", Small, 5}, {"large", Large, 5}, {"huge", Huge, 2},
                   {"methods", Methods, 3}};
  bool ok = true, known = false;
  for (const Scenario& s : scenarios) {
    if (which != s.name && !(which == "all" && strcmp(s.name, "huge") != 0)) continue;
    known = true;
    fs::create_directories(root + "/" + s.name);
    ok &= s.run(root + "/" + s.name, rounds > 0 ? rounds : s.rounds);
    fs::remove_all(root + "/" + s.name);
  }
  fs::remove_all(root);
  if (!known) fprintf(stderr, "usage: zip_extract_bench [mixed|small|large|huge|all] [ROUNDS]\n");
  return ok && known ? 0 : 1;
}

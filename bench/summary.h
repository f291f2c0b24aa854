// A main for Google Benchmark programs that compare: every benchmark runs in
// repetitions (9 unless --benchmark_repetitions says otherwise), each
// repetition a round of at least the minimum time; the table gives the real
// time of one iteration as min / median / max over the rounds, with the
// benchmark's counters, and then the ratios the program names, of the
// medians and of the minimums, all from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zlbench {

// sum(numerator) / sum(denominator), of medians and of minimums; names as
// the table shows them ("Banded/demo_992x536").
struct Ratio {
  std::vector<std::string> numerator, denominator;
};

class SummaryReporter : public benchmark::BenchmarkReporter {
 public:
  explicit SummaryReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  bool ReportContext(const Context& context) override {
    std::printf("%d CPUs at %.0f MHz; real time per iteration over rounds\n", context.cpu_info.num_cpus,
                context.cpu_info.cycles_per_second / 1e6);
    std::printf("%-40s %6s %10s %10s %10s  %s\n", "benchmark", "rounds", "min", "median", "max", "counters");
    return true;
  }

  // Repetitions may come in one call or one each (interleaved runs): kept
  // until the benchmark's last one is in.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      Entry& e = entries_[name];
      if (run.error_occurred) {
        if (e.error.empty()) std::printf("%-40s failed: %s\n", name.c_str(), run.error_message.c_str());
        e.error = run.error_message;
        continue;
      }
      e.unit = run.time_unit;
      e.seconds.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
      e.counters = run.counters;
      if (int64_t(e.seconds.size()) == run.repetitions) Print(name, e);
    }
  }

  void Finalize() override {
    if (ratios_.empty()) return;
    std::printf("\nratios, same run: %-55s %8s %8s\n", "", "medians", "mins");
    for (const Ratio& r : ratios_) {
      double num[2] = {0, 0}, den[2] = {0, 0};
      if (!Sum(r.numerator, num) || !Sum(r.denominator, den) || den[0] <= 0 || den[1] <= 0) continue;
      std::printf("  %-71s %7.2fx %7.2fx\n", (Join(r.numerator) + "  /  " + Join(r.denominator)).c_str(),
                  num[0] / den[0], num[1] / den[1]);
    }
  }

 private:
  struct Entry {
    std::vector<double> seconds;
    benchmark::TimeUnit unit = benchmark::kNanosecond;
    benchmark::UserCounters counters;
    std::string error;
  };

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  static void Print(const std::string& name, const Entry& e) {
    const double scale = benchmark::GetTimeUnitMultiplier(e.unit);
    const char* unit = benchmark::GetTimeUnitString(e.unit);
    auto [lo, hi] = std::minmax_element(e.seconds.begin(), e.seconds.end());
    char cell[3][32];
    const double values[3] = {*lo * scale, Median(e.seconds) * scale, *hi * scale};
    for (int i = 0; i < 3; ++i)
      std::snprintf(cell[i], sizeof cell[i], values[i] >= 1000 ? "%.0f %s" : "%.4g %s", values[i], unit);
    std::string counters;
    for (const auto& [key, c] : e.counters) {
      char text[64];
      if (key == "bytes_per_second") std::snprintf(text, sizeof text, " %.3g GiB/s", c.value / (1 << 30));
      else if (key == "items_per_second") std::snprintf(text, sizeof text, " %.3g M items/s", c.value / 1e6);
      else std::snprintf(text, sizeof text, " %s=%.6g", key.c_str(), c.value);
      counters += text;
    }
    std::printf("%-40s %6zu %10s %10s %10s %s\n", name.c_str(), e.seconds.size(), cell[0], cell[1], cell[2],
                counters.c_str());
    std::fflush(stdout);
  }

  // Adds the medians to out[0] and the minimums to out[1].
  bool Sum(const std::vector<std::string>& names, double* out) const {
    for (const std::string& n : names) {
      auto it = entries_.find(n);
      if (it == entries_.end() || it->second.seconds.empty()) return false;
      out[0] += Median(it->second.seconds);
      out[1] += *std::min_element(it->second.seconds.begin(), it->second.seconds.end());
    }
    return true;
  }

  static std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : " + ") + n;
    return s;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, Entry> entries_;
};

inline int Main(int argc, char** argv, std::vector<Ratio> ratios) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=9";
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given) args.insert(args.begin() + 1, repetitions);
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  SummaryReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zlbench

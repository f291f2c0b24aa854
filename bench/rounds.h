// Timing of the bare floors (bench_pingpong, bench_tcp_echo): rounds of
// round trips, each round a batch lasting at least 100 ms, printed as the
// microseconds of one round trip, min median max over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace zlbench {

template <typename RoundTrip>
void PrintRounds(int rounds, int batch, RoundTrip round_trip) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 1000; ++i) round_trip();  // warm up
  std::vector<double> us;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    long n = 0;
    Clock::time_point t1;
    do {
      for (int i = 0; i < batch; ++i) round_trip();
      n += batch;
    } while ((t1 = Clock::now()) - t0 < std::chrono::milliseconds(100));
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / double(n));
  }
  std::sort(us.begin(), us.end());
  std::printf("%.2f %.2f %.2f\n", us.front(), us[us.size() / 2], us.back());
}

}  // namespace zlbench

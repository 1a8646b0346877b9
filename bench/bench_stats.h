// Small helpers the benchmarks share: the number of runs, order statistics over runs, the
// machine's load beside the figures, and a markdown table for bench/results.md. One thread.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::bench {

// KESTRUNE_BENCH_RUNS when it is a positive number, else 5.
inline int default_runs() {
  const char* env = std::getenv("KESTRUNE_BENCH_RUNS");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 5;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

inline double median(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  std::size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

inline double min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
inline double max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

inline std::string fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// "1.0, 1.2, 0.9": every run's figure, scaled, in run order.
inline std::string joined(const std::vector<double>& v, int decimals, double scale = 1) {
  std::string out;
  for (double x : v) out += (out.empty() ? "" : ", ") + fixed(x * scale, decimals);
  return out;
}

// "15 cores, load 3.2 / 4.0 / 5.1": the machine is shared, so figures carry its load.
inline std::string machine_load() {
  std::string load = "?";
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  if (in >> a >> b >> c) load = fixed(a, 1) + " / " + fixed(b, 1) + " / " + fixed(c, 1);
  return std::to_string(std::thread::hardware_concurrency()) + " cores, load " + load;
}

class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string markdown() const {
    auto line = [](const std::vector<std::string>& cells) {
      std::string s = "|";
      for (const auto& c : cells) s += " " + c + " |";
      return s + "\n";
    };
    std::string out = line(header_);
    out += "|";
    for (std::size_t i = 0; i < header_.size(); ++i) out += "---|";
    out += "\n";
    for (const auto& r : rows_) out += line(r);
    return out;
  }

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kestrune::bench

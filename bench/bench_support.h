// Small helpers shared by the benchmark programs: arguments, limits, clocks, figures.
#pragma once

#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vornapax::bench {

using TClock = std::chrono::steady_clock;

/// The command line as "--name value" pairs and "--flag" words.
class TArgs {
 public:
  TArgs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) FWords.emplace_back(argv[i]);
  }

  bool Has(std::string_view name) const {
    return std::find(FWords.begin(), FWords.end(), name) != FWords.end();
  }
  /// The word after name, or fallback when name is absent.
  std::string_view Text(std::string_view name, std::string_view fallback) const {
    for (std::size_t i = 0; i + 1 < FWords.size(); ++i) {
      if (FWords[i] == name) return FWords[i + 1];
    }
    return fallback;
  }
  /// The number after name; a word that is no number ends the program with a message.
  long Number(std::string_view name, long fallback) const {
    const std::string_view text = Text(name, {});
    if (text.empty()) return fallback;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
      std::fprintf(stderr, "%.*s wants a number, not \"%.*s\"\n", static_cast<int>(name.size()),
                   name.data(), static_cast<int>(text.size()), text.data());
      std::exit(2);
    }
    return value;
  }

 private:
  std::vector<std::string_view> FWords;
};

inline double Micros(TClock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

/// CPU time a thread's clock has counted, in microseconds.
inline double ThreadCpuMicros(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

/// The value below which the given share of the samples lies (samples get sorted).
inline double Percentile(std::vector<double>& samples, double share) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto last = static_cast<double>(samples.size() - 1);
  const auto index = static_cast<std::size_t>(std::min(last, share * last + 0.5));
  return samples[index];
}

}  // namespace vornapax::bench

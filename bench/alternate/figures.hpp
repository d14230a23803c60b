#pragma once
// The figures every benchmark that runs its sides in turn reports: the minimum and the median
// over the rounds, and the machine's load average beside them.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "1-minute 5-minute 15-minute", as /proc/loadavg gives them.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace bench

#pragma once
// The memory a benchmark's process holds, for the figures it reports.
#include <fstream>

namespace kv::test {

// Resident memory of the process in bytes (Linux).
inline long ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * 4096;
}

}  // namespace kv::test

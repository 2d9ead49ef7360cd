#pragma once
// The data file of a benchmark: the one the environment variable `env` names,
// else `name` in the working folder. Made once by `make` under a temporary
// name and renamed into place, so a run stopped while making it leaves no
// half-made file behind to be taken for a whole one.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace kv::test {

inline std::string BenchDataFile(const char* env, const std::string& name,
                                 const std::function<void(const std::string& tmp)>& make) {
    namespace fs = std::filesystem;
    const char* named = std::getenv(env);
    const std::string p = named ? named : name;
    if (!fs::exists(p)) {
        std::cerr << "bench: making " << p << " (once)..." << std::endl;
        const std::string tmp = p + ".part" + fs::path(p).extension().string();
        for (const char* ext : {"", "-wal", "-shm", "-journal"}) fs::remove(tmp + ext);
        make(tmp);
        fs::rename(tmp, p);
    }
    return p;
}

}  // namespace kv::test

#pragma once
// The headless service (`RunService`) on a thread of its own in the test's
// process, for the tests that watch it work against the simulated device.
#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "core/app/AppContext.h"
#include "core/app/Service.h"

namespace kv::test {

class ServiceThread {
public:
    explicit ServiceThread(kv::AppContext& ctx) : thread_([this, &ctx] { rc_ = kv::RunService(ctx, log_, stop_); }) {}
    ~ServiceThread() { stop(); }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Stops it after the file in hand; its exit code.
    int stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return rc_;
    }
    // What it logged; read once it has stopped.
    std::string log() const { return log_.str(); }

private:
    std::ostringstream log_;
    std::atomic<bool> stop_{false};
    int rc_ = -1;
    std::thread thread_;
};

}  // namespace kv::test

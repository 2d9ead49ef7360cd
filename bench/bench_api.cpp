// Speed of the HTTP interface as another program sees it: sales posted to a
// running headless service (kv::RunService on a thread of its own, the real
// loop and server) against the simulated device, all on loopback in one
// process.
//
// Signed: eight clients, each with its own kept-alive connection, post 100
//         new sales each, back to back -> sales_per_s (all 800 over the wall
//         time), median_ms and p99_ms (one call from its send to its reply).
//         With one client (800 sales) the latency is a sale's own cost,
//         nobody ahead of it in the queue.
// Replay: one client posts a sale the record has signed already, again and
//         again: the time per call is the replay's latency (median_ms too).
//
// The service writes the request record on the machine's disk under the
// temporary folder (each group of answers forced to disk before the calls
// hear of them), so the figures include the real storage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "FiscalSimulator.h"
#include "api_support.h"
#include "core/app/AppContext.h"
#include "core/platform/Platform.h"
#include "core/util/LogPrompter.h"
#include "service_thread.h"
#include "sim_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Rig {
    kv::test::ScratchFolder dirs{"kv_bench_api_"};
    kv::sim::FiscalSimulator sim;
    std::ostringstream quiet;
    kv::LogPrompter prompter{quiet};
    std::unique_ptr<kv::AppContext> ctx;
    std::unique_ptr<kv::test::ServiceThread> service;
    int port = kv::test::FreePort();

    Rig() {
        kv::platform::SetDecimalSeparator(',');
        const int simPort = kv::test::StartSimulator(sim);
        dirs.writeIni(kv::test::InboxSettings(simPort, dirs.in, dirs.out, 500) + "[Api]\nPort=" + std::to_string(port) +
                      "\n");
        ctx = std::make_unique<kv::AppContext>(dirs.ini().string(), prompter, dirs.locks().string());
        if (ctx->Start() != kv::AppContext::StartResult::Ok) throw std::runtime_error("Kovira did not start");
        service = std::make_unique<kv::test::ServiceThread>(*ctx);
        kv::test::ApiClient probe(port);
        const auto deadline = Clock::now() + 10s;
        while (probe.get("/api/v1/status").status != 200) {
            if (Clock::now() > deadline) throw std::runtime_error("the interface did not come up");
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Rig() { service->stop(); }
};

std::string Id(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{B0000000-0000-4000-8000-%012d}", n);
    return buf;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_Signed(benchmark::State& state) {
    const int kClients = static_cast<int>(state.range(0));
    const int kEach = 800 / kClients;
    Rig rig;
    int round = 0;
    std::vector<double> latencies;
    double seconds = 0;
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> own(kClients);
        std::atomic<int> bad{0};
        std::vector<std::thread> clients;
        const auto start = Clock::now();
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                kv::test::ApiClient api(rig.port);
                for (int i = 0; i < kEach; ++i) {
                    const auto t0 = Clock::now();
                    auto r = api.post(Id(round * 100000 + c * kEach + i), kv::test::SaleJson("Kafa", 1 + i % 4));
                    own[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (r.status != 200) ++bad;
                }
            });
        for (auto& t : clients) t.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& v : own) latencies.insert(latencies.end(), v.begin(), v.end());
        failed += bad;
        ++round;
    }
    state.counters["sales_per_s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["median_ms"] = Quantile(latencies, 0.5);
    state.counters["p99_ms"] = Quantile(latencies, 0.99);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_Signed)->ArgName("clients")->Arg(8)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
    Rig rig;
    kv::test::ApiClient api(rig.port);
    const std::string id = Id(1), body = kv::test::SaleJson();
    if (api.post(id, body).status != 200) {
        state.SkipWithError("the sale was not signed");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = api.post(id, body);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r.status != 200) state.SkipWithError("a replay was not answered 200");
    }
    state.counters["median_ms"] = Quantile(latencies, 0.5);
    state.counters["p99_ms"] = Quantile(latencies, 0.99);
    state.counters["device_invoice_requests"] = static_cast<double>(rig.sim.signedInvoices().size());
}
BENCHMARK(BM_Replay)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// The request record at a shop's scale: 1,000,000 request ids, as a shop
// with 1,000 sales a day has after about three years (without pruning).
// Start-up (open and the first lookup), a lookup, and the rows one keyed
// file adds, with the memory they take. The record is generated once into
// the working folder (KOVIRA_BENCH_RECORD names another) and reused.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "resident_memory.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "core/device/RequestLedger.h"

namespace fs = std::filesystem;
using kv::device::RequestLedger;

using kv::test::ResidentBytes;

namespace {

constexpr int kIds = 1'000'000;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'750'000'000;

std::string Id(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X4E5F6071829%011d", static_cast<unsigned>(i * 2654435761u), i);
    return buf;
}

// A receipt's text as a device writes it: about 30 lines of 40 characters.
std::string Journal(int i) {
    std::string j;
    for (int line = 0; line < 30; ++line) j += "Ставка " + std::to_string(i) + " ......................... 12,50\r\n";
    return j;
}

std::string Record() {
    static const std::string path = kv::test::BenchDataFile("KOVIRA_BENCH_RECORD", "bench_ledger.sdb", [](const std::string& tmp) {
        {
            RequestLedger make(tmp);
            make.find("none");  // creates the tables
        }
        SQLite::Database db(tmp, SQLite::OPEN_READWRITE);
        db.exec("BEGIN");
        SQLite::Statement put(db,
                              "INSERT INTO Request (ReqId, State, Digest, Number, Time, Url, Kept, Journal, "
                              "Failure, SentAt, Changed) VALUES (?, 'F', ?, ?, ?, ?, ?, ?, '', ?, ?)");
        const std::string digest(64, 'c');
        for (int i = 0; i < kIds; ++i) {
            // Spread over the last 1,000 days; journals kept for the last 92.
            const std::int64_t changed = kNow - static_cast<std::int64_t>(kIds - i) * 1000 * kDay / kIds;
            const std::string number = "KVSIM7Q2-KVSIM7Q2-" + std::to_string(i);
            const std::string time = "2024-03-12T07:47:38.530+01:00";
            const std::string url = "https://verify.kovira.invalid/v/?vl=A1ZTSU03UTJLVlNJTTdRMi" + std::to_string(i) +
                                    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
            const std::string kept = R"({"totalAmount":73.80,"invoiceCounter":")" + std::to_string(i) +
                                     R"(/1200ПП","taxItems":[{"categoryType":0,"label":"Е","amount":10.2308,"rate":17,"categoryName":"ECAL"},{"categoryType":0,"label":"К","amount":0,"rate":0,"categoryName":"N-TAX"}]})";
            put.reset();
            put.bind(1, Id(i));
            put.bind(2, digest);
            put.bind(3, number);
            put.bind(4, time);
            put.bind(5, url);
            put.bind(6, kept);
            if (kNow - changed < 92 * kDay) put.bind(7, Journal(i));
            else put.bind(7);
            put.bind(8, changed);
            put.bind(9, changed);
            put.exec();
        }
        db.exec("COMMIT");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    return path;
}

RequestLedger* Fresh(const std::string& path) {
    auto* l = new RequestLedger(path);
    l->now = [] { return kNow; };
    return l;
}

// What a start costs: the record opened, and the first id looked up.
void BM_StartUpAndFirstLookup(benchmark::State& state) {
    const std::string path = Record();
    std::mt19937 rng(7);
    long grew = 0;
    for (auto _ : state) {
        const long before = ResidentBytes();
        std::unique_ptr<RequestLedger> l(Fresh(path));
        auto e = l->find(Id(static_cast<int>(rng() % kIds)));
        benchmark::DoNotOptimize(e);
        grew = std::max(grew, ResidentBytes() - before);
    }
    state.counters["ids"] = kIds;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.counters["memory_KB"] = static_cast<double>(grew) / 1024.0;
}
BENCHMARK(BM_StartUpAndFirstLookup)->Unit(benchmark::kMillisecond);

// A lookup in a record that is open (every file asks it once or twice).
void BM_Lookup(benchmark::State& state) {
    static std::unique_ptr<RequestLedger> l(Fresh(Record()));
    std::mt19937 rng(11);
    const long before = ResidentBytes();
    for (auto _ : state) {
        auto e = l->find(Id(static_cast<int>(rng() % kIds)));
        benchmark::DoNotOptimize(e);
    }
    state.counters["memory_KB"] = static_cast<double>(ResidentBytes() - before) / 1024.0;
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond);

// What one keyed file adds: sent, then signed with the device's answer; the
// sync is the result group's (once per group), so it is left out here.
void BM_SentAndSigned(benchmark::State& state) {
    const std::string path = "bench_ledger_writes.sdb";
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(path + ext);
    RequestLedger l(path);
    l.deferSyncs(true);
    const std::string answer = R"({"invoiceNumber":"KVSIM7Q2-KVSIM7Q2-1","sdcDateTime":"2024-03-12T07:47:38.530+01:00",)"
                               R"("totalAmount":73.80,"invoiceCounter":"1/1ПП","journal":")" +
                               std::string(1200, 'x') + R"(","verificationUrl":"https://v/x"})";
    int i = 0;
    for (auto _ : state) {
        const std::string id = "W" + std::to_string(i++);
        l.recordSent(id, std::string(64, 'd'));
        l.recordSigned(id, std::string(64, 'd'), "KVSIM7Q2-KVSIM7Q2-1", "t", "https://v/x", answer);
    }
    l.deferSyncs(false);
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(path + ext);
}
BENCHMARK(BM_SentAndSigned)->Unit(benchmark::kMicrosecond);

}  // namespace

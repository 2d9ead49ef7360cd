// The exchange with the central server on the large chain (100,000 articles
// with prices, 120,000 barcodes, 500 groups, 5,000 partners, 1,000 cards with
// 5,000 discounts), on a throwaway cluster of its own on 127.0.0.1:
//   download into Kovira.sdb; upload of 10,000 invoices with 30,000 lines;
//   an upload that finds nothing to send.
// KOVIRA_PG_STATE names the state file of a running cluster (server/cluster.sh)
// whose database kovira_large holds the large seed; otherwise one is started
// (seeding takes a while) and stopped at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/platform/Platform.h"
#include "core/register/uDMGlavni.h"
#include "core/sync/ServerSync.h"
#include "pg_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

// Progress report that drops every clear, line, range and position call and keeps only the latest
// message in last, so the timings carry no output cost.
struct Quiet : sync::SyncReport {
    void Clear() override {}
    void Line(const std::string&) override {}
    void Range(long) override {}
    void Position(long) override {}
    void Message(const std::string& m) override { last = m; }
    std::string last;
};

// The cluster with the large chain, started once for the whole run.
class LargeChain {
public:
    // Uses the cluster named by KOVIRA_PG_STATE when that is set; otherwise starts one under a
    // per-process temp folder with the large seed, which can take a while, and throws if the
    // script exits non-zero. The state file is then exported before PgClusterState is called, and
    // the port and register password are read from it.
    LargeChain() {
        dir_ = fs::temp_directory_path() / ("kovira_bench_sync_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        if (const char* s = std::getenv("KOVIRA_PG_STATE")) {
            state_ = s;
        } else {
            own_ = (dir_ / "cluster").string();
            const std::string cmd = std::string(KOVIRA_SOURCE_DIR) + "/server/cluster.sh start " + own_ +
                                    " --seed large --db kovira_large >&2";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("the cluster did not start");
            state_ = own_ + "/env";
        }
        setenv("KOVIRA_PG_STATE", state_.c_str(), 1);
        auto env = test::PgClusterState();
        settings_.host = "127.0.0.1";
        settings_.port = std::stoi(env.at("PGPORT"));
        settings_.user = "kasa_001";
        settings_.password = env.at("REGISTER_PASSWORD");
        settings_.database = "kovira_large";
    }
    // Stops the cluster only when this object started it (own_ non-empty), so a cluster passed in
    // through KOVIRA_PG_STATE keeps running. The temp folder goes either way, with every .sdb file
    // the benchmarks made in it.
    ~LargeChain() {
        if (!own_.empty()) std::system((std::string(KOVIRA_SOURCE_DIR) + "/server/cluster.sh stop " + own_).c_str());
        fs::remove_all(dir_);
    }
    // A fixed work day of 2024-05-02 in year 2024, the same date and year FillInvoices writes, so
    // the uploaded invoices belong to the year being sent.
    sync::SyncParams Params() const {
        sync::SyncParams p;
        p.server = settings_;
        p.skladiste = "MP1";
        p.kasaSifra = "001";
        p.datum = DateTime::fromParts(2024, 5, 2);
        p.godina = 2024;
        p.today = p.datum;
        return p;
    }
    fs::path dir() const { return dir_; }

private:
    fs::path dir_;
    std::string own_, state_;
    sync::ServerSettings settings_;
};

// Built on first use by whichever benchmark runs first, so starting and seeding the cluster is
// never timed as part of a benchmark's setup. It is destroyed at program exit.
LargeChain& Chain() {
    static LargeChain chain;
    return chain;
}

// Every iteration downloads into the same file, so only the first one fills an empty database. The
// counter is read once, after the last iteration or after the first failed one, which stops the
// loop.
void BM_Download(benchmark::State& state) {
    reg::TDMGlavni dm((Chain().dir() / "download.sdb").string());
    Quiet q;
    for (auto _ : state) {
        auto r = sync::Preuzimanje(dm, Chain().Params(), q);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
    }
    auto st = dm.Baza().prepare("SELECT (SELECT count(*) FROM Artikl) + (SELECT count(*) FROM Barkod)");
    st.executeStep();
    state.counters["articles+barcodes"] = static_cast<double>(st.getColumn(0).getInt64());
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 completed invoices of three lines each, not sent yet.
void FillInvoices(reg::TDMGlavni& dm, int count) {
    dm.Baza().immediate([&] {
        auto d = dm.Baza().prepare(
            "INSERT INTO Doku (Godina, UI, Broj, Storno, Status, Datum, SysTime, Cashier, NacinPL, ID, PFRBROJ, PFRTIME) "
            "VALUES (2024, 1, ?, 0, 1, '2024-05-02', '2024-05-02 10:00:00', 'ana', '1', ?, 'AB12-CD34-1', "
            "'2024-05-02T10:00:01.123+02:00')");
        auto l = dm.Baza().prepare(
            "INSERT INTO Prom (DokuGodina, DokuUI, DokuBroj, Stavka, Artikl, Opis, KolIzlaz, Cijena, Iznos, Tarifa, Stopa, "
            "Rabat, BarKod) VALUES (2024, 1, ?, ?, '00000001', 'Artikal broj 1', 2, 1.35, 2.7, 'E', 17, 0, '3870000000010')");
        for (int b = 1; b <= count; ++b) {
            d.reset();
            d.bind(1, b), d.bind(2, platform::NewGuid());
            d.exec();
            for (int s = 1; s <= 3; ++s) {
                l.reset();
                l.bind(1, b), l.bind(2, s);
                l.exec();
            }
        }
    });
}

// Each round gets a new file (upload0.sdb, upload1.sdb, ...), so every upload finds all 10,000
// invoices unsent. The fill runs with timing paused, so only Slanje is measured.
void BM_Upload10000(benchmark::State& state) {
    Quiet q;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = Chain().dir() / ("upload" + std::to_string(round++) + ".sdb");
        auto dm = std::make_unique<reg::TDMGlavni>(path.string());
        FillInvoices(*dm, 10000);
        state.ResumeTiming();
        auto r = sync::Slanje(*dm, Chain().Params(), q);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_Upload10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Uses the same name as BM_Upload10000's first round. In registration order that file already
// holds the invoices of that round after their upload. Run alone, it is a new, empty file.
void BM_UploadNothingToSend(benchmark::State& state) {
    reg::TDMGlavni dm((Chain().dir() / "upload0.sdb").string());
    Quiet q;
    for (auto _ : state) {
        auto r = sync::Slanje(dm, Chain().Params(), q);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_UploadNothingToSend)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

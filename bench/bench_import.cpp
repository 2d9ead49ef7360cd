// Articles from a spreadsheet: a catalogue of 65,000 articles with barcodes
// (the .xls format holds at most 65,536 rows) read and imported into an empty
// register, and the same sheet again over it (every row an update, every
// barcode one the register has). The sheet is written once by xlwt into the
// working folder (KOVIRA_BENCH_XLS names another) and reused by later runs.
// The register file lives in the working folder too: its syncs are real.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/import/ArticleImport.h"
#include "core/import/XlsReader.h"
#include "core/platform/Platform.h"
#include "core/register/uDMGlavni.h"
#include "core/util/ScriptedPrompter.h"
#include "bench_data.h"
#include "xls_writer.h"

namespace fs = std::filesystem;
using namespace kv;
using namespace kv::import;

namespace {

constexpr int kArticles = 65'000;

// Codes as text, names, 40 groups, the three tariffs, prices with two
// decimals and barcodes typed as numbers, as a shop's catalogue has them.
const char* kRows =
    "[['SIFRA', 'NAZIV', 'GRUPA', 'TARIFA', 'CIJENA', 'BARKOD']] + "
    "[['A%06d' % i, 'Artikl %d pakovanje %d g' % (i, i % 1000), '%02d' % (i % 40), 'EAK'[i % 3], "
    "round(0.5 + (i * 37 % 50000) / 100.0, 2), 3870000000000 + i] for i in range(65000)]";

std::string Catalogue() {
    static const std::string path = test::BenchDataFile("KOVIRA_BENCH_XLS", "bench_import.xls", [](const std::string& tmp) {
        test::WriteXls(tmp, {test::XlsSheet{"ARTIKLI", {}, kRows}});
    });
    return path;
}

class NoLog : public ImportLog {
public:
    void Clear() override {}
    void Add(const std::string&) override { ++lines; }
    int lines = 0;
};

std::unique_ptr<reg::TDMGlavni> EmptyRegister(const std::string& path) {
    fs::remove(path);
    auto dm = std::make_unique<reg::TDMGlavni>(path);
    for (const char* t : {"A", "E", "K"}) {
        auto r = reg::TDMGlavni::NewRecord("Tarifa");
        r.set("SIFRA", t);
        dm->Save(r);
    }
    return dm;
}

// Reads the sheet, then imports it; the time covers both.
void ReadAndImport(reg::TDMGlavni& dm, benchmark::State& state) {
    ScriptedPrompter yes(true);
    NoLog log;
    const Sheet sheet = ReadSheet(Catalogue(), "ARTIKLI");
    const ImportResult r = ImportArticles(dm, sheet, yes, log);
    if (r.end != ImportEnd::Finished || log.lines != 1 || r.rows != kArticles)
        state.SkipWithError("the import did not run to its end");
}

void BM_ReadSheet(benchmark::State& state) {
    const std::string file = Catalogue();
    for (auto _ : state) {
        const Sheet s = ReadSheet(file, "ARTIKLI");
        benchmark::DoNotOptimize(s.rows.data());
    }
    state.counters["rows/s"] = benchmark::Counter(kArticles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportIntoEmptyRegister(benchmark::State& state) {
    Catalogue();
    platform::SetDecimalSeparator(',');
    for (auto _ : state) {
        state.PauseTiming();
        auto dm = EmptyRegister("bench_import_empty.sdb");
        state.ResumeTiming();
        ReadAndImport(*dm, state);
        state.PauseTiming();
        if (dm->Artikl().size() != kArticles) state.SkipWithError("articles missing");
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(kArticles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportIntoEmptyRegister)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportOverItself(benchmark::State& state) {
    Catalogue();
    platform::SetDecimalSeparator(',');
    auto dm = EmptyRegister("bench_import_full.sdb");
    ReadAndImport(*dm, state);
    for (auto _ : state) ReadAndImport(*dm, state);
    state.counters["rows/s"] = benchmark::Counter(kArticles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportOverItself)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

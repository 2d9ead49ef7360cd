// Selling at the cash register on the large generated set (the file of
// bench_register: 100,000 articles with up to three barcodes each, 1,000,000
// document lines): a scanned barcode to a saved line, one keystroke in the
// filter field, what F9 adds to the device's own time, and the start-up of
// the main window to a register that takes the first scan.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <unistd.h>

#include "core/app/AppContext.h"
#include "core/app/Settings.h"
#include "core/device/InvoiceModel.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/HandOff.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"
#include "core/util/ScriptedPrompter.h"
#include "gui/app/uGlavnaFisk.h"

namespace fs = std::filesystem;
using namespace kv;
using namespace kv::reg;

namespace {

constexpr int kYear = 2031;  // a year of its own: the set's documents stay as they are

std::string SharedPath() {
    const char* env = std::getenv("KOVIRA_BENCH_SDB");
    return env ? env : "bench_register.sdb";
}

TDMGlavni& Shared() {
    static TDMGlavni dm = [] {
        std::string p = SharedPath();
        if (!fs::exists(p)) {
            std::cerr << "bench_selling: generating " << p << " (once)..." << std::endl;
            const std::string tmp = p + ".part";
            fs::remove(tmp);
            {
                TDMGlavni gen(tmp);
                GenerateLargeSet(gen, {100'000, 1'000'000, 2023, 5, 1});
            }
            fs::rename(tmp, p);
        }
        return TDMGlavni(p);
    }();
    return dm;
}

struct Session {
    ScriptedPrompter prompter{true};
    AppSettings settings{"unused.ini", prompter};
    SettingsRecord& kasa = settings.KasaBaf;
    InvoiceEntry entry;
    explicit Session(int stockMode) : entry(Shared(), kasa, prompter) {
        kasa.setInt("Godina", kYear);
        kasa.setDate("Datum", std::chrono::year_month_day{std::chrono::year(kYear), std::chrono::month(1),
                                                          std::chrono::day(2)});
        kasa.setText("NacPl", "0");
        kasa.setInt("Zalihe", stockMode);
        entry.articles().Load(Shared());
        entry.OpenYear();
    }
};

Session& Shop() {
    static Session s(1);  // stock shown, as most shops run
    return s;
}

int ThisYear() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

// The large set with its later year moved to this year, so that a window
// started today opens a work year of 95,000 invoices (made once, beside
// the shared file).
std::string StartUpShopPath() {
    Shared();
    const std::string p = SharedPath() + ".today.sdb";
    const int year = ThisYear();
    auto holdsThisYear = [&] {
        if (!fs::exists(p)) return false;
        TDMGlavni dm(p);
        auto st = dm.Baza().prepare("SELECT COUNT(*) FROM Doku WHERE Godina = ? AND UI = 1");
        st.bind(1, year);
        return st.executeStep() && st.getColumn(0).getInt64() > 0;
    };
    if (!holdsThisYear()) {
        std::cerr << "bench_selling: making " << p << " (once)..." << std::endl;
        const std::string tmp = p + ".part";
        fs::copy_file(SharedPath(), tmp, fs::copy_options::overwrite_existing);
        {
            TDMGlavni dm(tmp);
            dm.Baza().immediate([&] {
                const int from = [&] {
                    auto st = dm.Baza().prepare("SELECT MAX(Godina) FROM Doku");
                    st.executeStep();
                    return st.getColumn(0).getInt();
                }();
                for (const char* sql : {"UPDATE Doku SET Godina = ? WHERE Godina = ?",
                                        "UPDATE Prom SET DokuGodina = ? WHERE DokuGodina = ?"}) {
                    auto st = dm.Baza().prepare(sql);
                    st.bind(1, year);
                    st.bind(2, from);
                    st.exec();
                }
            });
        }
        fs::rename(tmp, p);
    }
    return p;
}

std::vector<std::string> SomeBarcodes(std::size_t n) {
    std::vector<std::string> out;
    const auto& rows = Shop().entry.articles().rows();
    std::mt19937 rng(7);
    while (out.size() < n) {
        const auto& r = rows[rng() % rows.size()];
        if (!r.Barkod.empty()) out.push_back(r.Barkod);
    }
    return out;
}

void BM_ArticleListLoad(benchmark::State& state) {
    ArticleList list;
    for (auto _ : state) list.Load(Shared());
    state.counters["rows"] = static_cast<double>(list.rows().size());
}
BENCHMARK(BM_ArticleListLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Enter in the barcode field (the article found, stock read), then the line
// saved and the next one opened, as a scanner-only sale runs.
void BM_ScanBarcodeToLine(benchmark::State& state) {
    auto& e = Shop().entry;
    const auto codes = SomeBarcodes(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        if (!e.header() || e.Confirmed() || e.lines().size() > 50) {
            state.PauseTiming();
            e.CancelLine();
            if (e.header() && !e.Confirmed() && !e.lines().empty()) {
                Shop().prompter.answerConfirm(true);
                e.ConfirmInvoice();
            }
            e.NewInvoice(false);
            state.ResumeTiming();
        }
        if (e.BarcodeEnter(codes[i++ % codes.size()]) != Focus::Quantity) state.SkipWithError("not found");
        e.LineFieldEnter(InvoiceEntry::LineField::Amount);  // saved, next line open
    }
}
BENCHMARK(BM_ScanBarcodeToLine)->Unit(benchmark::kMicrosecond);

// The scanner mode: Enter in the barcode field finds the article, saves its
// line (one committed transaction) and leaves the cursor for the next scan.
// The commit waits for the disk; on a RAM disk (KOVIRA_BENCH_SDB in
// /dev/shm) what is left is the register's own work.
void BM_ScannerScanToSavedLine(benchmark::State& state) {
    auto& shop = Shop();
    auto& e = shop.entry;
    shop.kasa.setInt("Skener", 1);
    const auto codes = SomeBarcodes(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        if (!e.header() || e.Confirmed() || e.lines().size() >= 50) {
            state.PauseTiming();
            e.CancelLine();
            if (e.header() && !e.Confirmed() && !e.lines().empty()) {
                shop.prompter.answerConfirm(true);
                e.ConfirmInvoice();
            }
            e.NewInvoice(false);
            state.ResumeTiming();
        }
        if (e.BarcodeEnter(codes[i++ % codes.size()]) != Focus::Barcode) state.SkipWithError("not saved");
    }
    shop.kasa.setInt("Skener", 0);
}
BENCHMARK(BM_ScannerScanToSavedLine)->Unit(benchmark::kMillisecond);

// One keystroke in the filter field: the list filtered again with the text
// one character longer.
void BM_FilterKeystroke(benchmark::State& state) {
    auto& list = Shop().entry.articles();
    const char* texts[] = {"a", "ar", "art", "arti", "1", "12", "123", "1234"};
    std::size_t i = 0, shown = 0;
    for (auto _ : state) {
        list.SetFilter(texts[i++ % 8]);
        shown += list.size();
    }
    list.ClearFilter();
    state.counters["shown_avg"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

// What F9 does besides waiting for the device: lines, tariffs and payment
// types read, the fiscal invoice filled and saved to its files (forced to
// disk, as in the window), and the device's answer written into the header.
void BM_HandOffOverhead(benchmark::State& state) {
    auto& e = Shop().entry;
    e.CancelLine();
    e.NewInvoice(false);
    for (const auto& c : SomeBarcodes(5)) {
        e.BarcodeEnter(c);
        e.SaveLine();
        e.DodajSt();
    }
    Shop().prompter.answerConfirm(true);
    e.ConfirmInvoice();
    Record header = *e.header();
    const std::string folder = (fs::temp_directory_path() / "kv_bench_handoff").string();
    fs::create_directories(folder);
    device::InvoiceModel model;
    model.setSaveFolder(folder);
    for (auto _ : state) {
        const auto lines = Shared().StavkeRac(kYear, kRacun, *header.integer("Broj"));
        HandOffSource src;
        src.header = &header;
        src.lines = &lines;
        for (const auto& t : Shared().Tarifa()) src.fiskTax[t.text("SIFRA")] = t.text("FiskTax");
        for (const auto& p : Shared().NacPl())
            if (p.text("Sifra") == header.text("NacinPL")) src.fiskPayType = p.integer("FiskPayType").value_or(0);
        src.workDate = DateTime::fromParts(kYear, 1, 2);
        src.now = std::time(nullptr);
        src.requestId = header.text("ID");
        FillInvoiceModel(model, src);
        // The answer stored as the device would have sent it.
        model.Invoice.edit();
        model.Invoice.field("PFRnumber").setValue(Value(std::string("KVSIM7Q2-KVSIM7Q2-1")));
        model.Invoice.post();
        header.set("PFRBROJ", model.Invoice.field("PFRnumber").asString());
        Shared().Save(header);
        e.Reload();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_HandOffOverhead)->Unit(benchmark::kMillisecond);

// From nothing to a register that takes the first scan: the settings read,
// the lock taken, the database opened, the main window built and started on
// "Računi" (cashier, code lists, article list, the year's invoices) and
// painted once. The shop's work year holds 95,000 invoices.
void BM_StartUpToRegister(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_selling";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    const std::string shop = fs::absolute(StartUpShopPath()).string();
    const fs::path dir = fs::temp_directory_path() / ("kv_bench_startup_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(shop, dir / kDatabaseName);
    using Clock = std::chrono::steady_clock;
    double open = 0, build = 0, start = 0, paint = 0;
    for (auto _ : state) {
        std::ofstream(dir / "kovira.ini") << "[Global]\nBaseURL=http://127.0.0.1\nPort=9\n"
                                             "[Kasa]\nAutoStart=1\nBarkod=1\nSifra=1\nNaziv=1\nFilterNaziv=1\n"
                                             "Zalihe=1\nNacPl=0\n";
        ScriptedPrompter prompter(true);
        const auto t0 = Clock::now();
        AppContext ctx((dir / "kovira.ini").string(), prompter, (dir / "locks").string());
        ctx.Start();
        const auto t1 = Clock::now();
        auto win = std::make_unique<gui::TGlavnaFisk>(ctx);
        const auto t2 = Clock::now();
        win->StartUp();
        const auto t3 = Clock::now();
        QApplication::processEvents();
        const auto t4 = Clock::now();
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        open += ms(t0, t1), build += ms(t1, t2), start += ms(t2, t3), paint += ms(t3, t4);
        state.PauseTiming();
        win.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_ms"] = open / n;
    state.counters["build_ms"] = build / n;
    state.counters["startup_ms"] = start / n;
    state.counters["paint_ms"] = paint / n;
    fs::remove_all(dir);
}
BENCHMARK(BM_StartUpToRegister)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

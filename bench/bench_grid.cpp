// Speed of the grid tools on large grids: the tool window's quick, composed
// and typed filters over 100,000 records of ten columns (goal: a composed
// filter at most 100 ms), the export of 100,000 records of ten columns to
// each file format, and a grid report of 10,000 records made ready for its
// preview (texts read from the grid, pages laid out and drawn into the
// preview's page pictures).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPainter>
#include <QTableView>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/platform/Platform.h"
#include "core/util/ExportGrid.h"
#include "core/util/FilterExpression.h"
#include "core/util/GridTools.h"
#include "core/util/LogPrompter.h"
#include "core/util/MemTable.h"
#include "gui/util/uGridPrint.h"
#include "typed_grid.h"

namespace {

namespace filter_bench {

using kv::FieldType;

// The article table is filled with exactly this many records, and RunFilter multiplies it by the
// iteration count for the items-processed rate, so the two must stay equal.
constexpr std::size_t kRecords = 100'000;

// An article list of ten columns, as a grid model would hand its records over.
const kv::MemTable& Articles() {
    // Built once, on the first call, and shared by all three filter benchmarks; RunFilter calls
    // Articles() before its timed loop, so filling the table never counts in a filter's time.
    static kv::MemTable* table = [] {
        auto* t = new kv::MemTable(std::vector<kv::FieldDef>{{"Sifra", FieldType::Integer},
                                                             {"Naziv", FieldType::String, 60},
                                                             {"Grupa", FieldType::Integer},
                                                             {"Tarifa", FieldType::String, 2},
                                                             {"Cijena", FieldType::Currency},
                                                             {"Kolicina", FieldType::Currency},
                                                             {"Iznos", FieldType::Currency},
                                                             {"Datum", FieldType::DateTime},
                                                             {"Barkod", FieldType::String, 14},
                                                             {"Opis", FieldType::String, 100}});
        t->open();
        // The fixed seed gives the same records on every run, so the "passed" counts can be
        // compared between runs.
        std::mt19937 rng(7);
        const char* const words[] = {"Mlijeko", "Hljeb", "Čokolada", "Sok", "Jogurt", "Kafa", "Šećer", "Brašno"};
        for (std::size_t i = 0; i < kRecords; ++i) {
            t->append();
            t->field("Sifra").setValue(kv::Value(static_cast<std::int64_t>(i + 1)));
            t->field("Naziv").setValue(kv::Value(std::string(words[rng() % 8]) + " " + std::to_string(rng() % 1000) + " g"));
            t->field("Grupa").setValue(kv::Value(static_cast<std::int64_t>(rng() % 20)));
            // A nonzero remainder, two values of three, gives "E", so about two thirds of the
            // records get "E" and one third "K".
            t->field("Tarifa").setValue(rng() % 3 ? "E" : "K");
            t->field("Cijena").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 1'000'000))));
            t->field("Kolicina").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 100'000))));
            t->field("Iznos").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 10'000'000))));
            // Days run only from 1 to 28, which is a valid day in every month.
            t->field("Datum").setValue(kv::Value(kv::DateTime::fromParts(2024, 1 + rng() % 12, 1 + rng() % 28)));
            // The number runs from 1,000,000,000 to 1,999,999,999, always ten digits, so every
            // barcode is 13 characters and fits the column's width of 14.
            t->field("Barkod").setValue(kv::Value("387" + std::to_string(1'000'000'000 + rng() % 1'000'000'000)));
            // About one record in four leaves Opis unset, which gives the composed filter's NOT
            // EMPTY condition records to reject.
            if (rng() % 4) t->field("Opis").setValue(kv::Value(std::string("Opis artikla ") + std::to_string(i)));
            t->post();
        }
        return t;
    }();
    return *table;
}

// One object serves every row: RunFilter moves `row` forward and matches() reads each field
// straight from the table through valueAt.
struct TableRecord : kv::FilterRecord {
    const kv::MemTable* table = nullptr;
    std::size_t row = 0;
    kv::Value value(std::size_t field) const override { return table->valueAt(row, field); }
};

void RunFilter(benchmark::State& state, const std::string& text) {
    const kv::MemTable& t = Articles();
    std::size_t passed = 0;
    for (auto _ : state) {
        // Compiling belongs to every application of a filter, as in the window.
        const auto f = kv::FilterExpression::Compile(text, t.fieldDefs(), kv::DateTime::fromParts(2024, 12, 31));
        TableRecord rec;
        rec.table = &t;
        // Reset on every iteration, so the reported counter is the match count of one pass over
        // the table, not a sum over iterations.
        passed = 0;
        for (rec.row = 0; rec.row < t.recordCount(); ++rec.row) passed += f.matches(rec) ? 1 : 0;
        // Keeps the counting loop from being optimised away, since its result is otherwise read
        // only after the loop.
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    // For example, 3 iterations give 300,000 records for the items-per-second figure.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

// "Filtriraj vrijednost" on a name.
void BM_QuickFilter(benchmark::State& state) { RunFilter(state, kv::QuickFilter("Naziv", "Sok 500 g")); }
BENCHMARK(BM_QuickFilter)->Unit(benchmark::kMillisecond);

// Four conditions joined by "ADD": BEGIN, >=, IN and EMPTY.
void BM_ComposedFilter(benchmark::State& state) {
    // Each JoinFilter call adds one condition to the text built so far, with the connective given:
    // BEGIN AND >=, then OR IN, then AND NOT EMPTY.
    std::string text = *kv::FilterCondition("Naziv", "BEGIN", "čok");
    text = kv::JoinFilter(text, "AND", *kv::FilterCondition("Cijena", ">=", "'12,50'"));
    text = kv::JoinFilter(text, "OR", *kv::FilterCondition("Grupa", "IN", "1, 3, 5, 7"));
    text = kv::JoinFilter(text, "AND", *kv::FilterCondition("Opis", "NOT EMPTY", ""));
    RunFilter(state, text);
}
BENCHMARK(BM_ComposedFilter)->Unit(benchmark::kMillisecond);

// A typed filter with functions, a pattern and date arithmetic.
void BM_TypedFilter(benchmark::State& state) {
    RunFilter(state, "Upper(Substring(Naziv, 1, 3)) = 'MLI' AND Naziv LIKE '%5%g' OR "
                     "(Year(Datum) = 2024 AND Datum > GetDate - 30 AND Cijena * Kolicina > 1000)");
}
BENCHMARK(BM_TypedFilter)->Unit(benchmark::kMillisecond);

}  // namespace filter_bench

namespace export_bench {

using kv::FieldType;
using kv::Value;

// Only the name and type of the FieldDef are set; `index` is the position of this column's value
// in the vectors that Row() builds.
kv::ExportColumn Column(const char* name, FieldType type, int index) {
    kv::FieldDef def;
    def.name = name;
    def.type = type;
    return kv::ExportColumn{def, index, name};
}

// Ten columns of the kinds a code list or an overview shows.
std::vector<kv::ExportColumn> Columns() {
    // The indexes 0 to 9 follow the order of the values in Row(), and the types match the kinds of
    // Value placed there.
    return {Column("Sifra", FieldType::String, 0),      Column("Naziv", FieldType::String, 1),
            Column("Barkod", FieldType::String, 2),     Column("Kolicina", FieldType::Integer, 3),
            Column("Grupa", FieldType::Smallint, 4),    Column("Cijena", FieldType::BCD, 5),
            Column("Iznos", FieldType::BCD, 6),         Column("Tezina", FieldType::Float, 7),
            Column("Datum", FieldType::Date, 8),        Column("Vrijeme", FieldType::DateTime, 9)};
}

std::vector<Value> Row(int i) {
    // Deterministic in `i`: for i = 7 the row begins "A100007", "Artikal broj 7 kafa" (7 % 7 is
    // 0), "3870010000007", then Kolicina 7, Grupa 7 and Tezina 1.75.
    return {Value("A" + std::to_string(100000 + i)),
            Value("Artikal broj " + std::to_string(i) + (i % 7 ? " čokolada" : " kafa")),
            Value("38700" + std::to_string(10000000 + i)),
            Value(std::int64_t{i % 1000}),
            Value(std::int64_t{i % 40}),
            Value(kv::Currency::fromRaw(12345 + i * 100)),
            Value(kv::Currency::fromRaw(990000 + i)),
            Value(0.25 * (i % 400)),
            Value(kv::DateTime::fromParts(2024, 1 + i % 12, 1 + i % 28)),
            Value(kv::DateTime::fromParts(2024, 3, 12, i % 24, i % 60, i % 60))};
}

const kv::TableGridData& Grid100k() {
    // The grid is built once and shared by every export format; reserving room for all 100,000
    // rows first avoids regrowing storage while rows are added.
    static const kv::TableGridData grid = [] {
        kv::TableGridData g(Columns());
        g.reserve(100000);
        for (int i = 0; i < 100000; ++i) g.addRow(Row(i));
        return g;
    }();
    return grid;
}

// Reports nothing and returns true from every step, so progress reporting adds no work to the
// export's time.
struct NoProgress : kv::ExportProgress {
    void start(std::size_t) override {}
    bool step(std::size_t) override { return true; }
    void end(std::size_t) override {}
};

// One folder per process, named after its id and created on the first call; every format writes
// into it under its own file name.
std::string Folder() {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kovira-bench-grid-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

void BM_Export(benchmark::State& state, kv::ExportFormat format, const char* name) {
    // Set on every run, so each format is written with the same separator and code page whatever
    // order the benchmarks run in.
    kv::platform::SetDecimalSeparator(',');
    kv::platform::SetFileCodePage("windows-1250");
    const kv::TableGridData& grid = Grid100k();
    NoProgress progress;
    kv::LogPrompter prompter;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // Each iteration writes the whole grid to a new file; the file is then measured and
        // removed inside the timed loop, so `bytes` holds the last iteration's size.
        const kv::ExportOutcome out = kv::ExportGrid(grid, format, Folder() + "/" + name, progress, prompter);
        if (out.status != kv::ExportOutcome::Status::Done) state.SkipWithError("export failed");
        bytes = std::filesystem::file_size(out.file);
        std::filesystem::remove(out.file);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * grid.rowCount()));
    // Reported in decimal megabytes (10^6 bytes).
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(BM_Export, csv, kv::ExportFormat::Csv, "izvoz.csv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, txt, kv::ExportFormat::Text, "izvoz.txt")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, html, kv::ExportFormat::Html, "izvoz.htm")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, xlsx, kv::ExportFormat::Xlsx, "izvoz.xlsx")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, xls, kv::ExportFormat::Xls, "izvoz.xls")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, dbf, kv::ExportFormat::DBase4, "izvoz.dbf")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace export_bench

namespace report_bench {

// A QApplication has to exist before any widget is made. argc and argv are static because Qt
// requires them to stay valid for the application's whole life, and the offscreen platform is
// chosen unless the environment names another, so the benchmark runs without a display.
QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_grid";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A grid of 10,000 records on screen, its report read from it, laid out,
// and drawn into the preview's pages.
void BM_GridReportReadyForPreview(benchmark::State& state) {
    App();
    const int rows = static_cast<int>(state.range(0));
    std::vector<kv::FieldDef> fields;
    // The model takes its field definitions from the export columns, so the types agree with the
    // values that Row() builds.
    for (const auto& c : export_bench::Columns()) fields.push_back(c.field);
    std::vector<std::vector<kv::Value>> data;
    for (int i = 0; i < rows; ++i) data.push_back(export_bench::Row(i));
    kv::test::TypedGridModel model(fields, std::move(data));
    QTableView grid;
    grid.setModel(&model);
    // A fixed width of 70 for every section keeps the report's layout the same from run to run.
    for (int c = 0; c < model.columnCount(); ++c) grid.horizontalHeader()->resizeSection(c, 70);

    int pages = 0;
    for (auto _ : state) {
        // The report is built inside the loop, so reading the texts from the grid counts in every
        // iteration, along with layout and drawing.
        const auto report = kv::gui::BuildGridReport(&grid);
        QPrinter printer(QPrinter::HighResolution);
        kv::gui::SetUpGridReportPage(printer, *report);
        QPrintPreviewWidget preview(&printer);
        // The connection has to be made before updatePreview, which emits paintRequested so that
        // DrawGridReport paints the pages into the preview's pictures.
        QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter* p) {
            QPainter painter(p);
            kv::gui::DrawGridReport(painter, *p, *report);
        });
        preview.updatePreview();
        // Holds the page count of the last iteration; the pages are the same in every iteration,
        // since the grid does not change.
        pages = preview.pageCount();
    }
    state.counters["pages"] = pages;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
// The argument is the number of rows in the grid, here 10,000.
BENCHMARK(BM_GridReportReadyForPreview)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace report_bench

}  // namespace

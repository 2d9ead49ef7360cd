// Speed of the grid tools on a large grid: the filter tool window's quick and
// composed filters over 100,000 records of ten columns (the goal: a composed
// filter at most 100 ms).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/util/FilterExpression.h"
#include "core/util/GridTools.h"
#include "core/util/MemTable.h"

namespace {

using kv::FieldType;

constexpr std::size_t kRecords = 100'000;

// An article list of ten columns, as a grid model would hand its records over.
const kv::MemTable& Articles() {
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
        std::mt19937 rng(7);
        const char* const words[] = {"Mlijeko", "Hljeb", "Čokolada", "Sok", "Jogurt", "Kafa", "Šećer", "Brašno"};
        for (std::size_t i = 0; i < kRecords; ++i) {
            t->append();
            t->field("Sifra").setValue(kv::Value(static_cast<std::int64_t>(i + 1)));
            t->field("Naziv").setValue(kv::Value(std::string(words[rng() % 8]) + " " + std::to_string(rng() % 1000) + " g"));
            t->field("Grupa").setValue(kv::Value(static_cast<std::int64_t>(rng() % 20)));
            t->field("Tarifa").setValue(rng() % 3 ? "E" : "K");
            t->field("Cijena").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 1'000'000))));
            t->field("Kolicina").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 100'000))));
            t->field("Iznos").setValue(kv::Value(kv::Currency::fromRaw(static_cast<std::int64_t>(rng() % 10'000'000))));
            t->field("Datum").setValue(kv::Value(kv::DateTime::fromParts(2024, 1 + rng() % 12, 1 + rng() % 28)));
            t->field("Barkod").setValue(kv::Value("387" + std::to_string(1'000'000'000 + rng() % 1'000'000'000)));
            if (rng() % 4) t->field("Opis").setValue(kv::Value(std::string("Opis artikla ") + std::to_string(i)));
            t->post();
        }
        return t;
    }();
    return *table;
}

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
        passed = 0;
        for (rec.row = 0; rec.row < t.recordCount(); ++rec.row) passed += f.matches(rec) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

// "Filtriraj vrijednost" on a name.
void BM_QuickFilter(benchmark::State& state) { RunFilter(state, kv::QuickFilter("Naziv", "Sok 500 g")); }
BENCHMARK(BM_QuickFilter)->Unit(benchmark::kMillisecond);

// Four conditions joined by "ADD": BEGIN, >=, IN and EMPTY.
void BM_ComposedFilter(benchmark::State& state) {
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

}  // namespace

/*
 * Fills a register file with sample data: a small hand-written set of code lists and articles for
 * trying the program, and a large generated set of articles and documents for volume tests. Each
 * run happens inside one immediate transaction of the register's connection, so its rows appear
 * together or not at all. The demo load counts existing rows under the write lock before adding
 * any. Rows go in through plain INSERT statements built from the table catalogue's column
 * definitions and bound with Bind, so no document numbering or other register logic runs.
 */
#include "core/register/DemoData.h"

#include <ostream>
#include <random>

#include "core/platform/Platform.h"
#include "core/register/Passwords.h"
#include "core/register/uDMGlavni.h"
#include "core/util/DateTime.h"

namespace kv::reg {

namespace {

// The table name is pasted into the SQL, so only the fixed table names of this file are passed.
std::int64_t Count(TDMGlavni& dm, const char* table) {
    auto st = dm.Baza().prepare(std::string("SELECT count(*) FROM ") + table);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// The pairs go through Record::set. Then every column of the table is listed in table order and
// bound, so columns not named in `values` are written with whatever the new Record holds. The
// statement is prepared anew on each call.
void Add(TDMGlavni& dm, const char* table, std::initializer_list<std::pair<const char*, Value>> values) {
    Record r(TableDef(table));
    for (const auto& [col, v] : values) r.set(col, v);
    // Inside the caller's transaction: plain inserts, no numbering.
    const Table& t = *r.table;
    std::string cols, marks;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        cols += std::string(i ? ", " : "") + t.columns[i].name;
        marks += i ? ", ?" : "?";
    }
    auto st = dm.Baza().prepare(std::string("INSERT INTO ") + t.name + " (" + cols + ") VALUES (" + marks + ")");
    for (size_t i = 0; i < t.columns.size(); ++i) Bind(st, static_cast<int>(i) + 1, t.columns[i], r.values[i]);
    st.exec();
}

// M and S both make text values; M marks decimal text written exactly as it should be stored, so
// demo prices never pass through a binary floating-point literal.
Value M(const char* decimal) { return Value(std::string(decimal)); }
Value S(const char* text) { return Value(std::string(text)); }
Value I(std::int64_t n) { return Value(n); }

void AddCodeLists(TDMGlavni& dm) {
    // Tariffs and the labels the fiscal device knows for their rates.
    Add(dm, "Tarifa", {{"SIFRA", S("A")}, {"STOPA", M("0")}, {"FiskTax", S("A")}});
    Add(dm, "Tarifa", {{"SIFRA", S("E")}, {"STOPA", M("17")}, {"FiskTax", S("E")}});
    Add(dm, "Tarifa", {{"SIFRA", S("K")}, {"STOPA", M("0")}, {"FiskTax", S("K")}});
    // Payment types; "0" is the default of a new invoice.
    const std::pair<const char*, int> pay[] = {{"Gotovina", 1}, {"Kartica", 2},       {"Ček", 3},    {"Bankarski prenos", 4},
                                               {"Vaučer", 5},   {"Mobilni novac", 6}, {"Ostalo", 0}};
    // Codes are the array positions as text: Gotovina becomes "0" with fiscal type 1, Ostalo "6"
    // with fiscal type 0.
    for (int i = 0; i < 7; ++i)
        Add(dm, "PaymentType", {{"Sifra", Value(std::to_string(i))}, {"Opis", S(pay[i].first)}, {"FiskPayType", I(pay[i].second)}});
    Add(dm, "Radnik", {{"Username", S("ana")}, {"PrezimeIme", S("Marković Ana")}, {"Pass", Value(HashPassword("1111"))}});
    Add(dm, "Radnik", {{"Username", S("marko")}, {"PrezimeIme", S("Petrović Marko")}, {"Pass", Value(HashPassword("2222"))}});
    const std::pair<const char*, const char*> groups[] = {
        {"01", "Pića"}, {"02", "Hrana"}, {"03", "Kućna hemija"}, {"04", "Voće i povrće"}};
    for (auto [s, n] : groups) Add(dm, "Grupa", {{"Sifra", S(s)}, {"Naziv", S(n)}});
    Add(dm, "Partner", {{"PARTNERSIFRA", S("P001")}, {"PARTNERNAZIV", S("Trgovina Jela d.o.o.")},
                        {"PARTNERADRESA", S("Kralja Petra I 12")}, {"PARTNERMJESTO", S("Banja Luka")},
                        {"PARTNERIJIB", S("4400000000001")}, {"PARTNERPIB", S("400000000001")}});
    Add(dm, "Partner", {{"PARTNERSIFRA", S("P002")}, {"PARTNERNAZIV", S("Ugostitelj Most")},
                        {"PARTNERADRESA", S("Obala 3")}, {"PARTNERMJESTO", S("Doboj")},
                        {"PARTNERIJIB", S("4400000000002")}, {"PARTNERPIB", S("")}});
    Add(dm, "Kart", {{"KARTSIFRA", S("K001")}, {"KARTNAZIV", S("Kartica lojalnosti")}});
    Add(dm, "Kart", {{"KARTSIFRA", S("K002")}, {"KARTNAZIV", S("Zaposleni")}});
    // Through DiscountFor, card K001 gives article 1003 its own 10 % and articles of group 01 5 %;
    // K002 gives group 02 12.5 %.
    Add(dm, "Rabat", {{"RABATKART", S("K001")}, {"RABATTIP", S("G")}, {"RABATSIFRA", S("01")}, {"RABATPROC", M("5")}});
    Add(dm, "Rabat", {{"RABATKART", S("K001")}, {"RABATTIP", S("A")}, {"RABATSIFRA", S("1003")}, {"RABATPROC", M("10")}});
    Add(dm, "Rabat", {{"RABATKART", S("K002")}, {"RABATTIP", S("G")}, {"RABATSIFRA", S("02")}, {"RABATPROC", M("12.5")}});
}

void AddDemoArticles(TDMGlavni& dm) {
    struct A {
        const char *sifra, *naziv, *grupa, *tarifa, *cijena;
        std::initializer_list<const char*> barcodes;
    };
    // Ten articles with zero to three barcodes each; 1007 has none, and 2000 and 2001 carry short
    // codes.
    const A articles[] = {
        {"1001", "Voda mineralna 1,5 l", "01", "E", "1.20", {"3870000000011"}},
        {"1002", "Sok narandža 1 l", "01", "E", "2.45", {"3870000000028", "3870000000035"}},
        {"1003", "Kafa mljevena 200 g", "02", "E", "4.90", {"3870000000042"}},
        {"1004", "Hljeb bijeli 500 g", "02", "K", "1.10", {"3870000000059"}},
        {"1005", "Mlijeko 2,8 % 1 l", "02", "E", "1.75", {"3870000000066", "3870000000073", "3870000000080"}},
        {"1006", "Deterdžent 3 kg", "03", "E", "12.99", {"3870000000097"}},
        {"1007", "Sapun tečni 500 ml", "03", "E", "3.40", {}},
        {"1008", "Knjiga \"Priče\"", "02", "A", "15.00", {"9780000000002"}},
        {"2000", "Jabuke (vaga)", "04", "E", "2.30", {"2100001"}},
        {"2001", "Banane (vaga)", "04", "E", "2.80", {"2100002"}},
    };
    for (const auto& a : articles) {
        Add(dm, "Artikl", {{"Sifra", S(a.sifra)}, {"Naziv", S(a.naziv)}, {"Grupa", S(a.grupa)},
                           {"Tarifa", S(a.tarifa)}, {"Cijena", M(a.cijena)}});
        for (const char* b : a.barcodes) Add(dm, "Barkod", {{"Sifra", S(b)}, {"Artikl", S(a.sifra)}});
    }
}

}  // namespace

// Returns false, writing nothing, when any of the five checked tables has a row. The counts run
// under the write lock, so a second instance loading into the same file at once waits, then finds
// the first one's rows instead of adding them again.
bool LoadDemoData(TDMGlavni& dm) {
    return dm.Baza().immediate([&] {
        for (const char* t : {"Artikl", "Tarifa", "Radnik", "PaymentType", "Doku"})
            if (Count(dm, t) > 0) return false;
        AddCodeLists(dm);
        AddDemoArticles(dm);
        return true;
    });
}

// Returns the process exit code: 0 also when the file was left alone, 1 for any exception, whose
// text names the file for database failures.
int DemoDataCommand(const std::string& path, std::ostream& out) {
    try {
        TDMGlavni dm(path);
        if (LoadDemoData(dm))
            out << "kovira: demo data loaded into " << path << " (cashiers ana/1111, marko/2222)" << std::endl;
        else
            out << "kovira: " << path << " already has data; left as it is" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        out << "kovira: " << e.what() << std::endl;
        return 1;
    }
}

void GenerateLargeSet(TDMGlavni& dm, const LargeSetOptions& o) {
    dm.Baza().immediate([&] {
        // Code lists are added only when Tarifa is empty; the generated rows rely on the tariffs,
        // groups and cashier ana they contain.
        if (Count(dm, "Tarifa") == 0) AddCodeLists(dm);
        // Seeded from the options, so the same seed and sizes give the same articles, prices and
        // lines.
        std::mt19937 rng(o.seed);
        const char* tariffs[] = {"A", "E", "E", "E", "K"};
        const char* groups[] = {"01", "02", "03", "04"};
        // Prepared once and re-bound per row; the reset after each exec lets the statement run
        // again.
        auto art = dm.Baza().prepare("INSERT INTO Artikl (Sifra, Naziv, Grupa, Tarifa, Cijena) VALUES (?, ?, ?, ?, ?)");
        auto bar = dm.Baza().prepare("INSERT INTO Barkod (Sifra, Artikl) VALUES (?, ?)");
        std::vector<std::pair<std::string, Currency>> list;
        list.reserve(o.articles);
        const Column& money = TableDef("Artikl").columns[4];
        for (int i = 0; i < o.articles; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "G%06d", i + 1);
            // Raw Currency units are ten-thousandths, so (50 + k) × 100 is whole cents: k = 0
            // gives 0.50, k = 49 999 gives 500.49.
            Currency price = Currency::fromRaw((50 + static_cast<std::int64_t>(rng() % 50'000)) * 100);
            art.bind(1, code);
            art.bind(2, "Artikl " + std::to_string(i + 1) + " pakovanje " + std::to_string(rng() % 1000) + " g");
            art.bind(3, groups[rng() % 4]);
            art.bind(4, tariffs[rng() % 5]);
            Bind(art, 5, money, price);
            art.exec();
            art.reset();
            // Article i gets i % 4 barcodes. For i = 1 and b = 0 the code is 38, 000000002 and 00,
            // giving 3800000000200.
            for (int b = 0; b < i % 4; ++b) {
                char ean[24];
                std::snprintf(ean, sizeof ean, "38%09d%02d", i + 1, b);
                bar.bind(1, ean);
                bar.bind(2, code);
                bar.exec();
                bar.reset();
            }
            list.emplace_back(code, price);
        }
        // Without articles there is nothing to pick lines from, and list.size() would be a zero
        // divisor below.
        if (list.empty()) return;
        auto doc = dm.Baza().prepare(
            "INSERT INTO Doku (Godina, UI, Broj, Opis, Storno, Status, Datum, SysTime, Cashier, NacinPL, ID, Nivelacija, "
            "Placeno) VALUES (?, ?, ?, '', 0, 1, ?, ?, 'ana', '0', ?, 0, ?)");
        auto line = dm.Baza().prepare(
            "INSERT INTO Prom (DokuGodina, DokuUI, DokuBroj, Stavka, Artikl, BarKod, Opis, KolUlaz, KolIzlaz, Cijena, "
            "Iznos, Tarifa, Stopa, Rabat) VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, 'E', 17, 0)");
        const Column& qty = TableDef("Prom").columns[7];
        // Documents needed, rounded up: 1000 lines at 30 per document make 34, the last holding
        // 10.
        const std::int64_t docs = (o.lines + o.linesPerDocument - 1) / o.linesPerDocument;
        std::int64_t next[2][2] = {{1, 1}, {1, 1}};  // [year][kind]
        std::int64_t written = 0;
        for (std::int64_t d = 0; d < docs; ++d) {
            // The first half of the documents falls in firstYear, the rest in the next year; with
            // 34 documents, d = 0 to 16 go to the first.
            const int y = d * 2 < docs ? 0 : 1;
            const int ui = (d % 20 == 0) ? kUlaz : kRacun;  // one receipt in twenty documents
            const std::int64_t broj = next[y][ui]++;
            // Spreads each half over its year: with 34 documents the divisor is 18, so d = 16
            // lands on day 324 and d = 18 on 365 % 365 = 0.
            const std::int64_t dayOfYear = (d * 365 / ((docs + 1) / 2 + 1)) % 365;
            DateTime day = DateTime::fromMs(DateTime::fromParts(o.firstYear + y, 1, 1).ms + dayOfYear * DateTime::kMsPerDay);
            Currency total;
            const int n = static_cast<int>(std::min<std::int64_t>(o.linesPerDocument, o.lines - written));
            for (int s = 1; s <= n; ++s) {
                const auto& [code, price] = list[rng() % list.size()];
                Currency q = Currency(1 + static_cast<int>(rng() % (ui == kUlaz ? 50 : 3)));
                // Each amount is rounded to hundredths before being added, so the header total
                // equals the sum of the stored line amounts.
                Currency amount = RoundCurr(-2, price * q);
                total += amount;
                line.bind(1, o.firstYear + y);
                line.bind(2, ui);
                line.bind(3, static_cast<int64_t>(broj));
                line.bind(4, s);
                line.bind(5, code);
                line.bind(6, code);
                Bind(line, 7, qty, ui == kUlaz ? Value(q) : Value(Currency()));
                Bind(line, 8, qty, ui == kUlaz ? Value(Currency()) : Value(q));
                Bind(line, 9, money, price);
                Bind(line, 10, money, amount);
                line.exec();
                line.reset();
            }
            written += n;
            // The header is written after its lines because its Placeno is their total.
            doc.bind(1, o.firstYear + y);
            doc.bind(2, ui);
            doc.bind(3, static_cast<int64_t>(broj));
            doc.bind(4, day.toIsoDate());
            // One second later per document from 09:00:00, wrapping every 36 000 s: d = 5 gives
            // 09:00:05 on its day.
            doc.bind(5, DateTime::fromMs(day.ms + 9 * 3'600'000 + (d % 36'000) * 1000).toIso(' '));
            doc.bind(6, platform::NewGuid());
            Bind(doc, 7, money, total);
            doc.exec();
            doc.reset();
        }
    });
}

}  // namespace kv::reg

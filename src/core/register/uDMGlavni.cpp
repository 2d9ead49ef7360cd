/*
 * Reads and writes the register's SQLite file through baza_. Table reads build their SELECT from
 * the Table definitions and return Records holding the values, a stored copy of them and the
 * rowid. Save and Delete write those back: they check required columns, number new documents and
 * lines, and match on rowid plus the stored key values, so a row another program changed or
 * removed is not overwritten. Code-list tables refuse changes to existing rows while the server
 * link is on. Totals, stock and the fiscal recap are summed as integers in SQL, and separate
 * queries serve article lookup, login and the password store.
 */
#include "core/register/uDMGlavni.h"

#include <sqlite3.h>

#include "core/platform/Platform.h"
#include "core/register/Passwords.h"
#include "core/util/TextCase.h"

namespace kv::reg {

namespace {

// Column names comma-joined in definition order; Select, Insert and Update all rely on this order
// matching Record::values.
std::string ColumnList(const Table& t) {
    std::string s;
    for (const auto& c : t.columns) {
        if (!s.empty()) s += ", ";
        s += c.name;
    }
    return s;
}

// Binds params to ?1, ?2, ... in order: strings and 64-bit integers as such, anything else
// (std::monostate included) as NULL.
void BindParams(SQLite::Statement& st, const std::vector<Value>& params) {
    int i = 1;
    for (const auto& p : params) {
        if (auto* s = std::get_if<std::string>(&p))
            st.bind(i, *s);
        else if (auto* n = std::get_if<std::int64_t>(&p))
            st.bind(i, static_cast<int64_t>(*n));
        else
            st.bind(i);
        ++i;
    }
}

// A value is missing when it is NULL or an empty string; a zero number counts as present.
bool Missing(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    auto* s = std::get_if<std::string>(&v);
    return s && s->empty();
}

// Totals and stock are summed in whole hundredths / ten-thousandths, so a
// thousand lines of 0.10 make exactly 100.00 whatever SQLite stored.
const char* kSumIznos = "SUM(CAST(ROUND(Iznos * 100) AS INTEGER))";

}  // namespace

TDMGlavni::TDMGlavni(const std::string& path) : baza_(path) {}

std::vector<Record> TDMGlavni::Select(const Table& t, const std::string& tail, const std::vector<Value>& params) {
    std::vector<Record> rows;
    try {
        // rowid is appended after the defined columns, so it is read back at index n; the tail
        // carries the WHERE and ORDER BY with their ? marks.
        auto cached = baza_.cached("SELECT " + ColumnList(t) + ", rowid FROM " + t.name + " " + tail);
        SQLite::Statement& st = *cached;
        BindParams(st, params);
        const int n = static_cast<int>(t.columns.size());
        while (st.executeStep()) {
            Record r(t);
            for (int i = 0; i < n; ++i) r.values[i] = Read(st, i, t.columns[i]);
            r.rowid = st.getColumn(n).getInt64();
            // The stored copy is what Update and Delete later match the key columns against.
            r.stored = r.values;
            rows.push_back(std::move(r));
        }
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, t.name);
    }
    return rows;
}

std::vector<Record> TDMGlavni::Grupa() { return Select(TableDef("Grupa"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Radnik() { return Select(TableDef("Radnik"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Tarifa() { return Select(TableDef("Tarifa"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Artikl() { return Select(TableDef("Artikl"), "ORDER BY rowid"); }
// The method name and the table name differ: this reads the PaymentType table.
std::vector<Record> TDMGlavni::NacPl() { return Select(TableDef("PaymentType"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Partner() { return Select(TableDef("Partner"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Kart() { return Select(TableDef("Kart"), "ORDER BY rowid"); }
std::vector<Record> TDMGlavni::Barkod(const std::string& artiklSifra) {
    return Select(TableDef("Barkod"), "WHERE Artikl = ? ORDER BY rowid", {artiklSifra});
}
std::vector<Record> TDMGlavni::Rabat(const std::string& kartSifra) {
    return Select(TableDef("Rabat"), "WHERE RABATKART = ? ORDER BY rowid", {kartSifra});
}
std::optional<Record> TDMGlavni::ArtiklBySifra(const std::string& sifra) {
    // LIMIT 1: with duplicate Sifra values, the first row SQLite returns is taken.
    auto rows = Select(TableDef("Artikl"), "WHERE Sifra = ? LIMIT 1", {sifra});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Record TDMGlavni::NewRecord(const std::string& table) { return Record(TableDef(table)); }

Record TDMGlavni::NewArtikl(const std::optional<std::string>& currentGrupa,
                            const std::optional<std::string>& currentTarifa) {
    Record r(TableDef("Artikl"));
    if (currentGrupa) r.set("Grupa", *currentGrupa);
    if (currentTarifa) r.set("Tarifa", *currentTarifa);
    // A new article starts at a price of zero rather than NULL.
    r.set("Cijena", Currency(0));
    return r;
}

Record TDMGlavni::NewBarkod(const std::optional<std::string>& currentArtikl) {
    Record r(TableDef("Barkod"));
    if (currentArtikl) r.set("Artikl", *currentArtikl);
    r.set("Sifra", std::string());
    return r;
}

void TDMGlavni::Insert(Record& row) {
    const Table& t = *row.table;
    std::string marks;
    // One ? per column; for example, three columns give "?, ?, ?".
    for (size_t i = 0; i < t.columns.size(); ++i) marks += i ? ", ?" : "?";
    auto st = baza_.cached(std::string("INSERT INTO ") + t.name + " (" + ColumnList(t) + ") VALUES (" + marks + ")");
    for (size_t i = 0; i < t.columns.size(); ++i) Bind(*st, static_cast<int>(i) + 1, t.columns[i], row.values[i]);
    st->exec();
    // The record gets its new rowid, which later Update and Delete calls match on.
    row.rowid = baza_.db().getLastInsertRowid();
}

void TDMGlavni::Update(Record& row) {
    const Table& t = *row.table;
    std::string sql = std::string("UPDATE ") + t.name + " SET ";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += std::string(i ? ", " : "") + t.columns[i].name + " = ?";
    sql += " WHERE rowid = ?";
    const auto keys = t.keyColumns();
    // Besides rowid, every key column must still hold its stored value; if another program changed
    // a key or removed the row, no row matches.
    for (int k : keys) sql += std::string(" AND ") + t.columns[k].name + " = ?";
    auto st = baza_.cached(sql);
    int p = 1;
    for (size_t i = 0; i < t.columns.size(); ++i) Bind(*st, p++, t.columns[i], row.values[i]);
    st->bind(p++, static_cast<int64_t>(row.rowid));
    for (int k : keys) Bind(*st, p++, t.columns[k], row.stored[k]);
    // exec returns the changed row count; zero means the row is gone or its key moved, and this is
    // reported as a DatabaseError.
    if (st->exec() == 0)
        throw DatabaseError(DatabaseError::Kind::Other, std::string("Zapis u tabeli ") + t.name +
                                                            " je u međuvremenu promijenjen ili obrisan.");
}

bool TDMGlavni::Save(Record& row) {
    const Table& t = *row.table;
    // Only existing rows of a code list are refused while the server link is on; new rows are
    // still inserted. false tells the caller nothing was written.
    if (!row.isNew() && t.codeList && ServerLinkOn()) return false;
    const bool doku = t.name == std::string("Doku"), prom = t.name == std::string("Prom");
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        if (!(c.key || c.required)) continue;
        // The number of a new document or line is taken when it is saved.
        if (row.isNew() && ((doku && c.name == std::string("Broj")) || (prom && c.name == std::string("Stavka"))))
            continue;
        // Key and required columns must be non-NULL and non-empty; otherwise RequiredFieldError
        // names the first missing column before anything is written.
        if (Missing(row.values[i])) throw RequiredFieldError(c.name);
    }
    try {
        // A new Doku row with a Broj already set, or a new Prom row with a Stavka, skips numbering
        // and is inserted as given.
        if (row.isNew() && doku && row.isNull("Broj")) {
            NewDocument(row);
        } else if (row.isNew() && prom && row.isNull("Stavka")) {
            baza_.immediate([&] {
                // The next line number is one above the document's highest, or 1 for a document
                // with no lines; reading it and inserting happen in the same immediate call.
                auto st = baza_.prepare(
                    "SELECT IFNULL(MAX(Stavka), 0) + 1 FROM Prom WHERE DokuGodina = ? AND DokuUI = ? AND DokuBroj = ?");
                // Binds the first three Prom columns as the document key, so Prom's definition
                // must begin with DokuGodina, DokuUI and DokuBroj in that order.
                for (int i = 0; i < 3; ++i) Bind(st, i + 1, t.columns[i], row.values[i]);
                st.executeStep();
                // The number taken is kept in vStavka as well as in the row.
                vStavka = static_cast<std::int32_t>(st.getColumn(0).getInt64());
                row.set("Stavka", std::int64_t(vStavka));
                Insert(row);
            });
        } else if (row.isNew()) {
            baza_.immediate([&] { Insert(row); });
        } else {
            baza_.immediate([&] { Update(row); });
        }
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, t.name);
    }
    // Reached only after a successful write: the saved values become the stored key for the next
    // Update or Delete.
    row.stored = row.values;
    return true;
}

bool TDMGlavni::Delete(const Record& row) {
    const Table& t = *row.table;
    // A record never saved has nothing in the file, so deleting it succeeds at once.
    if (row.isNew()) return true;
    if (t.codeList && ServerLinkOn()) return false;
    if (t.name == std::string("Doku")) {
        // Key values are taken from the stored copy; a non-integer value reads as 0.
        auto key = [&](int i) {
            auto* v = std::get_if<std::int64_t>(&row.stored[i]);
            return v ? *v : 0;
        };
        // A document is removed together with all its lines through DeleteDocument rather than by
        // rowid.
        DeleteDocument(static_cast<int>(key(0)), static_cast<int>(key(1)), key(2));
        return true;
    }
    try {
        baza_.immediate([&] {
            std::string sql = std::string("DELETE FROM ") + t.name + " WHERE rowid = ?";
            const auto keys = t.keyColumns();
            // Same match as Update: rowid and the stored key. A row already changed by someone
            // else is left alone, and no error is raised.
            for (int k : keys) sql += std::string(" AND ") + t.columns[k].name + " = ?";
            auto st = baza_.prepare(sql);
            st.bind(1, static_cast<int64_t>(row.rowid));
            int p = 2;
            for (int k : keys) Bind(st, p++, t.columns[k], row.stored[k]);
            st.exec();
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, t.name);
    }
    return true;
}

std::vector<Record> TDMGlavni::Racuni(int godina) {
    // UI 1 rows of the year in Broj order; Ulazi gives the UI 0 rows, newest first.
    return Select(TableDef("Doku"), "WHERE Godina = ? AND UI = 1 ORDER BY Broj", {std::int64_t(godina)});
}

std::optional<Record> TDMGlavni::Dokument(int godina, int ui, std::int64_t broj) {
    auto rows = Select(TableDef("Doku"), "WHERE Godina = ? AND UI = ? AND Broj = ?",
                       {std::int64_t(godina), std::int64_t(ui), broj});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::optional<Record> TDMGlavni::LastRacun(int godina) {
    auto rows = Select(TableDef("Doku"), "WHERE Godina = ? AND UI = 1 ORDER BY Broj DESC LIMIT 1", {std::int64_t(godina)});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// Next higher number of the same year, or nullopt after the last; gaps left by deleted invoices
// are stepped over.
std::optional<Record> TDMGlavni::NextRacun(int godina, std::int64_t broj) {
    auto rows = Select(TableDef("Doku"), "WHERE Godina = ? AND UI = 1 AND Broj > ? ORDER BY Broj LIMIT 1",
                       {std::int64_t(godina), broj});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<Record> TDMGlavni::Ulazi(int godina) {
    return Select(TableDef("Doku"), "WHERE Godina = ? AND UI = 0 ORDER BY Broj DESC", {std::int64_t(godina)});
}

std::vector<Record> TDMGlavni::StavkeRac(int godina, int ui, std::int64_t broj) {
    return Select(TableDef("Prom"), "WHERE DokuGodina = ? AND DokuUI = ? AND DokuBroj = ? ORDER BY Stavka",
                  {std::int64_t(godina), std::int64_t(ui), broj});
}

std::optional<Currency> TDMGlavni::ZbirRac(int godina, int ui, std::int64_t broj) {
    try {
        // Each line is rounded to whole hundredths before summing, and the sum times 100 gives the
        // ten-thousandths Currency::fromRaw takes. For example, lines of 0.10 and 1.25 sum to 135,
        // giving raw 13500, which is 1.35.
        auto st = baza_.prepare(std::string("SELECT ") + kSumIznos +
                                " FROM Prom WHERE DokuGodina = ? AND DokuUI = ? AND DokuBroj = ?");
        BindParams(st, {std::int64_t(godina), std::int64_t(ui), broj});
        st.executeStep();
        // SUM over no lines is NULL, so a document without lines gives nullopt rather than zero.
        if (st.getColumn(0).isNull()) return std::nullopt;
        return Currency::fromRaw(st.getColumn(0).getInt64() * 100);
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "ZbirRac");
    }
}

std::int64_t TDMGlavni::NoviDoku(int godina, int ui) {
    try {
        // One above the highest number of that year and direction, or 1 when there is none; for
        // example, a highest of 57 gives 58.
        auto st = baza_.prepare("SELECT IFNULL(MAX(Broj), 0) + 1 AS Broj FROM Doku WHERE Godina = ? AND UI = ?");
        BindParams(st, {std::int64_t(godina), std::int64_t(ui)});
        st.executeStep();
        return st.getColumn(0).getInt64();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "NoviDoku");
    }
}

std::int64_t TDMGlavni::NewDocument(Record& header) {
    if (header.isNull("Godina")) throw RequiredFieldError("Godina");
    if (header.isNull("UI")) throw RequiredFieldError("UI");
    const int godina = static_cast<int>(*header.integer("Godina"));
    const int ui = static_cast<int>(*header.integer("UI"));
    if (header.text("ID").empty()) header.set("ID", platform::NewGuid());
    try {
        baza_.immediate([&] {
            // Taking the number, clearing old lines and inserting are done in one immediate call.
            const std::int64_t broj = NoviDoku(godina, ui);
            // Lines of a document deleted outside Kovira must not turn up
            // under the new one.
            auto del = baza_.prepare("DELETE FROM Prom WHERE DokuGodina = ? AND DokuUI = ? AND DokuBroj = ?");
            BindParams(del, {std::int64_t(godina), std::int64_t(ui), broj});
            del.exec();
            header.set("Broj", broj);
            Insert(header);
        });
    } catch (const std::exception&) {
        // On failure Broj is cleared and rowid reset, so the record is new again and a retry takes
        // a fresh number.
        header.values[header.table->index("Broj")] = std::monostate{};
        header.rowid = 0;
        throw;
    }
    header.stored = header.values;
    return *header.integer("Broj");
}

std::optional<std::int64_t> TDMGlavni::Otvoren(int godina) {
    try {
        // The lowest invoice number of the year still at Status 0; nullopt when there are no
        // invoices or every invoice has another status.
        auto st = baza_.prepare("SELECT MIN(Broj) FROM Doku WHERE Godina = ? AND UI = 1 AND Status = 0");
        BindParams(st, {std::int64_t(godina)});
        st.executeStep();
        if (st.getColumn(0).isNull()) return std::nullopt;
        return st.getColumn(0).getInt64();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Otvoren");
    }
}

std::optional<Currency> TDMGlavni::Zalihe(int godina, const std::string& sifra) {
    try {
        // Stock is intake minus output over all lines of the article in that year, each rounded to
        // ten-thousandths, with NULL quantities counting as 0. For example, in 2.5 and out 0.75
        // give 25000 - 7500 = 17500, read as 1.7500.
        auto st = baza_.prepare(
            "SELECT SUM(CAST(ROUND(IFNULL(KolUlaz, 0) * 10000) AS INTEGER) - "
            "CAST(ROUND(IFNULL(KolIzlaz, 0) * 10000) AS INTEGER)) AS Stanje "
            "FROM Prom WHERE Artikl = ? AND DokuGodina = ?");
        BindParams(st, {sifra, std::int64_t(godina)});
        st.executeStep();
        if (st.getColumn(0).isNull()) return std::nullopt;
        return Currency::fromRaw(st.getColumn(0).getInt64());
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Zalihe");
    }
}

void TDMGlavni::DeleteDocument(int godina, int ui, std::int64_t broj) {
    try {
        baza_.immediate([&] {
            // Lines are deleted first, then the header, inside one immediate call.
            for (const char* sql : {"DELETE FROM Prom WHERE DokuGodina = ? AND DokuUI = ? AND DokuBroj = ?",
                                    "DELETE FROM Doku WHERE Godina = ? AND UI = ? AND Broj = ?"}) {
                auto st = baza_.prepare(sql);
                BindParams(st, {std::int64_t(godina), std::int64_t(ui), broj});
                st.exec();
            }
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Doku");
    }
}

namespace {
// Columns of the article search list, in this order.
const char* kArtiklBarKod =
    "SELECT Artikl.Sifra, Artikl.Naziv, Artikl.Grupa, Artikl.Tarifa, Artikl.Cijena, Tarifa.STOPA, "
    "Barkod.Sifra AS Barkod "
    "FROM Artikl LEFT OUTER JOIN Barkod ON Artikl.Sifra = Barkod.Artikl, Tarifa "
    "WHERE Tarifa.SIFRA = Artikl.Tarifa";

// Reads one row in the column order of kArtiklBarKod; the lookups below select the same seven
// columns so they can share this reader. Text is copied with its byte length; a NULL price reads
// as zero, while a NULL rate stays empty.
ArtiklBarKodRow ReadArtiklBarKod(SQLite::Statement& st) {
    auto text = [&](int i) {
        const SQLite::Column c = st.getColumn(i);
        return std::string(c.getText(), c.getBytes());
    };
    ArtiklBarKodRow r;
    r.Sifra = text(0);
    r.Naziv = text(1);
    r.Grupa = text(2);
    r.Tarifa = text(3);
    r.Cijena = ReadDecimal(st, 4, 2).value_or(Currency());
    r.STOPA = ReadDecimal(st, 5, 2);
    r.Barkod = text(6);
    return r;
}
}  // namespace

// An article with several barcodes appears once per barcode, and one without any appears once; an
// article whose Tarifa has no row is left out by the join.
std::vector<ArtiklBarKodRow> TDMGlavni::ArtiklBarKod() {
    std::vector<ArtiklBarKodRow> rows;
    try {
        auto st = baza_.prepare(kArtiklBarKod);
        while (st.executeStep()) rows.push_back(ReadArtiklBarKod(st));
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "ArtiklBarKod");
    }
    return rows;
}

std::optional<ArtiklBarKodRow> TDMGlavni::FindOne(const std::string& sql, const std::string& param) {
    try {
        auto st = baza_.prepare(sql);
        st.bind(1, param);
        // Only the first row is read; no row gives nullopt.
        if (!st.executeStep()) return std::nullopt;
        return ReadArtiklBarKod(st);
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "ArtiklBarKod");
    }
}

// When several articles share a barcode, the one with the lowest Sifra is taken; the inner joins
// drop an article with no matching Tarifa.
std::optional<ArtiklBarKodRow> TDMGlavni::FindBarcode(const std::string& barkod) {
    return FindOne(
        "SELECT Artikl.Sifra, Artikl.Naziv, Artikl.Grupa, Artikl.Tarifa, Artikl.Cijena, Tarifa.STOPA, Barkod.Sifra "
        "FROM Barkod JOIN Artikl ON Artikl.Sifra = Barkod.Artikl JOIN Tarifa ON Tarifa.SIFRA = Artikl.Tarifa "
        "WHERE Barkod.Sifra = ? ORDER BY Artikl.Sifra LIMIT 1",
        barkod);
}

// The seventh column is selected as '' so ReadArtiklBarKod reads the same seven columns.
std::optional<ArtiklBarKodRow> TDMGlavni::FindArticle(const std::string& sifra) {
    return FindOne(
        "SELECT Artikl.Sifra, Artikl.Naziv, Artikl.Grupa, Artikl.Tarifa, Artikl.Cijena, Tarifa.STOPA, '' "
        "FROM Artikl JOIN Tarifa ON Tarifa.SIFRA = Artikl.Tarifa WHERE Artikl.Sifra = ?",
        sifra);
}

std::optional<Record> TDMGlavni::LoginCheck(const std::string& username, const std::string& pass) {
    // Every row with that username is tried in turn; the first whose password matches is returned.
    auto rows = Select(TableDef("Radnik"), "WHERE Username = ?", {username});
    for (auto& r : rows) {
        const std::string stored = r.text("Pass");
        if (r.isNull("Pass")) continue;
        // Hashed passwords are checked by VerifyPassword; a hash that does not match moves on to
        // the next row.
        if (IsPasswordHash(stored)) {
            if (VerifyPassword(stored, pass)) return r;
            continue;
        }
        if (stored != pass) continue;
        // Stored as typed (an old file, or a list from the server): accepted
        // this once and replaced by its hash. Only the row still holding
        // that text is changed, so a password set meanwhile stays.
        const std::string hash = HashPassword(pass);
        try {
            baza_.immediate([&] {
                auto st = baza_.prepare("UPDATE Radnik SET Pass = ? WHERE rowid = ? AND Username = ? AND Pass = ?");
                st.bind(1, hash);
                st.bind(2, static_cast<int64_t>(r.rowid));
                st.bind(3, username);
                st.bind(4, stored);
                st.exec();
            });
        } catch (const DatabaseError&) {
            // The login stands even when the file is busy; the hash follows
            // at the next login.
        }
        // The returned record already holds the hash, with stored matching values, even if the
        // update did not go through.
        r.set("Pass", hash);
        r.stored = r.values;
        return r;
    }
    return std::nullopt;
}

bool TDMGlavni::SetPassword(const std::string& username, const std::string& pass) {
    // Passwords are not changed while the server link is on; the result is then false, just as
    // when no row has that username.
    if (ServerLinkOn()) return false;
    const std::string hash = HashPassword(pass);
    int changed = 0;
    try {
        baza_.immediate([&] {
            // Every row with that username gets the same hash.
            auto st = baza_.prepare("UPDATE Radnik SET Pass = ? WHERE Username = ?");
            st.bind(1, hash);
            st.bind(2, username);
            changed = st.exec();
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Radnik");
    }
    return changed > 0;
}

std::vector<Record> TDMGlavni::Podaci() { return Select(TableDef("Podaci"), "ORDER BY rowid"); }

void TDMGlavni::DelPodaci() {
    baza_.immediate([&] { baza_.db().exec("DELETE FROM Podaci"); });
}

void TDMGlavni::FillPodaci(const std::vector<Record>& rows) {
    try {
        baza_.immediate([&] {
            baza_.db().exec("DELETE FROM Podaci");
            // Rows are copied because Insert writes the new rowid into its record; the deletion
            // and the inserts share one immediate call.
            for (auto r : rows) Insert(r);
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Podaci");
    }
}

std::vector<RekapitulacijaRow> TDMGlavni::Rekapitulacija() {
    // Amounts in whole hundredths; TipRacuna "1" (refund) counts negative.
    // The list keeps every invoice the device named, also of types it does
    // not know: only sales and refunds of the two kinds are summed.
    const std::string amount = "SUM(CAST(ROUND(IZNOS * 100) AS INTEGER) * (1 - TipRacuna * 2))";
    const std::string vrsta = "CASE WHEN TipTrans = '0' THEN 'Promet' WHEN TipTrans = '4' THEN 'Avans' END";
    const std::string where = " FROM Podaci WHERE TipTrans IN ('0', '4') AND TipRacuna IN ('0', '1') ";
    // The first part gives one row per date and kind; the UNION ALL part adds one row per kind,
    // with Datum 'Ukupno', over all dates. No ORDER BY is given.
    const std::string sql = "SELECT Datum, " + vrsta + " AS Vrsta, " + amount + " AS Ukupno" + where +
                            "GROUP BY Datum, TipTrans UNION ALL SELECT 'Ukupno', " + vrsta + ", " + amount + where +
                            "GROUP BY TipTrans";
    std::vector<RekapitulacijaRow> rows;
    try {
        auto st = baza_.prepare(sql);
        while (st.executeStep())
            rows.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                            Currency::fromRaw(st.getColumn(2).getInt64() * 100)});
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        baza_.fail(e, "Rekapitulacija");
    }
    return rows;
}

// ---- Case folding for the article filter.

std::string FoldCase(const std::string& s) { return LowerText(s); }

// An empty filter matches every row; otherwise the lowered filter must occur anywhere in the
// lowered Opis text.
bool OpisMatches(const ArtiklBarKodRow& row, const std::string& filter) {
    if (filter.empty()) return true;
    return FoldCase(row.Opis()).find(FoldCase(filter)) != std::string::npos;
}

}  // namespace kv::reg

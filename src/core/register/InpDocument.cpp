/*
 * Turns the files of an input folder into confirmed invoices and hands them to the fiscal device.
 * Each file taken is recorded in UlazFajl with its folder, its name, the SHA-256 digest of its
 * bytes, and the invoice's year and number. Gotov stays 0 until the file is retired or swept away,
 * so a file seen again with the same bytes finds its invoice instead of making a second one. Take
 * works in two phases. First, every document is found or created in one immediate transaction,
 * with a savepoint per file. Then the unsigned documents are handed off with no transaction open,
 * and their signed headers are saved together in one short transaction.
 */
#include "core/register/InpDocument.h"


#include "core/app/Settings.h"
#include "core/device/Fiscalizer.h"
#include "core/device/InvoiceModel.h"
#include "core/inbox/CodePage.h"
#include "core/platform/Platform.h"
#include "core/register/HandOff.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/RegisterTexts.h"
#include "core/register/uDMGlavni.h"
#include "core/util/Digest.h"

namespace kv::reg {

// The digest keys a file by its content: the same name with changed bytes makes a new document,
// while the same bytes under the same name find the earlier one.
std::string ContentDigest(std::string_view bytes) { return Sha256Hex(bytes); }

// Creates the tracking table when it is missing; the index serves the lookups by folder, name and
// done flag.
void EnsureInpTable(TDMGlavni& db) {
    try {
        db.Baza().db().exec(
            "CREATE TABLE IF NOT EXISTS UlazFajl (Mapa TEXT NOT NULL, Naziv TEXT NOT NULL, Digest TEXT NOT NULL, "
            "Godina INTEGER NOT NULL, Broj INTEGER NOT NULL, Gotov INTEGER NOT NULL DEFAULT 0);\n"
            "CREATE INDEX IF NOT EXISTS UlazFajlNaziv ON UlazFajl (Mapa, Naziv, Gotov);");
    } catch (const std::exception& e) {
        db.Baza().fail(e, "UlazFajl");
    }
}

// Finds the invoice of the newest still-open record for this exact file (folder, name and digest);
// with no such record the result is nullopt.
std::optional<Record> FindInpDocument(TDMGlavni& db, const InpSource& src) {
    std::int64_t godina = 0, broj = 0;
    try {
        auto st = db.Baza().prepare(
            "SELECT Godina, Broj FROM UlazFajl WHERE Mapa = ? AND Naziv = ? AND Digest = ? AND Gotov = 0 "
            "ORDER BY rowid DESC LIMIT 1");
        BindText(st, 1, src.folder);
        BindText(st, 2, src.name);
        BindText(st, 3, src.digest);
        if (!st.executeStep()) return std::nullopt;
        godina = st.getColumn(0).getInt64();
        broj = st.getColumn(1).getInt64();
    } catch (const DatabaseError&) {
        // A DatabaseError passes on unchanged; any other exception goes to fail, with the table's
        // name.
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "UlazFajl");
    }
    return db.Dokument(static_cast<int>(godina), kRacun, broj);
}

namespace {
// A failure of the database for the log: it names the file, whatever raised it.
std::string DatabaseText(TDMGlavni& db, const std::exception& e) {
    // A DatabaseError's text already names the file; any other text gets the database path put in
    // front of it.
    if (dynamic_cast<const DatabaseError*>(&e)) return e.what();
    return "Baza podataka \"" + db.Baza().path() + "\": " + e.what();
}

// Maps a failed line check to its message; Ok gives an empty text, which CreateInpDocument never
// uses because it throws only on the other results.
const char* CheckText(LineCheck c) {
    switch (c) {
        case LineCheck::NoAmount: return texts::kNoAmount;
        case LineCheck::QuantityTooBig: return texts::kQuantityTooBig;
        case LineCheck::PriceTooBig: return texts::kPriceTooBig;
        case LineCheck::NoStock: return texts::kNoStock;
        case LineCheck::Ok: break;
    }
    return "";
}
}  // namespace

// Writes the header, every line and the file record of one sale in one immediate transaction, and
// returns the numbered header. An empty sale, or any line that fails CheckLine, throws InpError;
// inside Take, the file's savepoint then drops whatever was written.
Record CreateInpDocument(TDMGlavni& db, const inbox::InpSale& sale, const InpSource& src, const InpDefaults& d) {
    if (sale.items.empty()) throw inbox::InpError(texts::kNoLines);
    Record h = TDMGlavni::NewRecord("Doku");
    db.Baza().immediate([&] {
        h.set("Godina", std::int64_t(d.year)).set("UI", std::int64_t(kRacun)).set("Opis", std::string());
        // Confirmed as it is written: nobody ever sees it open.
        h.set("Storno", std::int64_t(0)).set("Status", std::int64_t(1)).set("Datum", d.workDate);
        // The payment type given in the file wins; the register's default fills in when the file
        // gives none.
        h.set("NacinPL", sale.nacinPL.value_or(d.nacinPL)).set("Placeno", Currency());
        h.set("ID", platform::NewGuid()).set("Cashier", d.cashier).set("SysTime", d.sysTime);
        // NewDocument assigns the number, which the lines and the file record below both need, so
        // it has to come first.
        db.NewDocument(h);
        const std::int64_t broj = *h.integer("Broj");
        // Items count from 1, so an error names the item as the file lists it, e.g. "item 3
        // (code): " and then the check's message.
        int n = 0;
        for (const auto& item : sale.items) {
            ++n;
            Record l = TDMGlavni::NewRecord("Prom");
            l.set("DokuGodina", std::int64_t(d.year)).set("DokuUI", std::int64_t(kRacun)).set("DokuBroj", broj);
            l.set("Artikl", item.artikl).set("Opis", item.opis).set("BarKod", std::string());
            l.set("Cijena", item.cijena).set("KolIzlaz", item.kolicina).set("Iznos", item.iznos);
            l.set("Tarifa", item.tarifa).set("Stopa", item.stopa);
            Currency available;
            // Stock is read only in stock mode 2; in any other mode, available stays zero.
            if (d.stockMode == 2) available = db.Zalihe(d.year, item.artikl).value_or(Currency());
            if (LineCheck c = CheckLine(l, d.stockMode, available); c != LineCheck::Ok)
                throw inbox::InpError("item " + std::to_string(n) + " (" + item.artikl + "): " + CheckText(c));
            db.Save(l);
        }
        // The file record is written in the same transaction as the document, so a document is
        // never stored without the record that lets its file find it again.
        try {
            auto st = db.Baza().prepare(
                "INSERT INTO UlazFajl (Mapa, Naziv, Digest, Godina, Broj, Gotov) VALUES (?, ?, ?, ?, ?, 0)");
            BindText(st, 1, src.folder);
            BindText(st, 2, src.name);
            BindText(st, 3, src.digest);
            st.bind(4, static_cast<std::int64_t>(d.year));
            st.bind(5, broj);
            st.exec();
        } catch (const std::exception& e) {
            db.Baza().fail(e, "UlazFajl");
        }
    });
    return h;
}

// Closes the open record of one file version; after this, a file with the same name and the same
// bytes would make a new document.
void RetireInpFile(TDMGlavni& db, const InpSource& src) {
    try {
        db.Baza().immediate([&] {
            auto st = db.Baza().prepare(
                "UPDATE UlazFajl SET Gotov = 1 WHERE Mapa = ? AND Naziv = ? AND Digest = ? AND Gotov = 0");
            BindText(st, 1, src.folder);
            BindText(st, 2, src.name);
            BindText(st, 3, src.digest);
            st.exec();
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "UlazFajl");
    }
}

void RetireInpFiles(TDMGlavni& db, const std::string& folder,
                    const std::vector<std::pair<std::string, std::string>>& nameDigest) {
    // An empty list opens no transaction; otherwise, all the files are retired under one outer
    // immediate call.
    if (nameDigest.empty()) return;
    db.Baza().immediate([&] {
        for (const auto& [name, digest] : nameDigest) RetireInpFile(db, {folder, name, digest});
    });
}

// Closes the open records of the folder whose name is not in present. For example, with present
// {a} and open rows a and b, only b's row is closed. The rows are read in full before any update,
// and the statement is reset before each new bind.
void SweepInpFiles(TDMGlavni& db, const std::string& folder, const std::set<std::string>& present) {
    try {
        db.Baza().immediate([&] {
            std::vector<std::pair<std::int64_t, std::string>> waiting;
            auto st = db.Baza().prepare("SELECT rowid, Naziv FROM UlazFajl WHERE Mapa = ? AND Gotov = 0");
            BindText(st, 1, folder);
            while (st.executeStep()) waiting.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getString());
            auto up = db.Baza().prepare("UPDATE UlazFajl SET Gotov = 1 WHERE rowid = ?");
            for (const auto& [rowid, name] : waiting) {
                if (present.count(name)) continue;
                up.reset();
                up.bind(1, rowid);
                up.exec();
            }
        });
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "UlazFajl");
    }
}

// db is a getter called at each use, so the road always follows whichever database is open at the
// time, or none.
RegisterInpRoad::RegisterInpRoad(std::function<TDMGlavni*()> db, SettingsRecord& kasaBaf, device::InvoiceModel& model,
                                 device::Fiscalizer& fisk, device::RequestLedger* ledger, bool* fiskIzKase)
    : db_(std::move(db)), kasaBaf_(kasaBaf), model_(model), fisk_(fisk), ledger_(ledger), fiskIzKase_(fiskIzKase) {}

// The work date is the settings' Datum when it is valid; otherwise it is today's local date, taken
// from clock().
DateTime RegisterInpRoad::workDate() const {
    auto d = kasaBaf_.date("Datum");
    if (d.ok())
        return DateTime::fromParts(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                                   static_cast<int>(static_cast<unsigned>(d.day())));
    std::time_t t = clock();
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::fromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Gathers what every document of one Take shares: the year, the work date, the save time to the
// second, the default payment type, the cashier and the stock mode.
InpDefaults RegisterInpRoad::defaults() const {
    std::time_t t = clock();
    std::tm tm{};
    localtime_r(&t, &tm);
    InpDefaults d;
    d.year = static_cast<int>(kasaBaf_.integer("Godina"));
    d.workDate = workDate();
    d.sysTime = DateTime::fromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    d.nacinPL = kasaBaf_.text("NacPl");
    d.cashier = kasaBaf_.text("Cashier");
    d.stockMode = static_cast<int>(kasaBaf_.integer("Zalihe"));
    return d;
}

std::vector<inbox::InpRoad::Result> RegisterInpRoad::Take(const std::string& folder, const std::vector<File>& files,
                                                          bool fiscalise) {
    const std::size_t n = files.size();
    std::vector<Result> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i].name = files[i].name;
    // With no database, every file stays Pending, with a message naming the database path.
    TDMGlavni* db = db_();
    if (!db) {
        // The register cannot serve: the files wait, nothing of theirs is lost.
        for (auto& x : r) {
            x.outcome = Outcome::Pending;
            x.message = "the cash register's database " + (databasePath.empty() ? kDatabaseName : databasePath) +
                        " is not open";
        }
        return r;
    }
    // A register busy in another instance is not waited for long here.
    struct BusyWait {
        TDMGlavni& db;
        // The busy timeout drops to busyWaitMs for this Take and returns to kBusyTimeoutMs however
        // Take is left.
        explicit BusyWait(TDMGlavni& d, int ms) : db(d) { db.Baza().db().setBusyTimeout(ms); }
        ~BusyWait() { db.Baza().db().setBusyTimeout(kBusyTimeoutMs); }
    } busyWait(*db, busyWaitMs);
    // docs holds each file's invoice header, or nothing when the file was not taken. resumed marks
    // documents that this instance found rather than created.
    std::vector<std::optional<Record>> docs(n);
    std::vector<bool> resumed(n, false);
    // A decimalSep of zero means the platform's separator is used.
    const char sep = decimalSep ? decimalSep : platform::DecimalSeparator();
    try {
        // The table is ensured once for each database pointer the road meets.
        if (ensured_ != db) {
            EnsureInpTable(*db);
            ensured_ = db;
        }
        const InpDefaults d = defaults();
        auto& sql = db->Baza().db();
        // One commit for all: each file inside its own savepoint, so one that
        // cannot be taken leaves nothing and the others stay.
        db->Baza().immediate([&] {
            for (std::size_t i = 0; i < n; ++i) {
                const InpSource src{folder, files[i].name, ContentDigest(files[i].bytes)};
                r[i].digest = src.digest;
                docs[i] = FindInpDocument(*db, src);
                if (docs[i]) {
                    // A document that this instance did not create may have reached the device in
                    // a run that stopped before its answer was kept, so its hand-off asks the
                    // device first.
                    resumed[i] = !fresh_.count(docs[i]->text("ID"));
                    continue;
                }
                // On success the savepoint is released; on an error it is rolled back and then
                // released, so the outer transaction goes on with the next file.
                sql.exec("SAVEPOINT inp");
                try {
                    docs[i] = CreateInpDocument(
                        *db, inbox::ReadInpFile(files[i].bytes, platform::FileCodePage(), sep), src, d);
                    sql.exec("RELEASE inp");
                    fresh_.insert(docs[i]->text("ID"));
                } catch (const std::exception& e) {
                    sql.exec("ROLLBACK TO inp");
                    sql.exec("RELEASE inp");
                    // Only file errors (unreadable content or code page) stay with their own file
                    // as NotLoaded; any other error leaves the whole transaction, and every file
                    // waits as Pending.
                    if (!dynamic_cast<const inbox::InpError*>(&e) && !dynamic_cast<const inbox::CodePageError*>(&e))
                        throw;
                    docs[i].reset();
                    r[i].message = e.what();
                }
            }
        });
    } catch (const std::exception& e) {
        // The database could not serve (locked by another program, disk
        // full): nothing was written, the files are tried again later.
        for (auto& x : r) {
            x.outcome = Outcome::Pending;
            x.message = DatabaseText(*db, e);
        }
        return r;
    }
    std::vector<std::size_t> toHandOff;
    for (std::size_t i = 0; i < n; ++i) {
        if (!docs[i]) continue;  // NotLoaded with its message
        r[i].broj = docs[i]->integer("Broj").value_or(0);
        const std::string no = "invoice " + std::to_string(r[i].broj);
        // A stored PFRBROJ means an earlier run already got the invoice signed, so it is reported
        // and not sent again.
        if (!docs[i]->text("PFRBROJ").empty()) {
            r[i].outcome = Outcome::Signed;
            r[i].message = no + " signed " + docs[i]->text("PFRBROJ") + " " + docs[i]->text("PFRTIME");
        } else {
            r[i].outcome = Outcome::Loaded;
            r[i].message = no + " confirmed";
            if (fiscalise) toHandOff.push_back(i);
        }
    }
    if (toHandOff.empty()) return r;

    // No transaction is open while the device is waited for (another
    // instance on this database never waits on this one's device); the
    // answers are written back afterwards in one short commit. Should that
    // commit fail, or Kovira stop before it, the request record holds every
    // signature, and the files (still there) resume their documents from it.
    std::vector<std::size_t> signedNow;
    // The headers collect here through the context instead of being saved by PrintFisk.
    std::vector<Record> signedHeaders;
    // The model's saved copy is written once for the batch: these invoices
    // are recovered from their files, documents and the request record,
    // never from that copy.
    device::InvoiceModel::Batch modelBatch(model_);
    for (std::size_t i : toHandOff) {
        Result& x = r[i];
        const std::string no = "invoice " + std::to_string(x.broj);
        HandOffContext hc{*db, model_, fisk_, ledger_, fiskIzKase_, kasaBaf_.text("Cashier"), resumed[i], &signedHeaders};
        std::string error;
        try {
            // Type 0 is the normal invoice, issued on the document's own Datum.
            error = PrintFisk(hc, *docs[i], 0, docs[i]->date("Datum").value_or(workDate()), clock());
        } catch (const std::exception& e) {
            // The answer could not be kept: the device may have signed it.
            x.outcome = Outcome::Pending;
            x.message = no + ": " + e.what();
            // The loop stops at the first invoice that is not signed, and later invoices stay
            // Loaded for a later Take; those already signed are still saved below.
            break;
        }
        // Once an attempt has been made, the ID leaves fresh_, so a later Take that finds this
        // document asks the device first.
        fresh_.erase(docs[i]->text("ID"));
        // A device still pending is reported as Pending, ahead of any error text.
        if (fisk_.pending()) {
            x.outcome = Outcome::Pending;
            x.message = no + ": " + error;
            break;
        }
        if (!error.empty()) {
            x.outcome = Outcome::Failed;
            x.message = no + ": " + error;
            break;
        }
        const auto& inv = model_.Invoice;
        x.outcome = Outcome::Signed;
        x.message = no + " signed " + inv.field("PFRnumber").asString() + " " + inv.field("PFRvrijeme").asString();
        signedNow.push_back(i);
    }
    // The signed headers are saved even when the loop stopped early.
    try {
        db->Baza().immediate([&] {
            for (Record& h : signedHeaders) db->Save(h);
        });
    } catch (const std::exception& e) {
        // Only the invoices signed in this Take are turned back to Pending, because their numbers
        // were not written.
        for (std::size_t i : signedNow) {
            r[i].outcome = Outcome::Pending;
            r[i].message = "invoice " + std::to_string(r[i].broj) + " signed, its number not stored: " +
                           DatabaseText(*db, e);
        }
    }
    return r;
}

void RegisterInpRoad::Retired(const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& nameDigest) {
    // With no open database nothing is retired, and the records stay open.
    if (TDMGlavni* db = db_()) RetireInpFiles(*db, folder, nameDigest);
}

void RegisterInpRoad::Sweep(const std::string& folder, const std::set<std::string>& present) {
    if (TDMGlavni* db = db_()) {
        // The table is ensured here each time, since Sweep may run before any Take.
        EnsureInpTable(*db);
        SweepInpFiles(*db, folder, present);
    }
}

}  // namespace kv::reg

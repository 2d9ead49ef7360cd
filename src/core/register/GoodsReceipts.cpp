/*
 * Keeps goods receipts and their lines: new headers and lines, line amounts kept in step with
 * price and quantity, and saving and deleting. A levelling receipt (Nivelacija = 1) changes
 * article prices. Each of its stored lines holds the article's old price in Stopa and its new one
 * in Cijena, and writes the new price into Artikl. Removing or switching such a line gives the old
 * price back, in the same immediate transaction as the line's own change. ReceiptList holds the
 * browse and edit state of one year's receipts, saving a pending edit before moving on;
 * ArtiklPicker is the ordered article list a line is picked from.
 */
#include "core/register/GoodsReceipts.h"

#include <algorithm>

#include "core/platform/Platform.h"

namespace kv::reg {

namespace {

// A missing or NULL value reads as 0, so half-filled records can still be computed with.
std::int64_t Int(const Record& r, const char* column) { return r.integer(column).value_or(0); }

Currency Dec(const Record& r, const char* column) { return r.decimal(column).value_or(Currency()); }

// Whole hundredths, as the price comparisons below read the stored price.
std::int64_t Cents(Currency c) { return RoundCurr(-2, c).raw() / 100; }

// With onlyWhile the update applies only while the stored price, in whole cents, still equals it
// (2.50 compares as 250). When no row matches, nothing changes and nothing is reported.
void SetArticlePrice(TDMGlavni& dm, const std::string& sifra, Currency price,
                     std::optional<Currency> onlyWhile = std::nullopt) {
    std::string sql = "UPDATE Artikl SET Cijena = ? WHERE Sifra = ?";
    if (onlyWhile) sql += " AND CAST(ROUND(Cijena * 100) AS INTEGER) = ?";
    auto st = dm.Baza().prepare(sql);
    Bind(st, 1, TableDef("Artikl").columns[4], Value(RoundCurr(-2, price)));
    st.bind(2, sifra);
    if (onlyWhile) st.bind(3, static_cast<int64_t>(Cents(*onlyWhile)));
    st.exec();
}

// The line as it is stored (a line being edited may show another article).
Record AsStored(const Record& line) {
    Record r = line;
    if (!r.stored.empty()) r.values = r.stored;
    return r;
}

// A stored levelling line taken back: its article returns to the old price,
// unless the price was changed again after the line set it.
void TakeBackLevelling(TDMGlavni& dm, const Record& line) {
    const Record stored = AsStored(line);
    // Without an article, or an old price in Stopa, there is nothing to give back.
    if (stored.text("Artikl").empty() || stored.isNull("Stopa")) return;
    SetArticlePrice(dm, stored.text("Artikl"), Dec(stored, "Stopa"), Dec(stored, "Cijena"));
}

}  // namespace

Record NewUlaz(int godina, DateTime workDate, DateTime now) {
    Record r(TableDef("Doku"));
    r.set("Godina", std::int64_t(godina)).set("UI", std::int64_t(kUlaz)).set("Opis", std::string());
    r.set("Storno", std::int64_t(0)).set("Status", std::int64_t(0));
    r.set("Datum", workDate.date()).set("SysTime", now).set("Nivelacija", std::int64_t(0));
    // A header without a request id is still a receipt; the id is only ever
    // sent for invoices.
    try {
        r.set("ID", platform::NewGuid());
    } catch (const std::exception&) {
    }
    return r;
}

bool SaveUlaz(TDMGlavni& dm, Record& header, Prompter& prompter) {
    if (!header.isNew()) {
        // A stored receipt cannot switch between plain and levelling while it has lines, since
        // their amounts are computed by the kind. Only the integer 1 counts as levelling; 0 and
        // NULL are both plain.
        const int col = header.table->index("Nivelacija");
        const Value& before = header.stored[col];
        auto level = [](const Value& v) {
            auto* i = std::get_if<std::int64_t>(&v);
            return i && *i == 1;
        };
        if (level(before) != level(header.values[col]) &&
            !dm.StavkeUlaz(static_cast<int>(Int(header, "Godina")), kUlaz, Int(header, "Broj")).empty()) {
            prompter.message(ulaz_texts::kNivelacijaSaStavkama, MsgKind::Warning);
            return false;
        }
    }
    header.set("UI", std::int64_t(kUlaz));
    return dm.Save(header);
}

void DeleteUlaz(TDMGlavni& dm, const Record& header) {
    if (header.isNew()) return;
    auto key = [&](int i) {
        auto* v = std::get_if<std::int64_t>(&header.stored[i]);
        return v ? *v : 0;
    };
    // The key comes from the stored values, so an edited, unsaved Godina or Broj cannot aim the
    // delete at another document.
    const int godina = static_cast<int>(key(0));
    const std::int64_t broj = key(2);
    const bool nivelacija = [&] {
        auto* v = std::get_if<std::int64_t>(&header.stored[header.table->index("Nivelacija")]);
        return v && *v == 1;
    }();
    dm.Baza().immediate([&] {
        if (nivelacija) {
            auto lines = dm.StavkeUlaz(godina, kUlaz, broj);
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) TakeBackLevelling(dm, *it);
        }
        dm.DeleteDocument(godina, kUlaz, broj);
    });
}

Record NewStavkaUlaz(TDMGlavni& dm, const Record& header) {
    const int godina = static_cast<int>(Int(header, "Godina"));
    const std::int64_t broj = Int(header, "Broj");
    auto lines = dm.StavkeUlaz(godina, kUlaz, broj);
    // One above the last line returned, 1 for an empty receipt; the number is also left in
    // dm.vStavka.
    dm.vStavka = lines.empty() ? 1 : static_cast<std::int32_t>(Int(lines.back(), "Stavka") + 1);
    Record l(TableDef("Prom"));
    l.set("DokuGodina", std::int64_t(godina)).set("DokuUI", std::int64_t(kUlaz)).set("DokuBroj", broj);
    l.set("Stavka", std::int64_t(dm.vStavka));
    for (const char* c : {"KolUlaz", "KolIzlaz", "Cijena", "Iznos"}) l.set(c, Currency());
    return l;
}

void SetArtikl(Record& line, const Record& artikl, bool nivelacija) {
    line.set("Artikl", artikl.text("Sifra"));
    line.set("Opis", artikl.text("Naziv"));
    const Currency price = Dec(artikl, "Cijena");
    line.set("Cijena", price);
    if (nivelacija) {
        // Picked again on its stored line, the article's old price is the one
        // it had before this line changed it, not the price the line gave it.
        const Record stored = AsStored(line);
        // Re-picking the same article on a stored line keeps its recorded old price; a new line or
        // another article takes the current price as old.
        const bool same = !line.isNew() && stored.text("Artikl") == artikl.text("Sifra") && !stored.isNull("Stopa");
        line.set("Stopa", same ? Dec(stored, "Stopa") : price);
    }
    RecalcIznos(line, nivelacija);
}

void RecalcIznos(Record& line, bool nivelacija) {
    // Price (2 decimals) times quantity (4 decimals) is formed at four
    // decimals first; whichever way a tie at the fourth decimal goes, the
    // amount rounded to hundredths comes out the same.
    Currency product;
    // Levelling amount is quantity times price change: 10 × (1.50 − 1.20) = 3.00. A plain line is
    // price times quantity in plus out.
    if (nivelacija)
        product = Dec(line, "KolUlaz") * (Dec(line, "Cijena") - Dec(line, "Stopa"));
    else
        product = Dec(line, "Cijena") * (Dec(line, "KolUlaz") + Dec(line, "KolIzlaz"));
    line.set("Iznos", RoundCurr(-2, product));
}

void SetKolicina(Record& line, Currency kolicina, bool nivelacija) {
    line.set("KolUlaz", kolicina);
    line.set("KolIzlaz", nivelacija ? kolicina : Currency());
    RecalcIznos(line, nivelacija);
}

void SetCijena(Record& line, Currency cijena, bool nivelacija) {
    line.set("Cijena", RoundCurr(-2, cijena));
    RecalcIznos(line, nivelacija);
}

bool SaveStavkaUlaz(TDMGlavni& dm, Record& line, bool nivelacija, Prompter& prompter,
                    const std::function<void()>& beep) {
    // A levelling line whose new price equals the old has amount 0 and is refused here too.
    if (line.isNull("Iznos") || Dec(line, "Iznos") == Currency()) {
        if (beep) beep();
        prompter.message(ulaz_texts::kNemaIznosa, MsgKind::Warning);
        return false;
    }
    // New prices belong to the central server while the link is on.
    if (nivelacija && dm.ServerLinkOn()) return false;
    line.set("DokuUI", std::int64_t(kUlaz));
    if (!nivelacija) line.set("KolIzlaz", Currency());
    // A stored levelling line switched to another article no longer records
    // the first one's new price: that article gets its old price back.
    const bool switched = nivelacija && !line.isNew() && AsStored(line).text("Artikl") != line.text("Artikl");
    bool saved = false;
    dm.Baza().immediate([&] {
        if (switched) TakeBackLevelling(dm, line);
        saved = dm.Save(line);
        // The new price is written only once the line is saved, and without the onlyWhile check.
        if (saved && nivelacija && !line.text("Artikl").empty())
            SetArticlePrice(dm, line.text("Artikl"), Dec(line, "Cijena"));
    });
    return saved;
}

void DeleteStavkaUlaz(TDMGlavni& dm, const Record& line, bool nivelacija) {
    if (line.isNew()) return;
    // Delete and price give-back share the transaction, so the line never goes while its price
    // stays in force.
    dm.Baza().immediate([&] {
        dm.Delete(line);
        if (nivelacija) TakeBackLevelling(dm, line);
    });
}

// ---------------------------------------------------------------- ReceiptList

void ReceiptList::Load(int godina) {
    year_ = godina;
    rows_ = dm_.Ulazi(godina);
    state_ = State::Browse;
    backup_.reset();
    beforeInsert_ = -1;
    sort();
    current_ = rows_.empty() ? -1 : 0;
    // version_ moves on every change to the row set or order.
    ++version_;
}

const Record* ReceiptList::currentRecord() const {
    return current_ >= 0 && current_ < static_cast<int>(rows_.size()) ? &rows_[current_] : nullptr;
}

void ReceiptList::sort() {
    // As read is newest first; stored numbers make that "Broj:D" again.
    SortRecords(rows_, order_.empty() ? std::string("Broj:D") : order_, TextOrder::IgnoreCase);
}

bool ReceiptList::SetCurrent(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
    if (row == current_) return true;
    // A refused save keeps the current row and the pending edit.
    if (!Post()) return false;
    current_ = row;
    return true;
}

bool ReceiptList::Insert(DateTime workDate, DateTime now) {
    if (!Post()) return false;
    beforeInsert_ = current_;
    // The new receipt goes on top; the row left is remembered for Cancel.
    rows_.insert(rows_.begin(), NewUlaz(workDate.parts().year, workDate, now));
    current_ = 0;
    state_ = State::Insert;
    backup_.reset();
    ++version_;
    return true;
}

bool ReceiptList::Set(const std::string& field, const Value& value) {
    Record* r = current_ >= 0 ? &rows_[current_] : nullptr;
    if (!r) return false;
    // Set on a copy first: a value the column cannot take leaves the row and the state untouched.
    Record changed = *r;
    try {
        changed.set(field, value);
    } catch (const std::invalid_argument&) {
        return false;  // no date, no number: the cell keeps its value
    }
    if (state_ == State::Browse) {
        // Backed up at the first change only, so Cancel restores the row as it was before all
        // edits.
        backup_ = *r;
        state_ = State::Edit;
    }
    *r = std::move(changed);
    return true;
}

bool ReceiptList::Post() {
    if (state_ == State::Browse) return true;
    Record& r = rows_[current_];
    try {
        // On refusal or error the row stays in Insert or Edit with its values for correcting.
        if (!SaveUlaz(dm_, r, prompter_)) return false;
    } catch (const std::exception& e) {
        prompter_.message(e.what(), MsgKind::Error);
        return false;
    }
    state_ = State::Browse;
    backup_.reset();
    beforeInsert_ = -1;
    return true;
}

void ReceiptList::Cancel() {
    if (state_ == State::Insert) {
        rows_.erase(rows_.begin() + current_);
        const int n = static_cast<int>(rows_.size());
        // Back to the row current before the insert, clamped: beforeInsert_ 3 with 2 rows left
        // gives row 1.
        current_ = n == 0 ? -1 : std::clamp(beforeInsert_ < 0 ? 0 : beforeInsert_, 0, n - 1);
        ++version_;
    } else if (state_ == State::Edit && backup_) {
        rows_[current_] = *backup_;
    }
    state_ = State::Browse;
    backup_.reset();
    beforeInsert_ = -1;
}

void ReceiptList::Delete() {
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    Cancel();
    const Record* r = currentRecord();
    if (!r) return;
    DeleteUlaz(dm_, *r);
    const int at = current_;
    rows_.erase(rows_.begin() + at);
    // The row now at the same position becomes current, or the last row when the deleted one was
    // last.
    current_ = rows_.empty() ? -1 : std::min(at, static_cast<int>(rows_.size()) - 1);
    ++version_;
}

bool ReceiptList::SetOrder(const std::string& order) {
    if (!Post()) return false;
    // The current receipt stays current wherever the order puts it.
    const auto broj = currentRecord() ? currentRecord()->integer("Broj") : std::nullopt;
    order_ = order;
    sort();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (broj && rows_[i].integer("Broj") == broj) current_ = static_cast<int>(i);
    ++version_;
    return true;
}

// ---------------------------------------------------------------- ArtiklPicker

void ArtiklPicker::Load(std::vector<Record> artikli) {
    rows_ = std::move(artikli);
    current_ = rows_.empty() ? -1 : 0;
    Sort(order_);
}

const Record* ArtiklPicker::currentRecord() const {
    return current_ >= 0 && current_ < static_cast<int>(rows_.size()) ? &rows_[current_] : nullptr;
}

void ArtiklPicker::setCurrent(int row) {
    if (row >= 0 && row < static_cast<int>(rows_.size())) current_ = row;
}

bool ArtiklPicker::locate(const std::string& sifra) {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].text("Sifra") == sifra) {
            current_ = static_cast<int>(i);
            return true;
        }
    return false;
}

void ArtiklPicker::Sort(Order o) {
    order_ = o;
    const char* by = o == Order::Sifra ? "Sifra" : "Naziv";
    // Ties fall back to Sifra; std::string compares bytes, so case and accented letters order by
    // their bytes.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Record& a, const Record& b) {
        const std::string x = a.text(by), y = b.text(by);
        if (x != y) return x < y;
        return a.text("Sifra") < b.text("Sifra");
    });
    // A newly ordered query stands on its first row.
    current_ = rows_.empty() ? -1 : 0;
}

void ArtiklPicker::Enter(Order o) {
    Sort(o);
    if (pozicija_) {
        locate(*pozicija_);  // an article deleted meanwhile: stay on the first row
        pozicija_.reset();
    }
}

void ArtiklPicker::Leave() {
    // Remembered by code, not row, so Enter finds it again after a reload or a new order.
    if (const Record* r = currentRecord()) pozicija_ = r->text("Sifra");
}

}  // namespace kv::reg

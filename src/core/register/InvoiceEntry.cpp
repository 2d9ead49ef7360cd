/*
 * Drives the register's invoice screen: a searchable article list, a handful of pure rules for
 * lines and change, and InvoiceEntry, a session around the shown invoice header, its lines and at
 * most one line being inserted or edited. Screen events go through ensureLineEdit to open a line,
 * setLine to keep amount, stock and stock colour in step, and SaveLine to check and store it.
 * Header edits follow the same Browse/Edit pattern, with a backup record that CancelHeader puts
 * back. show and Reload cancel pending edits before replacing the invoice and reloading lines,
 * total and stock. changed() tells the screen after each visible change.
 */
#include "core/register/InvoiceEntry.h"

#include <algorithm>

#include "core/app/Settings.h"
#include "core/platform/Platform.h"
#include "core/register/Login.h"
#include "core/register/RegisterScreens.h"
#include "core/register/RegisterTexts.h"
#include "core/util/Prompter.h"

namespace kv::reg {

// ---------------------------------------------------------------- article list

bool ArticleList::Follow(TDMGlavni& db) {
    // Reloads only when nothing was read yet or the database's article version moved on; the
    // result tells callers whether the rows they found may now be other rows.
    if (readAt_ && *readAt_ == db.ArticlesVersion()) return false;
    Load(db);
    return true;
}

void ArticleList::Load(TDMGlavni& db) {
    // The version is taken before the rows. Each row gets its folded name and a folded description
    // made of code, a space and name, so one filter matches either.
    readAt_ = db.ArticlesVersion();
    rows_ = db.ArtiklBarKod();
    foldedOpis_.clear();
    foldedNaziv_.clear();
    foldedOpis_.reserve(rows_.size());
    foldedNaziv_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        foldedNaziv_.push_back(FoldCase(rows_[i].Naziv));
        std::string opis = FoldCase(rows_[i].Sifra);
        opis.reserve(opis.size() + 1 + foldedNaziv_.back().size());
        opis += ' ';
        opis += foldedNaziv_.back();
        foldedOpis_.push_back(std::move(opis));
    }
    // Both indexes hold row numbers into rows_, so they are rebuilt with every reload.
    Index(byBarcode_, &ArtiklBarKodRow::Barkod);
    Index(byCode_, &ArtiklBarKodRow::Sifra);
    // A reload drops any filter: positions are row numbers again, on the first row or -1 when
    // empty.
    filtered_ = false;
    shown_.clear();
    current_ = rows_.empty() ? -1 : 0;
    ++version_;
}

void ArticleList::SetFilter(const std::string& text) {
    // Filtered, positions are indices into shown_, which is filled in ascending row order for
    // shownIndexOf's binary search. An empty needle keeps every row but still counts as filtered.
    filtered_ = true;
    shown_.clear();
    const std::string needle = FoldCase(text);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (needle.empty() || foldedOpis_[i].find(needle) != std::string::npos) shown_.push_back(i);
    current_ = shown_.empty() ? -1 : 0;
    ++version_;
}

void ArticleList::ClearFilter() {
    if (!filtered_) return;
    // The list stays on the row it showed.
    std::size_t row = current_ >= 0 ? rowIndex(current_) : 0;
    filtered_ = false;
    shown_.clear();
    // The shown position turns back into the row it pointed at: shown_ {3, 7} with current_ 1
    // becomes current_ 7. With no current row, row 0 is taken.
    current_ = rows_.empty() ? -1 : static_cast<int>(row);
    ++version_;
}

void ArticleList::setCurrent(int shownIndex) {
    // An index out of range leaves the current row as it was.
    if (shownIndex >= 0 && static_cast<std::size_t>(shownIndex) < size()) current_ = shownIndex;
}

bool ArticleList::Move(int delta) {
    // No wrapping: a step past either end, or on an empty list, moves nothing and returns false.
    if (current_ < 0) return false;
    const int to = current_ + delta;
    if (to < 0 || static_cast<std::size_t>(to) >= size()) return false;
    current_ = to;
    return true;
}

std::optional<int> ArticleList::shownIndexOf(std::size_t row) const {
    // Unfiltered, a row's position is its own number.
    if (!filtered_) return static_cast<int>(row);
    // Binary search relies on shown_ being in ascending row order.
    auto it = std::lower_bound(shown_.begin(), shown_.end(), row);
    if (it == shown_.end() || *it != row) return std::nullopt;
    return static_cast<int>(it - shown_.begin());
}

namespace {
// Only a first sort key; equal hashes are told apart by the key text in Index and Locate.
std::uint64_t KeyHash(const std::string& key) { return std::hash<std::string_view>{}(key); }
}  // namespace

// Entries sort by hash, then key text, then row, so equal keys sit together and the lowest row of
// a key comes first.
void ArticleList::Index(std::vector<Keyed>& index, const std::string ArtiklBarKodRow::*field) const {
    index.resize(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) index[i] = {KeyHash(rows_[i].*field), static_cast<std::uint32_t>(i)};
    std::sort(index.begin(), index.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        const int c = (rows_[a.row].*field).compare(rows_[b.row].*field);
        return c != 0 ? c < 0 : a.row < b.row;
    });
}

std::optional<int> ArticleList::Locate(const std::vector<Keyed>& index, const std::string& key,
                                       const std::string ArtiklBarKodRow::*field) {
    std::optional<int> found;
    if (!filtered_) {
        const std::uint64_t h = KeyHash(key);
        // The comparison follows Index's order (hash, then text), so lower_bound lands on the
        // first entry of this key, which is its lowest row.
        auto it = std::lower_bound(index.begin(), index.end(), h, [&](const Keyed& e, std::uint64_t hash) {
            return e.hash < hash || (e.hash == hash && rows_[e.row].*field < key);
        });
        // A match needs both hash and text equal; the row number is also its position, as there is
        // no filter.
        if (it != index.end() && it->hash == h && rows_[it->row].*field == key) found = static_cast<int>(it->row);
    } else {
        // Filtered, the indexes address all rows, so the shown rows are scanned in order and the
        // first match's position in shown_ is returned.
        for (std::size_t i = 0; i < shown_.size(); ++i)
            if (rows_[shown_[i]].*field == key) {
                found = static_cast<int>(i);
                break;
            }
    }
    // A match becomes the current row; a miss leaves it where it was.
    if (found) current_ = *found;
    return found;
}

std::optional<int> ArticleList::LocateBarcode(const std::string& barcode) {
    if (barcode.empty()) return std::nullopt;  // an article without barcodes is no match for nothing
    return Locate(byBarcode_, barcode, &ArtiklBarKodRow::Barkod);
}

std::optional<int> ArticleList::LocateCode(const std::string& code) {
    // Unlike a barcode, an empty code is looked up as it is.
    return Locate(byCode_, code, &ArtiklBarKodRow::Sifra);
}

std::optional<int> ArticleList::LocateNameStart(const std::string& text) {
    // Matches the start of the folded name, in shown order; an empty text matches the first shown
    // row.
    const std::string needle = FoldCase(text);
    for (std::size_t i = 0; i < size(); ++i)
        if (foldedNaziv_[rowIndex(i)].compare(0, needle.size(), needle) == 0) {
            current_ = static_cast<int>(i);
            return current_;
        }
    return std::nullopt;
}

// ---------------------------------------------------------------- rules

namespace {
// Quantity and price above this are refused by CheckLine.
const Currency kLimit = Currency(9'999'999);

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // All-whitespace input gives an empty string.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

// Only the value 1 in "Skener" turns scanner mode on.
bool ScannerModeOn(const SettingsRecord& kasaBaf) { return kasaBaf.integer("Skener") == 1; }

// Fields that may change even on a confirmed invoice; EditHeader lets them past its confirmed
// check.
bool FreeOnConfirmed(HeaderField f) {
    switch (f) {
        case HeaderField::Kupac:
        case HeaderField::KupacOrgj:
        case HeaderField::RefDN:
        case HeaderField::RefDT:
        case HeaderField::NacinPL:
        case HeaderField::PartnerSifra: return true;
        default: return false;
    }
}

// Checks run in this order and the first failure is returned; a missing value counts as zero, so a
// line without amount is NoAmount. Stock is checked only in mode 2: quantity 3 against 2 available
// gives NoStock.
LineCheck CheckLine(const Record& line, int stockMode, Currency available) {
    const Currency iznos = line.decimal("Iznos").value_or(Currency());
    const Currency kol = line.decimal("KolIzlaz").value_or(Currency());
    if (iznos == Currency()) return LineCheck::NoAmount;
    if (kol > kLimit) return LineCheck::QuantityTooBig;
    if (line.decimal("Cijena").value_or(Currency()) > kLimit) return LineCheck::PriceTooBig;
    if (stockMode == 2 && kol > available) return LineCheck::NoStock;
    return LineCheck::Ok;
}

// The product can throw past the money range; recomputeAmount catches that.
Currency LineAmount(Currency price, Currency quantity) { return RoundCurr(-2, price * quantity); }

std::optional<Currency> WeighedQuantity(const std::string& code) {
    // A weighed code has 13 characters; characters 7 to 11 are read as a whole number and divided
    // by 1000, so "01250" there gives 1.25. The last character is not read.
    if (code.size() != 13) return std::nullopt;
    std::int64_t grams = 0;
    for (std::size_t i = 7; i < 12; ++i) {
        if (code[i] < '0' || code[i] > '9') return std::nullopt;
        grams = grams * 10 + (code[i] - '0');
    }
    return Currency(grams) / 1000;
}

std::string ChangeText(std::optional<Currency> paid, std::optional<Currency> total, NumberLocale locale) {
    try {
        // Missing paid or total counts as zero; any exception from the sum or formatting gives
        // "0".
        return FormatNumber(paid.value_or(Currency()) - total.value_or(Currency()), NumberForm::General, locale);
    } catch (const std::exception&) {
        return "0";
    }
}

// ---------------------------------------------------------------- the session

InvoiceEntry::InvoiceEntry(TDMGlavni& db, SettingsRecord& kasaBaf, Prompter& prompter)
    : db_(db), kasaBaf_(kasaBaf), prompter_(prompter) {}

// The work year comes from the settings' "Godina".
int InvoiceEntry::year() const { return static_cast<int>(kasaBaf_.integer("Godina")); }

// A document's lines, total and delete go by its own year, whatever the work
// year says now.
int InvoiceEntry::docYear(const Record& header) const {
    return static_cast<int>(header.integer("Godina").value_or(year()));
}
int InvoiceEntry::stockMode() const { return static_cast<int>(kasaBaf_.integer("Zalihe")); }
bool InvoiceEntry::serverLink() const { return ServerLinkOn(kasaBaf_); }

void InvoiceEntry::message(const std::string& text) { prompter_.message(text, MsgKind::Warning); }
void InvoiceEntry::beep() {
    if (onBeep) onBeep();
}
void InvoiceEntry::changed() {
    if (onChanged) onChanged();
}

// Without a showLogin callback, a login prompt that always answers false is passed.
bool InvoiceEntry::cashierOk() { return KasirPrijavljen(kasaBaf_, showLogin ? showLogin : [] { return false; }); }

DateTime InvoiceEntry::nowLocal() const {
    // The injectable clock is used when set, else the system time, turned into local time.
    std::time_t t = clock ? clock() : std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::fromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

DateTime InvoiceEntry::workDate() const {
    auto d = kasaBaf_.date("Datum");
    // An unreadable "Datum" setting falls back to today's local date.
    if (!d.ok()) return nowLocal().date();
    return DateTime::fromParts(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                               static_cast<int>(static_cast<unsigned>(d.day())));
}

void InvoiceEntry::show(std::optional<Record> invoice) {
    // Pending edits are cancelled first, so backups go back onto the old records before they are
    // replaced.
    CancelLine();
    CancelHeader();
    current_ = std::move(invoice);
    loadLines();
    changed();
}

void InvoiceEntry::OpenYear() { show(db_.LastRacun(year())); }

bool InvoiceEntry::GoToNumber(std::int64_t broj) {
    // Not found leaves the shown invoice as it is.
    auto found = db_.Dokument(year(), kRacun, broj);
    if (!found) return false;
    show(std::move(found));
    return true;
}

void InvoiceEntry::Reload() {
    const Record* h = header();
    // The page stays on the shown invoice's own year.
    const int godina = h ? docYear(*h) : year();
    const auto broj = h ? h->integer("Broj") : std::nullopt;
    // The line position survives the reload when it still fits.
    const int keepLine = line_;
    CancelLine();
    CancelHeader();
    // Fallbacks: the same number in its year, that year's last invoice, the work year's last, else
    // none.
    current_ = broj ? db_.Dokument(godina, kRacun, *broj) : std::nullopt;
    if (!current_) current_ = db_.LastRacun(godina);
    if (!current_) current_ = db_.LastRacun(year());
    loadLines();
    // Otherwise loadLines' choice, the first line or none, stays.
    if (keepLine >= 0 && keepLine < static_cast<int>(lines_.size())) line_ = keepLine;
    changed();
}

// Confirmed means Status exactly 1.
bool InvoiceEntry::Confirmed() const { return header() && header()->integer("Status").value_or(0) == 1; }

bool InvoiceEntry::CanEnterLines() const { return header() && !Confirmed(); }

// All line-editing state is reset; the first line, if any, is current; total and stock follow the
// new selection.
void InvoiceEntry::loadLines() {
    lines_.clear();
    line_ = -1;
    lineState_ = RowState::Browse;
    lineBackup_.reset();
    if (const Record* h = header()) {
        lines_ = db_.StavkeRac(docYear(*h), kRacun, h->integer("Broj").value_or(0));
        if (!lines_.empty()) line_ = 0;
    }
    refreshTotal();
    refreshStock();
}

void InvoiceEntry::setCurrentLine(int index) {
    // The same line or an index out of range changes nothing.
    if (index == line_ || index < 0 || index >= static_cast<int>(lines_.size())) return;
    if (lineState_ != RowState::Browse && !SaveLine()) return;  // leaving a line saves it
    line_ = index;
    refreshStock();
    changed();
}

void InvoiceEntry::refreshTotal() {
    const Record* h = header();
    // No header, no total.
    total_ = h ? db_.ZbirRac(docYear(*h), kRacun, h->integer("Broj").value_or(0)) : std::nullopt;
}

void InvoiceEntry::refreshStock() {
    stock_.reset();
    stockRed_ = false;
    const Record* l = line();
    // Stock is read only in modes 1 and 2 and only for a line with an article; otherwise it stays
    // empty and not red.
    if (!l || (stockMode() != 1 && stockMode() != 2) || l->text("Artikl").empty()) return;
    // Stock is read in the line's own document year.
    stock_ = db_.Zalihe(static_cast<int>(l->integer("DokuGodina").value_or(year())), l->text("Artikl"));
    updateStockColour();
}

// The stock a line may take: what the file says is left, plus what this line
// took already when it was saved with the same article (it is counted there).
Currency InvoiceEntry::available() const {
    Currency left = stock_.value_or(Currency());
    const Record* l = line();
    if (l && !l->isNew()) {
        const Table& t = *l->table;
        const Value& storedArtikl = l->stored[t.index("Artikl")];
        const auto* a = std::get_if<std::string>(&storedArtikl);
        const auto* q = std::get_if<Currency>(&l->stored[t.index("KolIzlaz")]);
        // File stock 2 and a saved line of the same article with quantity 3 give 5, so resaving it
        // with 5 passes. After the article changed, the stored quantity belongs to another article
        // and is not added.
        if (a && *a == l->text("Artikl") && q) left += *q;
    }
    return left;
}

void InvoiceEntry::updateStockColour() {
    const Record* l = line();
    // Mode 1 only colours the excess red; mode 2 also refuses it at save.
    stockRed_ = l && (stockMode() == 1 || stockMode() == 2) &&
                l->decimal("KolIzlaz").value_or(Currency()) > available();
}

// ---- line events

bool InvoiceEntry::AppendLine() {
    const Record* h = header();
    // Needs a header and no line already open.
    if (!h || lineState_ != RowState::Browse) return false;
    if (!cashierOk()) return false;
    // The next line number is the last line's Stavka plus one, or 1 with no lines: lines ending at
    // 4 give 5.
    db_.vStavka = lines_.empty() ? 1 : static_cast<std::int32_t>(lines_.back().integer("Stavka").value_or(0) + 1);
    Record l = TDMGlavni::NewRecord("Prom");
    // The line's keys come from the header, which must hold Godina, UI and Broj.
    l.set("DokuGodina", *h->integer("Godina")).set("DokuUI", *h->integer("UI")).set("DokuBroj", *h->integer("Broj"));
    l.set("Stavka", std::int64_t(db_.vStavka));
    l.set("KolUlaz", Currency()).set("KolIzlaz", Currency(1)).set("Cijena", Currency()).set("Iznos", Currency());
    lineBackup_ = l;  // what it holds until something is typed
    lines_.push_back(std::move(l));
    line_ = static_cast<int>(lines_.size()) - 1;
    // The line is not in the database until SaveLine; CancelLine removes it.
    lineState_ = RowState::Insert;
    stock_.reset();
    stockRed_ = false;
    changed();
    return true;
}

bool InvoiceEntry::EditLine() {
    // A line already open counts as success without asking for the cashier again.
    if (lineState_ != RowState::Browse) return true;
    if (!line()) return false;
    if (!cashierOk()) return false;
    // The copy lets CancelLine put back what was there.
    lineBackup_ = lines_[line_];
    lineState_ = RowState::Edit;
    changed();
    return true;
}

bool InvoiceEntry::ensureLineEdit() {
    // Appends when there is no current line, else edits the current one.
    if (!CanEnterLines()) return false;
    if (lineState_ != RowState::Browse) return true;
    return lines_.empty() || line_ < 0 ? AppendLine() : EditLine();
}

void InvoiceEntry::recomputeAmount() {
    Record& l = lines_[line_];
    try {
        // Amount follows price times quantity, both counting as zero when missing.
        l.set("Iznos", LineAmount(l.decimal("Cijena").value_or(Currency()), l.decimal("KolIzlaz").value_or(Currency())));
    } catch (const std::exception&) {
        // Beyond the money range: the save checks name the figure that is too big.
        l.set("Iznos", Currency(1));
    }
}

void InvoiceEntry::setLine(const char* column, const Value& v) {
    Record& l = lines_[line_];
    // After the value is set: a new article rereads stock, price or quantity recompute the amount,
    // and quantity recolours stock.
    l.set(column, v);
    const std::string c = column;
    if (c == "Artikl") refreshStock();
    if (c == "Cijena" || c == "KolIzlaz") recomputeAmount();
    if (c == "KolIzlaz") updateStockColour();
}

bool InvoiceEntry::SaveLine() {
    // With nothing open there is nothing to save.
    if (lineState_ == RowState::Browse || line_ < 0) return true;
    Record& l = lines_[line_];
    // Each refusal keeps the line open with its message.
    switch (CheckLine(l, stockMode(), available())) {
        case LineCheck::Ok: break;
        case LineCheck::NoAmount:
            beep();
            message(texts::kNoAmount);
            return false;
        case LineCheck::QuantityTooBig: message(texts::kQuantityTooBig); return false;
        case LineCheck::PriceTooBig: message(texts::kPriceTooBig); return false;
        case LineCheck::NoStock:
            // The stock shows red only while the message is up: set, redraw, message, clear,
            // redraw.
            beep();
            stockRed_ = true;
            changed();
            message(texts::kNoStock);
            stockRed_ = false;
            changed();
            return false;
    }
    try {
        // A database error keeps the line open and shows the error.
        db_.Save(l);
    } catch (const std::exception& e) {
        message(e.what());
        return false;
    }
    lineState_ = RowState::Browse;
    lineBackup_.reset();
    refreshTotal();
    refreshStock();
    changed();
    return true;
}

bool InvoiceEntry::LineTyped() const {
    if (lineState_ == RowState::Browse || !line()) return false;
    // Without a backup the line counts as typed.
    return !lineBackup_ || line()->values != lineBackup_->values;
}

bool InvoiceEntry::KeepTyped() {
    // An unposted header is stored first; its failure stops everything.
    if (headerState_ != RowState::Browse && !PostHeader()) return false;
    if (lineState_ == RowState::Browse) return true;
    if (!LineTyped()) {
        CancelLine();  // the empty line "+ Dodaj" opened holds nothing to keep
        return true;
    }
    return SaveLine();
}

void InvoiceEntry::CancelLine() {
    // An inserted line is dropped and the last remaining line becomes current.
    if (lineState_ == RowState::Insert) {
        lines_.erase(lines_.begin() + line_);
        line_ = lines_.empty() ? -1 : static_cast<int>(lines_.size()) - 1;
    } else if (lineState_ == RowState::Edit && lineBackup_) {
        // An edited line gets its backup back.
        lines_[line_] = *lineBackup_;
    } else {
        return;
    }
    lineState_ = RowState::Browse;
    lineBackup_.reset();
    refreshStock();
    changed();
}

bool InvoiceEntry::DeleteCurrentLine() {
    if (!line()) return false;
    if (lineState_ == RowState::Insert) {
        CancelLine();
        return true;
    }
    if (!cashierOk()) return false;
    // Unsaved edits are undone first, so the record passed to Delete is what was stored.
    CancelLine();
    try {
        db_.Delete(lines_[line_]);
    } catch (const std::exception& e) {
        message(e.what());
        return false;
    }
    lines_.erase(lines_.begin() + line_);
    // Deleting the last line moves to the new last one, or -1 when none are left.
    if (line_ >= static_cast<int>(lines_.size())) line_ = static_cast<int>(lines_.size()) - 1;
    refreshTotal();
    refreshStock();
    changed();
    return true;
}

// ---- searches

bool InvoiceEntry::TakeArticle() {
    const ArtiklBarKodRow* a = articles_.currentRow();
    if (!a || !ensureLineEdit()) return false;
    const ArtiklBarKodRow row = *a;
    // The article goes in first, so its stock is read before price and quantity recompute amount
    // and colour.
    setLine("Artikl", row.Sifra);
    setLine("BarKod", row.Barkod);
    setLine("Opis", row.Naziv);
    setLine("Cijena", row.Cijena);
    setLine("Tarifa", row.Tarifa);
    // An article without a rate leaves the line's rate empty.
    setLine("Stopa", row.STOPA ? Value(*row.STOPA) : Value());
    changed();
    return true;
}

bool InvoiceEntry::FollowCodeLists() {
    if (!articles_.Follow(db_)) return false;
    // Rows may have moved, so a name found before no longer counts as found.
    nazivPronadjen_ = false;
    changed();
    return true;
}

Focus InvoiceEntry::BarcodeEnter(const std::string& text) {
    if (!CanEnterLines()) return Focus::Stay;
    FollowCodeLists();
    // An exact barcode is tried first; scanner mode saves the line at once.
    if (articles_.LocateBarcode(text)) {
        if (ScannerModeOn(kasaBaf_)) return scanIntoNewLine(std::nullopt);
        return TakeArticle() ? Focus::Quantity : Focus::Stay;
    }
    // Otherwise the first seven characters are tried as a weighed article; an invalid weight
    // leaves the quantity at its default.
    if (text.size() >= 7 && articles_.LocateBarcode(text.substr(0, 7))) {
        if (ScannerModeOn(kasaBaf_)) return scanIntoNewLine(WeighedQuantity(text));
        if (!TakeArticle()) return Focus::Stay;
        if (auto q = WeighedQuantity(text)) setLine("KolIzlaz", *q);
        changed();
        return Focus::Quantity;
    }
    beep();
    message(texts::kNoBarcode);
    return Focus::Stay;
}

Focus InvoiceEntry::scanIntoNewLine(std::optional<Currency> weighed) {
    // A line that already holds an article (its quantity retyped, or a scan
    // its checks refused) is saved before the next scan starts a line.
    if (lineState_ != RowState::Browse && !line()->text("Artikl").empty() && !SaveLine()) return Focus::Stay;
    // Every scan a line of its own, as "+ Dodaj" opens it; an empty new
    // line already open takes this article.
    if (lineState_ == RowState::Browse && !AppendLine()) return Focus::Stay;
    // Article, weight, then save; a refused save keeps the line open and focus where it is.
    if (!TakeArticle()) return Focus::Stay;
    if (weighed) setLine("KolIzlaz", *weighed);
    if (!SaveLine()) return Focus::Stay;
    // Success returns to the barcode field for the next scan.
    return Focus::Barcode;
}

Focus InvoiceEntry::CodeEnter(const std::string& text) {
    if (!CanEnterLines()) return Focus::Stay;
    FollowCodeLists();
    // The code finds the article and focus goes on to the description.
    if (articles_.LocateCode(text)) return TakeArticle() ? Focus::Description : Focus::Stay;
    beep();
    message(texts::kNoCode);
    return Focus::Stay;
}

Focus InvoiceEntry::NameEnter(const std::string& text) {
    if (!CanEnterLines()) return Focus::Stay;
    // The row found by the last Enter is taken from the list it was found in.
    if (!nazivPronadjen_) FollowCodeLists();
    // Two steps: Enter on "mi" finds a row starting "mi" and stays; Enter again takes that row,
    // moves to the description and searches again.
    Focus f = Focus::Stay;
    if (nazivPronadjen_ && TakeArticle()) f = Focus::Description;
    // Each Enter searches again, so the found row can move on.
    if (articles_.LocateNameStart(text)) {
        nazivPronadjen_ = true;
    } else {
        nazivPronadjen_ = false;
        beep();
        message(texts::kNoName);
    }
    changed();
    return f;
}

void InvoiceEntry::FilterChanged(const std::string& text) {
    // Rows are brought up to date before the filter runs over them.
    articles_.Follow(db_);
    articles_.SetFilter(text);
    changed();
}

void InvoiceEntry::FilterLeft() {
    articles_.ClearFilter();
    changed();
}

Focus InvoiceEntry::FilterEnter() {
    // Takes whatever row is current in the list.
    if (!CanEnterLines()) return Focus::Stay;
    return TakeArticle() ? Focus::Description : Focus::Stay;
}

bool InvoiceEntry::ListMove(int delta) {
    if (!CanEnterLines()) return false;
    bool moved = articles_.Move(delta);
    if (moved) changed();
    return moved;
}

// ---- line fields

bool InvoiceEntry::SetDescription(const std::string& text) {
    // With the server link on, description and price are locked; quantity is not.
    if (serverLink() || !ensureLineEdit()) return false;
    setLine("Opis", text);
    changed();
    return true;
}

bool InvoiceEntry::SetQuantity(Currency q) {
    if (!ensureLineEdit()) return false;
    setLine("KolIzlaz", q);
    changed();
    return true;
}

bool InvoiceEntry::SetPrice(Currency p) {
    if (serverLink() || !ensureLineEdit()) return false;
    setLine("Cijena", p);
    changed();
    return true;
}

Focus InvoiceEntry::LineFieldEnter(LineField f) {
    if (!CanEnterLines()) return Focus::Stay;
    // Saves the open line and opens a fresh one.
    auto saveAndGoOn = [&] {
        if (!line() || lineState_ == RowState::Browse) return Focus::Stay;
        if (!SaveLine()) return Focus::Stay;
        return DodajSt();
    };
    switch (f) {
        case LineField::Description: return Focus::Quantity;
        // With the price locked, Enter on quantity finishes the line.
        case LineField::Quantity: return serverLink() ? saveAndGoOn() : Focus::Price;
        case LineField::Price: return Focus::Amount;
        case LineField::Amount: return saveAndGoOn();
    }
    return Focus::Stay;
}

// ---- line commands

Focus InvoiceEntry::DodajSt() {
    if (!CanEnterLines() || lineState_ != RowState::Browse) return Focus::Stay;
    return AppendLine() ? Focus::FirstSearch : Focus::Stay;
}

Focus InvoiceEntry::BrisiSt() {
    // Focus returns to the search even when the delete was refused.
    if (!CanEnterLines() || !line()) return Focus::Stay;
    DeleteCurrentLine();
    return Focus::FirstSearch;
}

Focus InvoiceEntry::PutaKol() {
    if (!CanEnterLines()) return Focus::Stay;
    // Asks until a whole number is typed; empty or cancelled stops.
    for (;;) {
        auto answer = prompter_.input(texts::kTimesCaption, texts::kTimesPrompt, "");
        if (!answer || Trim(*answer).empty()) return Focus::Stay;
        const std::string t = Trim(*answer);
        // An optional sign and at most 12 characters: "-3" passes, a lone "+" or "-" does not.
        const bool digits = std::all_of(t.begin() + (t[0] == '-' || t[0] == '+' ? 1 : 0), t.end(),
                                        [](char c) { return c >= '0' && c <= '9'; }) &&
                            t.size() <= 12 && t != "-" && t != "+";
        if (!digits) continue;  // asked again until a whole number or nothing
        // Twelve characters cannot overflow stoll.
        const std::int64_t n = std::stoll(t);
        if (!ensureLineEdit()) return Focus::Stay;
        try {
            // Multiplies the current quantity: 2 times "3" gives 6, and setLine recomputes the
            // amount.
            setLine("KolIzlaz", lines_[line_].decimal("KolIzlaz").value_or(Currency()) * n);
        } catch (const std::overflow_error&) {
            message(texts::kQuantityTooBig);
            return Focus::Quantity;
        }
        changed();
        return Focus::Quantity;
    }
}

Focus InvoiceEntry::KolRucno() { return CanEnterLines() ? Focus::Quantity : Focus::Stay; }

// ---- header

Focus InvoiceEntry::NewInvoice(bool storno) {
    // A refund keeps tipRacuna as it was.
    if (!storno) tipRacuna = 0;
    if (!cashierOk()) return Focus::Stay;
    // A typed buyer or a scanned line of the invoice in hand is kept, not
    // dropped on the way to the next one; a line its checks refuse stops
    // here with their message and stays to be mended.
    if (!KeepTyped()) return Focus::Stay;
    // One open invoice per year: the existing one is shown instead of a new one.
    if (auto open = db_.Otvoren(year())) {
        message(texts::kOpenInvoiceExists + std::to_string(*open));
        GoToNumber(*open);
        return Focus::FirstSearch;
    }
    Record h = TDMGlavni::NewRecord("Doku");
    h.set("Godina", std::int64_t(year())).set("UI", std::int64_t(kRacun)).set("Opis", std::string());
    h.set("Storno", std::int64_t(storno ? 1 : 0)).set("Status", std::int64_t(0)).set("Datum", workDate());
    h.set("NacinPL", kasaBaf_.text("NacPl"));
    // Only a sale starts with a paid value.
    if (!storno) h.set("Placeno", Currency());
    h.set("ID", platform::NewGuid());
    h.set("Cashier", kasaBaf_.text("Cashier")).set("SysTime", nowLocal());
    try {
        // The number is read back from h after NewDocument to show the new invoice.
        db_.NewDocument(h);
    } catch (const std::exception& e) {
        message(e.what());
        return Focus::Stay;
    }
    GoToNumber(*h.integer("Broj"));
    return Focus::FirstSearch;
}

bool InvoiceEntry::EditHeader(HeaderField f) {
    if (!header()) return false;
    // An edit already open passes without checks.
    if (headerState_ != RowState::Browse) return true;
    if (!cashierOk()) return false;
    // Once set, vOdgovor_ stays until post or cancel, so other fields in the same edit also pass.
    if (FreeOnConfirmed(f)) vOdgovor_ = true;
    if (!vOdgovor_ && Confirmed()) {
        message(texts::kConfirmed);
        return false;
    }
    // The backup lets CancelHeader undo the whole edit.
    headerBackup_ = *current_;
    headerState_ = RowState::Edit;
    changed();
    return true;
}

bool InvoiceEntry::SetHeader(HeaderField f, const std::string& value) {
    if (!EditHeader(f)) return false;
    Record& h = *current_;
    try {
        switch (f) {
            case HeaderField::Kupac: h.set("Kupac", value); break;
            case HeaderField::KupacOrgj: h.set("KupacOrgj", value); break;
            case HeaderField::RefDN: h.set("RefDN", value); break;
            case HeaderField::RefDT: h.set("RefDT", value); break;
            case HeaderField::NacinPL: h.set("NacinPL", value); break;
            case HeaderField::Opis: h.set("Opis", value); break;
            case HeaderField::Placeno: {
                // Empty clears the paid value; an unreadable number returns false with nothing
                // changed.
                if (Trim(value).empty()) return SetPaid(std::nullopt);
                auto v = ReadTypedNumber(value);
                return v && SetPaid(*v);
            }
            case HeaderField::PartnerSifra:
                h.set("PartnerSifra", value);
                // The buyer becomes the partner's identification number.
                try {
                    // The last matching partner sets the buyer; an error reading partners keeps
                    // only the code.
                    for (const auto& p : db_.Partner())
                        if (p.text("PARTNERSIFRA") == value) h.set("Kupac", p.text("PARTNERIJIB"));
                } catch (const std::exception&) {
                }
                break;
        }
    } catch (const std::invalid_argument&) {
        return false;
    }
    changed();
    return true;
}

bool InvoiceEntry::SetPaid(std::optional<Currency> paid) {
    if (!EditHeader(HeaderField::Placeno)) return false;
    current_->set("Placeno", paid ? Value(*paid) : Value());
    changed();
    return true;
}

bool InvoiceEntry::PostHeader() {
    if (headerState_ == RowState::Browse || !header()) return true;
    Record& h = *current_;
    // Cashier and time are stamped on every post.
    h.set("Cashier", kasaBaf_.text("Cashier"));
    h.set("SysTime", nowLocal());
    try {
        db_.Save(h);
    } catch (const std::exception& e) {
        message(e.what());
        return false;
    }
    headerState_ = RowState::Browse;
    headerBackup_.reset();
    // The confirmed exemption ends with the edit.
    vOdgovor_ = false;
    changed();
    return true;
}

void InvoiceEntry::CancelHeader() {
    if (headerState_ == RowState::Browse) return;
    // The backup is copied back onto the shown header.
    if (headerBackup_ && current_) *current_ = *headerBackup_;
    headerState_ = RowState::Browse;
    headerBackup_.reset();
    vOdgovor_ = false;
    changed();
}

std::string InvoiceEntry::KusurText() const {
    if (!header()) return "0";
    return ChangeText(header()->decimal("Placeno"), total_, NumberLocale::Shop());
}

Look InvoiceEntry::StatusLook() const {
    if (!header()) return {};
    // Any non-zero status shows as confirmed.
    return Confirmed() || header()->integer("Status").value_or(0) != 0 ? Look{texts::kStatusConfirmed, kRed}
                                                                        : Look{texts::kStatusOpen, kGreen};
}

Look InvoiceEntry::KindLook() const {
    if (!header()) return {};
    return header()->integer("Storno").value_or(0) != 0 ? Look{texts::kKindRefund, kRed} : Look{texts::kKindSale, kWhite};
}

Look InvoiceEntry::StateLook() const {
    switch (headerState_) {
        case RowState::Insert: return {texts::kStateInsert, kYellow};
        case RowState::Edit: return {texts::kStateEdit, kYellow};
        default: return {};
    }
}

std::string InvoiceEntry::PaymentTypeName() const {
    if (!header()) return {};
    const std::string code = header()->text("NacinPL");
    for (const auto& p : db_.NacPl())
        if (p.text("Sifra") == code) return p.text("Opis");
    return {};
}

std::string InvoiceEntry::CardName() const {
    if (!header() || header()->text("KarticaKupca").empty()) return {};
    for (const auto& k : db_.Kart())
        if (k.text("KARTSIFRA") == header()->text("KarticaKupca")) return k.text("KARTNAZIV");
    return {};
}

std::string InvoiceEntry::PartnerName() const {
    if (!header() || header()->text("PartnerSifra").empty()) return {};
    for (const auto& p : db_.Partner())
        if (p.text("PARTNERSIFRA") == header()->text("PartnerSifra")) return p.text("PARTNERNAZIV");
    return {};
}

bool InvoiceEntry::ConfirmInvoice() {
    if (!header()) return false;
    if (headerState_ != RowState::Browse && !PostHeader()) return false;
    // An open line is dropped, not saved.
    if (lineState_ != RowState::Browse) CancelLine();
    if (lines_.empty()) {
        message(texts::kNoLines);
        return false;
    }
    const Record& h = *header();
    // A refund needs both reference fields filled.
    if (h.integer("Storno").value_or(0) == 1 && (Trim(h.text("RefDN")).empty() || Trim(h.text("RefDT")).empty())) {
        message(texts::kRefundNeedsReferent);
        return false;
    }
    // Only an open invoice can be confirmed.
    if (h.integer("Status").value_or(0) != 0) return false;
    if (!prompter_.confirm(texts::kAskConfirm, MsgKind::Information)) return false;
    // Opis is not a free field, but status 0 here lets the edit open.
    if (!EditHeader(HeaderField::Opis)) return false;
    // Confirming resets the date to the work date.
    current_->set("Datum", workDate()).set("Status", std::int64_t(1));
    return PostHeader();
}

bool InvoiceEntry::DeleteInvoice() {
    if (!header()) return false;
    // Any non-zero status blocks deletion.
    if (header()->integer("Status").value_or(0) != 0) {
        message(texts::kConfirmedNoDelete);
        return false;
    }
    if (!prompter_.confirm(texts::kAskDelete, MsgKind::Warning)) return false;
    if (!cashierOk()) return false;
    CancelLine();
    CancelHeader();
    // The invoice shown, by its own key: the work year may have changed since
    // the list was read.
    const Record h = *header();
    // The header copy keeps the key valid after the delete.
    const int godina = docYear(h);
    try {
        db_.DeleteDocument(godina, kRacun, h.integer("Broj").value_or(0));
    } catch (const std::exception& e) {
        message(e.what());
        return false;
    }
    // On to the invoice after it in its own year, or that year's last one.
    auto next = db_.NextRacun(godina, h.integer("Broj").value_or(0));
    // Falls back to the year's last invoice, or none.
    show(next ? std::move(next) : db_.LastRacun(godina));
    return true;
}

bool InvoiceEntry::PrintAllowed() {
    if (!header()) return false;
    if (headerState_ != RowState::Browse && !PostHeader()) return false;
    // Only a posted, non-open invoice may print.
    if (header()->integer("Status").value_or(0) == 0) {
        message(texts::kNotConfirmed);
        return false;
    }
    // Printing is asked for when there is no fiscal number yet or tipRacuna is non-zero; otherwise
    // it is refused as already fiscalised.
    if (header()->text("PFRBROJ").empty() || tipRacuna != 0)
        return prompter_.confirm(texts::kAskPrint, MsgKind::Information);
    message(texts::kAlreadyFiscalised);
    return false;
}

}  // namespace kv::reg

#include "core/import/ArticleImport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <unordered_set>

#include "core/app/IniFile.h"
#include "core/app/Settings.h"  // ParseIniInteger
#include "core/import/ImportTexts.h"
#include "core/platform/Platform.h"
#include "core/register/RegisterTexts.h"
#include "core/register/uDMGlavni.h"
#include "core/util/LogPrompter.h"
#include "core/util/SafeText.h"

namespace kv::import {

namespace {

enum Col { SIFRA, NAZIV, GRUPA, TARIFA, CIJENA, BARKOD, kColCount };

// The import cannot go on: a price that is no number, the database.
struct Stop {
    std::string message;
};

// Blanks and control characters at either end, as a text field trims them.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// The code as the log shows it: a hostile cell does not flood the log.
std::string Shown(const std::string& code) {
    constexpr std::size_t kShown = 40;
    return Utf8Length(code) > kShown ? FirstChars(code, kShown) + "..." : code;
}

// Text that reads as a number, but one too large for a price.
bool LooksNumeric(std::string text) {
    text = Trim(text);
    std::replace(text.begin(), text.end(), ',', '.');
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return end == text.data() + text.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
}

enum class Price { Ok, TooBig, NoNumber };

// CIJENA as a price with two decimals. A blank cell is 0, as an empty
// currency field reads.
Price ReadPrice(const Cell& c, char sep, Currency& out) {
    std::optional<Currency> v;
    switch (c.kind) {
        case Cell::Kind::Empty: out = Currency(); return Price::Ok;
        case Cell::Kind::Number:
            // The digits a person typed, not the binary fraction stored:
            // 2.3500000000000001 is 2.35.
            v = std::isfinite(c.number) ? ParseCurrency(TypedNumber(c.number, '.'), '.') : std::nullopt;
            if (!v) return Price::TooBig;
            break;
        case Cell::Kind::Text:
            v = ParseCurrencyWithRetry(c.text, sep);
            if (!v) return LooksNumeric(c.text) && !c.cut ? Price::TooBig : Price::NoNumber;
            break;
        default: return Price::NoNumber;
    }
    try {
        out = RoundCurr(-2, *v);
    } catch (const std::exception&) {
        return Price::TooBig;
    }
    return Price::Ok;
}

class Importer {
public:
    Importer(reg::TDMGlavni& db, const Sheet& sheet, ImportLog& log, const std::array<int, kColCount>& cols)
        : db_(db), sheet_(sheet), log_(log), cols_(cols), sep_(platform::DecimalSeparator()) {
        for (const auto& t : db_.Tarifa()) tariffs_.insert(t.text("SIFRA"));
        for (const auto& g : db_.Grupa()) groups_.insert(g.text("Sifra"));
        // The barcodes there are: a row bringing one of them again needs no
        // insert that would only be refused.
        auto st = db_.Baza().prepare("SELECT Sifra, Artikl FROM Barkod");
        while (st.executeStep()) barcodes_.insert(BarcodeKey(st.getColumn(0).getString(), st.getColumn(1).getString()));
    }

    std::size_t logged = 0;

    // One sheet row (0 = the first under the column names).
    void Row(std::size_t r) {
        if (sheet_.rows[r].empty()) return;  // a blank row holds no article
        const Cell* cell[kColCount];
        std::string text[kColCount];
        for (int c = 0; c < kColCount; ++c) {
            cell[c] = &sheet_.at(r, cols_[c]);
            text[c] = CellText(*cell[c], sep_);
        }
        const std::string& sifra = text[SIFRA];
        Currency price;
        const Price p = ReadPrice(*cell[CIJENA], sep_, price);
        if (p == Price::NoNumber)
            throw Stop{texts::PriceNotNumber(r + 2, Shown(sifra), Shown(text[CIJENA]))};

        // Values no article may hold: the row is logged and nothing of it written.
        std::string refused;
        const std::pair<Col, std::size_t> limits[] = {
            {SIFRA, kMaxSifraChars}, {GRUPA, kMaxCodeChars}, {TARIFA, kMaxCodeChars}, {BARKOD, kMaxCodeChars}};
        for (const auto& [c, max] : limits)
            if (refused.empty() && (cell[c]->cut || Utf8Length(text[c]) > max)) refused = texts::TooLong(kColumns[c], max);
        if (refused.empty() && p == Price::TooBig) refused = reg::texts::kPriceTooBig;
        if (!refused.empty()) {
            Note(sifra, refused);
            return;
        }

        Article(sifra, FirstChars(text[NAZIV], kMaxNazivChars), text[GRUPA], text[TARIFA], price);
        Group(text[GRUPA]);
        if (!Trim(text[BARKOD]).empty()) Barcode(text[BARKOD], sifra);
    }

private:
    void Note(const std::string& sifra, const std::string& reason) {
        log_.Add(texts::RowError(Shown(sifra), reason));
        ++logged;
    }

    // Saves through the data layer. A refusal of this one record (a
    // required value missing, a duplicate key) is returned as its message;
    // any other failure of the database stops the import.
    std::optional<std::string> Save(reg::Record& r) {
        try {
            db_.Save(r);  // false under the code-list guard: the stored row stays, silently
            return std::nullopt;
        } catch (const reg::RequiredFieldError& e) {
            return std::string(e.what());
        } catch (const reg::DatabaseError& e) {
            if (e.kind() == reg::DatabaseError::Kind::Constraint) return std::string(e.what());
            throw;
        }
    }

    void Article(const std::string& sifra, const std::string& naziv, const std::string& grupa,
                 const std::string& tarifa, Currency price) {
        if (!sifra.empty() && !grupa.empty() && !tarifa.empty() && !tariffs_.count(tarifa)) {
            Note(sifra, texts::UnknownTariff(tarifa));
            return;
        }
        std::optional<reg::Record> a = sifra.empty() ? std::nullopt : db_.ArtiklBySifra(sifra);
        if (!a) {
            a = reg::TDMGlavni::NewRecord("Artikl");
            a->set("Sifra", sifra);
        }
        a->set("Naziv", naziv).set("Grupa", grupa).set("Tarifa", tarifa).set("Cijena", price);
        if (auto why = Save(*a)) Note(sifra, *why);
    }

    // A group is created once, named after its code; a refusal is silent.
    void Group(const std::string& grupa) {
        if (groups_.count(grupa)) return;
        reg::Record g = reg::TDMGlavni::NewRecord("Grupa");
        g.set("Sifra", grupa).set("Naziv", grupa);
        Save(g);
        if (!grupa.empty()) groups_.insert(grupa);  // made now, or there already
    }

    // A barcode the register has already is dropped silently.
    void Barcode(const std::string& barkod, const std::string& sifra) {
        std::string key = BarcodeKey(barkod, sifra);
        if (barcodes_.count(key)) return;
        reg::Record b = reg::TDMGlavni::NewRecord("Barkod");
        b.set("Sifra", barkod).set("Artikl", sifra);
        if (!Save(b)) barcodes_.insert(std::move(key));
    }

    static std::string BarcodeKey(const std::string& barkod, const std::string& artikl) {
        return barkod + '\0' + artikl;
    }

    reg::TDMGlavni& db_;
    const Sheet& sheet_;
    ImportLog& log_;
    std::array<int, kColCount> cols_;
    char sep_;
    std::unordered_set<std::string> tariffs_, groups_, barcodes_;
};

}  // namespace

ImportResult ImportArticles(reg::TDMGlavni& db, const Sheet& sheet, Prompter& prompter, ImportLog& log,
                            const ImportOptions& options) {
    ImportResult result;
    if (sheet.empty()) return result;
    if (!prompter.confirm(texts::kAskImport, MsgKind::Information)) {
        result.end = ImportEnd::Declined;
        return result;
    }
    log.Clear();
    std::array<int, kColCount> cols{};
    for (int c = 0; c < kColCount; ++c) {
        cols[c] = sheet.column(kColumns[c]);
        if (cols[c] < 0) {
            result.end = ImportEnd::MissingColumn;
            result.error = texts::NoColumn(kColumns[c]);
            prompter.message(result.error, MsgKind::Error);
            return result;
        }
    }

    const std::size_t total = sheet.rows.size(), group = std::max<std::size_t>(options.groupRows, 1);
    if (options.started) options.started(total);
    std::size_t next = 0;
    auto stop = [&](const std::string& message) {
        result.end = ImportEnd::Stopped;
        result.error = message;
        prompter.message(message, MsgKind::Error);
        return result;
    };
    std::size_t groupStart = 0;
    try {
        Importer importer(db, sheet, log, cols);
        while (next < total) {
            std::optional<Stop> stopped;
            groupStart = next;
            const auto closes = std::chrono::steady_clock::now() + options.groupTime;
            // The rows before a stop are committed with their group.
            db.Baza().immediate([&] {
                for (const std::size_t end = std::min(total, next + group);
                     next < end && (next == groupStart || std::chrono::steady_clock::now() < closes); ++next) {
                    try {
                        importer.Row(next);
                    } catch (Stop& s) {
                        stopped = std::move(s);
                        return;
                    } catch (const std::exception& e) {
                        stopped = Stop{texts::StoppedAt(next + 2, e.what())};
                        return;
                    }
                }
            });
            result.rows = next;
            result.logged = importer.logged;
            if (stopped) return stop(stopped->message);
            if (options.progress && !options.progress(next, total) && next < total) {
                result.end = ImportEnd::Cancelled;
                log.Add(texts::Cancelled(next + 1));
                return result;
            }
        }
    } catch (const std::exception& e) {
        // The database could not take the group (disk full, file locked):
        // the rows before it stay.
        result.rows = groupStart;
        return stop(texts::StoppedAt(groupStart + 2, e.what()));
    }
    result.end = ImportEnd::Finished;
    log.Add(texts::kDone);
    return result;
}

bool IsXlsFile(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ext == ".XLS";
}

namespace {
class StreamLog : public ImportLog {
public:
    explicit StreamLog(std::ostream& out) : out_(out) {}
    void Clear() override {}
    void Add(const std::string& line) override { out_ << LogSafe(line) << '\n'; }

private:
    std::ostream& out_;
};
}  // namespace

int ImportXlsCommand(const std::string& settingsPath, const std::string& file, std::ostream& out, std::ostream& err) {
    if (!IsXlsFile(file)) {
        err << "kovira: " << LogSafe(file) << ": not an .xls file; nothing imported" << std::endl;
        return 2;
    }
    try {
        // "Veza sa serverom" as the settings file says; a missing file is off.
        bool serverLink = false;
        IniFile ini(settingsPath);
        if (ini.exists()) {
            ini.load();
            serverLink = ParseIniInteger(ini.read("Kasa", "Server").value_or("0")).value_or(0) == 1;
        }
        const Sheet sheet = ReadSheet(file, texts::kSheetName);
        reg::TDMGlavni db((std::filesystem::path(settingsPath).parent_path() / reg::kDatabaseName).string());
        db.serverLink = [serverLink] { return serverLink; };
        LogPrompter prompter(err, true);
        StreamLog log(out);
        const ImportResult r = ImportArticles(db, sheet, prompter, log);
        out.flush();
        if (r.end == ImportEnd::NoRows) err << "kovira: " << LogSafe(file) << ": the sheet has no rows" << std::endl;
        return r.end == ImportEnd::Finished || r.end == ImportEnd::NoRows ? 0 : 1;
    } catch (const std::exception& e) {
        err << "kovira: error: " << LogSafe(e.what()) << std::endl;
        return 1;
    }
}

}  // namespace kv::import

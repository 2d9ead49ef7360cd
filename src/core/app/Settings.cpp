/*
 * Holds the field lists of the two file sections, a one-row record with an edit, post and cancel
 * cycle, and the owner that binds both records to the ini file. StartUp must run first: it writes
 * a fresh file of non-optional defaults when none exists, loads it and caches every key in read_,
 * putting defaults in place of missing or non-integer values. FillRecords then copies that cache
 * into Bafer and KasaBaf with the change handlers silenced and posts each record. Every post's
 * after-post hook reloads the file and writes that section back. Change handlers keep paper and
 * image width following POS-58-80 and the year following the work date, and year changes are
 * announced through onWorkYearChanged.
 */
#include "core/app/Settings.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "core/util/DisplayFormat.h"
#include "core/util/Prompter.h"
#include "core/util/Utf8.h"

namespace kv {

namespace {
using T = SettingType;

// Key and field names match except POS5880, whose field is POS-58-80; the change handler and
// BaferPOS5880Change use the field name. Integer entries have size 0 because only the text setter
// cuts to size.
const std::vector<SettingDef> kGlobal = {
    {"BaseURL", "BaseURL", T::Text, 1024, ""},
    {"Port", "Port", T::Text, 20, ""},
    {"Token", "Token", T::Text, 255, ""},
    {"PIN", "PIN", T::Text, 50, ""},
    {"PosPrinter", "PosPrinter", T::Text, 1024, ""},
    {"A4Printer", "A4Printer", T::Text, 1024, ""},
    {"A4Print", "A4Print", T::Integer, 0, "0"},
    {"InputFolder", "InputFolder", T::Text, 1024, ""},
    {"OutputFolder", "OutputFolder", T::Text, 1024, ""},
    {"OutputFile", "OutputFile", T::Text, 1024, ""},
    {"EscInit", "EscInit", T::Text, 50, ""},
    {"EscCir", "EscCir", T::Text, 50, "0"},
    {"EscLat", "EscLat", T::Text, 50, "0"},
    {"EscCut", "EscCut", T::Text, 20, ""},
    {"EscFF", "EscFF", T::Text, 20, ""},
    {"EscLF", "EscLF", T::Text, 20, ""},
    {"EscCR", "EscCR", T::Text, 20, ""},
    {"ScanTime", "ScanTime", T::Integer, 0, "500"},
    {"QRPrint", "QRPrint", T::Integer, 0, "0"},
    {"PrintUredjaj", "PrintUredjaj", T::Integer, 0, "0"},
    {"RenderPrint", "RenderPrint", T::Integer, 0, "1"},
    {"PaperWidth", "PaperWidth", T::Integer, 0, "386"},
    {"PaperLength", "PaperLength", T::Integer, 0, "3276"},
    {"LeftMargin", "LeftMargin", T::Integer, 0, "0"},
    {"POS5880", "POS-58-80", T::Integer, 0, "0"},
    {"ImageWidth", "ImageWidth", T::Integer, 0, "181"},
    {"HeaderImage", "HeaderImage", T::WideText, 4000, ""},
    {"FooterImage", "FooterImage", T::WideText, 4000, ""},
    {"HeaderText", "HeaderText", T::WideText, 1024, "", true},
    {"FooterText", "FooterText", T::WideText, 1024, "", true},
    {"FontName", "FontName", T::Text, 50, "Arial Narrow"},
    {"FontSize", "FontSize", T::Integer, 0, "8"},
    {"OldNacPl", "OldNacPl", T::Integer, 0, "0"},
    {"PrintGtin", "PrintGtin", T::Integer, 0, "0"},
    {"PuniOdgovor", "PuniOdgovor", T::Integer, 0, "0"},
};

// FontSize also appears in kGlobal; each record holds its own copy under its own section. The key
// Filternaziv maps to the field FilterNaziv.
const std::vector<SettingDef> kKasa = {
    {"NacPl", "NacPl", T::Text, 20, "0"},
    {"FontSize", "FontSize", T::Integer, 0, "8"},
    {"AutoStart", "AutoStart", T::Integer, 0, "0"},
    {"Barkod", "Barkod", T::Integer, 0, "1"},
    {"Sifra", "Sifra", T::Integer, 0, "1"},
    {"Naziv", "Naziv", T::Integer, 0, "1"},
    {"Filternaziv", "FilterNaziv", T::Integer, 0, "1"},
    {"Zalihe", "Zalihe", T::Integer, 0, "0"},
    {"Zoom", "Zoom", T::Integer, 0, "0"},
    {"Server", "Server", T::Integer, 0, "0"},
    {"ServerAdress", "ServerAdress", T::Text, 20, ""},
    {"Skladiste", "Skladiste", T::Text, 20, ""},
    {"KasaSifra", "KasaSifra", T::Text, 20, ""},
    {"LoginUser", "LoginUser", T::Integer, 0, "0"},
    // 1: every barcode found is a line saved at once, for a shop with a scanner.
    {"Skener", "Skener", T::Integer, 0, "0", false, true},
};

// Fields of the cash-register record that live only in memory.
const std::vector<SettingDef> kKasaMemory = {
    {nullptr, "Datum", T::Date, 0, ""},
    {nullptr, "Godina", T::Integer, 0, ""},
    {nullptr, "Cashier", T::WideText, 50, ""},
};

// File-backed fields come first and memory-only ones after, so kKasa's order is kept. The memory
// fields' null keys make writeSection skip them, and StartUp only reads kKasa.
std::vector<SettingDef> KasaRecordDefs() {
    auto defs = kKasa;
    defs.insert(defs.end(), kKasaMemory.begin(), kKasaMemory.end());
    return defs;
}

// A memo keeps its line breaks on its single file line as "\n"; backslashes
// are doubled so that the escape reads back unambiguously.
std::string EscapeMemo(const std::string& s) {
    // Example: A, CR, LF, B, a backslash, C becomes A, backslash-n, B, two backslashes, C. A lone
    // CR is also written as backslash-n, so it reads back as a LF.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses EscapeMemo: a backslash followed by n or by another backslash becomes one character.
// Any other backslash, including a final one, is kept as it is.
std::string UnescapeMemo(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            if (s[i + 1] == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (s[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Builds the read_ map key, with a line break between section and key.
std::string Key(const std::string& section, const char* key) { return section + "\n" + key; }

// Local calendar date from localtime_r. It is the fallback when no valid work date is given or
// stored.
std::chrono::year_month_day Today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}
}  // namespace

const std::vector<SettingDef>& GlobalSettingDefs() { return kGlobal; }
const std::vector<SettingDef>& KasaSettingDefs() { return kKasa; }

// Trims only spaces and tabs; a blank string or a lone sign gives nullopt. Example: " -12 " gives
// -12, "+5" gives 5, and "1e3" gives nullopt.
std::optional<int64_t> ParseIniInteger(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    size_t e = text.find_last_not_of(" \t");
    std::string t = text.substr(b, e - b + 1);
    size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
        // Stopping once the magnitude passes 2147483648 keeps v far from int64 overflow on long
        // digit runs. That one extra value lets -2147483648 through, while +2147483648 is refused
        // by the range check below.
        if (v > 2147483648LL) return std::nullopt;
    }
    v = neg ? -v : v;
    if (v > 2147483647LL) return std::nullopt;
    return v;
}

std::string SettingsWriteErrorText(const std::string& path, const std::string& reason) {
    return "Postavke nisu sačuvane u datoteku \"" + path + "\" (" + reason +
           "). Promjene važe do izlaska iz programa.";
}

// ---------------------------------------------------------------- SettingsRecord

SettingsRecord::SettingsRecord(std::string name, std::vector<SettingDef> defs)
    : name_(std::move(name)), defs_(std::move(defs)), values_(defs_.size()) {}

const SettingDef* SettingsRecord::def(const std::string& field) const {
    for (const auto& d : defs_)
        if (field == d.field) return &d;
    return nullptr;
}

// Linear search by field name; an unknown field throws, so every getter and setter throws on a
// misspelt name.
size_t SettingsRecord::index(const std::string& field) const {
    for (size_t i = 0; i < defs_.size(); ++i)
        if (field == defs_[i].field) return i;
    throw std::out_of_range("Field '" + field + "' not found in " + name_);
}

// The snapshot is taken only on entering Edit. Several setters in one edit, including those called
// from change handlers, therefore share the row as it was before the first change.
void SettingsRecord::edit() {
    if (state_ == State::Edit) return;
    saved_ = values_;
    state_ = State::Edit;
}

// Works in either state. After-post hooks run before listeners hear the whole-row (empty name)
// notice; for AppSettings those hooks write the file.
void SettingsRecord::post() {
    state_ = State::Browse;
    saved_.clear();
    for (auto& h : afterPost_) h();
    notify("");
}

// Outside Edit nothing happens. The restore bypasses the setters, so change handlers never run for
// the restored fields; listeners only get the empty-name notice.
void SettingsRecord::cancel() {
    if (state_ != State::Edit) return;
    values_ = saved_;
    saved_.clear();
    state_ = State::Browse;
    notify("");
}

std::optional<int64_t> SettingsRecord::intValue(const std::string& field) const {
    return values_[index(field)].i;
}

std::string SettingsRecord::text(const std::string& field) const { return values_[index(field)].s; }

std::chrono::year_month_day SettingsRecord::date(const std::string& field) const {
    return values_[index(field)].d;
}

// An equal value returns before edit(), so it neither starts editing nor notifies. This also stops
// handlers that set each other's fields from looping.
void SettingsRecord::setInt(const std::string& field, std::optional<int64_t> value) {
    size_t i = index(field);
    if (values_[i].i == value) return;
    edit();
    values_[i].i = value;
    changed(field);
}

// The value is cut before comparing, so a longer text whose first size characters equal the stored
// one counts as no change.
void SettingsRecord::setText(const std::string& field, const std::string& value) {
    size_t i = index(field);
    const int size = defs_[i].size;  // 0: a field of no set size (the date)
    std::string cut = size > 0 ? FirstChars(value, static_cast<size_t>(size)) : value;
    if (values_[i].s == cut) return;
    edit();
    values_[i].s = std::move(cut);
    changed(field);
}

void SettingsRecord::setDate(const std::string& field, std::chrono::year_month_day value) {
    size_t i = index(field);
    if (values_[i].d == value) return;
    edit();
    values_[i].d = value;
    changed(field);
}

// A null integer and a date that is not ok() both show as an empty string; text kinds return the
// stored string.
std::string SettingsRecord::displayText(const std::string& field) const {
    size_t i = index(field);
    switch (defs_[i].type) {
        case SettingType::Integer:
            return values_[i].i ? std::to_string(*values_[i].i) : std::string();
        case SettingType::Date: {
            const auto& d = values_[i].d;
            if (!d.ok()) return {};
            return FormatDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                              static_cast<int>(static_cast<unsigned>(d.day())));
        }
        default:
            return values_[i].s;
    }
}

// Integer: blank means null, otherwise ParseIniInteger's rules apply. Date: day.month.year as
// three numbers, then ok() refuses combinations such as day 31 of month 2. Every other kind goes
// through setText and is cut.
void SettingsRecord::setFromText(const std::string& field, const std::string& value) {
    size_t i = index(field);
    if (defs_[i].type == SettingType::Integer) {
        if (value.find_first_not_of(" \t") == std::string::npos) {
            setInt(field, std::nullopt);
            return;
        }
        auto v = ParseIniInteger(value);
        if (!v) throw std::invalid_argument("'" + value + "' is not a valid integer value");
        setInt(field, v);
    } else if (defs_[i].type == SettingType::Date) {
        unsigned d = 0, m = 0;
        int y = 0;
        if (std::sscanf(value.c_str(), "%u.%u.%d", &d, &m, &y) != 3)
            throw std::invalid_argument("'" + value + "' is not a valid date");
        std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
        if (!ymd.ok()) throw std::invalid_argument("'" + value + "' is not a valid date");
        setDate(field, ymd);
    } else {
        setText(field, value);
    }
}

// Change handlers can be switched off but listeners cannot, so widgets still refresh while
// FillRecords loads.
void SettingsRecord::changed(const std::string& field) {
    if (handlersEnabled_)
        for (auto& h : changeHandlers_) h(field);
    notify(field);
}

void SettingsRecord::notify(const std::string& field) {
    for (auto& l : listeners_) l(field);
}

// ---------------------------------------------------------------- AppSettings

AppSettings::AppSettings(std::string path, Prompter& prompter)
    : Bafer("Bafer", kGlobal), KasaBaf("KasaBaf", KasaRecordDefs()), ini_(std::move(path)), prompter_(prompter) {
    // Handlers match field names, not file keys: POS-58-80 rather than POS5880.
    Bafer.addChangeHandler([this](const std::string& f) {
        if (f == "POS-58-80") BaferPOS5880Change();
    });
    KasaBaf.addChangeHandler([this](const std::string& f) {
        if (f == "Datum") KasaBafDatumChange();
        else if (f == "Godina") KasaBafGodinaChange();
    });
    // A cancel brings the old work date and year back without a change of
    // either field: the documents of the year shown follow it all the same.
    KasaBaf.addListener([this](const std::string& f) {
        // Trace: FillRecords sets Datum, which sets Godina, which stores openedYear_ and announces
        // the year. The post's empty-name notice then finds the year equal and announces nothing
        // more.
        if (f.empty() && KasaBaf.integer("Godina") != openedYear_) KasaBafGodinaChange();
    });
    Bafer.addAfterPost([this] { BaferAfterPost(); });
    KasaBaf.addAfterPost([this] { KasaBafAfterPost(); });
}

// Returns false on a failed fresh write or a failed load, yet still fills read_, so the records
// get defaults either way.
bool AppSettings::StartUp() {
    bool ok = true;
    if (!ini_.exists()) {
        IniFile fresh(ini_.path());
        for (const auto& d : kGlobal)
            if (!d.optional) fresh.write("Global", d.key, d.defaultValue);
        for (const auto& d : kKasa)
            if (!d.optional) fresh.write("Kasa", d.key, d.defaultValue);
        std::string err;
        if (!fresh.save(&err)) {
            reportWriteError(SettingsWriteErrorText(ini_.path(), err));
            ok = false;
        }
    }
    try {
        ini_.load();
    } catch (const std::exception& e) {
        prompter_.message(e.what(), MsgKind::Error);
        ok = false;
    }
    read_.clear();
    auto readAll = [this](const char* section, const std::vector<SettingDef>& defs) {
        for (const auto& d : defs) {
            auto v = ini_.read(section, d.key);
            std::string value = v.value_or(d.defaultValue);
            // An integer key whose text does not parse, such as "abc", takes the default.
            // Multiline values are unescaped here, so read_ holds the text as the record shows it.
            if (d.type == SettingType::Integer && !ParseIniInteger(value)) value = d.defaultValue;
            if (d.multiline) value = UnescapeMemo(value);
            read_[Key(section, d.key)] = value;
        }
    };
    readAll("Global", kGlobal);
    readAll("Kasa", kKasa);
    return ok;
}

std::string AppSettings::readValue(const std::string& section, const SettingDef& def) const {
    auto it = read_.find(Key(section, def.key));
    return it == read_.end() ? def.defaultValue : it->second;
}

// Reads the loaded file directly, not the read_ cache, so it sees what the last load or write left
// there.
std::optional<int64_t> AppSettings::optionalInteger(const std::string& section, const std::string& key) const {
    auto v = ini_.read(section, key);
    return v ? ParseIniInteger(*v) : std::nullopt;
}

std::optional<std::string> AppSettings::optionalText(const std::string& section, const std::string& key) const {
    return ini_.read(section, key);
}

// Handlers are silenced while the file's values go in, so a POS-58-80 from the file does not
// overwrite the PaperWidth and ImageWidth the file also holds. edit() comes first so the later
// post has a snapshot to clear.
void AppSettings::FillRecords(std::chrono::year_month_day today) {
    auto fill = [this](SettingsRecord& rec, const char* section, const std::vector<SettingDef>& defs) {
        rec.edit();
        rec.setHandlersEnabled(false);
        for (const auto& d : defs) {
            std::string v = readValue(section, d);
            if (d.type == SettingType::Integer)
                rec.setInt(d.field, ParseIniInteger(v));
            else
                rec.setText(d.field, v);
        }
        rec.setHandlersEnabled(true);
    };
    fill(Bafer, "Global", kGlobal);
    // Each post runs its after-post hook, which writes the section back; Bafer's hook also reports
    // ScanTime.
    Bafer.post();
    fill(KasaBaf, "Kasa", kKasa);
    // Set after handlers are on again, so KasaBafDatumChange derives Godina from it. An invalid
    // today falls back to the local date.
    KasaBaf.setDate("Datum", today.ok() ? today : Today());
    KasaBaf.post();
}

bool AppSettings::writeSection(const char* section, const SettingsRecord& rec) {
    // Another instance may have written the file since: start from what is there now.
    std::string err;
    try {
        ini_.load();
    } catch (const std::exception& e) {
        reportWriteError(SettingsWriteErrorText(ini_.path(), e.what()));
        return false;
    }
    for (const auto& d : rec.defs()) {
        // Memory-only fields have no key and are skipped.
        if (!d.key) continue;
        std::string v;
        // Integer fields go through integer(), so a null value is written as 0.
        if (d.type == SettingType::Integer)
            v = std::to_string(rec.integer(d.field));
        else
            v = d.multiline ? EscapeMemo(rec.text(d.field)) : rec.text(d.field);
        // Example: Skener at its default 0 and absent from the file is not written. Set to 1, it
        // is written, and from then on it is written even when back at 0, since the file now has
        // it.
        if (d.optional && v == d.defaultValue && !ini_.read(section, d.key)) continue;
        ini_.write(section, d.key, v);
    }
    if (!ini_.save(&err)) {
        reportWriteError(SettingsWriteErrorText(ini_.path(), err));
        return false;
    }
    // A good save clears the remembered error, so a later failure with the same text is reported
    // again.
    lastWriteError_.clear();
    return true;
}

void AppSettings::reportWriteError(const std::string& text) {
    // A read-only file fails every save the same way: the user hears it once.
    if (text == lastWriteError_) return;
    lastWriteError_ = text;
    prompter_.message(text, MsgKind::Error);
}

bool AppSettings::WriteGlobal() { return writeSection("Global", Bafer); }
bool AppSettings::WriteKasa() { return writeSection("Kasa", KasaBaf); }

// Runs after every post of Bafer, including the one in FillRecords, so the poll interval is also
// handed out at start-up.
void AppSettings::BaferAfterPost() {
    WriteGlobal();
    if (onScanTimeChanged) onScanTimeChanged(Bafer.integer("ScanTime"));
}

void AppSettings::KasaBafAfterPost() { WriteKasa(); }

// Only 0 and 1 are handled; a null or other value leaves both widths as they are. The setInt calls
// re-enter changed() with other field names, so this handler does not fire again.
void AppSettings::BaferPOS5880Change() {
    auto v = Bafer.intValue("POS-58-80");
    if (v == 0) {
        Bafer.setInt("PaperWidth", 58);
        Bafer.setInt("ImageWidth", 181);
    } else if (v == 1) {
        Bafer.setInt("PaperWidth", 80);
        Bafer.setInt("ImageWidth", 302);
    }
}

// A value-initialised year_month_day has month 0 and is not ok(), so an unset Datum yields today's
// date.
DateTime AppSettings::WorkDate() const {
    auto d = KasaBaf.date("Datum");
    if (!d.ok()) d = Today();
    return DateTime::fromParts(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                               static_cast<int>(static_cast<unsigned>(d.day())));
}

// Comparing first avoids a Godina change event when the date moves within the same year.
void AppSettings::KasaBafDatumChange() {
    auto d = KasaBaf.date("Datum");
    if (!d.ok()) return;
    int year = static_cast<int>(d.year());
    if (KasaBaf.intValue("Godina") != year) KasaBaf.setInt("Godina", year);
}

// Stores the year before calling out, so the constructor's listener treats it as already
// announced.
void AppSettings::KasaBafGodinaChange() {
    openedYear_ = KasaBaf.integer("Godina");
    if (onWorkYearChanged) onWorkYearChanged(static_cast<int>(openedYear_));
}

}  // namespace kv

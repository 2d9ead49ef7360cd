/*
 * Turns a grid of field values into export files. BuildTextExport builds tab, semicolon, HTML or
 * comma text wholly in memory, and WriteTextFile encodes it and writes it in one go through
 * WriteWhole. Table formats go through TableWriter: callers call create() once with the columns,
 * then writeRow() per record with one TableCell per column, then close(). ToTableCell turns each
 * Value into the cell its ColumnKind stores, using WholeNumber, FloatNumber and MoneyOf. DbfWriter
 * writes each row to the dBASE table at once, XlsxWriter hands rows to libxlsxwriter in
 * constant-memory mode, and XlsWriter keeps the whole workbook in memory until close();
 * WriteReportFile reuses both paths for a report's texts, every column as text.
 */
#include "core/util/ExportWriters.h"

#include <shapefil.h>
#include <strings.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "core/inbox/CodePage.h"
#include "core/platform/Platform.h"
#include "core/util/Utf8.h"
#include "core/util/XlsWriter.h"

namespace kv::exporting {

namespace {

const char* const kCrLf = "\r\n";

// Trim as the field layer does it: blanks and control characters at both ends.
std::string Trimmed(const std::string& s) {
    // Any byte up to the blank counts, so tabs, CR and LF go too, while bytes from 0x80 are kept.
    // Example: "\t a;b \r\n" becomes "a;b".
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A line break inside a text would start a new record of a text file, and a
// tab a new column of a tab-separated one; both are written as one blank.
void AppendOneLine(std::string& out, std::string_view text, bool tabToo, char replaceChar = 0, char with = 0) {
    // A CR LF pair becomes a single blank, not two: for "a\r\nb" the index skips the LF and the
    // result is "a b". A lone CR or LF also becomes a blank. A non-zero replaceChar is swapped for
    // `with`; the semicolon style turns ";" into "_".
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (c == '\r' || c == '\n' || (tabToo && c == '\t'))
            c = ' ';
        else if (replaceChar && c == replaceChar)
            c = with;
        out.push_back(c);
    }
}

// Only &, < and > are escaped; quotes stay as they are, since these texts go only between tags
// here.
void AppendHtml(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
}

// A text is quoted only when it holds a comma, quote, CR or LF, and inside the quotes each quote
// is doubled, so `say "hi"` becomes `"say ""hi"""`. Other texts, the empty one included, are
// appended bare.
void AppendQuoted(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The display label when one is set, else the field's name; it heads HTML and comma files and
// names report columns.
const std::string& LabelOf(const ExportColumn& c) { return c.label.empty() ? c.field.name : c.label; }

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Text in the file's code page; plain ASCII needs no converter.
std::string Encoded(std::string_view utf8, const std::string& codePage) {
    return IsAscii(utf8) ? std::string(utf8) : inbox::EncodeText(utf8, codePage);
}

// UTF-8 text with the characters `codePage` lacks written as "&#N;".
std::string WithCharacterReferences(std::string_view utf8, const std::string& codePage) {
    // Caches, per code point, whether the code page has it, so each distinct character goes to the
    // converter once.
    std::unordered_map<char32_t, bool> known;
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            out.push_back(utf8[pos++]);
            continue;
        }
        const char32_t c = NextChar(utf8, pos);
        const std::string_view ch = utf8.substr(start, pos - start);
        // An invalid sequence is copied as it stands and left to EncodeText.
        if (c == kNotUtf8) {
            out.append(ch);  // the converter marks it
            continue;
        }
        auto it = known.find(c);
        // A character counts as missing when the converter turns it alone into "?"; a literal "?"
        // never gets here, being ASCII. A missing character with code point 8364 is written as
        // "&#8364;".
        if (it == known.end()) it = known.emplace(c, inbox::EncodeText(ch, codePage) != "?").first;
        if (it->second)
            out.append(ch);
        else
            out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    }
    return out;
}

std::string SystemError(const std::string& what, const std::string& path) {
    // Reads errno, so it must run right after the failing call; WriteWhole builds its reason
    // before RemoveFile for that reason.
    return what + " " + path + ": " + std::strerror(errno);
}

// Takes away what a failed write left; never a folder of that name.
void RemoveFile(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow a link, so a symbolic link at the path is left alone, as is a
    // folder; errors are ignored because the caller is already reporting a failure.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
        std::filesystem::remove(path, ignored);
}

// Creates (or empties) the file, so that a folder that takes no file is told
// before any row is read.
void ProbeCreate(const std::string& path) {
    // An existing file is emptied at once, so a later failure leaves an empty file rather than its
    // old content.
    std::ofstream probe(path, std::ios::binary | std::ios::trunc);
    if (!probe) throw std::runtime_error(SystemError("Cannot create", path));
}

void WriteWhole(const std::string& path, std::string_view bytes) {
    {
        // Each step runs only while the stream is good; close() is checked too, since buffered
        // bytes may first fail to reach the disk there. Any failure leaves the block with the
        // stream closed, then the partial file is removed and the reason thrown.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (out) out.close();
        if (out) return;
    }
    const std::string reason = SystemError("Cannot write", path);
    RemoveFile(path);
    throw std::runtime_error(reason);
}

// Doubles are rounded to the nearest whole (llround takes 2.5 to 3 and -2.5 to -3); non-finite
// ones and those beyond 9.0e15 in size give no value. Currency, and text parsed as currency, is
// rounded to no decimals by RoundCurr and divided by Currency::kScale, leaving the whole part.
std::optional<std::int64_t> WholeNumber(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.0e15) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(*d));
    }
    std::optional<Currency> c;
    if (const auto* m = std::get_if<Currency>(&v)) c = *m;
    if (const auto* s = std::get_if<std::string>(&v)) c = ParseCurrencyWithRetry(*s, platform::DecimalSeparator());
    if (!c) return std::nullopt;
    const Currency r = RoundCurr(0, *c);
    return r.raw() / Currency::kScale;
}

// Text is trimmed and each comma made a point, then must parse to its last character: "  3,5 "
// gives 3.5, while "1,234.5" becomes "1.234.5", stops at the second point and gives no value, as
// does an empty text.
std::optional<double> FloatNumber(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const auto* c = std::get_if<Currency>(&v)) return c->toDouble();
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string t = Trimmed(*s);
        for (char& ch : t)
            if (ch == ',') ch = '.';
        double out = 0;
        const auto res = std::from_chars(t.data(), t.data() + t.size(), out);
        if (res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty()) return out;
    }
    return std::nullopt;
}

std::optional<Currency> MoneyOf(const Value& v) {
    if (const auto* c = std::get_if<Currency>(&v)) return *c;
    // An exception while building the Currency from an integer or double gives no value instead of
    // leaving the function.
    try {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return Currency(*i);
        if (const auto* d = std::get_if<double>(&v)) return Currency::fromDouble(*d);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Text is parsed with the platform's decimal separator; bool and other kinds give no value.
    if (const auto* s = std::get_if<std::string>(&v)) return ParseCurrencyWithRetry(*s, platform::DecimalSeparator());
    return std::nullopt;
}

// Excel's day number of a moment; none before 1900-03-01, where Excel's
// calendar counts a day that never was.
std::optional<double> ExcelSerial(DateTime dt, FieldType source) {
    constexpr double kMsPerDay = static_cast<double>(DateTime::kMsPerDay);
    // A Time field gives only the day's fraction: noon is 0.5. Other sources count from the 1970
    // offset: ms 0 gives 25569, one day later 25570.
    if (source == FieldType::Time) return static_cast<double>(dt.timeOfDayMs()) / kMsPerDay;
    const double serial = static_cast<double>(dt.ms) / kMsPerDay + 25569.0;  // 1970-01-01
    if (serial < 61.0) return std::nullopt;
    return serial;
}

xls::NumberFormat DateFormatOf(FieldType source) {
    switch (source) {
        case FieldType::Date: return xls::NumberFormat::Date;
        case FieldType::Time: return xls::NumberFormat::Time;
        default: return xls::NumberFormat::DateTime;
    }
}

// Moments that Excel cannot number are written as text.
std::string MomentText(DateTime dt, FieldType source) {
    // A FieldDef of that type alone, so FieldText formats the moment as such a field would.
    FieldDef def;
    def.type = source;
    return FieldText(def, Value(dt));
}

// ---------------------------------------------------------------- dBASE

// Language driver ids of the code pages a dBASE header can name; any other
// code page goes into a .cpg file beside the table.
std::string DbfCodePage(const std::string& codePage) {
    static const std::pair<const char*, const char*> kIds[] = {
        {"windows-1250", "LDID/200"}, {"cp1250", "LDID/200"}, {"windows-1251", "LDID/201"},
        {"cp1251", "LDID/201"},       {"windows-1252", "LDID/87"}, {"cp1252", "LDID/87"},
        {"cp852", "LDID/100"},        {"cp866", "LDID/101"},     {"cp437", "LDID/1"},
        {"cp850", "LDID/2"},
    };
    // Compared ignoring case, so "CP1250" matches too; an unlisted name is handed to DBFCreateEx
    // unchanged.
    for (const auto& [name, id] : kIds)
        if (strcasecmp(name, codePage.c_str()) == 0) return id;
    return codePage;
}

// records_ is the index the next row is written at. create() must come before writeRow(); the
// destructor closes the handle only when close() was not called.
class DbfWriter : public TableWriter {
public:
    DbfWriter(std::string path, DateTime today, std::string codePage)
        : path_(std::move(path)), today_(today), codePage_(std::move(codePage)) {}
    ~DbfWriter() override {
        if (h_) DBFClose(h_);
    }

    void create(const std::vector<TableColumn>& columns) override {
        // Cleared so that the reason SystemError reads comes from DBFCreateEx's failure, not from
        // an older one.
        errno = 0;
        h_ = DBFCreateEx(path_.c_str(), DbfCodePage(codePage_).c_str());
        if (!h_) throw std::runtime_error(SystemError("Cannot create", path_));
        // Unless told the day, the header would claim 1995.
        const DateTimeParts d = today_.parts();
        // The year is passed as years since 1900.
        DBFSetLastModifiedDate(h_, d.year - 1900, d.month, d.day);
        for (const auto& c : columns) {
            const std::string name = Encoded(c.name, codePage_);
            // Each field starts as text of 254 bytes; the switch gives the numeric or date shape.
            // Integer width 11 fits "-2147483648", the smallest value ToTableCell lets into such a
            // column.
            Field f{c.kind, c.source, 'C', 254, 0};
            switch (c.kind) {
                case ColumnKind::Integer: f.type = 'N', f.width = 11; break;
                case ColumnKind::Double: f.type = 'N', f.width = 19, f.decimals = 6; break;
                case ColumnKind::Currency: f.type = 'N', f.width = 19, f.decimals = 4; break;
                case ColumnKind::DateTime: f.type = 'D', f.width = 8; break;
                case ColumnKind::Text: break;
            }
            // shapelib would cut a longer name without a word.
            if (name.size() > XBASE_FLDNAME_LEN_WRITE || name.find('\0') != std::string::npos)
                throw std::runtime_error("Field name " + c.name + " is longer than a dBASE table takes");
            if (DBFAddNativeFieldType(h_, name.c_str(), f.type, f.width, f.decimals) < 0)
                throw std::runtime_error("Field " + c.name + " cannot be added to the table");
            fields_.push_back(f);
        }
        // One reusable byte buffer per field, refilled by each writeRow.
        values_.resize(fields_.size());
    }

    bool writeRow(const std::vector<TableCell>& cells) override {
        // Every field is formatted before any is written, so a row format() refuses leaves the
        // table and records_ untouched.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (!format(fields_[i], cells[i], values_[i])) return false;
        bool ok = true;
        for (std::size_t i = 0; i < fields_.size(); ++i)
            ok = DBFWriteAttributeDirectly(h_, records_, static_cast<int>(i), values_[i].data()) && ok;
        ++records_;
        return ok;
    }

    void close() override {
        // h_ is cleared before closing so the destructor cannot close the handle again.
        DBFHandle h = h_;
        h_ = nullptr;
        if (h) DBFClose(h);
    }

private:
    // The dBASE shape create() picked for a column: type letter, width and decimals, beside the
    // column's kind and source.
    struct Field {
        ColumnKind kind;
        FieldType source;
        char type;
        int width;
        int decimals;
    };

    // The field's bytes as the table holds them: numbers right-aligned in
    // their width (written here, so that no locale can turn the point into
    // a comma), dates as YYYYMMDD, text in the code page. Null is blank.
    bool format(const Field& f, const TableCell& cell, std::string& out) const {
        out.clear();
        switch (cell.kind) {
            case TableCell::Kind::Null: return true;
            case TableCell::Kind::Number: {
                char buf[64];
                // Fields with decimals (Double, Currency) get fixed notation with that many
                // digits; Integer fields get the value as a whole int64, which ToTableCell already
                // made whole.
                const auto res = f.decimals ? std::to_chars(buf, buf + sizeof buf, cell.number, std::chars_format::fixed,
                                                            f.decimals)
                                            : std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(cell.number));
                if (res.ec != std::errc()) return false;
                out.assign(buf, res.ptr);
                break;
            }
            case TableCell::Kind::Money: {
                const std::int64_t raw = cell.money.raw();
                // The magnitude is taken unsigned so the smallest int64 negates without overflow.
                // A remainder of 5 gets three leading zeros, giving ".0005", and the sign is
                // written once in front.
                const std::uint64_t mag = raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
                std::string frac = std::to_string(mag % Currency::kScale);
                out = (raw < 0 ? "-" : "") + std::to_string(mag / Currency::kScale) + "." +
                      std::string(4 - frac.size(), '0') + frac;
                break;
            }
            case TableCell::Kind::Moment: {
                const DateTimeParts p = cell.moment.parts();
                char buf[16];
                // Only the date is kept, the time of day is dropped; the eight characters fill the
                // field's width, so no padding follows.
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
                out = buf;
                return true;
            }
            case TableCell::Kind::Text: {
                out = Encoded(cell.text, codePage_);
                // The text ends at its first NUL byte and is cut to the field's width in bytes;
                // text is never padded or refused.
                out = out.substr(0, std::min(out.find('\0'), out.size()));
                if (out.size() > static_cast<std::size_t>(f.width)) out = CutToBytes(out, static_cast<std::size_t>(f.width));
                return true;
            }
        }
        // Example: 42 in an Integer field of width 11 becomes nine blanks and "42"; 1234567890123
        // in a Double field is 20 characters with six decimals, over 19, so the row is refused.
        if (out.size() > static_cast<std::size_t>(f.width)) return false;  // the number does not fit
        out.insert(0, static_cast<std::size_t>(f.width) - out.size(), ' ');
        return true;
    }

    std::string path_;
    DateTime today_;
    std::string codePage_;
    DBFHandle h_ = nullptr;
    std::vector<Field> fields_;
    std::vector<std::string> values_;
    int records_ = 0;
};

// ---------------------------------------------------------------- .xlsx

std::string ColumnLetters(std::size_t index) {
    std::string s;
    // Base 26 without a zero digit: index 0 gives "A", 25 gives "Z", and 26 starts with n = 27,
    // writes 'A' from 26 % 26, then n = 1 writes another 'A', giving "AA".
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Characters a worksheet cell holds.
constexpr std::size_t kMaxCellChars = 32767;

// row_ is the next row on the current sheet, sheetNo_ counts sheets, and firstSheetRows_ keeps the
// first sheet's row count for the defined name.
class XlsxWriter : public TableWriter {
public:
    XlsxWriter(std::string path, std::string sheet, std::string definedName)
        : path_(std::move(path)), sheet_(std::move(sheet)), definedName_(std::move(definedName)) {}
    ~XlsxWriter() override {
        if (wb_) workbook_close(wb_);
    }

    void create(const std::vector<TableColumn>& columns) override {
        if (columns.size() > LXW_COL_MAX) throw std::runtime_error("A worksheet holds at most 16384 columns");
        // Creating the file first makes a folder that cannot take it fail here, before the
        // workbook starts.
        ProbeCreate(path_);
        columns_ = columns;
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
        wb_ = workbook_new_opt(path_.c_str(), &options);
        if (!wb_) throw std::runtime_error("Cannot start the workbook " + path_);
        // Formats are made once per workbook and shared by every cell of their kind.
        date_ = numberFormat("dd.mm.yyyy");
        dateTime_ = numberFormat("dd.mm.yyyy hh:mm:ss");
        time_ = numberFormat("hh:mm:ss");
        money_ = numberFormat("#,##0.00##");
        startSheet(sheet_);
    }

    bool writeRow(const std::vector<TableCell>& cells) override {
        // Row 0 holds the header, so at LXW_ROW_MAX the sheet is full; sheetNo_ rises before
        // naming, so the second sheet is `sheet` + "2".
        if (row_ >= LXW_ROW_MAX) startSheet(sheet_ + std::to_string(++sheetNo_));
        bool ok = true;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto col = static_cast<lxw_col_t>(i);
            const TableCell& c = cells[i];
            lxw_error err = LXW_NO_ERROR;
            switch (c.kind) {
                case TableCell::Kind::Null: break;
                case TableCell::Kind::Number: err = worksheet_write_number(ws_, row_, col, c.number, nullptr); break;
                case TableCell::Kind::Money:
                    err = worksheet_write_number(ws_, row_, col, c.money.toDouble(), money_);
                    break;
                case TableCell::Kind::Moment: {
                    const FieldType source = columns_[i].source;
                    if (auto serial = ExcelSerial(c.moment, source))
                        err = worksheet_write_number(ws_, row_, col, *serial, formatOf(source));
                    else
                        err = writeText(col, MomentText(c.moment, source));
                    break;
                }
                case TableCell::Kind::Text: err = writeText(col, c.text); break;
            }
            // A failing cell marks the row as failed, but the rest of its cells are still written.
            ok = ok && err == LXW_NO_ERROR;
        }
        ++row_;
        // Counted only while the first sheet is current, header row included.
        if (sheetNo_ == 1) firstSheetRows_ = row_;
        return ok;
    }

    void close() override {
        // Example: sheet "Data", three columns and ten records give firstSheetRows_ 11 and the
        // range "=Data!$A$1:$C$11". Rows on later sheets fall outside the name.
        if (!definedName_.empty() && !columns_.empty()) {
            const std::string range = "=" + sheet_ + "!$A$1:$" + ColumnLetters(columns_.size() - 1) + "$" +
                                      std::to_string(firstSheetRows_);
            workbook_define_name(wb_, definedName_.c_str(), range.c_str());
        }
        // wb_ is cleared first so the destructor cannot close it again; workbook_close is where
        // the file is finished, so its failure removes the file and throws.
        lxw_workbook* wb = wb_;
        wb_ = nullptr;
        const lxw_error err = workbook_close(wb);
        if (err != LXW_NO_ERROR) {
            RemoveFile(path_);
            throw std::runtime_error("Cannot write " + path_ + ": " + lxw_strerror(err));
        }
    }

private:
    lxw_format* numberFormat(const char* code) {
        lxw_format* f = workbook_add_format(wb_);
        format_set_num_format(f, code);
        return f;
    }
    lxw_format* formatOf(FieldType source) const {
        switch (DateFormatOf(source)) {
            case xls::NumberFormat::Date: return date_;
            case xls::NumberFormat::Time: return time_;
            default: return dateTime_;
        }
    }

    lxw_error writeText(lxw_col_t col, const std::string& text) {
        // The library writes the bytes as they are; a cell holds 32767 characters.
        std::string s = IsUtf8(text) ? text : inbox::EncodeText(text, "UTF-8");
        if (s.size() > kMaxCellChars) s = FirstChars(s, kMaxCellChars);
        return worksheet_write_string(ws_, row_, col, s.c_str(), nullptr);
    }

    // Each new sheet starts with the column names in row 0, so its records begin at row 1.
    void startSheet(const std::string& name) {
        ws_ = workbook_add_worksheet(wb_, name.c_str());
        if (!ws_) throw std::runtime_error("Cannot add the worksheet " + name);
        row_ = 0;
        for (std::size_t i = 0; i < columns_.size(); ++i) writeText(static_cast<lxw_col_t>(i), columns_[i].name);
        row_ = 1;
        if (sheetNo_ == 1) firstSheetRows_ = 1;
    }

    std::string path_, sheet_, definedName_;
    std::vector<TableColumn> columns_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    lxw_format *date_ = nullptr, *dateTime_ = nullptr, *time_ = nullptr, *money_ = nullptr;
    lxw_row_t row_ = 0;
    lxw_row_t firstSheetRows_ = 0;
    int sheetNo_ = 1;
};

// ---------------------------------------------------------------- .xls

class XlsWriter : public TableWriter {
public:
    // The whole workbook is built in memory through xls::Workbook and written only in close(), so
    // until then the file is the empty one ProbeCreate left.
    XlsWriter(std::string path, std::string sheet) : path_(std::move(path)), sheet_(std::move(sheet)) {}

    void create(const std::vector<TableColumn>& columns) override {
        if (columns.size() > xls::Workbook::kMaxColumns)
            throw std::runtime_error("An Excel 97-2003 worksheet holds at most 256 columns");
        ProbeCreate(path_);
        columns_ = columns;
        // header_ is kept so that every continuation sheet repeats it.
        for (const auto& c : columns) header_.push_back(xls::Cell::Text(c.name));
        book_.addSheet(sheet_);
        book_.addRow(header_);
    }

    bool writeRow(const std::vector<TableCell>& cells) override {
        // A worksheet ends at row 65536; the records go on on the next one.
        if (book_.rows() >= xls::Workbook::kMaxRows) {
            // Named after the book's sheet count: with one sheet full, the next is `sheet` + "2".
            book_.addSheet(sheet_ + std::to_string(book_.sheets() + 1));
            book_.addRow(header_);
        }
        // row_ is reused across calls so its cells keep their storage.
        row_.resize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const TableCell& c = cells[i];
            xls::Cell& out = row_[i];
            switch (c.kind) {
                case TableCell::Kind::Null: out = xls::Cell::Empty(); break;
                case TableCell::Kind::Number: out = xls::Cell::Num(c.number); break;
                case TableCell::Kind::Money: out = xls::Cell::Num(c.money.toDouble(), xls::NumberFormat::Money); break;
                case TableCell::Kind::Moment: {
                    const FieldType source = columns_[i].source;
                    if (auto serial = ExcelSerial(c.moment, source))
                        out = xls::Cell::Num(*serial, DateFormatOf(source));
                    else
                        out = xls::Cell::Text(MomentText(c.moment, source));
                    break;
                }
                case TableCell::Kind::Text: out = xls::Cell::Text(c.text); break;
            }
        }
        book_.addRow(row_);
        // Nothing here refuses a cell, so every row is taken.
        return true;
    }

    // The bytes go out in one write; a failure removes the file and throws.
    void close() override { WriteWhole(path_, book_.bytes()); }

private:
    std::string path_, sheet_;
    std::vector<TableColumn> columns_;
    std::vector<xls::Cell> header_, row_;
    xls::Workbook book_;
};

}  // namespace

// One pass writes the header, then each record's field texts from PlainText, escaped per style.
// The step runs after every record and can stop the walk; records counts those written, the one
// after which the step said stop included.
TextExport BuildTextExport(const GridData& data, TextStyle style, const std::string& title, const RowStep& step) {
    const auto& columns = data.columns();
    const std::size_t rows = data.rowCount();
    TextExport result;
    std::string& out = result.text;
    // Only an estimate, about 12 bytes a field and 4 a line; the string grows past it when needed.
    out.reserve(256 + rows * (columns.size() * 12 + 4));

    // Header.
    if (style == TextStyle::Html) {
        out += "<html> <head> <title>";
        AppendHtml(out, title);
        out += "</title></head>\r\n<body>\r\n<p align=\"center\"><i><b>";
        AppendHtml(out, title);
        out += "</i></b></p>\r\n<table border=\"1\" width=\"100%\">\r\n<tr>\r\n";
        for (const auto& c : columns) {
            out += "<td><b>";
            AppendHtml(out, LabelOf(c));
            out += "</b></td>\r\n";
        }
        out += "</tr>\r\n";
    } else {
        std::string header;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Tab and semicolon headers use field names, each followed by its separator; the
            // remaining style, comma, puts "," only between labels.
            switch (style) {
                case TextStyle::Tab:
                    AppendOneLine(header, columns[i].field.name, true);
                    header += '\t';
                    break;
                case TextStyle::Semicolon:
                    AppendOneLine(header, columns[i].field.name, false, ';', '_');
                    header += ';';
                    break;
                default:
                    if (i) header += ',';
                    AppendQuoted(header, LabelOf(columns[i]));
            }
        }
        // Trimming takes the last tab but leaves the last ";".
        out += style == TextStyle::Comma ? header : Trimmed(header);
        out += kCrLf;
    }

    // Records.
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
        if (style == TextStyle::Html) out += "<tr>\r\n";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            text = PlainText(columns[c].field, data.value(r, c));
            switch (style) {
                case TextStyle::Html:
                    out += "<td>";
                    AppendHtml(out, text);
                    out += "</td>\r\n";
                    break;
                case TextStyle::Tab:
                    AppendOneLine(out, text, true);
                    out += '\t';
                    break;
                case TextStyle::Semicolon:
                    AppendOneLine(out, text, false, ';', '_');
                    out += ';';
                    break;
                case TextStyle::Comma:
                    if (c) out += ',';
                    AppendQuoted(out, text);
                    break;
            }
        }
        // HTML records close with "</tr>", the others with CR LF.
        out += style == TextStyle::Html ? "</tr>\r\n" : kCrLf;
        ++result.records;
        // Checked once the record is complete, so a stop never leaves half a line.
        if (step && !step(r + 1)) {
            result.stopped = true;
            break;
        }
    }
    // The file ends with one more line break; the HTML table stays open.
    if (style != TextStyle::Comma) out += kCrLf;
    return result;
}

void WriteTextFile(const std::string& path, const std::string& text, const std::string& codePage, bool html) {
    // References go in before encoding, so the converter never meets a character the page lacks.
    WriteWhole(path, inbox::EncodeText(html ? WithCharacterReferences(text, codePage) : text, codePage));
}

// Types not listed, strings among them, become Text.
ColumnKind ColumnKindOf(FieldType type) {
    switch (type) {
        case FieldType::Integer: return ColumnKind::Integer;
        case FieldType::Float:
        case FieldType::Single:
        case FieldType::Extended: return ColumnKind::Double;
        case FieldType::BCD: return ColumnKind::Currency;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime: return ColumnKind::DateTime;
        default: return ColumnKind::Text;
    }
}

bool ToTableCell(const FieldDef& def, ColumnKind kind, const Value& v, TableCell& out) {
    // Reset first, so a refused value leaves a Null cell, never the previous row's.
    out.kind = TableCell::Kind::Null;
    out.text.clear();
    if (std::holds_alternative<std::monostate>(v)) return true;
    // Empty text in a number or date column is no value, as the field layer takes it.
    if (const auto* s = std::get_if<std::string>(&v); s && kind != ColumnKind::Text && Trimmed(*s).empty())
        return true;
    switch (kind) {
        case ColumnKind::Integer: {
            const auto i = WholeNumber(v);
            // Limited to the int32 range: 3000000000 is refused, as is a value WholeNumber cannot
            // read.
            if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
                return false;
            out.kind = TableCell::Kind::Number;
            out.number = static_cast<double>(*i);
            return true;
        }
        case ColumnKind::Double: {
            const auto d = FloatNumber(v);
            // isfinite also refuses NaN and infinity, which from_chars reads from texts such as
            // "nan" or "inf".
            if (!d || !std::isfinite(*d)) return false;
            out.kind = TableCell::Kind::Number;
            out.number = *d;
            return true;
        }
        case ColumnKind::Currency: {
            const auto c = MoneyOf(v);
            if (!c) return false;
            out.kind = TableCell::Kind::Money;
            out.money = *c;
            return true;
        }
        case ColumnKind::DateTime: {
            std::optional<DateTime> dt;
            if (const auto* m = std::get_if<DateTime>(&v)) dt = *m;
            // Only DateTime values and texts become moments; a number or bool gives none and the
            // value is refused.
            if (const auto* s = std::get_if<std::string>(&v)) dt = ParseDateTimeText(*s);
            if (!dt) return false;
            out.kind = TableCell::Kind::Moment;
            out.moment = *dt;
            return true;
        }
        case ColumnKind::Text:
            out.kind = TableCell::Kind::Text;
            out.text = PlainText(def, v);
            return true;
    }
    return false;
}

std::unique_ptr<TableWriter> MakeDbfWriter(const std::string& path, DateTime today, const std::string& codePage) {
    return std::make_unique<DbfWriter>(path, today, codePage);
}

std::unique_ptr<TableWriter> MakeXlsxWriter(const std::string& path, const std::string& sheet,
                                            const std::string& definedName) {
    return std::make_unique<XlsxWriter>(path, sheet, definedName);
}

std::unique_ptr<TableWriter> MakeXlsWriter(const std::string& path, const std::string& sheet) {
    return std::make_unique<XlsWriter>(path, sheet);
}

void WriteReportFile(const GridData& texts, ReportFile kind, const std::string& path) {
    switch (kind) {
        case ReportFile::Text:
        case ReportFile::Csv:
        case ReportFile::Html: {
            const TextStyle style = kind == ReportFile::Text  ? TextStyle::Tab
                                    : kind == ReportFile::Csv ? TextStyle::Comma
                                                              : TextStyle::Html;
            // The path serves as the HTML title, and with no step every row is written.
            const TextExport t = BuildTextExport(texts, style, path, {});
            WriteTextFile(path, t.text, platform::FileCodePage(), style == TextStyle::Html);
            return;
        }
        case ReportFile::Xls:
        case ReportFile::Xlsx: {
            std::vector<TableColumn> columns;
            // Each report column is text under its label, so the workbook holds the texts as
            // shown.
            for (const auto& c : texts.columns()) columns.push_back({LabelOf(c), ColumnKind::Text, FieldType::String});
            auto writer = kind == ReportFile::Xls ? MakeXlsWriter(path, kReportSheet) : MakeXlsxWriter(path, kReportSheet, "");
            writer->create(columns);
            std::vector<TableCell> cells(columns.size());
            for (std::size_t r = 0; r < texts.rowCount(); ++r) {
                for (std::size_t c = 0; c < columns.size(); ++c)
                    ToTableCell(texts.columns()[c].field, ColumnKind::Text, texts.value(r, c), cells[c]);
                writer->writeRow(cells);
            }
            // close() finishes the file and throws when it cannot be written.
            writer->close();
            return;
        }
    }
}

}  // namespace kv::exporting

#pragma once
// A small writer of Excel 97-2003 workbooks: a compound file holding one
// "Workbook" stream in BIFF8, with worksheets of text and number cells (and
// numbers shown as dates, times or money). Enough for a table that Excel and
// the usual readers open; no formulas, styles or charts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::xls {

// How a number cell is shown.
enum class NumberFormat { General, Date, DateTime, Time, Money };

struct Cell {
    enum class Kind { Empty, Number, Text };
    Kind kind = Kind::Empty;
    double number = 0;
    NumberFormat format = NumberFormat::General;
    std::string text;  // UTF-8

    static Cell Empty() { return {}; }
    static Cell Num(double v, NumberFormat f = NumberFormat::General) { return {Kind::Number, v, f, {}}; }
    static Cell Text(std::string s) { return {Kind::Text, 0, NumberFormat::General, std::move(s)}; }
};

class Workbook {
public:
    static constexpr std::size_t kMaxRows = 65536;
    static constexpr std::size_t kMaxColumns = 256;
    static constexpr std::size_t kMaxTextChars = 32767;  // UTF-16 units of one cell
    static constexpr std::size_t kMaxSheetName = 31;

    // Starts a new sheet; rows go to the last sheet added. Throws
    // std::invalid_argument for a name Excel refuses (empty, too long, one
    // of []:*?/\ , or the name of another sheet, ignoring case).
    void addSheet(const std::string& name);
    // The next row of the current sheet. Throws std::length_error when the
    // sheet is full or the row has more than kMaxColumns cells. Texts longer
    // than kMaxTextChars are cut.
    void addRow(const std::vector<Cell>& cells);
    std::size_t rows() const;  // rows of the current sheet
    std::size_t sheets() const { return sheets_.size(); }

    // The whole file.
    std::string bytes() const;

private:
    struct Sheet {
        std::string name;
        std::string cells;  // cell records
        std::size_t rows = 0;
        std::size_t columns = 0;
    };

    std::uint32_t sharedString(std::string_view utf16le, bool compressible);
    std::string globals(const std::vector<std::uint32_t>& sheetOffsets) const;
    std::string sharedStringTable(std::size_t streamOffset) const;

    std::vector<Sheet> sheets_;
    // Shared strings, in order of first use: UTF-16LE bytes, and whether all
    // units fit one byte (then they are stored one byte each).
    std::vector<std::pair<std::string, bool>> strings_;
    std::unordered_map<std::string, std::uint32_t> stringIndex_;
    std::uint32_t stringRefs_ = 0;
};

// A compound file (version 3, 512-byte sectors) holding one stream.
std::string CompoundFile(const std::string& streamName, std::string_view data);

}  // namespace kv::xls

#pragma once
// Reading one sheet of an ".xls" workbook (BIFF8, Office 97-2003) through
// FreeXL. The file comes from outside and is treated as hostile: before
// FreeXL sees it, the container and the sheets' claimed sizes are checked,
// so a file that is not BIFF8, is cut short, or claims more rows and columns
// than the format or this machine can hold is refused with a clear error.
// What is read is bounded too: cells keep at most kMaxCellBytes of text and
// a sheet at most kMaxSheetBytes in all.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::import {

inline constexpr std::uint32_t kMaxXlsRows = 65536;   // what BIFF8 can address
inline constexpr std::uint32_t kMaxXlsColumns = 256;
// FreeXL keeps a 16-byte slot for every cell a sheet claims, filled or not;
// all sheets of a file together may claim every row of 64 columns (64 MiB).
inline constexpr std::uint64_t kMaxClaimedCells = std::uint64_t(kMaxXlsRows) * 64;
inline constexpr std::uintmax_t kMaxXlsFileBytes = 64u << 20;
inline constexpr std::size_t kMaxCellBytes = 4096;
inline constexpr std::size_t kMaxSheetBytes = 128u << 20;

// A file that cannot be read; the message names the file and says why.
class XlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One cell as the spreadsheet holds it.
struct Cell {
    enum class Kind : std::uint8_t { Empty, Number, Text, Date, DateTime, Time };
    Kind kind = Kind::Empty;
    bool cut = false;   // the text was longer than kMaxCellBytes and is kept cut
    double number = 0;  // Number
    std::string text;   // Text; Date "YYYY-MM-DD", DateTime "YYYY-MM-DD HH:MM:SS", Time "HH:MM:SS"
};

// A sheet read with its first row as column names.
struct Sheet {
    std::string name;
    std::vector<std::string> columns;     // the first row's cells as text
    std::vector<std::vector<Cell>> rows;  // the rows below it; a row ends at its last cell that is not empty
    bool empty() const { return rows.empty(); }
    // Index of the column of exactly this name (the first of equal names); -1 when there is none.
    int column(std::string_view name) const;
    // The cell, or an empty one past the row's end.
    const Cell& at(std::size_t row, int column) const;
};

// The readers this build has, sorted by name.
std::vector<std::string> InstalledReaders();
// The reader taken at start-up: the first of the list this build opens sheets with.
std::string InitialReader(const std::vector<std::string>& readers);
// Whether sheets are opened with this reader.
bool CanRead(const std::string& reader);

// The sheet of that name (compared without regard to ASCII letter case, as
// spreadsheet programs name sheets), read whole. Rows after the last one that
// holds a cell are left out. Throws XlsError.
Sheet ReadSheet(const std::string& path, std::string_view sheetName);

// FreeXL reads in a child process of its own (see XlsReader.cpp): how long
// it may take, and a step it runs first (the tests make it crash or hang).
struct ReadLimits {
    std::chrono::milliseconds timeout{30'000};
    std::function<void()> inChild;
};
// The same for a file's bytes; `name` names the file in the messages.
Sheet ReadSheetBytes(std::string_view bytes, std::string_view sheetName, const std::string& name,
                     const ReadLimits& limits = {});

// The sheet as the reading process hands it over, and back; nullopt for
// bytes that are no sheet within the bounds above.
std::string EncodeSheet(const Sheet& sheet);
std::optional<Sheet> DecodeSheet(std::string_view wire);

// The cell as the text a person typed: a whole number without decimals or
// exponent ("101", "3870000000011"), other numbers to the 15 significant
// digits a spreadsheet keeps ("2.35" for 2.3500000000000001) with `decimalSep`,
// dates as "dd.mm.yyyy" (with " hh:mm:ss" for a date and time).
std::string CellText(const Cell& cell, char decimalSep);
std::string TypedNumber(double v, char decimalSep);

}  // namespace kv::import

#pragma once
// Articles from a spreadsheet: the rows of the sheet ARTIKLI merged into the
// register's articles, groups and barcodes through the data layer, with its
// rules and its code-list guard. Every row's fate goes to the import log.
//
// The import is not one transaction: every row written stays, also when a
// later row stops the import. A commit per row would cost a disk sync per
// row, so rows are committed in groups: a group closes after kGroupTime of
// work or kGroupRows rows, and always before the import stops, is cancelled
// or ends. A stop keeps exactly the rows before it; a process killed
// mid-import may lose the last unfinished group (a fraction of a second of
// work), and importing the same file again repairs that.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "core/import/XlsReader.h"

namespace kv {
class Prompter;
}
namespace kv::reg {
class TDMGlavni;
}

namespace kv::import {

// The columns the import needs, in the order they are checked.
inline constexpr const char* kColumns[] = {"SIFRA", "NAZIV", "GRUPA", "TARIFA", "CIJENA", "BARKOD"};
inline constexpr std::size_t kGroupRows = 10'000;
inline constexpr std::chrono::milliseconds kGroupTime{250};
// Longest values taken: the article code and name as the register presents
// them, and a bound for the other codes. A longer name is cut; a row with a
// longer code is logged and not written (a cut code could name another article).
inline constexpr std::size_t kMaxSifraChars = 20;
inline constexpr std::size_t kMaxNazivChars = 100;
inline constexpr std::size_t kMaxCodeChars = 100;

// Where the import writes its log: the tab's memo, standard output.
class ImportLog {
public:
    virtual ~ImportLog() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
};

enum class ImportEnd {
    NoRows,         // no sheet rows: nothing happened
    Declined,       // "No" to the question
    MissingColumn,  // a column is missing; nothing written
    Finished,       // ran to its end ("Import završen!")
    Stopped,        // a price that is no number, or the database failed; rows before it kept
    Cancelled,      // the progress said stop; rows before it kept
};

struct ImportResult {
    ImportEnd end = ImportEnd::NoRows;
    std::size_t rows = 0;    // sheet rows gone through (blank ones included)
    std::size_t logged = 0;  // rows with a log line
    std::string error;       // the message shown for MissingColumn and Stopped
};

struct ImportOptions {
    std::size_t groupRows = kGroupRows;
    std::chrono::milliseconds groupTime = kGroupTime;
    // Once the question is answered and the columns are there, before the
    // first row: the rows to go through.
    std::function<void(std::size_t total)> started;
    // After every committed group: the rows done and the total. Returning
    // false cancels the import there.
    std::function<bool(std::size_t done, std::size_t total)> progress;
};

// Asks "Importovati artikle?", clears the log, checks the columns and merges
// the rows. Errors that stop the import are shown through `prompter`.
ImportResult ImportArticles(reg::TDMGlavni& db, const Sheet& sheet, Prompter& prompter, ImportLog& log,
                            const ImportOptions& options = {});

// Whether a chosen file is one the import opens: its extension, upper-cased,
// is ".XLS". Any other file is ignored.
bool IsXlsFile(const std::string& path);

// `kovira --import-xls FILE`: imports into the register beside the settings
// file, under the code-list guard the settings ask for. The log lines and
// "Import završen!" go to `out`, messages to `err`. Returns 0 when the import
// ran to its end, 1 when it stopped or could not start, 2 for a file that is
// not ".xls".
int ImportXlsCommand(const std::string& settingsPath, const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace kv::import

// The .xls reader: ReadSheetBytes over whatever bytes come, through the
// checks of the compound file and FreeXL in its reading process, and
// CellText of what was read; and the wire form that process hands over.
//
// Input: "W" and a wire form, or else the file.
// Properties of the wire form: DecodeSheet takes any bytes without harm, and
// what it decodes encodes and decodes again to the same.
// Properties of the file:
// - reading fails only with XlsError, whose message names the file;
// - a sheet read stays in the format's bounds (rows, columns, cell text),
//   each row no wider than the columns, every text well-formed UTF-8;
// - the text of every cell is well-formed UTF-8 and a number's text has no
//   decimal separator other than the one asked for.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/import/XlsReader.h"

using namespace kv;
using namespace kv::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.front() == 'W') {
        const auto sheet = DecodeSheet(bytes.substr(1));
        if (!sheet) return 0;
        const std::string once = EncodeSheet(*sheet);
        const auto again = DecodeSheet(once);
        if (!again || EncodeSheet(*again) != once) fuzz::Fail("wire form does not decode to itself");
        return 0;
    }
    // FreeXL's own faults end its reading process, which is the design:
    // there they are errors of the file, not findings of this target. The
    // process leaves libFuzzer's crash report and its output behind.
    ReadLimits quiet;
    quiet.inChild = [] {
        __sanitizer_set_death_callback(nullptr);
        for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) std::signal(sig, SIG_DFL);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
    };
    Sheet sheet;
    try {
        sheet = ReadSheetBytes(bytes, "ARTIKLI", "fuzz.xls", quiet);
    } catch (const XlsError& e) {
        if (std::string_view(e.what()).rfind("Fajl \"fuzz.xls\" ", 0) != 0) fuzz::Fail("message names no file", e.what());
        return 0;
    }
    if (sheet.rows.size() >= kMaxXlsRows || sheet.columns.size() > kMaxXlsColumns) fuzz::Fail("sheet out of bounds");
    if (!fuzz::IsUtf8(sheet.name)) fuzz::Fail("sheet name not UTF-8", sheet.name);
    for (const auto& c : sheet.columns)
        if (c.empty() || !fuzz::IsUtf8(c)) fuzz::Fail("bad column name", c);
    for (const auto& row : sheet.rows) {
        if (row.size() > sheet.columns.size()) fuzz::Fail("row wider than the sheet");
        for (const Cell& cell : row) {
            if (cell.text.size() > kMaxCellBytes || !fuzz::IsUtf8(cell.text)) fuzz::Fail("bad cell text", cell.text);
            const std::string text = CellText(cell, ',');
            if (!fuzz::IsUtf8(text)) fuzz::Fail("cell text not UTF-8", text);
            if (cell.kind == Cell::Kind::Number && text.find('.') != std::string::npos)
                fuzz::Fail("number with the wrong separator", text);
        }
    }
    return 0;
}

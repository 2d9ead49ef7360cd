/*
 * Reads spreadsheet files back through readers independent of the program and turns each result
 * into one Workbook shape, whose cells are tagged strings that tests can compare directly. The
 * xlrd and openpyxl paths run an inline Python script through RunPython, which prints the workbook
 * as JSON, and ParseJson rebuilds sheets, rows and defined names from that JSON. ReadWithFreeXL
 * fills the same shape in-process, sheet by sheet and cell by cell. ExportsDir and ExportSample
 * place the samples that tests write before reading them back.
 */
#pragma once
// Readers of exported files that are not Kovira's own: FreeXL for .xls,
// Debian's xlrd (.xls) and openpyxl (.xlsx) run by /usr/bin/python3, and
// where the samples go: `exports/` under the build folder, kept after the
// test so that they can be opened and looked at.
#include <freexl.h>
#include <rapidjson/document.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

// The build's folder of export samples, made when missing.
inline std::string ExportsDir() {
#ifdef KOVIRA_EXPORTS_DIR
    const std::filesystem::path dir = KOVIRA_EXPORTS_DIR;
#else
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kovira-exports";
#endif
    // create_directories does nothing when the folder already exists, so each call can make sure
    // of it; it throws std::filesystem::filesystem_error when the folder cannot be made.
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A sample path under ExportsDir(); `name` must be the test's own.
inline std::string ExportSample(const std::string& name) { return ExportsDir() + "/" + name; }

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A worksheet as read back: every cell as "s:text", "n:number" (%.15g),
// "d:YYYY-MM-DD HH:MM:SS" (date cells) or "" (empty).
struct SheetCells {
    std::string name;
    // rows[r][c] is row r, column c, both counted from zero, in the order the reader delivers
    // them.
    std::vector<std::vector<std::string>> rows;
};

// On failure `error` is set; the Python readers then return no sheets, while FreeXL keeps the
// sheets it finished before the failing one.
struct Workbook {
    std::vector<SheetCells> sheets;
    // Filled only by the openpyxl script; the xlrd script prints an empty map and FreeXL sets
    // none.
    std::map<std::string, std::string> names;  // defined names and what they refer to
    std::string error;                          // why it could not be read
};

// Out-of-range positions read as "", like an empty cell, so short or ragged rows need no size
// check: with rows = {{"s:a"}}, CellText(rows, 0, 1) is "".
inline std::string CellText(const std::vector<std::vector<std::string>>& rows, std::size_t r, std::size_t c) {
    return r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string();
}

namespace detail {

// The file goes in as sys.argv[1], and stdout and stderr are merged, so a Python traceback comes
// back as the output. `status` is pclose's wait status, which is 0 only on a clean exit, or -1
// when popen fails. The scripts use double quotes only, since the shell gets them inside single
// quotes.
inline std::string RunPython(const std::string& script, const std::string& file, int& status) {
    const std::string cmd = "/usr/bin/python3 -c '" + script + "' '" + file + "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return "cannot start python3";
    }
    std::array<char, 65536> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    status = ::pclose(p);
    return out;
}

// A nonzero status, unparseable JSON or a non-object result puts the whole raw output into
// `error`, where it serves as the test's failure text. Otherwise it reads the shape both scripts
// print, with every cell already a tagged string.
inline Workbook ParseJson(const std::string& json, int status) {
    Workbook wb;
    rapidjson::Document d;
    if (status != 0 || d.Parse(json.c_str()).HasParseError() || !d.IsObject()) {
        wb.error = json;
        return wb;
    }
    for (const auto& s : d["sheets"].GetArray()) {
        SheetCells sheet;
        sheet.name = s["name"].GetString();
        for (const auto& r : s["rows"].GetArray()) {
            std::vector<std::string> row;
            for (const auto& c : r.GetArray()) row.emplace_back(c.GetString(), c.GetStringLength());
            sheet.rows.push_back(std::move(row));
        }
        wb.sheets.push_back(std::move(sheet));
    }
    for (const auto& n : d["names"].GetObject()) wb.names[n.name.GetString()] = n.value.GetString();
    return wb;
}

}  // namespace detail

// .xls through xlrd (Debian's python3-xlrd).
inline Workbook ReadWithXlrd(const std::string& file) {
    // Dates are converted with the workbook's own datemode, so the epoch the file declares is
    // honoured. %.15g prints 3.0 as 3 and 2.5 as 2.5. Booleans, errors and other cell types fall
    // through to "?:" with their repr.
    static const char* const script = R"(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1])
sheets = []
for sh in b.sheets():
    rows = []
    for r in range(sh.nrows):
        row = []
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            t = cell.ctype
            if t == xlrd.XL_CELL_TEXT: row.append("s:" + cell.value)
            elif t == xlrd.XL_CELL_NUMBER: row.append("n:%.15g" % cell.value)
            elif t == xlrd.XL_CELL_DATE: row.append("d:" + xlrd.xldate_as_datetime(cell.value, b.datemode).isoformat(" "))
            elif t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK): row.append("")
            else: row.append("?:%r" % (cell.value,))
        rows.append(row)
    sheets.append({"name": sh.name, "rows": rows})
print(json.dumps({"sheets": sheets, "names": {}}))
)";
    int status = 0;
    const std::string out = detail::RunPython(script, file, status);
    return detail::ParseJson(out, status);
}

// .xlsx through openpyxl (Debian's python3-openpyxl).
inline Workbook ReadWithOpenpyxl(const std::string& file) {
    // bool is excluded because Python's bool subclasses int, which would print True as n:1. A
    // time-only value prints as d:HH:MM:SS. Since the workbook is loaded without data_only,
    // formula cells come back as their formula text tagged s:.
    static const char* const script = R"(
import sys, json, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
sheets = []
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows():
        out = []
        for cell in row:
            v = cell.value
            if v is None: out.append("")
            elif isinstance(v, str): out.append("s:" + v)
            elif isinstance(v, datetime.datetime): out.append("d:" + v.isoformat(" "))
            elif isinstance(v, datetime.time): out.append("d:" + v.isoformat())
            elif isinstance(v, (int, float)) and not isinstance(v, bool): out.append("n:%.15g" % v)
            else: out.append("?:%r" % (v,))
        rows.append(out)
    sheets.append({"name": ws.title, "rows": rows})
names = {n.name: n.attr_text for n in wb.defined_names.definedName}
print(json.dumps({"sheets": sheets, "names": names}))
)";
    int status = 0;
    const std::string out = detail::RunPython(script, file, status);
    return detail::ParseJson(out, status);
}

// .xls through FreeXL.
inline Workbook ReadWithFreeXL(const std::string& file) {
    Workbook wb;
    const void* h = nullptr;
    if (freexl_open(file.c_str(), &h) != FREEXL_OK) {
        wb.error = "freexl_open failed";
        return wb;
    }
    std::unique_ptr<const void, int (*)(const void*)> guard(h, freexl_close);
    unsigned int count = 0;
    freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned short s = 0; s < count; ++s) {
        SheetCells sheet;
        const char* name = nullptr;
        freexl_get_worksheet_name(h, s, &name);
        sheet.name = name ? name : "";
        unsigned int rows = 0;
        unsigned short cols = 0;
        // FreeXL reads dimensions and cells only from the selected sheet, so each sheet is
        // selected first. A failure returns the sheets already gathered, together with the error.
        if (freexl_select_active_worksheet(h, s) != FREEXL_OK || freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK) {
            wb.error = "cannot select sheet " + sheet.name;
            return wb;
        }
        for (unsigned int r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                // An unreadable cell keeps its place, so later cells stay in their columns.
                if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) {
                    row.push_back("?:unreadable");
                    continue;
                }
                char num[64];
                switch (v.type) {
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT: row.push_back(std::string("s:") + v.value.text_value); break;
                    case FREEXL_CELL_INT: row.push_back("n:" + std::to_string(v.value.int_value)); break;
                    case FREEXL_CELL_DOUBLE:
                        std::snprintf(num, sizeof num, "n:%.15g", v.value.double_value);
                        row.push_back(num);
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: row.push_back(std::string("d:") + v.value.text_value); break;
                    default: row.push_back("");
                }
            }
            sheet.rows.push_back(std::move(row));
        }
        wb.sheets.push_back(std::move(sheet));
    }
    return wb;
}

}  // namespace kv::test

/*
 * Builds an Excel 97-2003 file in memory. addRow turns each cell into a BIFF8 record appended to
 * its sheet and interns texts in a shared string table; bytes() then lays out the workbook stream
 * and wraps it in a compound file. The stream is the globals (fonts, formats, cell styles, a sheet
 * list with each sheet's offset, the shared strings and their index), then one substream per
 * sheet. Because the sheet list holds offsets that depend on sizes written after it, the sheets
 * are built first and the list is sized before it is filled. Numbers are written little-endian.
 */
#include "core/util/XlsWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/util/Utf8.h"

namespace kv::xls {

namespace {

// Record types of the workbook stream.
enum : std::uint16_t {
    kBOF = 0x0809,
    kEOF = 0x000A,
    kInterfaceHdr = 0x00E1,
    kMms = 0x00C1,
    kInterfaceEnd = 0x00E2,
    kWriteAccess = 0x005C,
    kCodePage = 0x0042,
    kDsf = 0x0161,
    kTabId = 0x013D,
    kFnGroupCount = 0x009C,
    kWindowProtect = 0x0019,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kProt4Rev = 0x01AF,
    kProt4RevPass = 0x01BC,
    kWindow1 = 0x003D,
    kBackup = 0x0040,
    kHideObj = 0x008D,
    kDateMode = 0x0022,
    kPrecision = 0x000E,
    kRefreshAll = 0x01B7,
    kBookBool = 0x00DA,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXF = 0x00E0,
    kStyle = 0x0293,
    kUsesElfs = 0x0160,
    kBoundSheet = 0x0085,
    kSST = 0x00FC,
    kContinue = 0x003C,
    kExtSST = 0x00FF,
    kDefColWidth = 0x0055,
    kDimensions = 0x0200,
    kLabelSST = 0x00FD,
    kNumber = 0x0203,
    kWindow2 = 0x023E,
};

// Record data is at most this long; longer data goes on in CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;
// Excel wants a workbook stream of at least this size (zeros after the end).
constexpr std::size_t kMinWorkbookStream = 4096;

void Put8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
// Low byte first: 0x0809 is written as 09 08.
void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}
// The IEEE 754 bit pattern of the double, low 32 bits first, so all eight bytes are little-endian.
void PutDouble(std::string& out, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    Put32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    Put32(out, static_cast<std::uint32_t>(bits >> 32));
}

// Every record is its type and its data length, 16 bits each, followed by the data.
void Record(std::string& out, std::uint16_t type, std::string_view data) {
    Put16(out, type);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    out.append(data);
}
void Record16(std::string& out, std::uint16_t type, std::uint16_t value) {
    std::string d;
    Put16(d, value);
    Record(out, type, d);
}

// UTF-8 as UTF-16LE, at most `maxUnits` units (a pair is never split).
// Bytes that are not UTF-8 become U+FFFD.
std::string Utf16(std::string_view utf8, std::size_t maxUnits, bool* compressible) {
    std::string out;
    out.reserve(utf8.size() * 2);
    bool narrow = true;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c = NextChar(utf8, pos);
        if (c == kNotUtf8) c = 0xFFFD;
        // A code point above U+FFFF needs a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            // Stops at the first character that does not fit, so the result is a prefix of the
            // text; a pair needs two free units.
            if (out.size() / 2 + 2 > maxUnits) break;
            c -= 0x10000;
            Put16(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            Put16(out, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
            narrow = false;
        } else {
            if (out.size() / 2 + 1 > maxUnits) break;
            Put16(out, static_cast<std::uint16_t>(c));
            // The text stays compressible only while every unit is at most 0xFF, so every high
            // byte is zero.
            if (c > 0xFF) narrow = false;
        }
    }
    if (compressible) *compressible = narrow;
    return out;
}

// Character data of a string: one byte per unit when compressible.
void PutUnits(std::string& out, std::string_view utf16, std::size_t from, std::size_t count, bool compressed) {
    if (compressed) {
        // utf16[2 * i] is the low byte of unit i; the high byte can be dropped because callers
        // pass compressed only when Utf16 found every high byte zero.
        for (std::size_t i = from; i < from + count; ++i) out.push_back(utf16[2 * i]);
    } else {
        out.append(utf16.substr(2 * from, 2 * count));
    }
}

// A string with its length in 16 bits (XLUnicodeString) or, for `shortLength`,
// in 8 bits (ShortXLUnicodeString).
void PutString(std::string& out, std::string_view utf8, bool shortLength = false) {
    bool narrow = false;
    // The cut to 255 or 65535 units keeps the length within its field.
    const std::string u = Utf16(utf8, shortLength ? 0xFF : 0xFFFF, &narrow);
    if (shortLength)
        Put8(out, static_cast<std::uint8_t>(u.size() / 2));
    else
        Put16(out, static_cast<std::uint16_t>(u.size() / 2));
    // Option flags: 0 stores one byte per unit, 1 stores two.
    Put8(out, narrow ? 0 : 1);
    PutUnits(out, u, 0, u.size() / 2, narrow);
}

void PutBOF(std::string& out, std::uint16_t kind) {
    std::string d;
    Put16(d, 0x0600);  // BIFF8
    Put16(d, kind);    // 0x0005 workbook globals, 0x0010 worksheet
    Put16(d, 0x0DBB);  // build
    Put16(d, 0x07CC);  // year
    Put32(d, 0);       // file history
    Put32(d, 0x0006);  // lowest version that can read the file
    Record(out, kBOF, d);
}

// Number formats of our own cell styles (indexes from 164 on are custom).
struct CustomFormat {
    std::uint16_t id;
    const char* code;
};
// The order of this table fixes the cell style indexes: bytes() writes one cell XF per entry right
// after XF 15, so entry k is XF 16 + k, which XfOf must match (Date is 16, with format 164).
constexpr CustomFormat kFormats[] = {
    {164, "dd.mm.yyyy"},
    {165, "dd.mm.yyyy hh:mm:ss"},
    {166, "hh:mm:ss"},
    {167, "#,##0.00##"},
};

// Cell styles: 15 is the default cell style; ours follow.
constexpr std::uint16_t kXfGeneral = 15;
std::uint16_t XfOf(NumberFormat f) {
    switch (f) {
        case NumberFormat::General: return kXfGeneral;
        case NumberFormat::Date: return 16;
        case NumberFormat::DateTime: return 17;
        case NumberFormat::Time: return 18;
        case NumberFormat::Money: return 19;
    }
    return kXfGeneral;
}

void PutXF(std::string& out, std::uint16_t format, bool style, std::uint8_t usedAttributes) {
    std::string d;
    Put16(d, 0);                        // font 0
    Put16(d, format);                   // number format
    Put16(d, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent, a cell style has style 0
    Put8(d, 0x20);                      // aligned to the bottom
    Put8(d, 0);                         // no rotation
    Put8(d, 0);                         // no indent
    Put8(d, usedAttributes);
    Put32(d, 0);                        // no borders
    Put32(d, 0);
    Put16(d, 0x20C0);                   // pattern colours: system foreground and background
    Record(out, kXF, d);
}

void PutFont(std::string& out) {
    std::string d;
    Put16(d, 200);     // 10 point, in twentieths
    Put16(d, 0);       // regular
    Put16(d, 0x7FFF);  // automatic colour
    Put16(d, 400);     // normal weight
    Put16(d, 0);       // no super- or subscript
    Put8(d, 0);        // not underlined
    Put8(d, 2);        // swiss family
    Put8(d, 0);        // character set
    Put8(d, 0);
    PutString(d, "Arial", true);
    Record(out, kFont, d);
}

bool ValidSheetName(const std::string& name) {
    // Length is counted in UTF-16 units; the cap of 64 only bounds the conversion, since a name
    // over 31 units still comes out over 31.
    if (name.empty() || Utf16(name, 64, nullptr).size() / 2 > Workbook::kMaxSheetName) return false;
    if (name.find_first_of("[]:*?/\\") != std::string::npos) return false;
    // An apostrophe may stand inside a name, but not at either end.
    return name.front() != '\'' && name.back() != '\'';
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    // Uses byte-wise std::tolower, so under the "C" locale only ASCII letters fold.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void Workbook::addSheet(const std::string& name) {
    if (!ValidSheetName(name)) throw std::invalid_argument("'" + name + "' cannot name a worksheet");
    for (const auto& s : sheets_)
        if (SameNameIgnoringCase(s.name, name)) throw std::invalid_argument("Worksheet '" + name + "' exists already");
    // The new sheet becomes the current one: addRow and rows() work on sheets_.back().
    sheets_.push_back(Sheet{name, {}, 0, 0});
}

std::size_t Workbook::rows() const { return sheets_.empty() ? 0 : sheets_.back().rows; }

std::uint32_t Workbook::sharedString(std::string_view utf16le, bool compressible) {
    // Counts every use, repeats included; the total goes into the SST header beside the number of
    // distinct strings.
    ++stringRefs_;
    // The map is keyed by the UTF-16 bytes. A new string takes the next index, so indexes follow
    // first use and match positions in strings_. The compression flag follows from the bytes, so
    // the key need not hold it.
    auto [it, added] = stringIndex_.try_emplace(std::string(utf16le), static_cast<std::uint32_t>(strings_.size()));
    if (added) strings_.emplace_back(it->first, compressible);
    return it->second;
}

void Workbook::addRow(const std::vector<Cell>& cells) {
    // Rows given before any addSheet go to a sheet made here.
    if (sheets_.empty()) addSheet("Sheet1");
    Sheet& sheet = sheets_.back();
    if (sheet.rows >= kMaxRows) throw std::length_error("Worksheet '" + sheet.name + "' is full");
    if (cells.size() > kMaxColumns) throw std::length_error("A worksheet row holds at most 256 cells");
    // Fits 16 bits: the check above leaves rows at most 65535, and column indexes stay below 256.
    const auto row = static_cast<std::uint16_t>(sheet.rows);
    std::string d;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const Cell& cell = cells[c];
        d.clear();
        Put16(d, row);
        Put16(d, static_cast<std::uint16_t>(c));
        if (cell.kind == Cell::Kind::Text) {
            bool narrow = false;
            const std::string u = Utf16(cell.text, kMaxTextChars, &narrow);
            Put16(d, kXfGeneral);
            Put32(d, sharedString(u, narrow));
            Record(sheet.cells, kLabelSST, d);
        } else if (cell.kind == Cell::Kind::Number && std::isfinite(cell.number)) {
            Put16(d, XfOf(cell.format));
            PutDouble(d, cell.number);
            Record(sheet.cells, kNumber, d);
        } else {
            continue;
        }
        // One past the last column that got a record, for DIMENSIONS; empty cells at the end of a
        // row do not widen it.
        sheet.columns = std::max(sheet.columns, c + 1);
    }
    // A row with no records still uses a row number.
    ++sheet.rows;
}

// SST with its CONTINUE records, then EXTSST, the table that lets a reader
// find every dsst-th string. `streamOffset` is where the SST record starts.
std::string Workbook::sharedStringTable(std::size_t streamOffset) const {
    std::vector<std::string> records;
    std::string cur;
    // The SST data starts with the total number of references and the number of distinct strings.
    Put32(cur, stringRefs_);
    Put32(cur, static_cast<std::uint32_t>(strings_.size()));

    // Strings per EXTSST bucket: at least 8, and enough to keep the table near 128 entries. 2000
    // strings give (2000 + 127) / 128 = 16 per bucket, so 125 buckets.
    const std::size_t perBucket = std::max<std::size_t>(8, (strings_.size() + 127) / 128);
    struct Bucket {
        std::size_t record;
        std::size_t offset;  // in the record's data
    };
    std::vector<Bucket> buckets;

    for (std::size_t i = 0; i < strings_.size(); ++i) {
        const auto& [u, narrow] = strings_[i];
        const std::size_t unitSize = narrow ? 1 : 2;
        const std::size_t units = u.size() / 2;
        // Length and flags are never split from the first character.
        if (cur.size() + 3 + unitSize > kMaxRecordData) {
            records.push_back(std::move(cur));
            cur.clear();
        }
        // Taken after any record break, so the bucket names the record in which the string's
        // header really starts.
        if (i % perBucket == 0) buckets.push_back({records.size(), cur.size()});
        Put16(cur, static_cast<std::uint16_t>(units));
        Put8(cur, narrow ? 0 : 1);
        std::size_t done = 0;
        while (done < units) {
            // Room counts whole units, so a two-byte unit is never split across records.
            const std::size_t room = (kMaxRecordData - cur.size()) / unitSize;
            if (room == 0) {
                // The characters go on in a CONTINUE record, after their flags again.
                records.push_back(std::move(cur));
                cur.clear();
                Put8(cur, narrow ? 0 : 1);
                continue;
            }
            const std::size_t n = std::min(room, units - done);
            PutUnits(cur, u, done, n, narrow);
            done += n;
        }
    }
    // The last record is pushed even with no strings, so the SST always exists with its 8-byte
    // header.
    records.push_back(std::move(cur));

    std::string out;
    std::vector<std::size_t> recordStart;
    for (std::size_t r = 0; r < records.size(); ++r) {
        // Absolute stream positions, because streamOffset is where this SST lands; out.size()
        // already includes the 4-byte header of each earlier record.
        recordStart.push_back(streamOffset + out.size());
        Record(out, r == 0 ? kSST : kContinue, records[r]);
    }

    std::string ext;
    Put16(ext, static_cast<std::uint16_t>(perBucket));
    for (const Bucket& b : buckets) {
        // Stream position of the string's header: record start, plus the 4-byte record header,
        // plus the offset in the data. The next field is the same offset counted from the record's
        // start.
        Put32(ext, static_cast<std::uint32_t>(recordStart[b.record] + 4 + b.offset));
        Put16(ext, static_cast<std::uint16_t>(4 + b.offset));
        // Reserved, zero.
        Put16(ext, 0);
    }
    Record(out, kExtSST, ext);
    return out;
}

std::string Workbook::bytes() const {
    Workbook copy;
    // With no sheets, a local copy holding one empty Sheet1 is written, so this object stays
    // unchanged.
    const Workbook& wb = sheets_.empty() ? (copy.addSheet("Sheet1"), copy) : *this;

    // Worksheet substreams.
    std::vector<std::string> sheetStreams;
    // Sheets are built first because their sizes give the offsets that the sheet list must hold.
    for (std::size_t i = 0; i < wb.sheets_.size(); ++i) {
        const Sheet& s = wb.sheets_[i];
        std::string out;
        PutBOF(out, 0x0010);
        Record16(out, kDefColWidth, 10);
        std::string dim;
        Put32(dim, 0);
        // DIMENSIONS: rows 0 to s.rows and columns 0 to s.columns, each end one past the last
        // used.
        Put32(dim, static_cast<std::uint32_t>(s.rows));
        Put16(dim, 0);
        Put16(dim, static_cast<std::uint16_t>(s.columns));
        Put16(dim, 0);
        Record(out, kDimensions, dim);
        out += s.cells;
        std::string w2;
        Put16(w2, i == 0 ? 0x06B6 : 0x00B6);  // grid, headers, zeros, outline; the first sheet selected
        Put16(w2, 0);                          // top row
        Put16(w2, 0);                          // left column
        Put16(w2, 64);                         // automatic grid colour
        Put16(w2, 0);
        Put16(w2, 0);                          // zoom: default
        Put16(w2, 0);
        Put32(w2, 0);
        Record(out, kWindow2, w2);
        Record(out, kEOF, {});
        sheetStreams.push_back(std::move(out));
    }

    // Globals up to the sheet list.
    std::string head;
    PutBOF(head, 0x0005);
    Record16(head, kInterfaceHdr, 0x04B0);
    Record16(head, kMms, 0);
    Record(head, kInterfaceEnd, {});
    {
        std::string d;
        PutString(d, "Kovira");
        // Padded with spaces to the record's fixed 112 bytes.
        d.resize(112, ' ');
        Record(head, kWriteAccess, d);
    }
    Record16(head, kCodePage, 0x04B0);  // strings are UTF-16
    Record16(head, kDsf, 0);
    {
        std::string d;
        // One tab id per sheet, counting from 1.
        for (std::size_t i = 0; i < wb.sheets_.size(); ++i) Put16(d, static_cast<std::uint16_t>(i + 1));
        Record(head, kTabId, d);
    }
    Record16(head, kFnGroupCount, 0x000E);
    Record16(head, kWindowProtect, 0);
    Record16(head, kProtect, 0);
    Record16(head, kPassword, 0);
    Record16(head, kProt4Rev, 0);
    Record16(head, kProt4RevPass, 0);
    {
        std::string d;
        Put16(d, 0);       // position
        Put16(d, 0);
        Put16(d, 0x3A5C);  // size, in twips
        Put16(d, 0x2328);
        Put16(d, 0x0038);  // scroll bars and sheet tabs shown
        Put16(d, 0);       // active sheet
        Put16(d, 0);       // first tab shown
        Put16(d, 1);       // sheets selected
        Put16(d, 0x0258);  // tab bar ratio
        Record(head, kWindow1, d);
    }
    Record16(head, kBackup, 0);
    Record16(head, kHideObj, 0);
    Record16(head, kDateMode, 0);  // dates count from 1900
    Record16(head, kPrecision, 1);
    Record16(head, kRefreshAll, 0);
    Record16(head, kBookBool, 0);
    for (int i = 0; i < 4; ++i) PutFont(head);  // font 4 does not exist in BIFF; four are enough
    for (const auto& f : kFormats) {
        std::string d;
        Put16(d, f.id);
        PutString(d, f.code);
        Record(head, kFormat, d);
    }
    // XF 0 is the Normal style and XFs 1 to 14 are the other style slots. XF 15 is the default
    // cell XF (kXfGeneral), and XFs 16 to 19 are the cells with kFormats, in XfOf's order.
    PutXF(head, 0, true, 0x00);
    for (int i = 1; i < 15; ++i) PutXF(head, 0, true, 0xF4);
    PutXF(head, 0, false, 0x00);
    for (const auto& f : kFormats) PutXF(head, f.id, false, 0x04);  // the number format differs from the style
    {
        std::string d;
        Put16(d, 0x8000);  // built-in style on XF 0
        Put8(d, 0);        // "Normal"
        Put8(d, 0xFF);
        Record(head, kStyle, d);
    }
    Record16(head, kUsesElfs, 0);

    auto boundSheets = [&](const std::vector<std::uint32_t>& offsets) {
        std::string out;
        for (std::size_t i = 0; i < wb.sheets_.size(); ++i) {
            std::string d;
            Put32(d, offsets[i]);
            Put8(d, 0);  // visible
            Put8(d, 0);  // worksheet
            PutString(d, wb.sheets_[i].name, true);
            Record(out, kBoundSheet, d);
        }
        return out;
    };
    // Each BOUNDSHEET has a fixed 4-byte offset field, so a list built with zero offsets already
    // has its final size, which places the SST and the sheets.
    const std::size_t sheetListSize = boundSheets(std::vector<std::uint32_t>(wb.sheets_.size(), 0)).size();
    const std::string sst = wb.sharedStringTable(head.size() + sheetListSize);
    // The 4 is the EOF record that ends the globals: a header with no data.
    const std::size_t globalsSize = head.size() + sheetListSize + sst.size() + 4;

    std::vector<std::uint32_t> offsets;
    // Example: with 1344 bytes of globals, the first sheet's BOF is at 1344 and the second's at
    // 1344 plus the size of the first sheet.
    std::size_t at = globalsSize;
    for (const auto& s : sheetStreams) {
        offsets.push_back(static_cast<std::uint32_t>(at));
        at += s.size();
    }

    std::string stream;
    stream.reserve(at);
    stream += head;
    stream += boundSheets(offsets);
    stream += sst;
    Record(stream, kEOF, {});
    for (const auto& s : sheetStreams) stream += s;
    // CompoundFile refuses streams under 4096 bytes, so a short workbook is padded with zeros
    // after its last EOF.
    if (stream.size() < kMinWorkbookStream) stream.resize(kMinWorkbookStream, '\0');
    return CompoundFile("Workbook", stream);
}

std::string CompoundFile(const std::string& streamName, std::string_view data) {
    constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
    constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
    constexpr std::size_t kSector = 512, kPerSector = kSector / 4, kHeaderFat = 109;
    // Streams below this size would belong in the mini stream; the caller pads.
    if (data.size() < 4096) throw std::invalid_argument("A compound file stream needs at least 4096 bytes here");

    // Layout after the 512-byte header: the stream in sectors 0 to nStream - 1, the directory in
    // sector nStream, then the FAT sectors, then the DIFAT sectors.
    const std::size_t nStream = (data.size() + kSector - 1) / kSector;
    const std::size_t dirSector = nStream;
    std::size_t nFat = 0, nDifat = 0;
    // The FAT must also cover its own sectors and the DIFAT's, so the counts are recomputed until
    // stable. A 4096-byte stream gives 8 stream sectors plus 1 directory sector; 9 sectors need 1
    // FAT sector, and 10 still fit its 128 entries.
    for (;;) {
        const std::size_t total = nStream + 1 + nFat + nDifat;
        const std::size_t fat = (total + kPerSector - 1) / kPerSector;
        // The header lists the first 109 FAT sectors; each DIFAT sector lists 127 more and ends
        // with a link to the next.
        const std::size_t difat = fat > kHeaderFat ? (fat - kHeaderFat + kPerSector - 2) / (kPerSector - 1) : 0;
        if (fat == nFat && difat == nDifat) break;
        nFat = fat;
        nDifat = difat;
    }
    const std::size_t firstFat = dirSector + 1;
    const std::size_t firstDifat = firstFat + nFat;

    std::vector<std::uint32_t> fat(nFat * kPerSector, kFree);
    // The stream is one chain, each sector pointing to the next; the directory is a chain of one
    // sector.
    for (std::size_t i = 0; i < nStream; ++i) fat[i] = i + 1 < nStream ? static_cast<std::uint32_t>(i + 1) : kEnd;
    fat[dirSector] = kEnd;
    for (std::size_t i = 0; i < nFat; ++i) fat[firstFat + i] = kFatSect;
    for (std::size_t i = 0; i < nDifat; ++i) fat[firstDifat + i] = kDifSect;

    std::string out;
    out.reserve((1 + firstDifat + nDifat) * kSector);
    // Header.
    out.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');  // class id
    Put16(out, 0x003E);    // minor version
    Put16(out, 0x0003);    // major version 3: 512-byte sectors
    Put16(out, 0xFFFE);    // little-endian
    Put16(out, 9);         // sector size 2^9
    Put16(out, 6);         // mini sector size 2^6
    out.append(6, '\0');
    Put32(out, 0);         // directory sectors (always 0 in version 3)
    Put32(out, static_cast<std::uint32_t>(nFat));
    Put32(out, static_cast<std::uint32_t>(dirSector));
    Put32(out, 0);         // transactions
    Put32(out, 4096);      // mini stream cut-off
    Put32(out, kEnd);      // no mini FAT
    Put32(out, 0);
    Put32(out, nDifat ? static_cast<std::uint32_t>(firstDifat) : kEnd);
    Put32(out, static_cast<std::uint32_t>(nDifat));
    // The header's own list of FAT sectors, with unused slots free; the header ends here at
    // exactly 512 bytes.
    for (std::size_t i = 0; i < kHeaderFat; ++i) Put32(out, i < nFat ? static_cast<std::uint32_t>(firstFat + i) : kFree);

    // The stream.
    out.append(data);
    // Zero-padded to whole sectors, so the directory begins at sector nStream.
    out.append(nStream * kSector - data.size(), '\0');

    // Directory: the root storage and the stream, then two unused entries.
    auto entry = [&out](std::string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                        std::uint32_t size) {
        std::string n;
        // Each byte becomes one UTF-16 unit, which fits the ASCII names passed here. The length
        // counts the closing zero, and an empty name has length 0.
        for (char c : name) Put16(n, static_cast<unsigned char>(c));
        if (!name.empty()) Put16(n, 0);
        const std::size_t nameBytes = n.size();
        n.resize(64, '\0');
        out += n;
        Put16(out, static_cast<std::uint16_t>(nameBytes));
        Put8(out, type);
        Put8(out, type ? 1 : 0);  // black
        Put32(out, kNoStream);    // left sibling
        Put32(out, kNoStream);    // right sibling
        Put32(out, child);
        out.append(16, '\0');     // class id
        Put32(out, 0);            // state
        out.append(16, '\0');     // creation and change times
        Put32(out, start);
        Put32(out, size);
        Put32(out, 0);
    };
    // The root's child is entry 1, the stream; its start is kEnd because there is no mini stream.
    // Four 128-byte entries fill the directory sector.
    entry("Root Entry", 5, 1, kEnd, 0);
    entry(streamName, 2, kNoStream, 0, static_cast<std::uint32_t>(data.size()));
    entry({}, 0, kNoStream, 0, 0);
    entry({}, 0, kNoStream, 0, 0);

    // The whole FAT is written: nFat sectors of 128 entries, free past the used ones.
    for (std::uint32_t v : fat) Put32(out, v);

    for (std::size_t d = 0; d < nDifat; ++d) {
        for (std::size_t i = 0; i < kPerSector - 1; ++i) {
            const std::size_t f = kHeaderFat + d * (kPerSector - 1) + i;
            // DIFAT sector d lists FAT sectors from 109 + 127 * d on.
            Put32(out, f < nFat ? static_cast<std::uint32_t>(firstFat + f) : kFree);
        }
        // The last slot links to the next DIFAT sector, or ends the chain.
        Put32(out, d + 1 < nDifat ? static_cast<std::uint32_t>(firstDifat + d + 1) : kEnd);
    }
    return out;
}

}  // namespace kv::xls

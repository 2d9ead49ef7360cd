/*
 * Reads one named sheet of an .xls workbook into a Sheet. In the calling process, ReadFile loads
 * the bytes under a size bound, and CheckWorkbook walks the compound container and the BIFF8
 * records, refusing password protection and oversized dimension claims. ReadIsolated then forks a
 * child that limits its own core, CPU time and memory, hands the same bytes to FreeXL through a
 * memory file, and answers over a pipe with either an encoded sheet or a one-byte reason. Every
 * failure travels as a Refused predicate, turned at the edge into an XlsError naming the file;
 * CellText renders cells for the import.
 */
#include "core/import/XlsReader.h"

#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/import/ImportTexts.h"
#include "core/util/DisplayFormat.h"
#include "core/util/Utf8.h"

namespace kv::import {

namespace fs = std::filesystem;

namespace {

// CanRead accepts any reader name that begins with this prefix, and InstalledReaders builds this
// build's one name by appending FreeXL's version to it.
const std::string kReaderPrefix = "FreeXL ";
// Memory the reading process may add to what it has at its start: FreeXL's
// cells (at most 64 MiB, see kMaxClaimedCells), the sheet and its wire form.
constexpr rlim_t kChildMemory = rlim_t(768) << 20;

// Why a file cannot be read: the predicate of "Fajl \"name\" ...".
struct Refused {
    // Thrown inside the reader for any refusal; ReadSheet and ReadSheetBytes wrap the predicate
    // with the path through Error, and the reading process maps it to a one-byte code.
    std::string predicate;
};

XlsError Error(const std::string& path, const std::string& predicate) {
    return XlsError("Fajl \"" + path + "\" " + predicate);
}

// Little-endian 16-bit read. The bounds check subtracts from the size rather than adding to `at`,
// so a huge offset cannot overflow, and any short read counts as a damaged file.
std::uint16_t U16(std::string_view b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) throw Refused{texts::kDamaged};
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Two U16 reads, low half first, so each half is bounds-checked; the bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// Folds only ASCII A-Z to lower case; every other byte, UTF-8 included, must match exactly. So
// "artikli" matches "ARTIKLI".
bool SameAsciiName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// The compound file around the workbook: sectors, their allocation table
// and the directory, read only as far as finding the workbook stream needs.
// Every index and chain is checked against the file, so a damaged or
// crafted container ends in Refused, never in a read past the bytes.
class Compound {
public:
    // Checks the header and loads the whole allocation table up front; the directory and the mini
    // tables are only located here, and Stream reads them on demand.
    explicit Compound(std::string_view file) : f_(file) {
        static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (f_.size() < 512 || f_.substr(0, 8) != std::string_view(kSignature, 8)) throw Refused{texts::kNotXls};
        // The sector size is 1 << shift, so only 512- or 4096-byte sectors pass, and the file must
        // hold more than one sector.
        const std::uint16_t shift = U16(f_, 0x1E);
        if ((shift != 9 && shift != 12) || U16(f_, 0x20) != 6) throw Refused{texts::kDamaged};
        ss_ = std::size_t(1) << shift;
        if (f_.size() <= ss_) throw Refused{texts::kDamaged};
        // Counts the sectors after the header and rounds a partial last one up: a 1636-byte file
        // with 512-byte sectors gives (1636 - 512 + 511) / 512 = 3.
        sectors_ = (f_.size() - ss_ + ss_ - 1) / ss_;
        // Must come after ss_ and sectors_ are set, because Sector checks every index against
        // them.
        readFat();
        cutoff_ = U32(f_, 0x38);
        miniFatStart_ = U32(f_, 0x3C);
        dirStart_ = U32(f_, 0x30);
    }

    // The stream of a directory entry named `name`; nullopt when there is none.
    std::optional<std::string> Stream(std::string_view name) {
        // The directory is read as its whole chain (npos) and taken 128 bytes per entry; a
        // trailing partial entry is ignored.
        const std::string dir = Read(dirStart_, std::string::npos);
        for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
            std::string_view e(dir.data() + at, 128);
            const std::uint8_t type = static_cast<std::uint8_t>(e[0x42]);
            // Entry 0 must have type 5. Its start and size locate the mini stream that ReadMini
            // loads, and the loop always visits it before any stream entry that may need it.
            if (at == 0) {
                if (type != 5) throw Refused{texts::kDamaged};
                rootStart_ = U32(e, 0x74);
                rootSize_ = U32(e, 0x78);
                continue;
            }
            // Only entries of type 2 are compared by name.
            if (type != 2) continue;
            // The name is UTF-16 little-endian code units. Its byte length is capped at 64,
            // reading stops at a zero unit, and units above 0x7F become '?', so they never match
            // an ASCII letter.
            const std::size_t nameBytes = std::min<std::size_t>(U16(e, 0x40), 64);
            std::string ascii;
            for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
                const std::uint16_t c = U16(e, i);
                if (c == 0) break;
                ascii += c < 0x80 ? static_cast<char>(c) : '?';
            }
            if (!SameAsciiName(ascii, name)) continue;
            const std::uint32_t size = U32(e, 0x78);
            const std::uint32_t start = U32(e, 0x74);
            // A stream shorter than the cutoff lives in 64-byte mini sectors; a longer one lives
            // in ordinary sectors. The first matching name wins.
            if (size < cutoff_) return ReadMini(start, size);
            return Read(start, size);
        }
        // CheckWorkbook turns a missing stream into kNotXls.
        return std::nullopt;
    }

private:
    // Read and ReadMini stop walking a chain at this table value.
    static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

    // Sector n follows the header at byte (n + 1) * ss_, so with 512-byte sectors sector 0 starts
    // at 512. The last sector may come back shorter than ss_.
    std::string_view Sector(std::uint32_t n) const {
        const std::size_t at = (std::size_t(n) + 1) * ss_;
        if (n >= sectors_ || at >= f_.size()) throw Refused{texts::kDamaged};
        return f_.substr(at, ss_);
    }

    // Builds fat_, the next-sector table that Read follows. The FAT sector numbers come first from
    // up to 109 header slots, then from a continuation chain. Each sector of that chain holds ss_
    // / 4 - 1 numbers and ends with the link to the next, which is 127 numbers per 512-byte
    // sector.
    void readFat() {
        const std::uint32_t fatSectors = U32(f_, 0x2C);
        // A count of zero, or one larger than the sectors present, is refused before any vector
        // grows from it.
        if (fatSectors == 0 || fatSectors > sectors_) throw Refused{texts::kDamaged};
        std::vector<std::uint32_t> where;
        for (std::size_t i = 0; i < 109 && where.size() < fatSectors; ++i) where.push_back(U32(f_, 0x4C + 4 * i));
        std::uint32_t next = U32(f_, 0x44);
        for (std::size_t hops = 0; where.size() < fatSectors; ++hops) {
            // More hops than sectors means the continuation chain loops, and it is refused rather
            // than followed forever.
            if (hops > sectors_) throw Refused{texts::kDamaged};
            std::string_view s = Sector(next);
            const std::size_t per = ss_ / 4 - 1;
            for (std::size_t i = 0; i < per && where.size() < fatSectors; ++i) where.push_back(U32(s, 4 * i));
            next = U32(s, 4 * per);
        }
        // Each FAT sector adds ss_ / 4 entries (128 for 512-byte sectors), so fat_ ends with
        // fatSectors * 128 numbers.
        fat_.reserve(where.size() * (ss_ / 4));
        for (std::uint32_t w : where) {
            std::string_view s = Sector(w);
            // A partial last sector cannot hold a full table and is refused.
            if (s.size() < ss_) throw Refused{texts::kDamaged};
            for (std::size_t i = 0; i < ss_ / 4; ++i) fat_.push_back(U32(s, 4 * i));
        }
    }

    // The chain from `start`, cut to `size` bytes (npos: the whole chain).
    std::string Read(std::uint32_t start, std::size_t size) const {
        std::string out;
        // A stated size larger than the file itself is refused before reserve, so the size field
        // cannot request an allocation beyond the file's bytes.
        if (size != std::string::npos) {
            if (size > f_.size()) throw Refused{texts::kDamaged};
            out.reserve(size);
        }
        std::size_t hops = 0;
        // cur is checked against fat_ inside the body before the step reads fat_[cur]. The hop
        // bound catches a cyclic chain, for example a sector whose entry names itself.
        for (std::uint32_t cur = start; cur != kEndOfChain && out.size() < size; cur = fat_[cur]) {
            if (cur >= fat_.size() || ++hops > sectors_) throw Refused{texts::kDamaged};
            std::string_view s = Sector(cur);
            // Only the bytes still needed are taken from the last sector; with npos the whole
            // chain is appended.
            out.append(s.substr(0, std::min(s.size(), size - out.size())));
        }
        // A chain that ends before the stated size means a damaged file.
        if (size != std::string::npos && out.size() < size) throw Refused{texts::kDamaged};
        return out;
    }

    // Mini sectors are 64-byte slices of the mini stream, which is the root entry's chain. The
    // mini stream and its table are loaded on the first call and kept in mini_ and miniFat_ for
    // later calls.
    std::string ReadMini(std::uint32_t start, std::uint32_t size) {
        // An empty stream needs no mini stream at all.
        if (size == 0) return {};
        if (!mini_) {
            // rootSize_ is capped at the file size, so Read accepts it as a stated size.
            mini_ = Read(rootStart_, std::min<std::size_t>(rootSize_, f_.size()));
            const std::string table = Read(miniFatStart_, std::string::npos);
            for (std::size_t i = 0; i + 4 <= table.size(); i += 4) miniFat_.push_back(U32(table, i));
        }
        std::string out;
        std::size_t hops = 0;
        for (std::uint32_t cur = start; cur != kEndOfChain && out.size() < size; cur = miniFat_[cur]) {
            // Mini sector cur starts at byte cur * 64 of the mini stream. The index, the offset
            // and the hop count (bounded by the table size) are all checked before use.
            const std::size_t at = std::size_t(cur) * 64;
            if (cur >= miniFat_.size() || at >= mini_->size() || ++hops > miniFat_.size())
                throw Refused{texts::kDamaged};
            // A mini sector at the end of the mini stream may be short; the size check after the
            // loop refuses a stream that came out short.
            out.append(std::string_view(*mini_).substr(at, std::min<std::size_t>(64, size - out.size())));
        }
        if (out.size() < size) throw Refused{texts::kDamaged};
        return out;
    }

    // A view of the caller's bytes, so a Compound must not outlive them.
    std::string_view f_;
    std::size_t ss_ = 512, sectors_ = 0;
    std::vector<std::uint32_t> fat_, miniFat_;
    // Defaults until the header is read; the constructor overwrites cutoff_ and both starts, and
    // Stream sets the root fields.
    std::uint32_t cutoff_ = 4096, miniFatStart_ = kEndOfChain, dirStart_ = kEndOfChain;
    std::uint32_t rootStart_ = kEndOfChain, rootSize_ = 0;
    // Stays empty until the first mini-stream read.
    std::optional<std::string> mini_;
};

// The checks FreeXL is spared: a BIFF8 workbook stream, no password, and
// sheet sizes it can hold. FreeXL keeps a slot for every cell a sheet claims
// (rows x columns of its DIMENSIONS record), so the claims are what is
// counted, not the cells the file really holds.
void CheckWorkbook(std::string_view file) {
    // Throws Refused for a container that is not a compound file or is damaged.
    Compound c(file);
    std::optional<std::string> book = c.Stream("Workbook");
    if (!book) throw Refused{texts::kNotXls};  // none, or the "Book" of Excel 5/95
    std::string_view s(*book);
    constexpr std::uint16_t kBof = 0x0809, kFilePass = 0x002F, kDimensions = 0x0200, kBiff8 = 0x0600;
    // The stream must open with a BOF record whose length is at least four and whose version field
    // is the BIFF8 value.
    if (s.size() < 8 || U16(s, 0) != kBof || U16(s, 2) < 4 || U16(s, 4) != kBiff8) throw Refused{texts::kNotXls};
    std::uint64_t claimed = 0;
    // Walks records by their 4-byte header of type and length; only FILEPASS and DIMENSIONS
    // records are looked into.
    for (std::size_t at = 0; at + 4 <= s.size();) {
        const std::uint16_t type = U16(s, at), len = U16(s, at + 2);
        if (s.size() - at - 4 < len) break;  // FreeXL judges a cut stream itself
        std::string_view data = s.substr(at + 4, len);
        if (type == kFilePass) throw Refused{texts::kPassword};
        // A DIMENSIONS record shorter than 14 bytes is passed over rather than read past.
        if (type == kDimensions && len >= 14) {
            const std::uint32_t rows = U32(data, 4);
            const std::uint16_t cols = U16(data, 10);
            if (rows > kMaxXlsRows || cols > kMaxXlsColumns) throw Refused{texts::kTooManyCells};
            // Claims add up over every DIMENSIONS record in the stream: two sheets each claiming
            // 1000 rows by 10 columns count 20,000 cells. The sum is 64-bit, so it cannot
            // overflow.
            claimed += std::uint64_t(rows) * cols;
            if (claimed > kMaxClaimedCells) throw Refused{texts::kTooLarge};
        }
        at += 4 + len;
    }
}

// Loads the whole file after checking that it is a regular file no larger than kMaxXlsFileBytes.
// The error-code forms of the filesystem calls turn failures into kCannotOpen instead of
// exceptions.
std::string ReadFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Refused{texts::kCannotOpen};
    const auto size = fs::file_size(path, ec);
    if (ec) throw Refused{texts::kCannotOpen};
    if (size > kMaxXlsFileBytes) throw Refused{texts::kTooLarge};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refused{texts::kCannotOpen};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // If the file shrank after its size was taken, the buffer is cut to what was actually read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw Refused{texts::kCannotOpen};
    return bytes;
}

// FreeXL reads the very bytes that were checked, from an anonymous memory
// file, so a file changed in between cannot slip past the checks.
class CheckedCopy {
public:
    // Copies the checked bytes into a memfd. On a failed or zero-length write, the descriptor is
    // closed before throwing, because the destructor does not run for a constructor that throws.
    explicit CheckedCopy(std::string_view bytes) {
        fd_ = ::memfd_create("kovira-xls", MFD_CLOEXEC);
        if (fd_ < 0) throw Refused{texts::kNoMemory};
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd_);
                throw Refused{texts::kNoMemory};
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ~CheckedCopy() { ::close(fd_); }
    CheckedCopy(const CheckedCopy&) = delete;
    CheckedCopy& operator=(const CheckedCopy&) = delete;
    // FreeXL opens by path, so the memory file is reached through the process's own descriptor
    // link under /proc; the path works only while this object lives.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

// Closes the FreeXL handle on every exit from ReadWithFreeXL, throws included.
struct Book {
    const void* h = nullptr;
    ~Book() {
        if (h) freexl_close(h);
    }
};

// Maps freexl_open's return codes to predicates; any code not listed counts as damaged.
const char* OpenProblem(int rc) {
    switch (rc) {
        case FREEXL_FILE_NOT_FOUND: return texts::kCannotOpen;
        case FREEXL_INSUFFICIENT_MEMORY: return texts::kNoMemory;
        case FREEXL_INVALID_CFBF_HEADER: return texts::kNotXls;
        default: return texts::kDamaged;
    }
}

// Well-formed UTF-8: a byte that starts no character becomes U+FFFD.
std::string ValidUtf8(std::string_view text) {
    // Valid text is copied unchanged. Otherwise each sequence NextChar rejects becomes U+FFFD and
    // everything else is copied byte for byte.
    if (IsUtf8(text)) return std::string(text);
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t from = pos;
        if (NextChar(text, pos) == kNotUtf8)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(from, pos - from));
    }
    return out;
}

// Numbers keep their value; text, date, datetime and time keep FreeXL's text under their own kind.
// A missing or empty text, and any other type, leave the cell Empty, so ReadWithFreeXL skips it.
Cell ToCell(const FreeXL_CellValue& v) {
    Cell c;
    auto text = [&](Cell::Kind kind) {
        std::string_view t = v.value.text_value ? std::string_view(v.value.text_value) : std::string_view();
        if (t.empty()) return;
        c.kind = kind;
        // Four bytes beyond the limit are taken before validating, so a character that straddles
        // the limit stays whole for ValidUtf8. CutToBytes then bounds the result to kMaxCellBytes,
        // and the cell is marked cut.
        if (t.size() > kMaxCellBytes) {
            c.cut = true;
            c.text = CutToBytes(ValidUtf8(t.substr(0, kMaxCellBytes + 4)), kMaxCellBytes);
        } else {
            c.text = ValidUtf8(t);
        }
    };
    switch (v.type) {
        case FREEXL_CELL_INT: c.kind = Cell::Kind::Number; c.number = v.value.int_value; break;
        case FREEXL_CELL_DOUBLE: c.kind = Cell::Kind::Number; c.number = v.value.double_value; break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: text(Cell::Kind::Text); break;
        case FREEXL_CELL_DATE: text(Cell::Kind::Date); break;
        case FREEXL_CELL_DATETIME: text(Cell::Kind::DateTime); break;
        case FREEXL_CELL_TIME: text(Cell::Kind::Time); break;
        default: break;
    }
    return c;
}

}  // namespace

// Finds the first column with exactly this name, case included; -1 when there is none, which
// Sheet::at treats as empty.
int Sheet::column(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    return -1;
}

// A row or column index out of range, or a negative one, yields one shared empty cell. Rows are
// stored only up to their last filled cell, so a short row reads as empty to its right.
const Cell& Sheet::at(std::size_t row, int col) const {
    static const Cell kEmpty;
    if (row >= rows.size() || col < 0 || static_cast<std::size_t>(col) >= rows[row].size()) return kEmpty;
    return rows[row][static_cast<std::size_t>(col)];
}

// Sorted, so InitialReader takes the alphabetically first usable name.
std::vector<std::string> InstalledReaders() {
    std::vector<std::string> r{kReaderPrefix + freexl_version()};
    std::sort(r.begin(), r.end());
    return r;
}

// A reader counts as usable when its name begins with kReaderPrefix; any other chosen name makes
// ImportSession::Open throw kNoReader.
bool CanRead(const std::string& reader) { return reader.rfind(kReaderPrefix, 0) == 0; }

// Empty when no listed reader is usable.
std::string InitialReader(const std::vector<std::string>& readers) {
    for (const auto& r : readers)
        if (CanRead(r)) return r;
    return {};
}

// Turns file access problems into an XlsError here; the checks and the isolated read follow in
// ReadSheetBytes with its default limits.
Sheet ReadSheet(const std::string& path, std::string_view sheetName) {
    std::string bytes;
    try {
        bytes = ReadFile(path);
    } catch (const Refused& r) {
        throw Error(path, r.predicate);
    }
    return ReadSheetBytes(bytes, sheetName, path);
}

namespace {

// FreeXL over bytes already checked; runs in the reading process.
Sheet ReadWithFreeXL(std::string_view bytes, std::string_view sheetName) {
    // Runs only in the child. A bad_alloc under the child's memory limit becomes kNoMemory, so the
    // parent gets a reason instead of a crash.
    try {
        CheckedCopy copy(bytes);
        Book book;
        // FreeXL reads the memfd copy, never the path the user chose.
        const int rc = freexl_open(copy.path().c_str(), &book.h);
        if (rc != FREEXL_OK) throw Refused{OpenProblem(rc)};
        unsigned int version = 0, password = 0, count = 0;
        // The stream was checked to be BIFF8 above; FreeXL reports no version
        // when it gave up on a record it cannot follow (a string over more
        // than two continuation records, for one).
        if (freexl_get_info(book.h, FREEXL_BIFF_VERSION, &version) != FREEXL_OK || version != FREEXL_BIFF_VER_8)
            throw Refused{texts::kUnreadable};
        if (freexl_get_info(book.h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
            throw Refused{texts::kPassword};
        if (freexl_get_info(book.h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) throw Refused{texts::kDamaged};

        // The exact name first; else one that differs only in letter case.
        int found = -1;
        std::string foundName;
        // The index is capped at 65536 because FreeXL takes it as an unsigned short.
        for (unsigned int i = 0; i < count && i < 65536; ++i) {
            const char* name = nullptr;
            // A sheet whose name cannot be fetched is skipped.
            if (freexl_get_worksheet_name(book.h, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name) continue;
            if (std::string_view(name) == sheetName) {
                found = static_cast<int>(i), foundName = name;
                break;
            }
            // Only the first case-insensitive match is kept, and a later exact match replaces it:
            // sheets "artikli" then "ARTIKLI" give "ARTIKLI".
            if (found < 0 && SameAsciiName(name, sheetName)) found = static_cast<int>(i), foundName = name;
        }
        if (found < 0) throw Refused{texts::NoSheet(std::string(sheetName))};
        if (freexl_select_active_worksheet(book.h, static_cast<unsigned short>(found)) != FREEXL_OK)
            throw Refused{texts::kDamaged};
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(book.h, &rows, &cols) != FREEXL_OK) throw Refused{texts::kDamaged};
        // Checked again on FreeXL's own count, because CheckWorkbook saw only the raw records.
        if (rows > kMaxXlsRows || cols > kMaxXlsColumns) throw Refused{texts::kTooManyCells};

        Sheet sheet;
        sheet.name = ValidUtf8(foundName);
        std::size_t used = 0;
        // Estimates the sheet's memory as text bytes plus one Cell for each slot a row grows by,
        // and refuses the sheet past kMaxSheetBytes.
        auto count_ = [&](std::size_t bytes) {
            used += bytes;
            if (used > kMaxSheetBytes) throw Refused{texts::kTooLarge};
        };
        // Row 0 becomes the column names and is not stored. Later rows are kept even when blank,
        // so positions follow the sheet, and only the blank rows at the end are dropped after the
        // loop.
        for (unsigned int r = 0; r < rows; ++r) {
            std::vector<Cell> row;
            for (unsigned short k = 0; k < cols; ++k) {
                FreeXL_CellValue v{};
                if (freexl_get_cell_value(book.h, r, k, &v) != FREEXL_OK) throw Refused{texts::kDamaged};
                Cell c = ToCell(v);
                // An empty cell takes no slot, so a row only grows up to its last filled column.
                if (c.kind == Cell::Kind::Empty) continue;
                // Counts the slots the resize adds: a row of 2 slots that receives a cell in
                // column 5 grows by 4.
                count_(c.text.size() + sizeof(Cell) * (k + 1 - row.size()));
                row.resize(k + 1);
                row[k] = std::move(c);
            }
            if (r == 0) {
                // Column names as text; a column without one gets the
                // provider's name for it, F and its number.
                for (unsigned short k = 0; k < cols; ++k) {
                    // Header numbers use '.' as the separator. A header cell beyond the stored row
                    // reads as empty and gets its F name, so columns always has one entry per
                    // sheet column.
                    std::string name = k < row.size() ? CellText(row[k], '.') : std::string();
                    sheet.columns.push_back(name.empty() ? "F" + std::to_string(k + 1) : std::move(name));
                }
                continue;
            }
            sheet.rows.push_back(std::move(row));
        }
        while (!sheet.rows.empty() && sheet.rows.back().empty()) sheet.rows.pop_back();
        return sheet;
    } catch (const std::bad_alloc&) {
        throw Refused{texts::kNoMemory};
    }
}

// ---- The reading process. FreeXL is a C library that meets the file's bytes
// first; on crafted workbooks it has been seen to read past its own buffers.
// So it runs in a child process of its own, with bounded memory and time,
// and hands the sheet over through a pipe in the wire form below. Whatever
// goes wrong there (a crash, a hang, garbage) ends in a clear error here.

// Reasons the reading process may give, by number.
const char* const kReasons[] = {texts::kNotXls,    texts::kDamaged,     texts::kPassword, texts::kTooLarge,
                                texts::kTooManyCells, texts::kCannotOpen, texts::kNoMemory, texts::kUnreadable};
// The missing-sheet reason sits outside kReasons' indexes because its text carries the sheet name.
constexpr std::uint8_t kNoSheetReason = 100;

// Little-endian, the order WireReader::U32 reads.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
// Length-prefixed text: a 4-byte length, then the bytes.
void PutText(std::string& out, std::string_view t) {
    PutU32(out, static_cast<std::uint32_t>(t.size()));
    out.append(t);
}

// Reads the wire form; every length is checked against what is left.
class WireReader {
public:
    explicit WireReader(std::string_view w) : w_(w) {}
    // Every read calls need first, so a short or malformed wire throws Refused with kUnreadable
    // instead of reading past the end.
    std::uint8_t U8() {
        need(1);
        return static_cast<std::uint8_t>(w_[at_++]);
    }
    std::uint32_t U32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(w_[at_ + i])) << (8 * i);
        at_ += 4;
        return v;
    }
    // The raw bytes of a double, as EncodeSheet wrote them; after fork both ends are the same
    // program on the same machine, so the representation matches.
    double F64() {
        need(8);
        double d;
        std::memcpy(&d, w_.data() + at_, 8);
        at_ += 8;
        return d;
    }
    // A length above max is refused before need, and the text passes through ValidUtf8 again on
    // this side.
    std::string Text(std::size_t max) {
        const std::uint32_t n = U32();
        if (n > max) throw Refused{texts::kUnreadable};
        need(n);
        std::string t = ValidUtf8(w_.substr(at_, n));
        at_ += n;
        return t;
    }
    // DecodeSheet refuses a wire with bytes left over.
    bool done() const { return at_ == w_.size(); }

private:
    void need(std::size_t n) const {
        // Subtracts from the size so that a huge n cannot overflow.
        if (w_.size() - at_ < n) throw Refused{texts::kUnreadable};
    }
    std::string_view w_;
    std::size_t at_ = 0;
};

// Writes all of `data` to `fd`; false when the reader went away.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero or an error other than EINTR, such as a closed read end, ends the write with
        // false.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Child side: sets the limits, reads the sheet, and answers with "S" plus EncodeSheet or "R" plus
// one reason byte. It then exits and never returns into the caller's code.
[[noreturn]] void ReadInChild(int out, std::string_view bytes, std::string_view sheetName, const ReadLimits& limits) {
    std::string wire;
    try {
        // Bounded: no core file, the CPU time and some memory beyond what the
        // process already maps (the parent's libraries among it).
        for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) std::signal(sig, SIG_DFL);  // a fault ends it
        struct rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // CPU time in whole seconds, one above the timeout: 30000 ms gives 31 s, which is never
        // below the parent's wall-clock deadline.
        const rlim_t cpu = static_cast<rlim_t>(limits.timeout.count() / 1000 + 1);
        struct rlimit cpuLimit {cpu, cpu};
        ::setrlimit(RLIMIT_CPU, &cpuLimit);
        // The first field of /proc/self/statm is the process size in pages. The address-space
        // limit is that size plus kChildMemory, and no limit is set when the size cannot be read.
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages > 0) {
            const rlim_t as = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kChildMemory;
            struct rlimit asLimit {as, as};
            ::setrlimit(RLIMIT_AS, &asLimit);
        }
        // Runs under the limits, before the read.
        if (limits.inChild) limits.inChild();
        wire = "S" + EncodeSheet(ReadWithFreeXL(bytes, sheetName));
    } catch (const Refused& r) {
        // The default code 1 is kDamaged's index. A predicate found in kReasons sends its index,
        // so kPassword sends 2. These fixed numbers depend on the order of kReasons.
        std::uint8_t code = 1;
        for (std::uint8_t i = 0; i < std::size(kReasons); ++i)
            if (r.predicate == kReasons[i]) code = i;
        if (r.predicate == texts::NoSheet(std::string(sheetName))) code = kNoSheetReason;
        wire = std::string("R") + static_cast<char>(code);
    } catch (...) {
        // Any other exception sends 7, kUnreadable's index.
        wire = std::string("R") + static_cast<char>(7);
    }
    // _exit skips the static destructors and the stdio flushing that this forked copy shares with
    // the parent; status 1 tells the parent the wire may be incomplete.
    _exit(WriteAll(out, wire) ? 0 : 1);
}

// Parent side: forks the reader, collects its wire form under the deadline and the size bound,
// reaps the child in every case, then decodes the answer.
Sheet ReadIsolated(std::string_view bytes, std::string_view sheetName, const ReadLimits& limits) {
    int fds[2];
    // Both pipe ends are close-on-exec; a failed pipe or fork is reported as lack of memory.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Refused{texts::kNoMemory};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw Refused{texts::kNoMemory};
    }
    if (pid == 0) {
        ::close(fds[0]);
        ReadInChild(fds[1], bytes, sheetName, limits);
    }
    ::close(fds[1]);

    // The wire form, up to the deadline and the size a sheet may have.
    std::string wire;
    // The parent's copy of the write end is closed above, so read returns 0 once the child exits;
    // without that close, the end of data would never come.
    bool late = false, tooBig = false;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    char buf[65536];
    for (;;) {
        // The time left is recomputed on every pass. poll waits at most one second at a time, and
        // a poll timeout or an interruption just loops back to this check.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        struct pollfd p {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the child closed its end, normally by exiting; a read error also ends the
        // collecting.
        if (n <= 0) break;
        wire.append(buf, static_cast<std::size_t>(n));
        // The wire may be no longer than kMaxSheetBytes; past that, the child is killed.
        if (wire.size() > kMaxSheetBytes) {
            tooBig = true;
            break;
        }
    }
    ::close(fds[0]);
    // Only a late or oversized child is killed; any other child has already closed the pipe and is
    // only waited for, so no zombie remains.
    if (late || tooBig) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (tooBig) throw Refused{texts::kTooLarge};
    // A timeout, a signal, a nonzero status or no data at all reads as kUnreadable.
    if (late || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || wire.empty()) throw Refused{texts::kUnreadable};
    // An "R" answer is exactly two bytes. A code outside kReasons falls back to kUnreadable, and
    // kNoSheetReason rebuilds the missing-sheet message with the name.
    if (wire[0] == 'R' && wire.size() == 2) {
        const auto code = static_cast<std::uint8_t>(wire[1]);
        if (code == kNoSheetReason) throw Refused{texts::NoSheet(std::string(sheetName))};
        throw Refused{code < std::size(kReasons) ? kReasons[code] : texts::kUnreadable};
    }
    // Any other answer must start with "S" and decode fully.
    if (wire[0] != 'S') throw Refused{texts::kUnreadable};
    std::optional<Sheet> sheet = DecodeSheet(std::string_view(wire).substr(1));
    if (!sheet) throw Refused{texts::kUnreadable};
    return std::move(*sheet);
}

}  // namespace

// Layout: the name, the column count and column names, the row count, then for each row its cell
// count and, per cell, a kind byte, a cut byte, the eight bytes of the number and the text. Counts
// and lengths are 4-byte little-endian.
std::string EncodeSheet(const Sheet& sheet) {
    std::string out;
    PutText(out, sheet.name);
    PutU32(out, static_cast<std::uint32_t>(sheet.columns.size()));
    for (const auto& c : sheet.columns) PutText(out, c);
    PutU32(out, static_cast<std::uint32_t>(sheet.rows.size()));
    for (const auto& row : sheet.rows) {
        PutU32(out, static_cast<std::uint32_t>(row.size()));
        for (const Cell& c : row) {
            out += static_cast<char>(c.kind);
            out += static_cast<char>(c.cut);
            out.append(reinterpret_cast<const char*>(&c.number), 8);
            PutText(out, c.text);
        }
    }
    return out;
}

// Rebuilds a Sheet and gives nullopt for out-of-range counts, kinds beyond Time, cut flags other
// than 0 or 1, texts over kMaxCellBytes or bytes left over.
std::optional<Sheet> DecodeSheet(std::string_view wire) {
    try {
        WireReader in(wire);
        Sheet sheet;
        sheet.name = in.Text(kMaxCellBytes);
        const std::uint32_t cols = in.U32();
        if (cols > kMaxXlsColumns) return std::nullopt;
        for (std::uint32_t k = 0; k < cols; ++k) sheet.columns.push_back(in.Text(kMaxCellBytes));
        const std::uint32_t rows = in.U32();
        // The header row is not among the rows, so a sheet of at most kMaxXlsRows rows always
        // sends fewer than that.
        if (rows >= kMaxXlsRows) return std::nullopt;
        std::size_t used = 0;
        sheet.rows.resize(rows);
        for (auto& row : sheet.rows) {
            const std::uint32_t n = in.U32();
            // A row cannot hold more cells than there are columns.
            if (n > cols) return std::nullopt;
            row.resize(n);
            // The same budget as in the child: one Cell per slot plus the text bytes, checked
            // after each row.
            used += n * sizeof(Cell);
            for (Cell& c : row) {
                const std::uint8_t kind = in.U8(), cut = in.U8();
                if (kind > static_cast<std::uint8_t>(Cell::Kind::Time) || cut > 1) return std::nullopt;
                c.kind = static_cast<Cell::Kind>(kind);
                c.cut = cut != 0;
                c.number = in.F64();
                c.text = in.Text(kMaxCellBytes);
                used += c.text.size();
            }
            if (used > kMaxSheetBytes) return std::nullopt;
        }
        if (!in.done()) return std::nullopt;
        return sheet;
    } catch (const Refused&) {
        return std::nullopt;
    }
}

// Entry for bytes already in memory. The container checks run in this process, then FreeXL runs in
// the child; any Refused or bad_alloc becomes an XlsError that names path.
Sheet ReadSheetBytes(std::string_view bytes, std::string_view sheetName, const std::string& path,
                     const ReadLimits& limits) {
    try {
        CheckWorkbook(bytes);
        return ReadIsolated(bytes, sheetName, limits);
    } catch (const Refused& r) {
        throw Error(path, r.predicate);
    } catch (const std::bad_alloc&) {
        throw Error(path, texts::kNoMemory);
    }
}


// Non-finite gives #NUM!, and zero, negative zero included, gives 0. Whole values under 1e18 print
// without decimals; anything else uses 15 significant digits with decimalSep and an upper-case E.
// So 12 gives 12, 12.5 with ',' gives 12,5, and 1e20 gives 1E+20.
std::string TypedNumber(double v, char decimalSep) {
    if (!std::isfinite(v)) return "#NUM!";
    if (v == 0) return "0";
    char buf[64];
    // 1e18 itself falls to the %.15g branch and prints 1E+18.
    if (v == std::trunc(v) && std::fabs(v) < 1e18) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    for (char& c : s) {
        if (c == '.') c = decimalSep;
        if (c == 'e') c = 'E';
    }
    return s;
}

// Text and Time cells give their stored text, Date and DateTime go through FormatDateText, Number
// goes through TypedNumber, and Empty gives an empty string.
std::string CellText(const Cell& cell, char decimalSep) {
    switch (cell.kind) {
        case Cell::Kind::Empty: return {};
        case Cell::Kind::Number: return TypedNumber(cell.number, decimalSep);
        case Cell::Kind::Text:
        case Cell::Kind::Time: return cell.text;
        case Cell::Kind::Date:
        case Cell::Kind::DateTime: return FormatDateText(cell.text);
    }
    return {};
}

}  // namespace kv::import

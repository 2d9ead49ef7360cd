// The raw receipt channel: escape sequences, character conversion, blocks,
// the ESC/POS receipt byte for byte, and the three raw targets (a file, a TCP
// printer on loopback, and a CUPS raw queue of a private cupsd).
#include <gtest/gtest.h>

#include "test_dirs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app/Settings.h"
#include "core/print/AsciiPrint.h"
#include "core/print/EscPosReceipt.h"
#include "core/print/ReceiptChoice.h"
#include "core/print/RawPrinter.h"

// Passed to posix_spawn so the spawned cupsd and lpadmin inherit this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace kv::print;
using Clock = std::chrono::steady_clock;

namespace {

// The ANSI code page handed to every conversion; the "no conversion" cases expect its bytes.
const std::string kAnsi = "windows-1250";

// Renders bytes as upper-case two-digit hex separated by single spaces, with no trailing space, so
// an empty input gives "" and a failing comparison prints a readable byte list.
std::string ToHex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Reads expected bytes back from hex: spaces anywhere are skipped and each following pair of
// characters is one byte, so a byte's two digits must be adjacent while the spacing between bytes
// is free, which lets expected strings be split across literals.
std::string FromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

fs::path TestDir(const std::string& tag) { return kv::test::FreshDir("kv_print", tag); }

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts direct entries only; used to prove no temporary or partial file is left next to the
// output.
std::size_t EntryCount(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A job body that exercises binary safety: zero bytes, bytes above 0x7F and a
// high pL byte (a 125-character URL stores 128 = 0x80 bytes).
EscPosReceipt BinaryReceipt() {
    EscPosInput in;
    // Cyrillic and accented Latin letters with CRLF line ends, so the converted lines carry bytes
    // above 0x7F.
    in.journal = "ПРОМЕТ ПРОДАЈА\r\nČaj 1 x 120,00\r\nУкупно: 120,00\r\n";
    // The fixed prefix is 18 characters, so 107 more bring the URL to 125.
    in.url = "https://kv.test/v?" + std::string(125 - 18, 'x');
    in.invoiceNumber = "AB12CD34-EF56GH78-1234";
    // Escape text in both forms KonvKod accepts, decimal after "#" and hex after "#$".
    in.escInit = "#27#64#27#116#17#$FF";
    in.escCir = kKonvCP855;
    // EscPosQR puts the QR command blocks into the raw job itself.
    in.escLat = EscLatMode::EscPosQR;
    return PrintESCPOS(in, kAnsi);
}

}  // namespace

// ---- escape sequences, conversion, blocks -------------------------------------

TEST(KonvKod, TurnsEscapeSequenceTextIntoBytes) {
    // Each "#" starts one number, decimal or hex after "$" in either case; surrounding spaces are
    // trimmed, values wrap modulo 256 (300 gives 44, -1 gives 255), and text with no "#" yields
    // nothing.
    const struct {
        const char* ulaz;
        const char* hex;
    } cases[] = {
        {"#27#64", "1B 40"},
        {"  #29#86#0  ", "1D 56 00"},
        {"#$1B#$40", "1B 40"},
        {"#$1b#$ff", "1B FF"},
        {"27#64", "40"},  // text before the first "#" is dropped
        {"#300", "2C"},   // modulo 256
        {"#256#-1", "00 FF"},
        {"#27 # 64", "1B 40"},
        {"", ""},
        {"ESC", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(KonvKod(c.ulaz)), c.hex) << "'" << c.ulaz << "'";

    // Each must raise EscapeSequenceError: an empty number, a doubled "#", a space inside a
    // number, a non-digit, an empty or invalid hex number, a fraction, or a number too long to
    // read.
    for (const char* bad : {"#27#", "##27", "#2 7", "#x1B", "#$", "#$1G", "#1.5", "#99999999999", "#$123456789"})
        EXPECT_THROW(KonvKod(bad), EscapeSequenceError) << "'" << bad << "'";
}

TEST(TextPrint, ConvertsOneByteForEveryCharacterThenZeroAndLineEnd) {
    // Each character becomes exactly one byte, followed by a zero byte and, with newLine, a line
    // feed. konv picks the table: 1 and 2 code page 855 with Latin transliterated, 3 national
    // letters on ASCII punctuation, 4 plain ASCII, and 0 or any other value the ANSI code page; a
    // character the table lacks becomes "?".
    const struct {
        const char* red;
        int konv;
        bool newLine;
        const char* hex;
    } cases[] = {
        {"ABC", 0, true, "41 42 43 00 0A"},
        {"ABC", 0, false, "41 42 43 00"},
        {"", 0, false, "00"},
        // Code page 855 with Latin letters transliterated; 1 converts like 2.
        {"Čaj", 2, true, "FC A0 8E 00 0A"},
        {"Čaj", 1, true, "FC A0 8E 00 0A"},
        {"Чај", 2, true, "FC A0 8E 00 0A"},
        {"Шума", 2, true, "F6 E7 D2 A0 00 0A"},
        {"Quiz", 2, true, "51 E7 B7 F3 00 0A"},      // Q has no Cyrillic letter
        {"Quiz", 1, false, "51 E7 B7 F3 00"},
        {"Ђђ Џџ 1,5", 2, false, "81 80 20 3F 3F 20 31 2C 35 00"},  // Џ/џ not in the table, not in windows-1250
        // YUSCII: national letters on ASCII punctuation, Cyrillic through Latin.
        {"Čaj", 3, true, "5E 61 6A 00 0A"},
        {"Шума", 3, true, "5B 75 6D 61 00 0A"},
        {"ČčĆćŠšŽžĐđ", 3, false, "5E 7E 5D 7D 5B 7B 40 60 5C 7C 00"},
        {"Љуљ Њ Ђ", 3, false, "4C 75 6C 20 4E 20 3F 00"},  // single letters; Ђ has none
        {"Quiz", 3, false, "51 75 69 7A 00"},
        // Plain ASCII.
        {"Čaj", 4, true, "43 61 6A 00 0A"},
        {"Шума", 4, true, "53 75 6D 61 00 0A"},
        {"ČčĆćŠšŽžĐđ", 4, false, "43 63 43 63 53 73 5A 7A 44 64 00"},
        // No conversion: the ANSI bytes, "?" where the code page has no letter.
        {"Čaj", 0, true, "C8 61 6A 00 0A"},
        {"Шума", 0, true, "3F 3F 3F 3F 00 0A"},
        {"Čaj", 7, false, "C8 61 6A 00"},
        {"Čaj", -1, false, "C8 61 6A 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(TextPrint(c.red, c.konv, c.newLine, kAnsi)), c.hex) << c.red << " Konv " << c.konv;
}

TEST(TextPrint, LongTextIsSplitIntoBlocksOfAtMost8192BytesNeverCut) {
    // Every block ends in its own zero and only the last adds the line feed, so a block carries at
    // most 8190 characters before the end. 8191 letters with a line feed split as 8190 + zero,
    // then 1 + zero + feed = 3; 20000 without one give two blocks of 8191 and 3620 + zero = 3621.
    const struct {
        std::string red;
        bool newLine;
        std::vector<std::size_t> blockSizes;
    } cases[] = {
        {std::string(8190, 'a'), true, {8192}},
        {std::string(8191, 'a'), true, {8191, 3}},
        {std::string(8191, 'a'), false, {8191, 2}},
        {std::string(20000, 'a'), false, {8191, 8191, 3621}},
        // Characters, not UTF-8 bytes, fill a block: 8,191 two-byte letters.
        {[] {
             std::string s;
             for (int i = 0; i < 8191; ++i) s += "Ш";
             return s;
         }(),
         true, {8191, 3}},
    };
    for (const auto& c : cases) {
        const auto blocks = TextPrintBlocks(c.red, 3, c.newLine, kAnsi);
        std::vector<std::size_t> sizes;
        std::string text;
        for (const auto& b : blocks) {
            sizes.push_back(b.size());
            ASSERT_LE(b.size(), kMaxBlockBytes);
            const std::size_t end = b.find('\0');
            ASSERT_NE(end, std::string::npos);
            // The last block ends in zero and line feed only when newLine is set; every other
            // block ends in its single zero.
            EXPECT_EQ(b.substr(end), &b == &blocks.back() && c.newLine ? std::string("\0\n", 2) : std::string(1, '\0'));
            text += b.substr(0, end);
        }
        EXPECT_EQ(sizes, c.blockSizes) << c.red.size() << " bytes";
        // Joining the text before each zero must give the input back; with konv 3, each Cyrillic
        // letter here becomes the one byte 0x5B.
        EXPECT_EQ(text, c.red[0] == 'a' ? c.red : std::string(8191, '\x5B')) << "every character arrives once";
    }
    // CommandBlock also appends a zero byte, so 8191 command bytes fill the 8192 limit and one
    // more throws length_error.
    EXPECT_THROW(CommandBlock(std::string(8192, 'x')), std::length_error);
    EXPECT_EQ(CommandBlock(std::string(8191, 'x')).size(), 8192u);
}

// ---- the ESC/POS receipt --------------------------------------------------------

TEST(EscPosReceipt, JournalSplitsOnEveryLineEndWithoutStrayCarriageReturns) {
    using V = std::vector<std::string>;
    // CRLF, a lone LF and a lone CR each end one line; a final line end adds no empty line, but
    // empty lines before it are kept, so "\n" gives one empty line and "" none.
    const struct {
        const char* journal;
        V lines;
    } cases[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"a\r\nb\r\n", V{"a", "b"}},
        {"a\nb", V{"a", "b"}},
        {"a\r\n\r\nb", V{"a", "", "b"}},
        {"a\rb\n\r\n", V{"a", "b", ""}},
        {"\n", V{""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitJournal(c.journal), c.lines) << ToHex(c.journal);
}

// pL pH is the little-endian length of the stored data, the URL plus three: 100 gives 103 = 67 00,
// 253 gives 256 = 00 01, and an empty URL still gives 3.
TEST(EscPosReceipt, QrStoreCommandCountsTheUrlPlusThreeInPlPh) {
    const struct {
        std::size_t urlLength;
        const char* plPh;
    } cases[] = {{100, "67 00"}, {300, "2F 01"}, {125, "80 00"}, {253, "00 01"}, {0, "03 00"}};
    for (const auto& c : cases) {
        const std::string url(c.urlLength, 'u');
        // The URL is followed by a zero byte like every command block, and the store command sits
        // between fixed setup and print blocks that are compared byte for byte.
        const std::string expected = FromHex("1D 28 6B 04 00 31 41 32 00  00"
                                             "1D 28 6B 03 00 31 43 03  00"
                                             "1D 28 6B 03 00 31 45 30  00"
                                             "1D 28 6B") +
                                     FromHex(c.plPh) + FromHex("31 50 30") + url + std::string(1, '\0') +
                                     FromHex("1D 28 6B 03 00 31 51 30  00");
        EXPECT_EQ(ToHex(QrCommandBlocks(url)), ToHex(expected)) << c.urlLength;
    }
    // 8 header bytes + 8184 URL characters + the zero = 8193, one over the block limit.
    EXPECT_THROW(QrCommandBlocks(std::string(8184, 'u')), std::length_error);
}

TEST(EscPosReceipt, ThirtyLineJournalInEachMode) {
    EscPosInput in;
    // Lines "Red 01" to "Red 30", each ending in CRLF.
    for (int i = 1; i <= 30; ++i) in.journal += "Red " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    // A 21-character prefix plus 279 makes 300, so the stored length is 303 = 0x012F, the "2F 01"
    // in qr below.
    in.url = "https://kv.test/v?vl=" + std::string(279, 'A');  // 300 characters
    in.invoiceNumber = "AB12CD34-EF56GH78-1234";
    in.escInit = "#27#64";
    in.imageWidth = 302;

    std::string first29;
    for (int i = 1; i <= 29; ++i)
        first29 += "Red " + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string("\0\n", 2);
    // The init sequence goes first as its own command block, hence its trailing zero.
    const std::string init = FromHex("1B 40 00");
    const std::string last = std::string("Red 30\0\n", 8);
    const std::string qr = FromHex("1D 28 6B 04 00 31 41 32 00 00  1D 28 6B 03 00 31 43 03 00"
                                   "1D 28 6B 03 00 31 45 30 00  1D 28 6B 2F 01 31 50 30") +
                           in.url + FromHex("00  1D 28 6B 03 00 31 51 30 00");

    in.escLat = EscLatMode::BezQR;
    EscPosReceipt r0 = PrintESCPOS(in, kAnsi);
    EXPECT_EQ(r0.mode, EscLatMode::BezQR);
    EXPECT_EQ(r0.jobTitle, "Racun AB12CD34-EF56GH78-1234");
    // Without QR the job is the init block followed by all 30 lines.
    EXPECT_EQ(r0.raw, init + first29 + last);
    EXPECT_FALSE(r0.drawn);

    in.escLat = EscLatMode::EscPosQR;
    EscPosReceipt r1 = PrintESCPOS(in, kAnsi);
    // In EscPosQR mode the QR blocks go just before the last journal line.
    EXPECT_EQ(r1.raw, init + first29 + qr + last);
    EXPECT_EQ(r1.raw.find('\r'), std::string::npos);

    in.escLat = EscLatMode::ImageQR;
    EscPosReceipt r2 = PrintESCPOS(in, kAnsi);
    EXPECT_EQ(r2.mode, EscLatMode::ImageQR);
    EXPECT_EQ(r2.raw, init) << "only the init bytes go raw";
    ASSERT_TRUE(r2.drawn);
    // ImageQR passes the lines, the URL and imageWidth (as the QR side) to a drawing step instead
    // of raw bytes.
    EXPECT_EQ(r2.drawn->lines.size(), 30u);
    EXPECT_EQ(r2.drawn->lines.front(), "Red 01");
    EXPECT_EQ(r2.drawn->lines.back(), "Red 30");
    EXPECT_TRUE(r2.drawn->hasQr);
    EXPECT_EQ(r2.drawn->url, in.url);
    EXPECT_EQ(r2.drawn->qrSide, 302);

    // With 20-pixel lines the picture sits between line 29 and line 30,
    // centred on the last line, 10 pixels above it.
    DrawnPlacement p = PlaceDrawnReceipt(*r2.drawn, 20, 400);
    // lineY steps 20 pixels a line, so index 28 is at 560 and the picture starts at 580; the last
    // line follows picture and gap: 580 + 302 + 10 = 892.
    ASSERT_EQ(p.lineY.size(), 30u);
    EXPECT_EQ(p.lineY[0], 0);
    EXPECT_EQ(p.lineY[28], 560);
    EXPECT_TRUE(p.hasQr);
    EXPECT_EQ(p.qrTop, 580);
    EXPECT_EQ(p.qrLeft, 49);  // (400 - 302) / 2
    EXPECT_EQ(p.qrSide, 302);
    EXPECT_EQ(p.lineY[29], 580 + 302 + 10);
    // A last line narrower than the picture: truncated toward zero, not floored.
    EXPECT_EQ(PlaceDrawnReceipt(*r2.drawn, 20, 121).qrLeft, -90);
}

TEST(EscPosReceipt, ShortAndOddJournalsInEachMode) {
    // EscLat "1" selects EscPosQR and "0" no QR; with the one-character URL "u" the stored length
    // is 4. An empty init text sends nothing at all, while one of spaces sends a lone zero byte,
    // and a mode text outside the three, empty included, yields only the init block.
    const struct {
        const char* journal;
        const char* escLat;
        const char* escInit;
        const char* hex;
    } cases[] = {
        // An empty journal has no last line, and so no QR code.
        {"", "1", "#27#64", "1B 40 00"},
        {"", "0", "", ""},
        // A single line: the QR code comes before it.
        {"Kraj", "1", "", "1D 28 6B 04 00 31 41 32 00 00 1D 28 6B 03 00 31 43 03 00 1D 28 6B 03 00 31 45 30 00 "
                          "1D 28 6B 04 00 31 50 30 75 00 1D 28 6B 03 00 31 51 30 00 4B 72 61 6A 00 0A"},
        // An init text of spaces only still sends its (empty) block.
        {"A", "0", "  ", "00 41 00 0A"},
        // A mode outside the three: nothing but the init bytes.
        {"A\r\nB", "3", "#27#64", "1B 40 00"},
        {"A\r\nB", "", "", ""},
    };
    for (const auto& c : cases) {
        EscPosInput in;
        in.journal = c.journal;
        in.url = "u";
        in.escLat = ParseEscLat(c.escLat);
        in.escInit = c.escInit;
        EXPECT_EQ(ToHex(PrintESCPOS(in, kAnsi).raw), c.hex) << "'" << c.journal << "' EscLat '" << c.escLat << "'";
    }

    EscPosInput in;
    in.journal = "X";
    in.escInit = "#2x";
    // A bad escInit stops the whole receipt with EscapeSequenceError rather than printing without
    // init.
    EXPECT_THROW(PrintESCPOS(in, kAnsi), EscapeSequenceError);
}

TEST(EscPosReceipt, LinesGoInTheConversionOfEscCir) {
    EscPosInput in;
    in.journal = "Шума Čaj\n";
    // escCir picks the line conversion the way TextPrint's konv does; ParseKonverzija trims spaces
    // and reads text that is not a number as 0, no conversion.
    const struct {
        const char* escCir;
        const char* hex;
    } cases[] = {
        {"2", "F6 E7 D2 A0 20 FC A0 8E 00 0A"},
        {"0", "3F 3F 3F 3F 20 C8 61 6A 00 0A"},
        {"3", "5B 75 6D 61 20 5E 61 6A 00 0A"},
        {" 4 ", "53 75 6D 61 20 43 61 6A 00 0A"},
        {"x", "3F 3F 3F 3F 20 C8 61 6A 00 0A"},  // not a number: no conversion
    };
    for (const auto& c : cases) {
        in.escCir = ParseKonverzija(c.escCir);
        EXPECT_EQ(ToHex(PrintESCPOS(in, kAnsi).raw), c.hex) << "EscCir '" << c.escCir << "'";
    }
}

TEST(EscPosReceipt, InputComesFromThePrinterSettings) {
    kv::SettingsRecord bafer("Bafer", kv::GlobalSettingDefs());
    bafer.setText("EscInit", "#27#64");
    bafer.setText("EscCir", "2");
    bafer.setText("EscLat", "1");
    bafer.setInt("ImageWidth", 302);
    bafer.setText("FontName", "DejaVu Sans");
    bafer.setInt("FontSize", 9);
    // The three strings fill journal, url and invoiceNumber in that order, as "JUN-1" confirms;
    // everything else comes from the record, with EscCir "2" read as kKonvCP855 and EscLat "1" as
    // EscPosQR.
    const EscPosInput in = EscPosInputFromSettings(bafer, "J", "U", "N-1");
    EXPECT_EQ(in.escInit, "#27#64");
    EXPECT_EQ(in.escCir, kKonvCP855);
    EXPECT_EQ(in.escLat, EscLatMode::EscPosQR);
    EXPECT_EQ(in.imageWidth, 302);
    EXPECT_EQ(in.fontName, "DejaVu Sans");
    EXPECT_EQ(in.fontSize, 9);
    EXPECT_EQ(in.journal + in.url + in.invoiceNumber, "JUN-1");
}

// ---- raw targets ------------------------------------------------------------------

namespace {

// Records what a job did; write fails when asked to.
class RecordingPrinter : public RawPrinter {
public:
    // Makes every write throw PrintError, to check that the job is aborted rather than closed.
    bool failWrite = false;
    std::vector<std::string> calls;
    std::string bytes;
    void open(const std::string& title) override { calls.push_back("open " + title); }
    void write(std::string_view b) override {
        calls.push_back("write");
        if (failWrite) throw PrintError(kProvjeriPrinter, "paper out");
        bytes += b;
    }
    void close() override { calls.push_back("close"); }
    // Recorded like the others; being noexcept, it can run while the write's exception is
    // propagating.
    void abort() noexcept override { calls.push_back("abort"); }
    std::string target() const override { return "recording"; }
};

// Parses a printer name as the settings give it and opens the matching file, socket or CUPS
// target.
std::unique_ptr<RawPrinter> Open(const std::string& printerName) {
    return OpenRawTarget(ParsePrinterTarget(printerName));
}

// Passes only if f throws PrintError whose what() and userText() are the same fixed message and
// whose detail() is non-empty, so the user sees one text while the cause is still kept.
void ExpectCheckPrinter(const std::function<void()>& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << what << ": no error";
    } catch (const PrintError& e) {
        EXPECT_STREQ(e.what(), "Provjeri printer!") << what;
        EXPECT_EQ(e.userText(), "Provjeri printer!") << what;
        EXPECT_FALSE(e.detail().empty()) << what;
    }
}

}  // namespace

TEST(RawPrinter, FailedJobIsAbortedNeverLeftOpen) {
    const EscPosReceipt receipt = BinaryReceipt();
    RecordingPrinter ok;
    SendESCPOS(ok, receipt);
    // A successful job is open with the job title, one write of the whole raw buffer, then close.
    EXPECT_EQ(ok.calls, (std::vector<std::string>{"open Racun AB12CD34-EF56GH78-1234", "write", "close"}));
    EXPECT_EQ(ok.bytes, receipt.raw);

    RecordingPrinter failing;
    failing.failWrite = true;
    EXPECT_THROW(SendESCPOS(failing, receipt), PrintError);
    // After a failed write, close is never called: abort runs instead and the PrintError reaches
    // the caller.
    EXPECT_EQ(failing.calls, (std::vector<std::string>{"open Racun AB12CD34-EF56GH78-1234", "write", "abort"}));
}

TEST(RawPrinter, FileTargetReplacesTheFileWithExactlyTheJobsBytes) {
    const fs::path dir = TestDir("file");
    const fs::path out = dir / "receipt.bin";
    {
        std::ofstream(out, std::ios::binary) << std::string(100000, 'z');  // longer than the job
    }
    const EscPosReceipt receipt = BinaryReceipt();
    auto printer = Open("file:" + out.string());
    SendESCPOS(*printer, receipt);
    EXPECT_EQ(ToHex(ReadAll(out)), ToHex(receipt.raw));
    SendESCPOS(*printer, receipt);
    EXPECT_EQ(ReadAll(out), receipt.raw) << "each job replaces the file, nothing is appended";
    EXPECT_EQ(EntryCount(dir), 1u) << "no temporary file is left behind";

    // A job given up half way leaves the previous receipt whole.
    {
        // A RawJob destroyed after a write without being completed must not replace the file.
        RawJob job(*printer, "Racun 2");
        job.write("half a receipt");
    }
    EXPECT_EQ(ReadAll(out), receipt.raw);
    EXPECT_EQ(EntryCount(dir), 1u);

    // A missing parent folder and a folder given as the target both report the same check-printer
    // error.
    ExpectCheckPrinter([&] { SendRawJob(*Open("file:" + (dir / "no/such/folder/r.bin").string()), "t", "x"); },
                       "missing folder");
    ExpectCheckPrinter([&] { SendRawJob(*Open("file:" + dir.string()), "t", "x"); }, "a folder");
    fs::remove_all(dir);
}

TEST(RawPrinter, FileTargetWritesADeviceOrPipeInPlace) {
    // A printer device node must be written to, never replaced by a file.
    const fs::path dir = TestDir("fifo");
    const fs::path fifo = dir / "lp0";
    // A named pipe is not a regular file, so it must be opened and written directly; the reader
    // thread is started first because opening a FIFO for writing blocks until a reader opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = ReadAll(fifo); });
    const EscPosReceipt receipt = BinaryReceipt();
    SendESCPOS(*Open("file:" + fifo.string()), receipt);
    reader.join();
    EXPECT_EQ(got, receipt.raw);
    // Still a FIFO and the only entry, so nothing was renamed over it.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(EntryCount(dir), 1u);
    fs::remove_all(dir);
}

TEST(RawPrinter, SocketTargetSendsTheJobToATcpPrinter) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back with getsockname.
    addr.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    std::string got;
    // Accepts one connection and reads until the sender closes, so the join returns only after the
    // job has closed its side.
    std::thread printer([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(c);
    });
    const EscPosReceipt receipt = BinaryReceipt();
    SendESCPOS(*Open("socket://127.0.0.1:" + std::to_string(port)), receipt);
    printer.join();
    ::close(listener);
    EXPECT_EQ(ToHex(got), ToHex(receipt.raw));

    // The listener is gone: the port refuses.
    ExpectCheckPrinter([&] { SendESCPOS(*Open("socket://127.0.0.1:" + std::to_string(port)), receipt); },
                       "refused");
    // These names already fail in Open's parsing, before open() is reached, as the parse test
    // below confirms.
    for (const char* bad : {"socket://", "socket://127.0.0.1:", "socket://127.0.0.1:70000", "socket://[::1"})
        ExpectCheckPrinter([&] { Open(bad)->open("t"); }, bad);
}

// The setting that names the printer, read once into where jobs go; the log
// names the target as the setting wrote it.
TEST(RawPrinter, PrinterNamesAreReadIntoTargets) {
    using Kind = PrinterTarget::Kind;
    // A socket name without a port takes the default, the same value every non-socket row carries;
    // IPv6 hosts lose their brackets, and anything after the port is left out of host and port but
    // kept in the logged name.
    struct Case {
        const char* name;
        Kind kind;
        std::string where;  // path, host or queue
        int port;
        std::string logged;  // File and Socket (a queue is logged with its server)
    } cases[] = {
        {"file:/tmp/kv/receipt.bin", Kind::File, "/tmp/kv/receipt.bin", 9100, "file:/tmp/kv/receipt.bin"},
        {"file:/dev/usb/lp0", Kind::File, "/dev/usb/lp0", 9100, "file:/dev/usb/lp0"},
        {"file:relative name.bin", Kind::File, "relative name.bin", 9100, "file:relative name.bin"},
        {"socket://10.0.0.5:9101", Kind::Socket, "10.0.0.5", 9101, "socket://10.0.0.5:9101"},
        {"socket://pos.local", Kind::Socket, "pos.local", 9100, "socket://pos.local"},
        {"socket://pos.local:1/queue?waitof=false", Kind::Socket, "pos.local", 1,
         "socket://pos.local:1/queue?waitof=false"},
        {"socket://[::1]:65535", Kind::Socket, "::1", 65535, "socket://[::1]:65535"},
        {"socket://[fe80::1]", Kind::Socket, "fe80::1", 9100, "socket://[fe80::1]"},
        {"POS58_raw", Kind::Cups, "POS58_raw", 9100, ""},
        {"/dev/usb/lp0", Kind::Cups, "/dev/usb/lp0", 9100, ""},  // a device only with "file:"
        {"socket:/x", Kind::Cups, "socket:/x", 9100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrinterTarget t = ParsePrinterTarget(c.name);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(c.kind == Kind::File ? t.path : c.kind == Kind::Socket ? t.host : t.queue, c.where);
        if (c.kind == Kind::Socket) {
            EXPECT_EQ(t.port, c.port);
        }
        if (c.kind != Kind::Cups) {
            // target() repeats the setting text unchanged, path, query and all.
            EXPECT_EQ(OpenRawTarget(t)->target(), c.logged);
        }
    }

    // Empty: the CUPS server's default queue.
    const PrinterTarget byDefault = ParsePrinterTarget("");
    EXPECT_EQ(byDefault.kind, Kind::Cups);
    EXPECT_EQ(byDefault.queue, "");

    // A socket address that cannot be one is refused when it is read, before anything is contacted.
    for (const char* bad : {"socket://", "socket://:9100", "socket://pos.local:", "socket://pos.local:0",
                            "socket://pos.local:65536", "socket://pos.local:123456", "socket://pos.local:91x0",
                            "socket://pos.local:-1", "socket://[::1", "socket://[::1]9100", "socket://[]:9100"})
        ExpectCheckPrinter([&] { ParsePrinterTarget(bad); }, bad);
}

// ---- a CUPS raw queue on a private cupsd ---------------------------------------------

namespace {

// A cupsd of the test's own: its configuration, spool and logs in a
// temporary folder, listening on a free loopback port only, with one raw
// queue "kvraw". The queue's backend copies each job's bytes to a file (a raw
// queue with a file: device writes nothing, as no filter runs for it).
class PrivateCupsd {
public:
    // Non-empty when start() gave up; each test is then skipped with this text instead of failing.
    std::string skipReason;
    fs::path dir;
    int port = 0;
    pid_t pid = -1;

    fs::path output() const { return dir / "out" / "receipt.bin"; }

    void start() {
        // Each tool is looked for in a few fixed install locations; a missing one is a reason to
        // skip, not a failure.
        const std::string cupsd = Find({"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"});
        const std::string lpadmin = Find({"/usr/sbin/lpadmin", "/usr/bin/lpadmin", "/usr/local/sbin/lpadmin"});
        std::string cupsExec;
        // The loop does not stop at a match, so the last existing candidate wins.
        for (const char* bin : {"/usr/lib/cups", "/usr/libexec/cups", "/usr/lib64/cups", "/usr/local/lib/cups"})
            if (fs::exists(fs::path(bin) / "daemon/cups-exec")) cupsExec = std::string(bin) + "/daemon/cups-exec";
        if (cupsd.empty() || lpadmin.empty() || cupsExec.empty()) {
            skipReason = "cupsd, lpadmin or cups-exec is not installed";
            return;
        }

        char tmpl[] = "/tmp/kv_cupsd_XXXXXX";
        if (!::mkdtemp(tmpl)) {
            skipReason = "no temporary folder";
            return;
        }
        // mkdtemp makes the folder owner-only; the chmod below opens it for reading and traversal
        // by other users.
        dir = tmpl;
        ::chmod(tmpl, 0755);
        for (const char* sub : {"root", "spool/tmp", "cache", "state", "log", "bin/backend", "bin/daemon", "out"})
            fs::create_directories(dir / sub);
        // ServerBin points at the private bin folder, so the installed cups-exec is linked into
        // it.
        fs::create_symlink(cupsExec, dir / "bin/daemon/cups-exec");
        // Run without arguments, the backend answers device discovery; for a job it writes the
        // title (third argument) beside the output, copies the file argument or standard input to
        // a ".part" file, and renames it into place, so a reader never sees a partial copy.
        Write(dir / "bin/backend/kvcopy",
              "#!/bin/sh\n"
              "if [ $# -eq 0 ]; then echo 'direct kvcopy \"Unknown\" \"Copy to a file\"'; exit 0; fi\n"
              "out=\"${DEVICE_URI#kvcopy:}\"\n"
              "printf '%s' \"$3\" > \"$out.title\" || exit 1\n"
              "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi || exit 1\n"
              "mv \"$out.part\" \"$out\"\n");
        ::chmod((dir / "bin/backend/kvcopy").c_str(), 0700);

        port = FreePort();
        // Listens on loopback only, turns off the web interface, browsing, authentication and
        // encryption, and allows every request, so lpadmin and the jobs need no credentials.
        Write(dir / "root/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port) +
                                           "\nLogLevel debug\nWebInterface No\nBrowsing No\n"
                                           "DefaultAuthType None\nDefaultEncryption Never\n"
                                           "<Location />\n  Order allow,deny\n  Allow from all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                           "</Policy>\n");
        const std::string d = dir.string();
        // Every server root, spool, cache, state and log path points into the private folder.
        Write(dir / "root/cups-files.conf", "ServerRoot " + d + "/root\nServerBin " + d + "/bin\nRequestRoot " + d +
                                                "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " + d +
                                                "/cache\nStateDir " + d + "/state\nPrintcap " + d +
                                                "/state/printcap\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                                                "/log/access_log\nPageLog " + d + "/log/page_log\n");

        // -f keeps cupsd in the foreground, so pid is the daemon itself and stop() can signal and
        // reap it; its output goes to cupsd.out.
        pid = Spawn({cupsd, "-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"},
                    d + "/log/cupsd.out");
        if (pid < 0 || !WaitForPort()) {
            const std::string log = ReadAll(d + "/log/cupsd.out") + ReadAll(d + "/log/error_log");
            // Only the last 600 characters of the combined logs go into the skip text.
            skipReason = "cupsd did not start here: " + log.substr(log.size() > 600 ? log.size() - 600 : 0);
            return;
        }
        const std::string hostPort = "127.0.0.1:" + std::to_string(port);
        // -E enables the queue to accept jobs; the device URI names the kvcopy backend and the
        // output path, which the script strips of its scheme.
        const pid_t admin = Spawn({lpadmin, "-h", hostPort, "-p", "kvraw", "-E", "-v", "kvcopy:" + output().string()},
                                  d + "/log/lpadmin.out");
        int status = -1;
        if (admin < 0 || ::waitpid(admin, &status, 0) != admin || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            skipReason = "lpadmin could not create the raw queue: " + ReadAll(d + "/log/lpadmin.out");
    }

    void stop() {
        // SIGTERM first, checking for exit every 10 ms, then SIGKILL after 10 seconds; pid is
        // reset so a second call sends no signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid = -1;
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

private:
    static std::string Find(std::initializer_list<const char*> candidates) {
        for (const char* c : candidates)
            if (::access(c, X_OK) == 0) return c;
        return {};
    }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // Binds port 0 on loopback to learn a kernel-chosen port, closes the socket and returns the
    // number.
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }
    // Starts args[0] by its full path with this process's environment, sending standard output and
    // error to logFile (truncated); returns the child pid, or -1 when posix_spawn fails.
    static pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t child = -1;
        const int rc = ::posix_spawn(&child, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? child : -1;
    }
    // Tries a TCP connect every 20 ms for up to 15 seconds; returns false as soon as cupsd has
    // exited, since nothing would ever listen.
    bool WaitForPort() const {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;  // it gave up
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

}  // namespace

class CupsQueue : public ::testing::Test {
protected:
    // One cupsd serves the whole suite; an exception during setup becomes a skip reason, and
    // TearDownTestSuite calls stop() on whatever start() got done.
    static void SetUpTestSuite() {
        server_ = new PrivateCupsd;
        try {
            server_->start();
        } catch (const std::exception& e) {
            server_->skipReason = std::string("cupsd could not be set up: ") + e.what();
        }
    }
    static void TearDownTestSuite() {
        server_->stop();
        delete server_;
        server_ = nullptr;
    }
    // Each test points CUPS_SERVER at the private daemon; TearDown puts back the value saved here,
    // so tests that change it, like the no-server case, affect no later test.
    void SetUp() override {
        if (!server_->skipReason.empty()) GTEST_SKIP() << server_->skipReason;
        const char* old = std::getenv("CUPS_SERVER");
        if (old) oldServer_ = old;
        hadServer_ = old != nullptr;
        ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(server_->port)).c_str(), 1);
    }
    void TearDown() override {
        if (hadServer_) ::setenv("CUPS_SERVER", oldServer_.c_str(), 1);
        else ::unsetenv("CUPS_SERVER");
    }

    static PrivateCupsd* server_;
    std::string oldServer_;
    bool hadServer_ = false;
};
PrivateCupsd* CupsQueue::server_ = nullptr;

TEST_F(CupsQueue, RawJobReachesTheQueueByteForByte) {
    const EscPosReceipt receipt = BinaryReceipt();
    // A name without a scheme is a CUPS queue on the server CUPS_SERVER names.
    auto printer = Open("kvraw");
    SendESCPOS(*printer, receipt);

    // The queue's backend renames the copy into place once it is complete.
    const fs::path out = server_->output();
    // The backend runs after submission, so the test waits up to 30 seconds for the renamed file.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(out) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(out)) << "the job never reached the queue's device; see " << server_->dir / "log";
    EXPECT_EQ(ToHex(ReadAll(out)), ToHex(receipt.raw));
    // The backend writes the job title it received, so the CUPS path carries the receipt's title
    // too.
    EXPECT_EQ(ReadAll(out.string() + ".title"), "Racun AB12CD34-EF56GH78-1234");
}

TEST_F(CupsQueue, AbandonedJobIsCancelledOnTheServer) {
    auto printer = Open("kvraw");
    {
        RawJob job(*printer, "Racun abandoned");
        job.write("half a receipt");
    }
    // Asks the private server directly for every job of the queue, in any state.
    http_t* http = httpConnect2("127.0.0.1", server_->port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    ASSERT_NE(http, nullptr);
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http, &jobs, "kvraw", 0, CUPS_WHICHJOBS_ALL);
    const cups_job_t* abandoned = nullptr;
    for (int i = 0; i < n; ++i)
        if (std::string(jobs[i].title) == "Racun abandoned") abandoned = &jobs[i];
    ASSERT_NE(abandoned, nullptr);
    // Destroying an unfinished RawJob must cancel the job on the server rather than leave it to
    // print.
    EXPECT_EQ(abandoned->state, IPP_JSTATE_CANCELED);
    cupsFreeJobs(n, jobs);
    httpClose(http);
}

TEST_F(CupsQueue, UnknownQueueOrNoServerAsksToCheckThePrinter) {
    ExpectCheckPrinter([] { SendRawJob(*Open("nema_takvog"), "Racun 1", "x"); }, "unknown queue");
    ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    // With CUPS_SERVER aimed at a port with no cupsd, the job must still report the check-printer
    // message.
    ExpectCheckPrinter([] { SendRawJob(*Open("kvraw"), "Racun 1", "x"); }, "no server");
}

// Which receipt follows a signed run is decided from the settings alone; an
// answer without a picture falls back to the form the printer can take.
TEST(ReceiptChoice, FormsFollowTheSettingsAndTheAnswer) {
    using kv::print::ChooseReceiptForm;
    using F = kv::print::ReceiptForm;
    // printUredjaj 0 gives None and 1 ByDevice; under 2, renderPrint 0, 1 and 2 give Text, Picture
    // and Report and 7 gives None; 3 with 1 gives Picture. When the answer has no picture, Picture
    // falls back to Text under 2 and to Report under 3.
    struct Case {
        int64_t printUredjaj, renderPrint;
        bool picture;
        F form;
    } cases[] = {
        {0, 1, true, F::None},      {1, 1, true, F::ByDevice}, {2, 0, true, F::Text},     {2, 1, true, F::Picture},
        {2, 2, true, F::Report},    {3, 1, true, F::Picture},  {2, 1, false, F::Text},    {3, 1, false, F::Report},
        {2, 7, true, F::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseReceiptForm(c.printUredjaj, c.renderPrint, c.picture), c.form)
            << c.printUredjaj << "/" << c.renderPrint << "/" << c.picture;
}

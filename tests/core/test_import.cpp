// Articles from a spreadsheet: the .xls reader on real BIFF8 files written by
// an independent writer (xlwt), hostile files, and the import into the
// register with its log, its stops and its group commits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "core/import/ArticleImport.h"
#include "core/import/ImportTexts.h"
#include "core/import/XlsReader.h"
#include "core/platform/Platform.h"
#include "core/util/ScriptedPrompter.h"
#include "register_fixture.h"
#include "xls_writer.h"

using namespace kv;
using namespace kv::import;
using test::Blank;
using test::Date;
using test::Num;
using test::Text;
using test::XlsRows;

namespace {

// These are the six header cells the importer looks for, written as text cells; Sheet and Numbered
// both put them first.
const std::vector<std::string> kHeader = {Text("SIFRA"), Text("NAZIV"),  Text("GRUPA"),
                                          Text("TARIFA"), Text("CIJENA"), Text("BARKOD")};

// A data row of the six columns, each a cell expression.
std::vector<std::string> Row(std::string sifra, std::string naziv, std::string grupa, std::string tarifa,
                             std::string cijena, std::string barkod) {
    return {sifra, naziv, grupa, tarifa, cijena, barkod};
}

// rows is taken by value so the header can be inserted at the front of this copy.
XlsRows Sheet(std::vector<std::vector<std::string>> rows) {
    rows.insert(rows.begin(), kHeader);
    return rows;
}

// `count` good rows A1, A2, ... in group G, tariff E, price 1.
XlsRows Numbered(int count, int badAt = 0) {
    XlsRows rows{kHeader};
    for (int i = 1; i <= count; ++i)
        rows.push_back(Row(Text("A" + std::to_string(i)), Text("Artikl"), Text("G"), Text("E"),
                           i == badAt ? Text("abc") : Num("1"), Blank));
    return rows;
}

std::string Bytes(const std::string& path) { return test::ReadBytes(path); }
// The stream is a temporary that is flushed and closed at the end of the statement, so the file is
// complete before the next line reads it.
void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An ImportLog that keeps its lines in memory and counts calls to Clear, which tests use to see
// whether an import got as far as starting its log.
class MemLog : public ImportLog {
public:
    void Clear() override {
        lines.clear();
        ++clears;
    }
    void Add(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
    int clears = 0;
};

class ImportTest : public test::RegisterTest {
protected:
    // Each test starts with tariffs A, E and K in the register. The comma decimal separator is the
    // one that expected texts such as "2,35" and typed prices like "1,49" use.
    void SetUp() override {
        RegisterTest::SetUp();
        platform::SetDecimalSeparator(',');
        for (const char* t : {"A", "E", "K"}) {
            auto r = reg::TDMGlavni::NewRecord("Tarifa");
            r.set("SIFRA", t);
            ASSERT_TRUE(dm->Save(r));
        }
    }

    // The workbook is written into the test directory; the sheet is named ARTIKLI unless a test
    // asks for another name.
    std::string Xls(const std::string& name, const XlsRows& rows, const std::string& sheet = "ARTIKLI") {
        const std::string p = (dir / name).string();
        test::WriteXls(p, sheet, rows);
        return p;
    }

    // Reads the ARTIKLI sheet into the fixture's sheet member, then imports it with the shared
    // prompter and log so tests can inspect them afterwards. A file that cannot be read throws
    // XlsError here, before any import starts.
    ImportResult Import(const std::string& file, ImportOptions options = {}) {
        sheet = ReadSheet(file, "ARTIKLI");
        return ImportArticles(*dm, sheet, prompter, log, options);
    }

    void Add(const char* table, std::initializer_list<std::pair<const char*, std::string>> values) {
        auto r = reg::TDMGlavni::NewRecord(table);
        for (const auto& [c, v] : values) r.set(c, v);
        ASSERT_TRUE(dm->Save(r));
    }

    // Sifra -> "Naziv|Grupa|Tarifa|Cijena"
    std::map<std::string, std::string> Articles() {
        std::map<std::string, std::string> m;
        // Each article becomes one string with its price written using '.', whatever separator
        // SetUp set, so expectations read "2.35".
        for (const auto& a : dm->Artikl())
            m[a.text("Sifra")] = a.text("Naziv") + "|" + a.text("Grupa") + "|" + a.text("Tarifa") + "|" +
                                 LocaleNumberText(*a.decimal("Cijena"), '.');
        return m;
    }
    std::vector<std::string> Groups() {
        std::vector<std::string> v;
        // Groups are listed in the order the register returns them, and the expected vectors
        // depend on that order.
        for (const auto& g : dm->Grupa()) v.push_back(g.text("Sifra") + "=" + g.text("Naziv"));
        return v;
    }
    std::vector<std::string> Barcodes() {
        std::vector<std::string> v;
        // Each barcode is listed as code>article under the article that owns it.
        for (const auto& a : dm->Artikl())
            for (const auto& b : dm->Barkod(a.text("Sifra"))) v.push_back(b.text("Sifra") + ">" + b.text("Artikl"));
        return v;
    }

    // The prompter records every message shown, which tests read back through texts() and log().
    ScriptedPrompter prompter{true};
    MemLog log;
    import::Sheet sheet;
};

// TypedNumber writes a double the way a spreadsheet shows it, with the separator given as an
// argument. It keeps up to 15 significant digits, so 0.1 + 0.2 becomes "0,3" and
// 2.3500000000000001 becomes "2,35". Whole numbers get no decimals, even 13-digit barcodes.
// Negative zero prints as "0". 1e20 and 1e308 come out in exponent form.
TEST(TypedNumber, WritesWhatAPersonTyped) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {101.0, "101"},
        {3870000000011.0, "3870000000011"},  // a barcode typed as a number: all digits, no exponent
        {2.3500000000000001, "2,35"},
        {0.1 + 0.2, "0,3"},                  // the 15 digits a spreadsheet shows
        {-7, "-7"},
        {-0.0, "0"},
        {1e20, "1E+20"},
        {1e308, "1E+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(TypedNumber(c.v, ','), c.text) << c.v;
    EXPECT_EQ(TypedNumber(2.5, '.'), "2.5");
}

// Only a final ".xls" counts, in any letter case. ".xlsx", ".xls.bak" and a bare "xls" with no dot
// are refused.
TEST(IsXlsFile, OnlyTheXlsExtensionInAnyCase) {
    for (const char* p : {"a.xls", "A.XLS", "dir.x/b.Xls"}) EXPECT_TRUE(IsXlsFile(p)) << p;
    for (const char* p : {"a.xlsx", "a.csv", "xls", "a.xls.bak", ""}) EXPECT_FALSE(IsXlsFile(p)) << p;
}

// The workbook's second sheet "artikli" is found by asking for ARTIKLI, so the match ignores case
// and the stored name is returned. A blank header cell becomes F2, a header missing past the last
// cell becomes F4, and the number header 7 becomes "7". The empty third row is dropped. Cells
// become text: 101.0 as "101", dates as dd.mm.yyyy, and times appended when present.
TEST_F(ImportTest, ReaderFindsTheSheetAndReadsCellsAsText) {
    const std::string p = (dir / "cells.xls").string();
    test::WriteXls(p, {{"Prvi", {{Text("x")}}, {}},
                       {"artikli",
                        {{Text("SIFRA"), Blank, Num("7")},
                         {Num("101.0"), Date(2024, 5, 1), test::DateTime(2024, 5, 1, 13, 45, 7), Text("Čaj")},
                         {}},
                        {}}});
    const auto s = ReadSheet(p, "ARTIKLI");
    EXPECT_EQ(s.name, "artikli");
    EXPECT_EQ(s.columns, (std::vector<std::string>{"SIFRA", "F2", "7", "F4"}));
    ASSERT_EQ(s.rows.size(), 1u);
    std::vector<std::string> texts;
    for (int c = 0; c < 4; ++c) texts.push_back(CellText(s.at(0, c), ','));
    EXPECT_EQ(texts, (std::vector<std::string>{"101", "01.05.2024", "01.05.2024 13:45:07", "Čaj"}));

    // Asking for a sheet the workbook does not have throws XlsError, and its message quotes the
    // path and names the sheet.
    try {
        ReadSheet(p, "ROBA");
        FAIL() << "a missing sheet was read";
    } catch (const XlsError& e) {
        EXPECT_EQ(std::string(e.what()), "Fajl \"" + p + "\" nema sheet ROBA.");
    }
}

// Files that are no workbook FreeXL should see, each refused with its reason
// and without holding memory for what it merely claims.
TEST_F(ImportTest, HostileFilesAreRefusedWithTheirReason) {
    // bytes is the good file that each hostile case patches as a copy, leaving the original to be
    // read at the end.
    const std::string good = Xls("good.xls", Numbered(3));
    const std::string bytes = Bytes(good);
    const std::string dims("\x00\x02\x0e\x00", 4);
    // Copies the good file and writes rows as four bytes, lowest first, starting eight bytes past
    // the marker, and cols as two bytes at fourteen. A file can then claim any size without
    // holding those cells.
    auto withDimensions = [&](std::uint32_t rows, std::uint16_t cols) {
        std::string b = bytes;
        const auto at = b.find(dims);
        EXPECT_NE(at, std::string::npos);
        for (int i = 0; i < 4; ++i) b[at + 8 + i] = static_cast<char>(rows >> (8 * i));
        b[at + 14] = static_cast<char>(cols), b[at + 15] = static_cast<char>(cols >> 8);
        return b;
    };
    // Overwrites the first occurrence of from with the same number of bytes from to; a missing
    // marker fails the test instead of quietly testing an unpatched file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string b = bytes;
        const auto at = b.find(from);
        EXPECT_NE(at, std::string::npos) << "fixture lost its marker";
        return b.replace(at, to.size(), to);
    };
    // Two sheets, each claiming every row of 40 columns: more than the
    // reader holds for a file, though each alone would do.
    const std::string many = (dir / "many.xls").string();
    test::WriteXls(many, {{"S1", {{Text("x")}}, {}}, {"S2", {{Text("x")}}, {}}});
    std::string manyBytes = Bytes(many);
    // The loop patches every occurrence of the marker, one per sheet, so both sheets carry the
    // large claim.
    for (auto at = manyBytes.find(dims); at != std::string::npos; at = manyBytes.find(dims, at + 1)) {
        manyBytes.replace(at + 8, 4, std::string("\x00\x00\x01\x00", 4));
        manyBytes.replace(at + 14, 2, std::string("\x28\x00", 2));
    }

    // A cell longer than the reader follows.
    const std::string longCell = (dir / "longcell.xls").string();
    test::WriteXls(longCell, "ARTIKLI", {{Text("SIFRA")}, {Text(std::string(20000, 'x'))}});

    // Each case pairs file content with the reason text that must follow the quoted path. Text
    // content, zip content and an empty file are no xls, and a cut-off file is damaged. The two
    // files patched in their header are no xls. Size claims one over kMaxXlsRows or kMaxXlsColumns
    // are too many cells, and the two-sheet file is too large.
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"text.xls", "SIFRA;NAZIV\r\n1;Hljeb\r\n", texts::kNotXls},
        {"zip.xls", std::string("PK\x03\x04", 4) + std::string(600, '\0'), texts::kNotXls},
        {"empty.xls", "", texts::kNotXls},
        {"cut.xls", bytes.substr(0, bytes.size() * 2 / 3), texts::kDamaged},
        {"biff5.xls", replaced(std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16), std::string("B\0o\0o\0k\0\0\0\0\0", 16)),
         texts::kNotXls},
        {"old-bof.xls", replaced(std::string("\x09\x08\x10\x00\x00\x06", 6), std::string("\x09\x08\x10\x00\x00\x05", 6)),
         texts::kNotXls},
        {"rows.xls", withDimensions(kMaxXlsRows + 1, 6), texts::kTooManyCells},
        {"cols.xls", withDimensions(4, kMaxXlsColumns + 1), texts::kTooManyCells},
        {"many.xls", manyBytes, texts::kTooLarge},
        {"longcell.xls", Bytes(longCell), texts::kUnreadable},
    };
    // A read that succeeds is a failure. A thrown message must equal "Fajl \"path\" " followed by
    // the reason.
    for (const auto& c : cases) {
        const std::string p = (dir / c.name).string();
        Put(p, c.content);
        try {
            ReadSheet(p, "ARTIKLI");
            ADD_FAILURE() << c.name << " was read";
        } catch (const XlsError& e) {
            EXPECT_EQ(std::string(e.what()), "Fajl \"" + p + "\" " + c.reason) << c.name;
        }
    }
    // A directory, and a path where no file exists, also throw XlsError.
    for (const std::string& p : {dir.string(), (dir / "none.xls").string()})
        EXPECT_THROW(ReadSheet(p, "ARTIKLI"), XlsError) << p;
    EXPECT_EQ(ReadSheet(good, "ARTIKLI").rows.size(), 3u);  // the patches above are what broke the files
    // One sheet claiming all rows is read, its empty rows left out.
    Put((dir / "tall.xls").string(), withDimensions(kMaxXlsRows, 40));
    // Claiming exactly kMaxXlsRows rows with 40 columns stays within the limits. The empty claimed
    // rows are dropped, yet the column list keeps all 40 claimed columns.
    const auto tall = ReadSheet((dir / "tall.xls").string(), "ARTIKLI");
    EXPECT_EQ(tall.rows.size(), 3u);
    EXPECT_EQ(tall.columns.size(), 40u);
}

// FreeXL reads in a process of its own: a crash or a hang there, or a
// sheet handed over damaged, is an error here and nothing more.
TEST_F(ImportTest, TroubleInTheReadingProcessIsAnError) {
    const std::string file = Xls("ok.xls", Numbered(2));
    const std::string bytes = Bytes(file);
    // The message names the file as passed separately to ReadSheetBytes, here "ok.xls", not a full
    // path.
    const std::string unreadable = "Fajl \"ok.xls\" " + std::string(texts::kUnreadable);
    // ReadLimits lets a test run a hook inside the reading process and shorten its timeout.
    ReadLimits crash, hang;
    // The reading process raises a segmentation signal against itself before reading.
    crash.inChild = [] { std::raise(SIGSEGV); };
    hang.timeout = std::chrono::milliseconds(300);
    // The reading process waits forever, so only the 300 ms timeout can end the read.
    hang.inChild = [] {
        for (;;) ::pause();
    };
    for (const ReadLimits* limits : {&crash, &hang}) {
        const auto started = std::chrono::steady_clock::now();
        try {
            ReadSheetBytes(bytes, "ARTIKLI", "ok.xls", *limits);
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            EXPECT_EQ(std::string(e.what()), unreadable);
        }
        // Each case must end well under ten seconds, so a crashed or hung reader is given up on
        // rather than waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }

    // EncodeSheet and DecodeSheet give the form in which a sheet is handed over. A round trip
    // keeps the columns and cells, e.g. row 1 column 0 is "A2".
    const std::string wire = EncodeSheet(ReadSheet(file, "ARTIKLI"));
    const auto back = DecodeSheet(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->columns, ReadSheet(file, "ARTIKLI").columns);
    EXPECT_EQ(CellText(back->at(1, 0), ','), "A2");
    std::string badKind = wire;
    badKind[badKind.find("A1") - 14] = 9;  // the kind byte of the first cell
    // The wire form with one byte missing, with one extra byte, with an unknown cell kind, or as
    // four 0xff bytes must all decode to nothing rather than to a partial sheet.
    for (const std::string& w : {wire.substr(0, wire.size() - 1), wire + "x", badKind, std::string("\xff\xff\xff\xff")})
        EXPECT_FALSE(DecodeSheet(w)) << w.size();
}

// Imports the same file twice and expects the same register both times, so repeating an import
// changes nothing. Existing article 101 takes its name, group, tariff and price from the row.
// Missing groups 01 and 02 are created with their code as name, while group 99 stays. Barcode 111
// is not added twice. 3870000000011 typed as a number is kept whole. A barcode of spaces adds
// none, and the text price "1,49" is read with the comma.
TEST_F(ImportTest, MergesRowsIntoArticlesGroupsAndBarcodesAndRepeats) {
    Add("Grupa", {{"Sifra", "99"}, {"Naziv", "Stara grupa"}});
    Add("Artikl", {{"Sifra", "101"}, {"Naziv", "Staro"}, {"Grupa", "99"}, {"Tarifa", "A"}, {"Cijena", "1"}});
    Add("Barkod", {{"Sifra", "111"}, {"Artikl", "101"}});
    const std::string file = Xls("katalog.xls", Sheet({
        // an existing code: its data from the row, its barcode already there
        Row(Num("101"), Text("Hljeb"), Text("01"), Text("E"), Num("2.35"), Text("111")),
        Row(Text("102"), Text("Mlijeko"), Text("01"), Text("E"), Text("1,49"), Blank),
        // a whole number stored as a float, a date as the name, a barcode typed as a number
        Row(Num("103.0"), Date(2024, 5, 1), Text("01"), Text("K"), Num("10"), Num("3870000000011")),
        Row(Text("104"), Text("Sok"), Text("02"), Text("E"), Num("3"), Text("  ")),
    }));

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        // On each pass the import confirmation is the last text shown, the log is cleared once
        // more, and the log holds only the done line.
        const auto r = Import(file);
        EXPECT_EQ(r.end, ImportEnd::Finished);
        EXPECT_EQ(prompter.texts().back(), texts::kAskImport);
        EXPECT_EQ(log.lines, std::vector<std::string>{texts::kDone});
        EXPECT_EQ(log.clears, pass);
        EXPECT_EQ(Articles(), (std::map<std::string, std::string>{{"101", "Hljeb|01|E|2.35"},
                                                                  {"102", "Mlijeko|01|E|1.49"},
                                                                  {"103", "01.05.2024|01|K|10"},
                                                                  {"104", "Sok|02|E|3"}}));
        EXPECT_EQ(Groups(), (std::vector<std::string>{"99=Stara grupa", "01=01", "02=02"}));
        EXPECT_EQ(Barcodes(), (std::vector<std::string>{"111>101", "3870000000011>103"}));
    }
}

TEST_F(ImportTest, RowsThatCannotBePostedAreLoggedAndTheImportGoesOn) {
    // longCode is 21 characters, one over the 20 that the SIFRA message names; huge is longer than
    // both the name and the group allow.
    const std::string longCode(21, 'S'), huge(10000, 'x');
    const std::string file = Xls("greske.xls", Sheet({
        Row(Text("201"), Text("Nepoznata tarifa"), Text("01"), Text("X"), Num("1"), Text("B201")),
        Row(Text("202"), Text("Bez grupe"), Blank, Text("E"), Num("1"), Blank),
        Row(Text("203"), Text("Skupo"), Text("G203"), Text("E"), Num("1e308"), Text("B203")),
        Row(Text(longCode), Text("Duga sifra"), Text("G204"), Text("E"), Num("1"), Blank),
        Row(Text("205"), Text(huge), Text("01"), Text("E"), Num("1"), Blank),
        Row(Text("206"), Text("Ogromna grupa"), Text(huge), Text("E"), Num("1"), Blank),
        {},  // a blank row
        Row(Text("207"), Text("Dobar"), Text("01"), Text("E"), Num("0.5"), Blank),
    }));
    // Five rows are logged and the import still finishes. Each line is "Sifra " and the code,
    // followed directly by the reason. Row 205 is not logged: its name is cut to 100 characters.
    // The blank row is skipped without a line.
    const auto r = Import(file);
    EXPECT_EQ(r.end, ImportEnd::Finished);
    EXPECT_EQ(r.logged, 5u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Sifra 201Tarifa X ne postoji.",
                             "Sifra 202Polje 'Grupa' mora imati vrijednost.",
                             "Sifra 203Prevelika cijena!",
                             "Sifra " + longCode + "Polje SIFRA ima više od 20 znakova.",
                             "Sifra 206Polje GRUPA ima više od 100 znakova.",
                             texts::kDone,
                         }));
    // A row that could not be posted still brings its group and barcode; a
    // row with values no article may hold brings nothing.
    EXPECT_EQ(Articles(), (std::map<std::string, std::string>{{"205", std::string(100, 'x') + "|01|E|1"},
                                                              {"207", "Dobar|01|E|0.5"}}));
    // Row 201, refused only for its tariff, still added group 01 and its barcode. Rows 203, 204
    // and 206 added neither a group nor a barcode.
    EXPECT_EQ(Groups(), (std::vector<std::string>{"01=01"}));
    EXPECT_EQ(dm->Barkod("201").size(), 1u);
    EXPECT_TRUE(dm->Barkod("203").empty());
}

TEST_F(ImportTest, MissingColumnIsNamedAndNothingIsWritten) {
    const struct {
        std::vector<std::string> header;
        const char* named;
    } cases[] = {
        {{Text("Sifra"), Text("NAZIV"), Text("GRUPA"), Text("TARIFA"), Text("CIJENA"), Text("BARKOD")}, "SIFRA"},
        {{Text("SIFRA"), Text("GRUPA"), Text("TARIFA"), Text("CIJENA"), Text("BARKOD")}, "NAZIV"},
        {{Text("BARKOD"), Text("NAZIV"), Text("SIFRA"), Text("CIJENA"), Text("GRUPA")}, "TARIFA"},
        {{Text("SIFRA"), Text("NAZIV"), Text("GRUPA"), Text("TARIFA"), Text("CIJENA "), Text("BARKOD")}, "CIJENA"},
        {{Text("SIFRA"), Text("NAZIV"), Text("GRUPA"), Text("TARIFA"), Text("CIJENA")}, "BARKOD"},
    };
    // n gives each case a file of its own.
    int n = 0;
    for (const auto& c : cases) {
        // Each header lacks one column or spells it differently, as "Sifra" or "CIJENA " with a
        // trailing space, so header names must match exactly. One data row of "1" cells follows.
        XlsRows rows{c.header, std::vector<std::string>(c.header.size(), Text("1"))};
        const auto r = Import(Xls("kolone" + std::to_string(++n) + ".xls", rows));
        EXPECT_EQ(r.end, ImportEnd::MissingColumn) << c.named;
        // The last message is an error naming the column, and across all cases no article or group
        // is written.
        EXPECT_EQ(prompter.log().back().text, "Nema polja " + std::string(c.named) + " u fajlu");
        EXPECT_EQ(prompter.log().back().kind, MsgKind::Error);
    }
    EXPECT_TRUE(dm->Artikl().empty());
    EXPECT_TRUE(dm->Grupa().empty());
}

// A price that is no number stops the import at its row; the rows before
// it stay, also those of the group not yet committed.
TEST_F(ImportTest, PriceThatIsNoNumberStopsAtItsRow) {
    // A commit every 2 rows; the hour-long group time keeps time from forcing a commit during the
    // test.
    ImportOptions o;
    o.groupRows = 2;
    o.groupTime = std::chrono::hours(1);
    const auto r = Import(Xls("cijena.xls", Numbered(7, 6)), o);
    EXPECT_EQ(r.end, ImportEnd::Stopped);
    EXPECT_EQ(r.error, "Red 7, šifra A6: CIJENA \"abc\" nije broj.");
    EXPECT_EQ(prompter.log().back().text, r.error);
    EXPECT_TRUE(log.lines.empty());
    // No transaction is left open after the stop.
    EXPECT_FALSE(dm->Baza().inTransaction());
    // With groups of two, A1 to A4 were committed by the group rule and A5 was in an open group.
    // Five articles seen from a fresh connection show that this group is committed at the stop.
    dm = std::make_unique<reg::TDMGlavni>(path);  // what another program would read
    EXPECT_EQ(dm->Artikl().size(), 5u);
    EXPECT_EQ(Articles().count("A7"), 0u);
}

TEST_F(ImportTest, CancelKeepsTheRowsImportedSoFar) {
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    ImportOptions o;
    o.groupRows = 3;
    o.groupTime = std::chrono::hours(1);
    // progress is called after each committed group of 3 with rows done and total. At 3 it returns
    // true; at 6 it returns false, which cancels, so no further call is made.
    o.progress = [&](std::size_t done, std::size_t total) {
        seen.emplace_back(done, total);
        return done < 6;
    };
    const auto r = Import(Xls("prekid.xls", Numbered(10)), o);
    EXPECT_EQ(r.end, ImportEnd::Cancelled);
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 10}, {6, 10}}));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Import prekinut nakon reda 7."});
    EXPECT_EQ(dm->Artikl().size(), 6u);
    EXPECT_FALSE(dm->Baza().inTransaction());
}

TEST_F(ImportTest, QuestionAndServerGuard) {
    Add("Grupa", {{"Sifra", "01"}, {"Naziv", "Hrana"}});
    Add("Artikl", {{"Sifra", "101"}, {"Naziv", "Staro"}, {"Grupa", "01"}, {"Tarifa", "A"}, {"Cijena", "1"}});
    const std::string file = Xls("guard.xls", Sheet({
        Row(Text("101"), Text("Novo"), Text("01"), Text("E"), Num("9"), Blank),
        Row(Text("102"), Text("Mlijeko"), Text("01"), Text("E"), Num("2"), Text("5")),
    }));

    // With the question answered no, the import ends as Declined before the log is even cleared,
    // and only the one stored article remains.
    prompter.answerConfirm(false);
    EXPECT_EQ(Import(file).end, ImportEnd::Declined);
    EXPECT_EQ(log.clears, 0);
    EXPECT_EQ(dm->Artikl().size(), 1u);

    // With the server link on, a stored article stays as the server sent it.
    dm->serverLink = [] { return true; };
    // With the server link on, new article 102 is still added, but stored article 101 keeps its
    // old data and group 01 keeps its name.
    EXPECT_EQ(Import(file).end, ImportEnd::Finished);
    EXPECT_EQ(Articles(), (std::map<std::string, std::string>{{"101", "Staro|01|A|1"}, {"102", "Mlijeko|01|E|2"}}));
    EXPECT_EQ(Groups(), (std::vector<std::string>{"01=Hrana"}));
}

// `kovira --import-xls FILE`: the log on standard output, the exit code.
TEST_F(ImportTest, CommandLine) {
    // The settings file lives in the test directory; it does not exist until the server case
    // writes it.
    const std::string settings = (dir / "kovira.ini").string();
    // run captures standard output and standard error of one command call and returns its exit
    // code.
    auto run = [&](const std::string& file, std::string& out, std::string& err) {
        std::ostringstream o, e;
        const int rc = ImportXlsCommand(settings, file, o, e);
        out = o.str(), err = e.str();
        return rc;
    };
    std::string out, err;
    // The first row's code contains an ESC control character, and the expected output writes it as
    // the text \x1B.
    const std::string good = Xls("cli.xls", Sheet({
        Row(Text("9\x1b[2J"), Text("Nepoznata"), Text("01"), Text("X"), Num("1"), Blank),
        Row(Text("10"), Text("Voda"), Text("01"), Text("E"), Num("1.2"), Blank),
    }));
    // The exit code is 0 even though a row was logged; err is printed on failure.
    EXPECT_EQ(run(good, out, err), 0) << err;
    // One line per row, whatever the cell held.
    EXPECT_EQ(out, "Sifra 9\\x1B[2JTarifa X ne postoji.\nImport završen!\n");
    EXPECT_EQ(Articles().at("10"), "Voda|01|E|1.2");

    // A price that stops the import gives exit code 1, nothing on standard output, and the stop
    // message on standard error.
    EXPECT_EQ(run(Xls("cli-stop.xls", Numbered(3, 2)), out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Red 3, šifra A2: CIJENA \"abc\" nije broj."), std::string::npos) << err;

    Put((dir / "cli.xlsx").string(), Bytes(good));
    // A file with the .xlsx extension is refused with code 2 even though its bytes are a good
    // workbook, while a missing .xls file gives 1 with an open error.
    EXPECT_EQ(run((dir / "cli.xlsx").string(), out, err), 2);
    EXPECT_EQ(run((dir / "none.xls").string(), out, err), 1);
    EXPECT_NE(err.find("se ne može otvoriti"), std::string::npos) << err;

    // The code-list guard as the settings file asks for it.
    Put(settings, "[Kasa]\nServer=1\n");
    // Server=1 under [Kasa] turns on the guard, so article 10 keeps the data of the earlier import
    // while the command still succeeds.
    const std::string change = Xls("cli-server.xls", Sheet({Row(Text("10"), Text("Sok"), Text("01"), Text("E"), Num("5"), Blank)}));
    EXPECT_EQ(run(change, out, err), 0) << err;
    EXPECT_EQ(Articles().at("10"), "Voda|01|E|1.2");
}

}  // namespace

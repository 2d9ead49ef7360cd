// Dataset export: the formats, names and types of the export dialog, the
// exact bytes of the text formats, and the table formats read back by readers
// other than ours (shapelib, FreeXL, xlrd, openpyxl). Every sample stays under
// the build's exports/ folder.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>
#include <fstream>

#include "../support/export_readers.h"
#include "core/platform/Platform.h"
#include "core/util/ExportGrid.h"
#include "core/util/ExportTexts.h"
#include "core/util/ScriptedPrompter.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ExportSample;

// Counts what the export reports; stops after record `stopAfter` when set.
struct Recorder : ExportProgress {
    // SIZE_MAX marks that start was never called; the test for formats without a writer checks
    // that it stays so, while an empty dataset sets it to 0.
    std::size_t started = SIZE_MAX;
    std::vector<std::size_t> steps;
    // Zero never stops the export. Otherwise step returns false once the record number reaches
    // stopAfter: with 2, step(1) gives true and step(2) gives false, so the export stops after the
    // second record with two records written.
    std::size_t stopAfter = 0;
    // Counts every end call for the life of the fixture, so several runs in one test add up (three
    // runs give 3).
    int ended = 0;
    // Holds only the count handed to the last end call, not a sum over runs.
    std::size_t leftOut = 0;

    void start(std::size_t records) override { started = records; }
    bool step(std::size_t recordNo) override {
        steps.push_back(recordNo);
        return stopAfter == 0 || recordNo < stopAfter;
    }
    void end(std::size_t left) override {
        ++ended;
        leftOut = left;
    }
};

// Only name and type of the FieldDef are set. gridIndex is the column's place in the grid and can
// skip numbers, while addRow takes one value per column in column order. The label is empty by
// default; the HTML header shows the label, while the text and CSV headers show the name.
ExportColumn Col(std::string name, FieldType type, int gridIndex, std::string label = {}) {
    FieldDef def;
    def.name = std::move(name);
    def.type = type;
    return ExportColumn{def, gridIndex, label};
}

// The raw value counts ten-thousandths: 12500 is shown as "1,25" and -5 as -0.0005.
Value Money(std::int64_t raw) { return Value(Currency::fromRaw(raw)); }
// The time parts default to midnight, so At(2024, 3, 12) is the start of that day.
Value At(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return Value(DateTime::fromParts(y, m, d, hh, mm, ss));
}

class Export : public ::testing::Test {
protected:
    // The decimal separator and the file code page are set for the whole process, so every test
    // starts from a comma decimal and windows-1250 whatever an earlier test left. The expected
    // bytes and texts below depend on both.
    void SetUp() override {
        platform::SetDecimalSeparator(',');
        platform::SetFileCodePage("windows-1250");
    }

    // Every run shares the fixture's progress, prompter and options, so their records pile up
    // across the runs of one test unless the test clears them.
    ExportOutcome run(const GridData& data, ExportFormat format, const std::string& chosen) {
        return ExportGrid(data, format, chosen, progress, prompter, options);
    }

    Recorder progress;
    ScriptedPrompter prompter;
    // The export's day; the dBASE header stores it as year, month and day bytes.
    ExportOptions options{DateTime::fromParts(2024, 3, 12)};
};

// Four columns as the text formats show them; the second row carries what
// the separators must not break.
TableGridData TextGrid() {
    // The first column's name "Sifra" heads the text and CSV output, while its label "Šifra" heads
    // the HTML table.
    TableGridData g({Col("Sifra", FieldType::String, 0, "Šifra"), Col("Naziv", FieldType::String, 2, "Naziv"),
                     Col("Cijena", FieldType::BCD, 3, "Cijena"), Col("Datum", FieldType::DateTime, 4, "Datum")});
    // The ';' in the name becomes '_' in CSV only ("Mlijeko_1l"); the text and HTML formats keep
    // it.
    g.addRow({Value("A1"), Value("Mlijeko;1l"), Money(12500), At(2024, 3, 12, 8, 30)});
    // The CR LF inside the name becomes a single space in text and CSV and stays as it is in HTML.
    // Empty values give empty fields.
    g.addRow({Value("B2"), Value("Čaj\r\nzeleni"), Value(), Value()});
    return g;
}

TEST_F(Export, TextFormatsAreWrittenByteForByte) {
    // The HTML title and heading carry the full written path, so the expected head is built from
    // it.
    const std::string htmlPath = ExportSample("text_bytes.htm");
    const std::string htmlHead = "<html> <head> <title>" + htmlPath + "</title></head>\r\n<body>\r\n" +
                                 "<p align=\"center\"><i><b>" + htmlPath + "</i></b></p>\r\n" +
                                 "<table border=\"1\" width=\"100%\">\r\n<tr>\r\n";
    struct Case {
        ExportFormat format;
        const char* chosen;   // as typed in the dialog
        std::string written;  // the file the format gives it
        std::string bytes;
    } cases[] = {
        {ExportFormat::Text, "text_bytes.dat", "text_bytes.txt",
         "Sifra\tNaziv\tCijena\tDatum\r\n"
         "A1\tMlijeko;1l\t1,25\t2024-03-12 08:30:00\t\r\n"
         "B2\t\xC8" "aj zeleni\t\t\t\r\n"
         "\r\n"},
        {ExportFormat::Csv, "text_bytes", "text_bytes.csv",
         "Sifra;Naziv;Cijena;Datum;\r\n"
         "A1;Mlijeko_1l;1,25;2024-03-12 08:30:00;\r\n"
         "B2;\xC8" "aj zeleni;;;\r\n"
         "\r\n"},
        {ExportFormat::Html, "text_bytes.html", "text_bytes.htm",
         htmlHead +
             "<td><b>\x8A" "ifra</b></td>\r\n<td><b>Naziv</b></td>\r\n<td><b>Cijena</b></td>\r\n<td><b>Datum</b></td>\r\n"
             "</tr>\r\n"
             "<tr>\r\n<td>A1</td>\r\n<td>Mlijeko;1l</td>\r\n<td>1,25</td>\r\n<td>2024-03-12 08:30:00</td>\r\n</tr>\r\n"
             "<tr>\r\n<td>B2</td>\r\n<td>\xC8" "aj\r\nzeleni</td>\r\n<td></td>\r\n<td></td>\r\n</tr>\r\n"
             "\r\n"},
    };
    // One grid goes through three runs, so progress sees steps 1 and 2 three times and end three
    // times.
    const TableGridData grid = TextGrid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Removes any leftover under the typed name, so the check after the run sees only what
        // this run created.
        fs::remove(ExportSample(c.chosen));
        const ExportOutcome out = run(grid, c.format, ExportSample(c.chosen));
        EXPECT_EQ(out.status, ExportOutcome::Status::Done);
        EXPECT_EQ(out.file, ExportSample(c.written));
        EXPECT_EQ(test::ReadFileBytes(ExportSample(c.written)), c.bytes);
        // A file under the typed name may exist only when that name is also the written one.
        EXPECT_FALSE(fs::exists(ExportSample(c.chosen)) && c.written != c.chosen) << "written under the typed name";
    }
    // Step numbers start again from 1 on each run.
    EXPECT_EQ(progress.steps, (std::vector<std::size_t>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(progress.ended, 3);
    // A successful text export shows no message.
    EXPECT_TRUE(prompter.log().empty());
}

TEST_F(Export, EmptyDatasetWritesTheHeaderAndTheClosingLineBreak) {
    // The leading blank in " Sifra" must not reach the header.
    TableGridData grid({Col(" Sifra", FieldType::String, 0), Col("Cijena", FieldType::BCD, 1)});
    run(grid, ExportFormat::Text, ExportSample("empty_tab.txt"));
    run(grid, ExportFormat::Csv, ExportSample("empty_semicolon.csv"));
    // The header is trimmed: its leading blank and the last tab go, the last ";" stays.
    EXPECT_EQ(test::ReadFileBytes(ExportSample("empty_tab.txt")), "Sifra\tCijena\r\n\r\n");
    EXPECT_EQ(test::ReadFileBytes(ExportSample("empty_semicolon.csv")), "Sifra;Cijena;\r\n\r\n");
    // Start is called even with zero records.
    EXPECT_EQ(progress.started, 0u);
}

TEST_F(Export, HtmlEscapesMarkupAndKeepsCharactersTheCodePageLacks) {
    // The label is escaped like cell text: "A<B" becomes "A&lt;B".
    TableGridData grid({Col("Naziv", FieldType::String, 0, "A<B")});
    grid.addRow({Value("<b>Hljeb & so</b>")});
    // Cyrillic letters are missing from windows-1250, so they are written as numeric character
    // references. "č" exists in it and is written as one code-page byte.
    grid.addRow({Value("Хлеб č")});
    const std::string path = ExportSample("html_escapes.htm");
    run(grid, ExportFormat::Html, path);
    const std::string html = test::ReadFileBytes(path);
    EXPECT_NE(html.find("<td><b>A&lt;B</b></td>"), std::string::npos);
    EXPECT_NE(html.find("<td>&lt;b&gt;Hljeb &amp; so&lt;/b&gt;</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>&#1061;&#1083;&#1077;&#1073; \xE8</td>"), std::string::npos);
}

TEST_F(Export, CancellingKeepsWhatWasWritten) {
    TableGridData grid({Col("Sifra", FieldType::String, 0)});
    for (const char* s : {"1", "2", "3"}) grid.addRow({Value(s)});
    // Step returns false on record 2, so records 1 and 2 are written and record 3 never is.
    progress.stopAfter = 2;
    const ExportOutcome out = run(grid, ExportFormat::Csv, ExportSample("cancel_semicolon.csv"));
    EXPECT_EQ(out.status, ExportOutcome::Status::Cancelled);
    EXPECT_EQ(out.written, 2u);
    // A cancelled text export still ends with the closing empty line.
    EXPECT_EQ(test::ReadFileBytes(ExportSample("cancel_semicolon.csv")), "Sifra;\r\n1;\r\n2;\r\n\r\n");
    EXPECT_EQ(progress.steps, (std::vector<std::size_t>{1, 2}));
}

// Passing true appends three entries to the eight that are always offered.
TEST(ExportNames, FilterEntriesExtensionsAndDBaseNames) {
    EXPECT_EQ(ExportFilter(false),
              "Excel 97-2003 (.xls)|*.xls|Access 97 (.mdb)|*.mdb|Access 2000 (.mdb)|*.mdb|Dbase III (.dbf)|*.dbf|"
              "Dbase IV (.dbf)|*.dbf|Text (.txt)|*.txt|Text (.csv)|*.csv|Html (.html)|*.htm");
    EXPECT_EQ(ExportFilter(true), ExportFilter(false) +
                                      "|Access 2007 (.accdb)|*.accdb|Excel 2007 (.xlsx)|*.xlsx|Excel 2007 (.xlsb)|*.xlsb");
    // Eight entries plus three give 11 formats.
    ASSERT_EQ(ExportFormats().size(), 11u);

    struct {
        ExportFormat format;
        const char* chosen;
        const char* file;
    } files[] = {
        {ExportFormat::Xls, "/d/izvoz", "/d/izvoz.xls"},
        {ExportFormat::Access97, "/d/izvoz.xls", "/d/izvoz.mdb"},
        {ExportFormat::Html, "/d/izvoz.html", "/d/izvoz.htm"},
        {ExportFormat::Xlsx, "/d.x/izvoz", "/d.x/izvoz.xlsx"},
        {ExportFormat::Text, "/d/izvoz.2024.csv", "/d/izvoz.2024.txt"},
    };
    // Only the file name's last extension is swapped. A dot in a folder ("/d.x") is left alone,
    // and "izvoz.2024.csv" keeps ".2024".
    for (const auto& f : files) EXPECT_EQ(ExportFilePath(f.format, f.chosen), f.file) << f.chosen;

    struct {
        const char* chosen;
        const char* table;
    } dbase[] = {
        {"/d/izvoz_artikala.dbf", "izvoz_ar.dbf"},
        {"/d/ab.txt", "ab.dbf"},
        {"/d/abcdef.dbf", "abcdef.dbf"},  // "abcdef.d": the cut keeps part of the extension
        {"/d/čćžšđabcd", "čćžšđabc.dbf"},  // characters, not bytes
    };
    // The file name is cut to eight characters before ".dbf" is put on: "izvoz_artikala.dbf" gives
    // "izvoz_ar", and "ab.txt" loses ".txt".
    for (const auto& d : dbase) EXPECT_EQ(DBaseFileName(d.chosen), d.table) << d.chosen;
}

TEST(ExportNames, ColumnTypesAndTableStatements) {
    struct {
        FieldType type;
        const char* column;
    } types[] = {
        {FieldType::Integer, "Integer"},       {FieldType::Smallint, "VARCHAR(254)"}, {FieldType::Largeint, "VARCHAR(254)"},
        {FieldType::Float, "Double"},          {FieldType::BCD, "CURRENCY"},          {FieldType::Currency, "VARCHAR(254)"},
        {FieldType::FMTBcd, "VARCHAR(254)"},   {FieldType::Date, "DateTime"},         {FieldType::Time, "DateTime"},
        {FieldType::DateTime, "DateTime"},     {FieldType::Boolean, "VARCHAR(254)"},  {FieldType::Memo, "VARCHAR(254)"},
        {FieldType::String, "VARCHAR(254)"},
    };
    // Only Integer, Float, BCD and the three date and time kinds get a type of their own; every
    // other kind is stored as VARCHAR(254).
    for (const auto& t : types) EXPECT_EQ(ExportColumnType(t.type), t.column) << FieldTypeName(t.type);

    const std::vector<ExportColumn> columns = {Col("Sifra", FieldType::String, 0), Col("Cijena", FieldType::BCD, 1),
                                               Col("Datum", FieldType::DateTime, 2)};
    // Every non-dBASE table is named EXPORT without brackets; the empty third argument is the
    // dBASE file name, which these formats don't use.
    EXPECT_EQ(CreateTableStatement(ExportFormat::Xls, columns, ""),
              "CREATE TABLE EXPORT (Sifra VARCHAR(254),Cijena CURRENCY,Datum DateTime)");
    // dBASE names hold ten characters: a longer one becomes FILD + its grid index.
    const std::vector<ExportColumn> dbase = {Col("Sifra", FieldType::String, 0),
                                             Col("PartnerSifra", FieldType::String, 3),
                                             Col("DesetZnaka", FieldType::Integer, 4)};
    // "PartnerSifra" has twelve characters, so it becomes FILD3 from its grid index 3.
    // "DesetZnaka" has exactly ten and is kept. The table is the bracketed dBASE file name.
    EXPECT_EQ(CreateTableStatement(ExportFormat::DBase3, dbase, "izvoz_ar.dbf"),
              "CREATE TABLE [izvoz_ar.dbf] (Sifra VARCHAR(254),FILD3 VARCHAR(254),DesetZnaka Integer)");
    // Formats other than dBASE keep names of any length.
    EXPECT_EQ(ExportColumnName(ExportFormat::Xlsx, dbase[1]), "PartnerSifra");
}

TEST_F(Export, FormatsWithoutAWriterSaySoAndWriteNothing) {
    TableGridData grid({Col("Sifra", FieldType::String, 0)});
    grid.addRow({Value("1")});
    // Each of these four formats is listed in the dialog but has no writer.
    for (ExportFormat f : {ExportFormat::Access97, ExportFormat::Access2000, ExportFormat::Accdb, ExportFormat::Xlsb}) {
        const std::string chosen = ExportSample("unwritable");
        prompter.clearLog();
        const ExportOutcome out = run(grid, f, chosen);
        EXPECT_EQ(out.status, ExportOutcome::Status::NotWritable);
        ASSERT_EQ(prompter.texts().size(), 1u);
        // The message is the fixed text followed by the format's filter entry.
        EXPECT_EQ(prompter.texts()[0], std::string(texts::kFormatNotWritable) + ExportFormatOf(f).entry);
        EXPECT_FALSE(fs::exists(ExportFilePath(f, chosen)));
    }
    // A format that writes nothing never reaches start.
    EXPECT_EQ(progress.started, SIZE_MAX) << "no progress for a format that writes nothing";
}

// One column of every kind the table formats tell apart, at grid indexes
// that leave room for hidden columns.
TableGridData TypedGrid() {
    // "PartnerNaziv" has twelve characters, so in dBASE it becomes FILD9 from grid index 9.
    TableGridData g({Col("Sifra", FieldType::String, 0), Col("Kolicina", FieldType::Integer, 2),
                     Col("Cijena", FieldType::BCD, 3), Col("Tezina", FieldType::Float, 4),
                     Col("Datum", FieldType::Date, 5), Col("Vrijeme", FieldType::DateTime, 6),
                     Col("Iznos", FieldType::Currency, 7), Col("PartnerNaziv", FieldType::String, 9),
                     Col("Aktivan", FieldType::Boolean, 10)});
    g.addRow({Value("A1"), Value(std::int64_t{12}), Money(12500), Value(0.5), At(2024, 3, 12),
              At(2024, 3, 12, 8, 30), Money(15000), Value("Čokolada d.o.o."), Value(true)});
    // Every value but the Boolean is empty, which tests NULL and blank handling per type.
    g.addRow({Value("B2"), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(false)});
    return g;
}

TEST_F(Export, DBaseTablesKeepNamesTypesAndValues) {
    // Both dBASE versions must give the same fields, values and header bytes.
    for (ExportFormat f : {ExportFormat::DBase3, ExportFormat::DBase4}) {
        const bool four = f == ExportFormat::DBase4;
        SCOPED_TRACE(four ? "dBASE IV" : "dBASE III");
        const std::string chosen = ExportSample(four ? "dbase4_artikli.dbf" : "dbase3_artikli.dbf");
        // The table is the first eight characters of the typed name plus ".dbf": "dbase4_artikli"
        // gives "dbase4_a".
        const std::string table = ExportSample(four ? "dbase4_a.dbf" : "dbase3_a.dbf");
        const ExportOutcome out = run(TypedGrid(), f, chosen);
        EXPECT_EQ(out.status, ExportOutcome::Status::Done);
        EXPECT_EQ(out.file, table);
        ASSERT_TRUE(fs::exists(table));
        // Nothing is written under the typed name.
        EXPECT_FALSE(fs::exists(chosen));

        DBFHandle h = DBFOpen(table.c_str(), "rb");
        ASSERT_NE(h, nullptr);
        struct {
            const char* name;
            char type;
            int width, decimals;
        } fields[] = {{"Sifra", 'C', 254, 0},  {"Kolicina", 'N', 11, 0}, {"Cijena", 'N', 19, 4},
                      {"Tezina", 'N', 19, 6}, {"Datum", 'D', 8, 0},     {"Vrijeme", 'D', 8, 0},
                      {"Iznos", 'C', 254, 0}, {"FILD9", 'C', 254, 0},   {"Aktivan", 'C', 254, 0}};
        ASSERT_EQ(DBFGetFieldCount(h), 9);
        for (int i = 0; i < 9; ++i) {
            // The buffer is one longer than the longest name the library reads, for the
            // terminating zero.
            char name[XBASE_FLDNAME_LEN_READ + 1] = {};
            int width = 0, decimals = 0;
            DBFGetFieldInfo(h, i, name, &width, &decimals);
            EXPECT_STREQ(name, fields[i].name);
            EXPECT_EQ(DBFGetNativeFieldType(h, i), fields[i].type) << name;
            EXPECT_EQ(width, fields[i].width) << name;
            EXPECT_EQ(decimals, fields[i].decimals) << name;
        }
        ASSERT_EQ(DBFGetRecordCount(h), 2);
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 0), "A1");
        EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 1), 12);
        EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 2), 1.25);
        EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 3), 0.5);
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 4), "20240312");
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 5), "20240312");
        // The Currency value 15000 raw is stored as text with the comma decimal and no trailing
        // zero: "1,5".
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 6), "1,5");
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 7), "\xC8okolada d.o.o.");  // windows-1250
        EXPECT_STREQ(DBFReadStringAttribute(h, 0, 8), "True");
        // Empty Integer, BCD, Float, Currency and String values are NULL. The date and Boolean
        // fields are checked on their own below.
        for (int i : {1, 2, 3, 6, 7}) EXPECT_TRUE(DBFIsAttributeNULL(h, 1, i)) << "field " << i;
        // An empty date is blank, as dBASE writes it.
        EXPECT_STREQ(DBFReadStringAttribute(h, 1, 4), "");
        EXPECT_STREQ(DBFReadStringAttribute(h, 1, 8), "False");
        DBFClose(h);

        // The header carries the day of the export and the code page's driver id.
        const std::string bytes = test::ReadFileBytes(table);
        ASSERT_GT(bytes.size(), 32u);
        // The first byte is the same for dBASE III and IV.
        EXPECT_EQ(bytes[0], '\x03');
        // 1900 + 124 gives 2024, the year of the options' export day.
        EXPECT_EQ(bytes[1], static_cast<char>(124));  // years since 1900
        // Month 3 and then day 12 (0x0C) of 2024-03-12.
        EXPECT_EQ(bytes[2], '\x03');
        EXPECT_EQ(bytes[3], '\x0C');
        EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0xC8);  // Windows EE, code page 1250
    }
}

TEST_F(Export, DBaseTextIsCutToTheFieldAndWideNumbersLeaveTheirRecordOut) {
    TableGridData grid({Col("Opis", FieldType::Memo, 0), Col("Cijena", FieldType::BCD, 1)});
    grid.addRow({Value(std::string(300, 'x')), Money(10000)});
    // 10^18 raw is 10^14, fifteen integer digits. A 19-wide field with a point and four decimals
    // leaves room for 19 − 1 − 4 = 14 characters.
    grid.addRow({Value("prevelik"), Money(1'000'000'000'000'000'000)});  // 15 integer digits: wider than N(19,4)
    grid.addRow({Value("zadnji"), Money(-5)});
    const ExportOutcome out = run(grid, ExportFormat::DBase3, ExportSample("dbase_limits.dbf"));
    // The record that doesn't fit is left out, but later records are still written: 2 written and
    // 1 left out.
    EXPECT_EQ(out.written, 2u);
    EXPECT_EQ(out.leftOut, 1u);
    EXPECT_EQ(progress.leftOut, 1u);
    DBFHandle h = DBFOpen(out.file.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DBFGetRecordCount(h), 2);
    // The 300-character text is cut to the 254-character field.
    EXPECT_EQ(std::string(DBFReadStringAttribute(h, 0, 0)), std::string(254, 'x'));
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 0), "zadnji");
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 1, 1), -0.0005);
    DBFClose(h);
}

// The typed grid's first data row as a reader gives it back, by reader.
const std::vector<std::string> kHeader = {"s:Sifra",  "s:Kolicina", "s:Cijena",       "s:Tezina", "s:Datum",
                                          "s:Vrijeme", "s:Iznos",   "s:PartnerNaziv", "s:Aktivan"};

// The single sheet is named EXPORT, and a defined name of the same name covers the whole table.
TEST_F(Export, XlsxHoldsTheTableOnSheetExportWithItsTypes) {
    const std::string path = ExportSample("typed.xlsx");
    const ExportOutcome out = run(TypedGrid(), ExportFormat::Xlsx, path);
    ASSERT_EQ(out.status, ExportOutcome::Status::Done);
    const test::Workbook wb = test::ReadWithOpenpyxl(path);
    ASSERT_TRUE(wb.error.empty()) << wb.error;
    ASSERT_EQ(wb.sheets.size(), 1u);
    EXPECT_EQ(wb.sheets[0].name, "EXPORT");
    const auto& rows = wb.sheets[0].rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kHeader);
    // Integer, BCD and Float values are numbers and dates are date cells, a midnight date
    // included. Currency stays the text "1,5" and the Boolean the text "True".
    EXPECT_EQ(rows[1], (std::vector<std::string>{"s:A1", "n:12", "n:1.25", "n:0.5", "d:2024-03-12 00:00:00",
                                                 "d:2024-03-12 08:30:00", "s:1,5", "s:Čokolada d.o.o.", "s:True"}));
    // Empty values leave no cell, read as "".
    EXPECT_EQ(rows[2], (std::vector<std::string>{"s:B2", "", "", "", "", "", "", "", "s:False"}));
    // Nine columns end at I, and the header plus two records end at row 3.
    EXPECT_EQ(wb.names.at("EXPORT"), "EXPORT!$A$1:$I$3");
}

TEST_F(Export, XlsIsABiff8WorkbookThatFreeXLAndXlrdRead) {
    const std::string path = ExportSample("typed.xls");
    // An existing file under the export's name is replaced by the workbook.
    std::ofstream(path) << "an older file of that name";
    const ExportOutcome out = run(TypedGrid(), ExportFormat::Xls, path);
    ASSERT_EQ(out.status, ExportOutcome::Status::Done);

    const test::Workbook fx = test::ReadWithFreeXL(path);
    ASSERT_TRUE(fx.error.empty()) << fx.error;
    ASSERT_EQ(fx.sheets.size(), 1u);
    EXPECT_EQ(fx.sheets[0].name, "EXPORT");
    ASSERT_EQ(fx.sheets[0].rows.size(), 3u);
    EXPECT_EQ(fx.sheets[0].rows[0], kHeader);
    // FreeXL shows the midnight date without a time; xlrd, below, shows it with 00:00:00.
    EXPECT_EQ(fx.sheets[0].rows[1], (std::vector<std::string>{"s:A1", "n:12", "n:1.25", "n:0.5", "d:2024-03-12",
                                                              "d:2024-03-12 08:30:00", "s:1,5", "s:Čokolada d.o.o.",
                                                              "s:True"}));
    EXPECT_EQ(fx.sheets[0].rows[2], (std::vector<std::string>{"s:B2", "", "", "", "", "", "", "", "s:False"}));

    const test::Workbook xl = test::ReadWithXlrd(path);
    ASSERT_TRUE(xl.error.empty()) << xl.error;
    ASSERT_EQ(xl.sheets.size(), 1u);
    EXPECT_EQ(xl.sheets[0].name, "EXPORT");
    ASSERT_EQ(xl.sheets[0].rows.size(), 3u);
    EXPECT_EQ(xl.sheets[0].rows[0], kHeader);
    EXPECT_EQ(xl.sheets[0].rows[1], (std::vector<std::string>{"s:A1", "n:12", "n:1.25", "n:0.5",
                                                              "d:2024-03-12 00:00:00", "d:2024-03-12 08:30:00", "s:1,5",
                                                              "s:Čokolada d.o.o.", "s:True"}));
}

TEST_F(Export, XlsSharedStringsSpanContinueRecords) {
    // Thousands of distinct strings, some two bytes a character, one longer
    // than a record: the string table goes on over CONTINUE records and
    // strings are split across them.
    TableGridData grid({Col("Naziv", FieldType::String, 0), Col("Opis", FieldType::Memo, 1)});
    std::vector<std::pair<std::string, std::string>> rows;
    // Every third name (i % 3 == 0) is Cyrillic, two bytes a character. Row 1500's description has
    // 12000 characters, longer than one record.
    for (int i = 0; i < 3000; ++i) {
        std::string a = "Artikal " + std::to_string(i) + (i % 3 ? " čokolada" : " шоколада");
        std::string b = i == 1500 ? std::string(12000, 'z') : "opis " + std::to_string(i * 7);
        grid.addRow({Value(a), Value(b)});
        rows.emplace_back(a, b);
    }
    const std::string path = ExportSample("many_strings.xls");
    ASSERT_EQ(run(grid, ExportFormat::Xls, path).status, ExportOutcome::Status::Done);
    for (const test::Workbook& wb : {test::ReadWithFreeXL(path), test::ReadWithXlrd(path)}) {
        ASSERT_TRUE(wb.error.empty()) << wb.error;
        ASSERT_EQ(wb.sheets.size(), 1u);
        const auto& got = wb.sheets[0].rows;
        // One more row than records, for the header.
        ASSERT_EQ(got.size(), rows.size() + 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(got[i + 1][0], "s:" + rows[i].first) << "row " << i;
            ASSERT_EQ(got[i + 1][1], "s:" + rows[i].second) << "row " << i;
        }
    }

    // A cell holds 32767 characters; a longer text is cut there. (FreeXL
    // reads no string that spans more than two records, so only xlrd here.)
    TableGridData longText({Col("Opis", FieldType::Memo, 0)});
    // 40001 characters: the cut at 32767 keeps 20000 'z' and 12767 'x' and drops the rest, the
    // last letter included.
    longText.addRow({Value(std::string(20000, 'z') + std::string(20000, 'x') + "Ж")});
    const std::string longPath = ExportSample("long_text.xls");
    ASSERT_EQ(run(longText, ExportFormat::Xls, longPath).status, ExportOutcome::Status::Done);
    const test::Workbook wb = test::ReadWithXlrd(longPath);
    ASSERT_TRUE(wb.error.empty()) << wb.error;
    EXPECT_EQ(test::CellText(wb.sheets.at(0).rows, 1, 0), "s:" + std::string(20000, 'z') + std::string(12767, 'x'));
}

TEST_F(Export, XlsGoesOnOnAnotherSheetPastRow65536) {
    // 120,000 records of five numbers: past one sheet's rows, and a stream
    // long enough that the compound file needs more FAT sectors than its
    // header lists.
    std::vector<ExportColumn> cols;
    // Five Float columns; no column of text is needed to reach the size.
    for (int c = 0; c < 5; ++c) cols.push_back(Col("N" + std::to_string(c), FieldType::Float, c));
    TableGridData grid(cols);
    grid.reserve(120000);
    for (int r = 0; r < 120000; ++r)
        grid.addRow({Value(r + 0.5), Value(1.0 * r), Value(2.0), Value(3.0), Value(r * 10.0)});
    const std::string path = ExportSample("two_sheets.xls");
    ASSERT_EQ(run(grid, ExportFormat::Xls, path).status, ExportOutcome::Status::Done);
    // 109 FAT sectors in the header, each mapping 128 sectors of 512 bytes, reach at most
    // 7,143,424 bytes. A larger file proves the extra FAT sectors were needed.
    EXPECT_GT(fs::file_size(path), 109u * 128 * 512);

    const test::Workbook wb = test::ReadWithFreeXL(path);
    ASSERT_TRUE(wb.error.empty()) << wb.error;
    ASSERT_EQ(wb.sheets.size(), 2u);
    EXPECT_EQ(wb.sheets[0].name, "EXPORT");
    EXPECT_EQ(wb.sheets[1].name, "EXPORT2");
    // A sheet holds 65536 rows: the header plus 65535 records.
    ASSERT_EQ(wb.sheets[0].rows.size(), 65536u);
    // The second sheet repeats the header: 120000 − 65535 = 54465 records plus one header row.
    ASSERT_EQ(wb.sheets[1].rows.size(), 120000u - 65535u + 1u);
    EXPECT_EQ(wb.sheets[1].rows[0][0], "s:N0");
    // The last record on the first sheet is r = 65534 and the first on the second is r = 65535.
    EXPECT_EQ(wb.sheets[0].rows[65535][0], "n:65534.5");
    EXPECT_EQ(wb.sheets[1].rows[1][0], "n:65535.5");
    // The last record is r = 119999, and 119999 × 10 gives 1199990.
    EXPECT_EQ(wb.sheets[1].rows.back()[4], "n:1199990");
}

TEST_F(Export, TableThatCannotBeCreatedIsReportedWithItsStatement) {
    TableGridData grid({Col("Sifra", FieldType::String, 0), Col("Cijena", FieldType::BCD, 1)});
    grid.addRow({Value("1"), Money(1)});
    // The folder does not exist, so no table can be created in it.
    const std::string missing = ExportSample("no_such_folder") + "/izvoz";
    for (ExportFormat f : {ExportFormat::Xls, ExportFormat::Xlsx, ExportFormat::DBase3}) {
        prompter.clearLog();
        const ExportOutcome out = run(grid, f, missing);
        EXPECT_EQ(out.status, ExportOutcome::Status::Failed);
        ASSERT_EQ(prompter.texts().size(), 1u);
        // dBASE names its table after the typed name "izvoz", which gives "izvoz.dbf"; the other
        // formats use EXPORT.
        const std::string statement = f == ExportFormat::DBase3
                                          ? "CREATE TABLE [izvoz.dbf] (Sifra VARCHAR(254),Cijena CURRENCY)"
                                          : "CREATE TABLE EXPORT (Sifra VARCHAR(254),Cijena CURRENCY)";
        // The message starts with the fixed text, a line break, the statement and another line
        // break; rfind from 0 returns 0 only for that prefix.
        EXPECT_EQ(prompter.texts()[0].rfind(std::string(texts::kErrorCreatingTable) + "\n" + statement + "\n", 0), 0u)
            << prompter.texts()[0];
    }
    // End is still called once per failed run, after the message.
    EXPECT_EQ(progress.ended, 3) << "the done notice follows the message";

    // A name twice is refused before anything is written.
    TableGridData twice({Col("Sifra", FieldType::String, 0), Col("SIFRA", FieldType::String, 1)});
    prompter.clearLog();
    const std::string path = ExportSample("name_twice.xls");
    EXPECT_EQ(run(twice, ExportFormat::Xls, path).status, ExportOutcome::Status::Failed);
    EXPECT_NE(prompter.texts().at(0).find("SIFRA"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Export, RefusedRecordsAreLeftOutAndCounted) {
    TableGridData grid({Col("Sifra", FieldType::String, 0), Col("Kolicina", FieldType::Integer, 1)});
    // The text "12" is read into the Integer column. "dvanaest" and five billion are refused,
    // while an empty text gives an empty cell.
    grid.addRow({Value("a"), Value("12")});
    grid.addRow({Value("b"), Value("dvanaest")});
    grid.addRow({Value("c"), Value(std::int64_t{5'000'000'000})});  // past a 32-bit integer
    grid.addRow({Value("d"), Value("")});
    const std::string path = ExportSample("refused_rows.xls");
    const ExportOutcome out = run(grid, ExportFormat::Xls, path);
    EXPECT_EQ(out.status, ExportOutcome::Status::Done);
    // Two records are written and the two refused ones are left out; the export still counts as
    // done.
    EXPECT_EQ(out.written, 2u);
    EXPECT_EQ(progress.leftOut, 2u);
    const test::Workbook wb = test::ReadWithFreeXL(path);
    ASSERT_EQ(wb.sheets.size(), 1u);
    const auto& rows = wb.sheets[0].rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"s:a", "n:12"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"s:d", ""}));
}

TEST_F(Export, CancelledTableKeepsItsRecordsSoFar) {
    TableGridData grid({Col("Sifra", FieldType::String, 0)});
    for (int i = 1; i <= 5; ++i) grid.addRow({Value(std::to_string(i))});
    progress.stopAfter = 2;
    const std::string path = ExportSample("cancel_table.xlsx");
    const ExportOutcome out = run(grid, ExportFormat::Xlsx, path);
    EXPECT_EQ(out.status, ExportOutcome::Status::Cancelled);
    const test::Workbook wb = test::ReadWithOpenpyxl(path);
    ASSERT_EQ(wb.sheets.size(), 1u);
    // The header plus the two records written before step 2 returned false.
    EXPECT_EQ(wb.sheets[0].rows, (std::vector<std::vector<std::string>>{{"s:Sifra"}, {"s:1"}, {"s:2"}}));
}

TEST_F(Export, TextFileThatCannotBeWrittenSaysWhy) {
    TableGridData grid({Col("Sifra", FieldType::String, 0)});
    // The missing folder makes opening the file fail, and the message carries the system's error
    // text.
    const ExportOutcome out = run(grid, ExportFormat::Text, ExportSample("no_such_folder") + "/izvoz");
    EXPECT_EQ(out.status, ExportOutcome::Status::Failed);
    ASSERT_EQ(prompter.texts().size(), 1u);
    EXPECT_NE(prompter.texts()[0].find("No such file or directory"), std::string::npos) << prompter.texts()[0];
    // End is called once even though nothing was written.
    EXPECT_EQ(progress.ended, 1);

    // An (empty) folder under the export's name is not replaced by the file.
    for (ExportFormat f : {ExportFormat::Xls, ExportFormat::Html}) {
        // A folder sits exactly where the export file would go, so writing there must fail and the
        // folder must be left in place.
        const std::string folder = ExportFilePath(f, ExportSample("folder_named"));
        fs::remove_all(folder);
        fs::create_directories(folder);
        EXPECT_EQ(run(grid, f, folder).status, ExportOutcome::Status::Failed);
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
}

}  // namespace
}  // namespace kv

/*
 * Exercises SaveCdsFile and LoadCdsFile on MemTables. It covers a round trip of every field type,
 * loading into a table with a different field list, the target's state and after-post hooks after
 * a load, and the refusals, each of which throws a CdsFileError naming the path and leaves the
 * target untouched. Each test works in its own folder, which is removed before and after the test.
 * contents() snapshots a table as rows of Values, so whole tables compare with a single EXPECT_EQ.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "money_literal.h"
#include "core/util/CdsFile.h"

namespace fs = std::filesystem;
using kv::Currency;
using kv::FieldKind;
using kv::FieldType;
using kv::MemTable;
using kv::Value;

namespace {

using Rows = std::vector<std::vector<Value>>;

// Reads each record and field by index through valueAt and collects the values into a plain vector
// of rows. The snapshot stays comparable after the table changes.
Rows contents(const MemTable& t) {
    Rows rows;
    for (std::size_t r = 0; r < t.recordCount(); ++r) {
        rows.emplace_back();
        for (std::size_t f = 0; f < t.fieldCount(); ++f) rows.back().push_back(t.valueAt(r, f));
    }
    return rows;
}

// Appends one record. append opens an insert, values are set by field position in the order given,
// and post stores the record.
void appendRow(MemTable& t, const std::vector<Value>& values) {
    t.append();
    for (std::size_t i = 0; i < values.size(); ++i) t.field(i).setValue(values[i]);
    t.post();
}

class CdsFileTest : public ::testing::Test {
protected:
    // The base folder comes from an environment variable when it is set, otherwise from the system
    // temp directory. Adding the process id and the test name keeps parallel runs and separate
    // tests apart, and remove_all first clears leftovers from an earlier run.
    void SetUp() override {
        const char* base = std::getenv("KOVIRA_TEST_TMP");
        dir = fs::path(base ? base : fs::temp_directory_path().string()) /
              ("kv_cds_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "Items.cds").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode passes the bytes through unchanged, including the invalid UTF-8 case, with no
    // newline translation.
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(CdsFileTest, RoundTripKeepsEveryValueExactly) {
    const std::vector<kv::FieldDef> fields = {
        {"Naziv", FieldType::String, 40}, {"Broj", FieldType::Largeint},  {"Aktivan", FieldType::Boolean},
        {"Tezina", FieldType::Float},     {"Cijena", FieldType::Currency}, {"Datum", FieldType::Date},
        {"Vrijeme", FieldType::DateTime}, {"Sat", FieldType::Time},        {"Slika", FieldType::Blob},
        {"Opis", FieldType::Memo},
    };
    MemTable source(fields);
    // The calculated field comes after the ten stored ones. It is not saved, so the expected rows
    // drop their last column.
    source.addField({"Iznos", FieldType::Currency, 0, FieldKind::Calculated});
    source.open();
    // Each value sits at an edge. The text has quotes, a newline, a backslash, non-ASCII letters
    // and an emoji. There is the largest int64, 0.1 (which has no exact binary form), the smallest
    // raw currency, a leap day, a time one millisecond before 1970, a blob containing a NUL and a
    // 0xFF byte, and a 3000-character memo.
    appendRow(source, {std::string("Čaj \"Zeleni\"\n\\ 😀"), std::numeric_limits<std::int64_t>::max(), true, 0.1,
                       Currency::fromRaw(std::numeric_limits<std::int64_t>::min()), kv::DateTime::fromParts(2024, 2, 29),
                       kv::DateTime::fromParts(1969, 12, 31, 23, 59, 59, 999), kv::DateTime::fromParts(1970, 1, 1, 13, 5),
                       std::string("\0\xFF\x01 x", 5), std::string(3000, 'm')});
    appendRow(source, {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()});
    // Empty strings, false, -1 and -1e-300 must come back distinct from the all-null row above.
    appendRow(source, {std::string(), std::int64_t{-1}, false, -1e-300, 12.5_cur, Value(), Value(), Value(),
                       std::string(), std::string()});
    // Saving twice over the same name replaces the file and leaves nothing else behind.
    SaveCdsFile(source, path);
    SaveCdsFile(source, path);
    // Exactly one entry is left in the folder, so no temporary or backup file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    MemTable loaded(fields);  // closed: loading opens it
    ASSERT_TRUE(LoadCdsFile(loaded, path));
    EXPECT_TRUE(loaded.active());
    Rows expected = contents(source);
    for (auto& row : expected) row.pop_back();  // calculated fields are not stored
    EXPECT_EQ(contents(loaded), expected);
}

// Fields match by name, ignoring case, and each value is converted to the target field's type. The
// text is cut to size 4. Currency 1.25 becomes "1.25" and 2.0 becomes "2". The text "2,5" becomes
// 2.5, while text that is not a number leaves the field null and the record still loads. File
// fields missing from the target (Sifra, Stari) are dropped, and Novi and the calculated field
// stay null.
TEST_F(CdsFileTest, DifferentFieldListsShareValuesByName) {
    MemTable older({{"Sifra", FieldType::Integer},
                    {"Naziv", FieldType::String, 20},
                    {"Cijena", FieldType::Currency},
                    {"Kolicina", FieldType::String, 10},
                    {"Stari", FieldType::String, 10}});
    older.open();
    appendRow(older, {std::int64_t{1}, std::string("Hljeb"), 1.25_cur, std::string("2,5"), std::string("x")});
    appendRow(older, {std::int64_t{2}, std::string("Mlijeko"), 2.0_cur, std::string("mnogo"), std::string("y")});
    SaveCdsFile(older, path);

    // A newer layout: renamed case, a shorter text, other types, a new field, a calculated one.
    MemTable newer({{"NAZIV", FieldType::String, 4},
                    {"Cijena", FieldType::String, 10},
                    {"Kolicina", FieldType::Currency},
                    {"Novi", FieldType::Integer},
                    {"Iznos", FieldType::Currency, 0, FieldKind::Calculated}});
    newer.open();
    EXPECT_TRUE(LoadCdsFile(newer, path));

    const Rows expected = {
        {std::string("Hlje"), std::string("1.25"), 2.5_cur, Value(), Value()},
        {std::string("Mlij"), std::string("2"), Value(), Value(), Value()},  // "mnogo" is no quantity: skipped
    };
    EXPECT_EQ(contents(newer), expected);
}

// A load replaces the target's records with the file's. The file stored 2 then 1, but the rows
// come back as 1 then 2 because the target is indexed on Sifra.
TEST_F(CdsFileTest, TargetEndsWithExactlyTheFileRecords) {
    MemTable saved({{"Sifra", FieldType::Integer}, {"Naziv", FieldType::String, 10}});
    saved.open();
    appendRow(saved, {std::int64_t{2}, std::string("b")});
    appendRow(saved, {std::int64_t{1}, std::string("a")});
    SaveCdsFile(saved, path);

    MemTable target({{"Sifra", FieldType::Integer}, {"Naziv", FieldType::String, 10}});
    target.setIndexFieldNames("Sifra");
    target.open();
    for (std::int64_t i = 10; i < 13; ++i) appendRow(target, {i, std::string("old")});
    int posts = 0;
    target.addAfterPost([&](MemTable&) { ++posts; });
    // An edit left pending. posts ends at 2, not 3, so the load did not post this edit, and the
    // state ends as Browse.
    target.edit();
    target.field("Naziv").setValue("pending");

    ASSERT_TRUE(LoadCdsFile(target, path));
    EXPECT_EQ(target.state(), kv::DatasetState::Browse);
    EXPECT_EQ(posts, 2);  // one post per loaded record, as if typed in
    EXPECT_EQ(contents(target),
              (Rows{{std::int64_t{1}, std::string("a")}, {std::int64_t{2}, std::string("b")}}));  // its own order
}

// Each bad file must make LoadCdsFile throw a CdsFileError whose text contains the path, and the
// target's two rows must stay. head and twoFields form a valid prefix, so each case breaks one
// rule. The rules covered are: the format and version checks, at least one field, field names
// unique ignoring case, every record the full length, JSON value kinds matching the field,
// currency only as a point-separated string, valid UTF-8, and deep nesting refused by an exception
// instead of a crash.
TEST_F(CdsFileTest, UnusableFileThrowsAndLeavesTheTargetAlone) {
    const std::string head = R"({"format":"kovira-dataset","version":1,"fields":[)";
    const std::string twoFields = R"({"name":"Sifra","type":3,"size":0},{"name":"Naziv","type":1,"size":10}])";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "Invoice"},
        {"truncated", head + twoFields + R"(,"records":[[1,"a"],[2,)"},
        {"trailing text", head + twoFields + R"(,"records":[]} x)"},
        {"other format", R"({"format":"x","version":1,"fields":[{"name":"A","type":1}],"records":[]})"},
        {"other version", R"({"format":"kovira-dataset","version":2,"fields":[{"name":"A","type":1}],"records":[]})"},
        {"no fields", head + R"(],"records":[]})"},
        {"unknown type", head + R"({"name":"A","type":99}],"records":[]})"},
        {"duplicate name", head + R"({"name":"A","type":3},{"name":"a","type":3}],"records":[]})"},
        {"short record", head + twoFields + R"(,"records":[[1,"a"],[2]]})"},
        {"wrong value type", head + twoFields + R"(,"records":[["1","a"]]})"},
        {"out of range", head + R"({"name":"A","type":2}],"records":[[70000]]})"},
        {"currency as number", head + R"({"name":"A","type":7}],"records":[[12.5]]})"},
        {"currency with comma", head + R"({"name":"A","type":7}],"records":[["12,5"]]})"},
        {"bad date", head + R"({"name":"A","type":9}],"records":[["2024-02-30"]]})"},
        {"bad base64", head + R"({"name":"A","type":15}],"records":[["@@@@"]]})"},
        {"invalid UTF-8", head + twoFields + ",\"records\":[[1,\"\xFF\"]]}"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
    };

    MemTable target({{"Sifra", FieldType::Integer}, {"Naziv", FieldType::String, 10}});
    target.open();
    appendRow(target, {std::int64_t{7}, std::string("x")});
    appendRow(target, {std::int64_t{8}, std::string("y")});
    const Rows before = contents(target);

    // SCOPED_TRACE labels any failure with the case. A load that returns instead of throwing is
    // reported, and in both paths the target must still equal before.
    auto expectRefused = [&](const std::string& label) {
        SCOPED_TRACE(label);
        try {
            LoadCdsFile(target, path);
            ADD_FAILURE() << "loaded";
        } catch (const kv::CdsFileError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(contents(target), before);
    };
    for (const Case& c : cases) {
        write(c.text);
        expectRefused(c.what);
    }
    // The path itself is then tested three ways: a missing file, a directory in the file's place,
    // and a file one byte over kMaxCdsFileSize.
    fs::remove(path);
    expectRefused("missing");
    fs::create_directory(path);
    expectRefused("directory");
    fs::remove(path);
    write("{}");
    fs::resize_file(path, kv::kMaxCdsFileSize + 1);  // sparse: costs no disk
    expectRefused("oversized");
}

// Saving into a folder that does not exist throws a CdsFileError naming the target path. The test
// folder stays empty, so no partial file is left behind.
TEST_F(CdsFileTest, SaveToAMissingFolderThrowsAndWritesNothing) {
    MemTable t({{"Sifra", FieldType::Integer}});
    t.open();
    const std::string target = (dir / "nema" / "Invoice.cds").string();
    try {
        SaveCdsFile(t, target);
        ADD_FAILURE() << "saved";
    } catch (const kv::CdsFileError& e) {
        EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

/*
 * Exercises MemTable, an in-memory dataset with a cursor, through a fixture whose six-field table
 * is opened in SetUp, so each TEST_F starts active and empty. Callers fill an edit buffer with
 * append or edit, write through field().setValue, then post or cancel; moving the cursor and
 * deleteRecord also end a pending change. Other tests cover conversion on assignment and on
 * reading, string limits counted in characters, a calculation callback that may write only
 * calculated fields, the sorted view set by setIndexFieldNames, and listeners for posts and field
 * changes.
 */
#include <gtest/gtest.h>

#include "money_literal.h"
#include "core/util/MemTable.h"

using kv::Currency;
using kv::DatasetError;
using kv::FieldConvertError;
using kv::FieldKind;
using kv::FieldType;
using kv::MemTable;
using kv::Value;

namespace {

// An invoice-line shaped table: the amount is calculated from price and quantity.
class MemTableTest : public ::testing::Test {
protected:
    // The 5 on Naziv caps its text at five characters (compare CutToSizeInWholeCharacters), and
    // Iznos is declared Calculated, which the calc-field test relies on to refuse outside writes.
    void SetUp() override {
        t.addField({"Sifra", FieldType::Integer});
        t.addField({"Naziv", FieldType::String, 5});
        t.addField({"Cijena", FieldType::Currency});
        t.addField({"Kolicina", FieldType::Currency});
        t.addField({"Datum", FieldType::Date});
        t.addField({"Iznos", FieldType::Currency, 0, FieldKind::Calculated});
        t.open();
    }

    // Appends and posts one record in a single step, leaving the cursor on it in Browse; Kolicina
    // and Datum stay null. Cijena is always written, so the default Currency() produces the
    // "Cijena=0" event the listener test expects.
    void add(std::int64_t sifra, const Value& naziv, Currency cijena = Currency()) {
        t.append();
        t.field("Sifra").setValue(sifra);
        t.field("Naziv").setValue(naziv);
        t.field("Cijena").setValue(cijena);
        t.post();
    }

    // Sifra of every record in view order, walking the cursor.
    std::vector<std::int64_t> codes() {
        std::vector<std::int64_t> out;
        // Leaves the cursor at eof as a side effect and walks in view order, so the result changes
        // once setIndexFieldNames sorts the table.
        for (t.first(); !t.eof(); t.next()) out.push_back(t.field("Sifra").asInteger());
        return out;
    }

    MemTable t;
};

}  // namespace

TEST_F(MemTableTest, EditCycleThroughTheEditableInterface) {
    // Calls through this EditableDataset reference reach the same edit state that t.append()
    // starts, so post and cancel behave alike either way.
    kv::EditableDataset& editable = t;
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(t.bof() && t.eof());
    // An open but empty table answers field reads with null instead of throwing, unlike the closed
    // table further down.
    EXPECT_TRUE(t.field("Naziv").isNull());

    t.append();
    EXPECT_TRUE(editable.isEditing());
    t.field("Naziv").setValue("Hljeb");
    editable.post();
    EXPECT_FALSE(editable.isEditing());
    EXPECT_EQ(t.recordCount(), 1u);

    EXPECT_THROW(t.field("Naziv").setValue("Mlijeko"), DatasetError);  // browsing is read-only

    t.edit();
    EXPECT_EQ(t.state(), kv::DatasetState::Edit);
    t.field("Naziv").setValue("Kifla");
    EXPECT_EQ(t.field("Naziv").asString(), "Kifla");  // the edit buffer is what fields read
    editable.cancel();
    EXPECT_EQ(t.field("Naziv").asString(), "Hljeb");

    // Cancelling an append discards the new record and puts the cursor back on the record it left,
    // so the count stays 1 and Hljeb is current again.
    t.append();
    t.field("Naziv").setValue("Sir");
    editable.cancel();
    EXPECT_EQ(t.recordCount(), 1u);
    EXPECT_EQ(t.field("Naziv").asString(), "Hljeb");
    EXPECT_THROW(t.post(), DatasetError);  // nothing pending

    // After close, both reading a field and starting an append raise DatasetError.
    t.close();
    EXPECT_FALSE(t.active());
    EXPECT_THROW(t.field("Naziv").asString(), DatasetError);
    EXPECT_THROW(t.append(), DatasetError);
    t.open();
    EXPECT_TRUE(t.isEmpty());  // records live only while open
}

TEST_F(MemTableTest, MovingPostsThePendingEditAndDeleteKeepsAPosition) {
    add(1, "a");
    add(2, "b");
    // The insert is left pending on purpose: first() has to post it before moving, or Sifra 3
    // would be missing from codes().
    t.append();
    t.field("Sifra").setValue(3);
    t.first();  // posts the insert
    EXPECT_EQ(t.state(), kv::DatasetState::Browse);
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{1, 2, 3}));

    // moveTo is zero-based: position 1 is Sifra 2 in insertion order 1, 2, 3.
    t.moveTo(1);
    t.deleteRecord();
    EXPECT_EQ(t.field("Sifra").asInteger(), 3);  // the following record
    t.deleteRecord();
    EXPECT_EQ(t.field("Sifra").asInteger(), 1);  // the last one went: back to the previous
    t.edit();
    t.field("Sifra").setValue(9);
    t.deleteRecord();  // deleting drops the pending change too
    EXPECT_TRUE(t.isEmpty());
    // Deleting from an empty table is an error rather than a no-op.
    EXPECT_THROW(t.deleteRecord(), DatasetError);

    t.edit();  // an empty table starts its first record
    EXPECT_EQ(t.state(), kv::DatasetState::Insert);
    t.field("Sifra").setValue(4);
    t.post();
    add(5, "x");
    t.edit();
    // emptyDataSet drops the pending edit together with every record, returning to Browse with a
    // count of zero.
    t.emptyDataSet();
    EXPECT_EQ(t.state(), kv::DatasetState::Browse);
    EXPECT_EQ(t.recordCount(), 0u);
}

TEST(MemTableText, CutToSizeInWholeCharacters) {
    // Both fields get a limit of 5, but only the String one is cut; the Memo field keeps its full
    // text, as the end of the test shows.
    MemTable t({{"Naziv", FieldType::String, 5}, {"Opis", FieldType::Memo, 5}});
    t.open();
    t.append();
    // The cut counts characters, not bytes: each multibyte case keeps five whole characters, so
    // five emoji stay twenty UTF-8 bytes and "Čevapi" loses only its last letter.
    const std::pair<std::string, std::string> cases[] = {
        {"abcdefg", "abcde"},
        {"Čevapi", "Čevap"},
        {"ćšđžčX", "ćšđžč"},
        {"€€€€€€", "€€€€€"},
        {"😀😀😀😀😀😀", "😀😀😀😀😀"},
        {"ab", "ab"},
        {"", ""},
        {"abcd\xC5\xBD\xC5", "abcd\xC5\xBD"},  // an unfinished sequence beyond the limit goes whole
    };
    // Every case writes the same field of one pending insert; each setValue replaces the last, so
    // no post is needed between cases.
    for (const auto& [in, out] : cases) {
        t.field("Naziv").setValue(in);
        EXPECT_EQ(t.field("Naziv").asString(), out) << in;
    }
    t.field("Opis").setValue("Memo fields keep everything");
    EXPECT_EQ(t.field("Opis").asString(), "Memo fields keep everything");
}

TEST(MemTableConvert, AssignmentConvertsLikeTheFieldLayer) {
    MemTable t({{"Sifra", FieldType::Integer},
                {"Mali", FieldType::Smallint},
                {"Cijena", FieldType::Currency},
                {"Tezina", FieldType::Float},
                {"Aktivan", FieldType::Boolean},
                {"Datum", FieldType::Date},
                {"Vrijeme", FieldType::DateTime},
                {"Naziv", FieldType::String, 20}});
    t.open();
    t.append();
    const auto may = kv::DateTime::fromParts(2024, 5, 1);
    struct Case {
        const char* field;
        Value in;
        Value stored;
    };
    // Each row is field, assigned value, and what value() returns: strings are trimmed and take a
    // comma or a dot as decimal separator, fractional numbers into Integer are rounded (2.5 gives
    // 3), a blank or empty string stores null, Date keeps only the date of a date-time string, and
    // String renders numbers and dates as text.
    const Case cases[] = {
        {"Sifra", std::string("42"), std::int64_t{42}},
        {"Sifra", std::string(" -42 "), std::int64_t{-42}},
        {"Sifra", std::string("42,0"), std::int64_t{42}},
        {"Sifra", 2.5_cur, std::int64_t{3}},
        {"Sifra", 2.5, std::int64_t{3}},
        {"Sifra", std::string(""), Value()},
        {"Mali", std::int64_t{-32768}, std::int64_t{-32768}},
        {"Cijena", std::string("12,5"), 12.5_cur},
        {"Cijena", std::string("12.5"), 12.5_cur},
        {"Cijena", std::string("1e2"), 100.0_cur},
        {"Cijena", std::int64_t{7}, 7.0_cur},
        {"Cijena", 0.1, 0.1_cur},
        {"Cijena", std::string("  "), Value()},
        {"Tezina", std::string("1,5"), 1.5},
        {"Tezina", 0.25_cur, 0.25},
        {"Aktivan", std::string("True"), true},
        {"Aktivan", std::int64_t{0}, false},
        {"Datum", std::string("2024-05-01 13:45"), may},
        {"Datum", std::string("1.5.2024."), may},
        {"Vrijeme", std::string("2024-05-01T13:45:30.5"), kv::DateTime::fromParts(2024, 5, 1, 13, 45, 30, 500)},
        {"Naziv", 12.5_cur, std::string("12.5")},
        {"Naziv", std::int64_t{42}, std::string("42")},
        {"Naziv", may, std::string("2024-05-01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        t.field(c.field).setValue(c.in);
        EXPECT_EQ(t.field(c.field).value(), c.stored);
    }

    struct Bad {
        const char* field;
        Value in;
        const char* mentions;
    };
    // Each refusal must be a FieldConvertError whose message names the field in single quotes and
    // contains the listed text, either the input itself or a range or type description. "1e2" is
    // accepted for Currency but "1e20" is refused, and Integer rejects the string "4.2" though it
    // rounds the number 2.5.
    const Bad bad[] = {
        {"Sifra", std::string("4.2"), "4.2"},
        {"Sifra", std::string("abc"), "abc"},
        {"Sifra", std::int64_t{1} << 40, "out of the allowed range"},
        {"Mali", std::int64_t{32768}, "-32768 to 32767"},
        {"Cijena", std::string("1.234,5"), "1.234,5"},
        {"Cijena", true, "currency"},
        {"Cijena", std::string("1e20"), "1e20"},
        {"Tezina", std::string("1.5.2"), "1.5.2"},
        {"Aktivan", std::string("da"), "da"},
        {"Datum", std::string("31.2.2024"), "31.2.2024"},
        {"Datum", std::int64_t{5}, "date"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.field);
        // Reset to null first, so the isNull check after the catch proves the refused value left
        // the field untouched rather than inheriting null from an earlier case.
        t.field(b.field).setValue(Value());
        try {
            t.field(b.field).setValue(b.in);
            // Reached only when setValue did not throw.
            ADD_FAILURE() << "no error";
        } catch (const FieldConvertError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string("'") + b.field + "'"), std::string::npos) << what;
            EXPECT_NE(what.find(b.mentions), std::string::npos) << what;
        }
        EXPECT_TRUE(t.field(b.field).isNull());  // a refused value changes nothing
    }

    // Reading in another type converts too, or says which field refused.
    t.field("Naziv").setValue("7,25");
    // Reading as another type parses with the same rules as assignment: "7,25" reads as 7.25.
    EXPECT_EQ(t.field("Naziv").asCurrency(), 7.25_cur);
    t.field("Naziv").setValue("sedam");
    EXPECT_THROW(t.field("Naziv").asCurrency(), FieldConvertError);
    t.field("Aktivan").setValue(true);
    EXPECT_THROW(t.field("Aktivan").asDateTime(), FieldConvertError);
    // An unknown field name is a DatasetError, not a conversion error.
    EXPECT_THROW(t.field("Nema"), DatasetError);
}

TEST_F(MemTableTest, CalculatedFieldsFollowTheEditBuffer) {
    // The callback receives the table and writes only the Calculated field; 2.345 × 3 = 7.035,
    // which RoundCurr(-2, ...) stores as 7.04.
    t.setOnCalcFields([](MemTable& m) {
        m.field("Iznos").setValue(kv::RoundCurr(-2, m.field("Cijena").asCurrency() * m.field("Kolicina").asCurrency()));
    });
    t.append();
    t.field("Cijena").setValue("2,345");
    t.field("Kolicina").setValue("3");
    EXPECT_EQ(t.field("Iznos").asCurrency(), 7.04_cur);  // 7.035 -> 7.04 before posting
    t.post();
    EXPECT_EQ(t.field("Iznos").asCurrency(), 7.04_cur);
    // The posted value stays readable in Browse, while writing it throws DatasetError.
    EXPECT_THROW(t.field("Iznos").setValue(1.0_cur), DatasetError);

    // A callback that writes a data field is refused, and the table is usable afterwards.
    EXPECT_THROW(t.setOnCalcFields([](MemTable& m) { m.field("Cijena").setValue(Currency()); }), DatasetError);
    // The refused callback threw from inside setOnCalcFields, so installing a callback runs it at
    // once on the current record; afterwards the table must be back in Browse.
    EXPECT_EQ(t.state(), kv::DatasetState::Browse);
    // An empty function removes the callback, so the following edit and post run without any
    // calculation.
    t.setOnCalcFields({});
    t.edit();
    t.field("Kolicina").setValue(std::int64_t{1});
    t.post();
    // Cijena still holds the posted value, so the refused write never reached the record.
    EXPECT_EQ(t.field("Cijena").asCurrency(), 2.345_cur);
}

TEST_F(MemTableTest, IndexFieldNamesGiveAStableSortedView) {
    // Five records with one null Naziv and tied keys ("a" twice with equal Cijena, "b" twice), so
    // the sort must keep insertion order among equals.
    add(1, "b", 2.0_cur);
    add(2, "a", 9.0_cur);
    add(3, "b", 1.0_cur);
    add(4, Value());
    add(5, "a", 9.0_cur);
    t.moveTo(2);  // Sifra 3

    // The field name matches regardless of case.
    t.setIndexFieldNames("naziv");
    EXPECT_EQ(t.field("Sifra").asInteger(), 3);  // the cursor stays on its record
    // recordIndex is the position in the sorted view: Sifra 3 is fifth in 4, 2, 5, 1, 3, hence
    // index 4.
    EXPECT_EQ(t.recordIndex(), 4u);
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{4, 2, 5, 1, 3}));  // null first, ties in insertion order

    // A semicolon list sorts by Naziv, then by Cijena; a space after the separator is accepted,
    // and the text is kept as written, as indexFieldNames() returns it below.
    t.setIndexFieldNames("Naziv; Cijena");
    // The second key orders the two "b" records by Cijena: 1.0 (Sifra 3) before 2.0 (Sifra 1).
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{4, 2, 5, 3, 1}));

    add(6, "a", 0.5_cur);  // a new record goes to its place and the cursor with it
    // Sifra 6 is "a" with the smallest Cijena, so it sorts right after the null record, at index
    // 1.
    EXPECT_EQ(t.recordIndex(), 1u);
    t.edit();
    t.field("Naziv").setValue("c");
    t.post();
    // Changing Naziv to "c" re-sorts on post and the cursor follows its record to the end, index
    // 5.
    EXPECT_EQ(t.recordIndex(), 5u);
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{4, 2, 5, 3, 1, 6}));

    // A list naming an unknown field is refused as a whole, and the previous order is kept.
    EXPECT_THROW(t.setIndexFieldNames("Naziv;Nema"), DatasetError);
    EXPECT_EQ(t.indexFieldNames(), "Naziv; Cijena");

    // Empty text restores insertion order.
    t.setIndexFieldNames("");
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    const kv::SortableDataset& sortable = t;
    // Through the SortableDataset interface, canSort holds only while the table is open.
    EXPECT_EQ(sortable.sortStyle(), kv::SortStyle::TwoState);
    // fieldKind also matches the name regardless of case.
    EXPECT_EQ(sortable.fieldKind("iznos"), FieldKind::Calculated);
    EXPECT_TRUE(sortable.canSort());
    t.setIndexFieldNames("Sifra");
    t.close();
    EXPECT_FALSE(sortable.canSort());
    EXPECT_EQ(t.indexFieldNames(), "Sifra");  // the order outlives closing
}

TEST_F(MemTableTest, ListenersHearPostsAndFieldChanges) {
    std::vector<std::string> heard;
    // addAfterPost returns a handle for removeAfterPost; listeners run in the order added, once
    // the state is back in Browse.
    const int first = t.addAfterPost([&](MemTable& m) { heard.push_back("1:" + m.field("Naziv").asString()); });
    t.addAfterPost([&](MemTable& m) {
        EXPECT_EQ(m.state(), kv::DatasetState::Browse);
        heard.push_back("2:" + m.field("Naziv").asString());
    });
    // The field-change listener fires on every setValue, even for values later cancelled, which is
    // why "Naziv=Sir" appears below.
    t.setOnFieldChange([&](MemTable&, const kv::Field& f) { heard.push_back(f.name() + "=" + f.asString()); });

    add(1, "Hljeb");
    t.append();
    t.field("Naziv").setValue("Sir");
    t.cancel();
    t.removeAfterPost(first);
    t.edit();
    t.field("Naziv").setValue("Kifla");
    t.post();

    // Nothing follows Sir from the post listeners because cancel is not a post, and after the
    // removal only listener 2 reports Kifla.
    EXPECT_EQ(heard, (std::vector<std::string>{"Sifra=1", "Naziv=Hljeb", "Cijena=0", "1:Hljeb", "2:Hljeb",
                                               "Naziv=Sir", "Naziv=Kifla", "2:Kifla"}));
}

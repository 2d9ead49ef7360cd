// The upload of completed invoices to a real central server.
#include "upload_fixture.h"

namespace kv::test {
namespace {

namespace t = sync::texts;

// Digits, month range, day of month (30 February is refused) and an hour below 24 are checked.
// Fraction and UTC offset are dropped, and text too short for a date and time yields nothing.
TEST(UploadRules, PositionalDates) {
    struct Case {
        const char* text;
        const char* iso;  // "" = empty
    } cases[] = {{"2024-05-02T10:11:12", "2024-05-02T10:11:12"},
                 {"2024-05-02T10:11:12.3456789+02:00", "2024-05-02T10:11:12"},
                 {"2024/05/02 10:11:12", "2024-05-02T10:11:12"},  // only the positions count
                 {"", ""},
                 {"2024-05-02", ""},
                 {"2024-13-02T10:11:12", ""},
                 {"2024-02-30T10:11:12", ""},
                 {"2024-05-02T24:00:00", ""},
                 {"20x4-05-02T10:11:12", ""}};
    for (const auto& c : cases) {
        auto d = sync::ParsePositionalDateTime(c.text);
        // A null result is compared as an empty string.
        EXPECT_EQ(d ? d->toIso() : "", c.iso) << c.text;
    }
}

TEST(UploadRules, TaxAndOffsetAndRequestId) {
    // Tax contained in a gross amount at the rate: 11.70*17/117 = 1.70, and 10.00*17/117 =
    // 1.4529..., which comes back as 1.45. Raw values carry four decimals, so raw 117000 is 11.70.
    EXPECT_EQ(sync::ContainedTax(Currency::fromRaw(117000), Currency(17)), Currency::fromRaw(17000));  // 11.70 -> 1.70
    EXPECT_EQ(sync::ContainedTax(Currency(10), Currency(17)), Currency::fromRaw(14500));               // 10.00 -> 1.45
    EXPECT_EQ(sync::ContainedTax(Currency(-10), Currency(17)), Currency::fromRaw(-14500));
    EXPECT_EQ(sync::ContainedTax(Currency(5), Currency(0)), Currency());
    // The cases fit last-first+1 when the server's last number reaches the local first, else 0.
    // (1,120) gives 120, so local 1 becomes 121; (50,50) gives 1; (130,120) gives 0.
    EXPECT_EQ(sync::NumberingOffset(1, 120), 120);
    EXPECT_EQ(sync::NumberingOffset(50, 50), 1);
    EXPECT_EQ(sync::NumberingOffset(130, 120), 0);
    EXPECT_EQ(sync::NumberingOffset(1, std::nullopt), 0);
    // A braced GUID becomes its lower-case form without braces, and register, year and number are
    // then ignored.
    EXPECT_EQ(sync::UploadRequestId("{3F2504E0-4F89-41D3-9A0C-0305E82C3301}", "001", 2024, 1),
              "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    // An empty or non-GUID ID gives a 36-character id built from register, year and number: the
    // same for equal inputs, different when the number changes.
    const std::string made = sync::UploadRequestId("", "001", 2024, 7);
    EXPECT_EQ(made, sync::UploadRequestId("nije guid", "001", 2024, 7));
    EXPECT_NE(made, sync::UploadRequestId("", "001", 2024, 8));
    EXPECT_EQ(made.size(), 36u);
}

// One numbering case: local invoice numbers, the server's last number for register 001 if any, and
// the Marks string expected after the upload.
struct Numbering {
    const char* name;
    std::vector<std::int64_t> local;
    std::optional<int> serverLast;
    const char* marks;
};
// Lets gtest print a parameter by its name instead of its raw bytes.
inline void PrintTo(const Numbering& n, std::ostream* os) { *os << n.name; }

class UploadNumberingTest : public UploadTest, public ::testing::WithParamInterface<Numbering> {};

// Each local invoice has two lines. The server is asked, per local number, for its header's number
// and the count of lines that sit under that number and carry that header's rowid as request_id.
TEST_P(UploadNumberingTest, ContinuesTheServersSequence) {
    for (auto b : GetParam().local) Invoice(b, {{"1.00"}, {"2.00"}});
    if (GetParam().serverLast) ServerLast(*GetParam().serverLast);
    auto r = Upload();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Marks(), GetParam().marks);
    // The server holds the same numbers, and each line sits under its header.
    std::string onServer;
    for (auto b : GetParam().local) {
        const std::string n = server->Value("SELECT string_agg(p.pargbroj || '/' || (SELECT count(*) FROM kovira.pasg l "
                                            "WHERE l.pasgparg = p.pargbroj AND l.request_id = p.rowid), ' ') FROM kovira.parg p "
                                            "WHERE p.pargdbid = " + std::to_string(b) + " AND p.rowid IS NOT NULL AND p.pargkasa = '001'");
        onServer += (onServer.empty() ? "" : " ") + std::to_string(b) + ":" + n;
    }
    std::string expected = GetParam().marks;
    size_t pos = 0;
    while ((pos = expected.find(' ', pos)) != std::string::npos) expected.replace(pos, 1, "/2 "), pos += 3;
    EXPECT_EQ(onServer, expected + "/2");
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadNumberingTest,
                         ::testing::Values(Numbering{"RestartedAfterTheServers120", {1, 2, 3}, 120, "1:121 2:122 3:123"},
                                           Numbering{"EqualNumbers", {50, 51}, 50, "50:51 51:52"},
                                           Numbering{"LocalAboveTheServer", {130, 131}, 120, "130:130 131:131"},
                                           Numbering{"NoLastNumber", {1, 2}, std::nullopt, "1:1 2:2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sale with two lines and an unreadable PFR time (month 13), and a refund (Storno 1) with one
// zero-rate line and partner P001. Expected: the unreadable time comes out as "-", the blank
// partner comes out as 00000, the sale has status 2 and the refund status 3.
TEST_F(UploadTest, HeadersAndLinesCarryWhatTheRegisterHolds) {
    const std::string sale = Invoice(1, {{"11.70"}, {"10.00"}}, "2024-05-01", 0, " ", "2024-13-01T10:00:00");
    const std::string refund = Invoice(2, {{"5.00", "0"}}, "2024-05-02", 1, "P001");
    auto r = Upload();
    ASSERT_TRUE(r.ok) << r.error;
    // The count line reports 2 invoices and 3 lines in total.
    EXPECT_EQ(log.lines, (std::vector<std::string>{t::kProvjera, t::kKonektovanje, t::kKonektovan,
                                                   "Za slanje 2 računa sa 3 stavki...", t::kMarkiranje, t::kGotovo}));
    EXPECT_EQ(server->Value("SELECT string_agg(concat_ws('|', pargfirma, parggodi, pargkasa, pargbroj, pargdatum::date, "
                            "pargpartner, pargstatus, pargind, pargreferent, pargnacpl, pargvaluta, pargdbid, pargdbbroj, "
                            "coalesce(pargdbdataz::text, '-'), pargidkupca, rowid), ' ' ORDER BY pargbroj) FROM kovira.parg"),
              "01|2024|001|1|2024-05-01|00000|2|1|ana|1|KM|1|ABCD-1234-1|-|4400000000001|" +
                  sync::UploadRequestId(sale, "", 0, 0) +
                  " 01|2024|001|2|2024-05-02|P001|3|1|ana|1|KM|2|ABCD-1234-2|2024-05-02 10:11:12|4400000000001|" +
                  sync::UploadRequestId(refund, "", 0, 0));
    // Each line dated with its own invoice; tax contained in the amount.
    EXPECT_EQ(server->Value("SELECT string_agg(concat_ws('|', pasgparg, pasgstavka, pasgdatkalk::date, pasgiznos, pasgporez, "
                            "pasgstopa1, pasgvrcijene, pasgserija, pasgkoli), ' ' ORDER BY pasgparg, pasgstavka) FROM kovira.pasg"),
              "1|1|2024-05-01|11.700|1.700|17.00|MP|3870000000011|1.000 1|2|2024-05-01|10.000|1.450|17.00|MP|3870000000011|1.000 "
              "2|1|2024-05-02|5.000|0.000|0.00|MP|3870000000011|1.000");
    // With no last number on the server, the local numbers are kept.
    EXPECT_EQ(Marks(), "1:1 2:2");
}

// Marks from the first upload keep the second from sending anything; the server still holds one
// header.
TEST_F(UploadTest, ASecondUploadFindsNothing) {
    Invoice(1);
    ASSERT_TRUE(Upload().ok);
    auto r = Upload();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(log.lines.back(), t::kNemaRacuna);
    EXPECT_EQ(server->Value("SELECT count(*) FROM kovira.parg"), "1");
}

// upload_lines is replaced by a function that always raises, so the headers sent before it must be
// rolled back too. The single message carries the server's error text after the reconcile prefix.
TEST_F(UploadTest, AFailedLineBatchLeavesNothingAnywhere) {
    Invoice(1);
    Invoice(2);
    server->Sql("CREATE OR REPLACE FUNCTION kovira.upload_lines(p_kasa text, p_rows kovira.pasg_rec[]) RETURNS integer "
                "LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN RAISE EXCEPTION 'stavke odbijene'; END $$");
    auto r = Upload();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(log.lines.back(), t::kGreskaStavki);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find(std::string(t::kReconcileError) + "ERROR:  stavke odbijene"), std::string::npos);
    EXPECT_EQ(server->Value("SELECT count(*) FROM kovira.parg"), "0");
    EXPECT_EQ(Marks(), "1:- 2:-");
}

TEST_F(UploadTest, AHeaderTheServerRefusesStopsTheBatch) {
    Invoice(1);
    // A check constraint refusing cashier 'ana' makes the server reject the header itself.
    server->Sql("ALTER TABLE kovira.parg ADD CHECK (pargreferent <> 'ana')");
    EXPECT_FALSE(Upload().ok);
    EXPECT_EQ(log.lines.back(), t::kGreskaRacuna);
    EXPECT_EQ(Marks(), "1:-");
}

// After a successful upload the marks are erased, as if the reply had been lost. The next upload
// must match the three headers already on the server by request id rather than send them again,
// and number the new invoice 124.
TEST_F(UploadTest, ALostReplyNeverSendsAnInvoiceTwice) {
    ServerLast(120);
    Invoice(1), Invoice(2), Invoice(3);
    ASSERT_TRUE(Upload().ok);
    // The server committed but the register never heard it: nothing marked.
    dm->Baza().db().exec("UPDATE Doku SET PargKasa = NULL, PargBroj = NULL");
    Invoice(4);
    auto r = Upload();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Marks(), "1:121 2:122 3:123 4:124");
    // Equal total and distinct counts of rowid among uploaded headers mean no invoice was stored
    // twice.
    EXPECT_EQ(server->Value("SELECT count(*) || '/' || count(DISTINCT rowid) FROM kovira.parg WHERE rowid IS NOT NULL "
                            "AND pargdbid IS NOT NULL"), "4/4");
    // Four lines in all, one per invoice; the row ServerLast inserted has none.
    EXPECT_EQ(server->Value("SELECT count(*) FROM kovira.pasg"), "4");
}

TEST_F(UploadTest, AnInvoiceItsRecordsCannotHoldStaysBehind) {
    Invoice(1);
    // The quantity 2000000000 does not fit decimal(12,3), so invoice 2 is left unsent and unmarked
    // while 1 and 3 go through with their own numbers.
    Invoice(2, {{"1.00"}, {"1.00", "17", "2000000000"}});  // a quantity beyond decimal 12.3
    Invoice(3);
    ASSERT_TRUE(Upload().ok);
    EXPECT_EQ(Marks(), "1:1 2:- 3:3");
    EXPECT_EQ(server->Value("SELECT string_agg(pargdbid::text, ',' ORDER BY pargdbid) FROM kovira.parg"), "1,3");
    EXPECT_EQ(server->Value("SELECT count(*) FROM kovira.pasg"), "2");
}

TEST_F(UploadTest, MissingCompanyOrRegisterStopsBeforeAnything) {
    Invoice(1);
    sync::SyncParams p = Params("001");
    // The settings name register 001 but log in with 002's role, which must end in the "no
    // register" message. The second half clears the default company, which must end in the "no
    // company" message.
    p.server = server->Register("002");  // logged in as another register's role
    Recorder other;
    EXPECT_FALSE(sync::Slanje(*dm, p, other).ok);
    EXPECT_EQ(other.lines.back(), t::kNemaKase);
    server->Sql("UPDATE kovira.firma SET firmadefault = false");
    EXPECT_FALSE(Upload().ok);
    EXPECT_EQ(log.lines.back(), t::kNemaFirme);
}

TEST_F(UploadTest, ARegisterRoleMayOnlyCallItsFunctions) {
    Invoice(1);
    // Register 002's upload puts a row on the server that 001's role must not be able to reach.
    ASSERT_TRUE(Upload("002").ok);  // register 002's invoice on the server
    sync::PgConnection c(sync::ConnectParams(server->Register("001")));
    // Every statement here must be refused for 001's role: direct table reads and writes, DDL in
    // either schema, role creation, and another register's upload function.
    for (const char* sql : {"SELECT * FROM kovira.parg", "SELECT * FROM kovira.artikl", "CREATE TABLE kovira.x (a int)",
                            "CREATE TABLE public.x (a int)", "INSERT INTO kovira.parg (pargfirma) VALUES ('01')",
                            "SELECT kovira.create_register_role('001', 'x', 'y')",
                            "SELECT * FROM kovira.upload_headers('002', ARRAY[]::kovira.parg_rec[])"})
        EXPECT_THROW(c.query(sql), sync::PgError) << sql;
    // Reading functions called with another register's code return no rows; the article list of
    // store MP1 returns all ten.
    EXPECT_EQ(c.query("SELECT * FROM kovira.dslastpargbroj('002', '2024-05-02')").rows(), 0);
    EXPECT_EQ(c.query("SELECT * FROM kovira.dskasasetup('002', '2024-05-02')").rows(), 0);
    EXPECT_EQ(c.query("SELECT * FROM kovira.dskasaartikli('MP1', '2024-05-02')").rows(), 10);
}

}  // namespace
}  // namespace kv::test

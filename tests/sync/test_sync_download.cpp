// The download of the code lists from a real central server into the
// register's database.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/register/Passwords.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

namespace t = sync::texts;

class DownloadTest : public SyncTest {
protected:
    // `reopened` counts calls of the callback handed to Preuzimanje during this one download; the
    // tests expect exactly one call, on success and on failure alike.
    sync::SyncResult Download() {
        reopened = 0;
        return sync::Preuzimanje(*dm, Params(), log, [this] { ++reopened; });
    }
    // Every code list as text, to compare before and after.
    std::string Snapshot() {
        // Artikl and Barkod are sorted before group_concat, so their lines compare by content. An
        // emptied table gives NULL, which Local turns into "", so emptying a table also changes
        // the snapshot.
        std::string s;
        for (const char* q : {"SELECT group_concat(Sifra || '|' || Naziv || '|' || Grupa || '|' || Tarifa || '|' || Cijena, ';') FROM (SELECT * FROM Artikl ORDER BY Sifra)",
                              "SELECT group_concat(Sifra || '|' || Artikl, ';') FROM (SELECT * FROM Barkod ORDER BY 1, 2)",
                              "SELECT group_concat(Sifra || '|' || Naziv, ';') FROM Grupa",
                              "SELECT group_concat(SIFRA || '|' || STOPA || '|' || FiskTax, ';') FROM Tarifa",
                              "SELECT group_concat(Sifra || '|' || FiskPayType, ';') FROM PaymentType",
                              "SELECT group_concat(Username, ';') FROM Radnik",
                              "SELECT group_concat(PARTNERSIFRA, ';') FROM Partner",
                              "SELECT group_concat(KARTSIFRA, ';') FROM Kart",
                              "SELECT group_concat(RABATKART || RABATTIP || RABATSIFRA || '|' || RABATPROC, ';') FROM Rabat"})
            s += Local(q) + "\n";
        return s;
    }
    Recorder log;
    int reopened = 0;
};

TEST_F(DownloadTest, FillsEveryCodeListStepByStep) {
    auto r = Download();
    ASSERT_TRUE(r.ok) << r.error;
    // The exact order is check and connect, then each section's fetch line followed by its write
    // line, with articles taking a delete step before import, and the done line last.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{t::kProvjera, t::kKonektovanje, t::kKonektovan, t::kArtikliDownload,
                                        t::kArtikliBrisanje, t::kArtikliImport, t::kBarkodDownload, t::kBarkodUpdate,
                                        t::kNacplDownload, t::kNacplUpdate, t::kKorisniciDownload, t::kKorisniciUpdate,
                                        t::kPartneriDownload, t::kPartneriUpdate, t::kRabatiDownload, t::kRabatiUpdate,
                                        t::kGotovo}));
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(reopened, 1);
    // Progress ran per row of every section: 10 + 12 + 7 + 2 + 3 + 3.
    EXPECT_EQ(log.positions, 37);
    // range keeps only the last Range call; 3 matches the final section, the three discounts.
    EXPECT_EQ(log.range, 3);
    EXPECT_EQ(Count("Artikl"), 10);
    EXPECT_EQ(Count("Grupa"), 4);      // each group once, however many articles carry it
    EXPECT_EQ(Count("Tarifa"), 3);
    EXPECT_EQ(Count("Barkod"), 12);    // main barcodes (one article has none) and the extra ones
    EXPECT_EQ(Count("PaymentType"), 7);
    EXPECT_EQ(Count("Partner"), 3);
    EXPECT_EQ(Count("Kart"), 2);       // a card shared by two discounts once
    EXPECT_EQ(Count("Rabat"), 3);
    EXPECT_EQ(Local("SELECT Naziv || '|' || Grupa || '|' || Tarifa || '|' || Cijena FROM Artikl WHERE Sifra = '1002'"),
              "Sok narandža 1 l|01|E|2.45");
    EXPECT_EQ(Local("SELECT STOPA || FiskTax FROM Tarifa WHERE SIFRA = 'E'"), "17E");
    EXPECT_EQ(Local("SELECT FiskPayType FROM PaymentType WHERE Sifra = '2'"), "2");
    EXPECT_EQ(Local("SELECT RABATPROC FROM Rabat WHERE RABATKART = 'K002'"), "12.5");
    // The register's article search sees them at once.
    EXPECT_TRUE(dm->FindBarcode("3870000000080").has_value());
}

TEST_F(DownloadTest, CashierPasswordsArriveHashed) {
    // Marko's password is stored already hashed on the server, while ana's stays as typed. Both
    // must end up as hashes that accept the right password and refuse another's.
    server->Sql("UPDATE kovira.korisnik SET sifra = '" + reg::HashPassword("2222") + "' WHERE ime = 'marko'");
    ASSERT_TRUE(Download().ok);
    const std::string ana = Local("SELECT Pass FROM Radnik WHERE Username = 'ana'");
    EXPECT_TRUE(reg::IsPasswordHash(ana)) << "typed on the server, hashed here";
    EXPECT_TRUE(reg::IsPasswordHash(Local("SELECT Pass FROM Radnik WHERE Username = 'marko'")));
    EXPECT_TRUE(dm->LoginCheck("ana", "1111").has_value());
    EXPECT_TRUE(dm->LoginCheck("marko", "2222").has_value());
    EXPECT_FALSE(dm->LoginCheck("ana", "2222").has_value());
    // No log line may carry ana's password as typed.
    for (const auto& line : log.lines) EXPECT_EQ(line.find("1111"), std::string::npos);
}

TEST_F(DownloadTest, BlankBarcodeTariffOrGroupGiveTheArticleAlone) {
    // A single-space barcode with NULL group and tariff gives no Barkod row, and the Grupa and
    // Tarifa counts stay at 4 and 3, so no empty code is added.
    server->Sql("INSERT INTO kovira.artikl VALUES ('3001', 'Bez svega', ' ', NULL, NULL);"
                "INSERT INTO kovira.cijena VALUES ('MP1', '3001', '2000-01-01', 5)");
    ASSERT_TRUE(Download().ok);
    EXPECT_EQ(Local("SELECT '[' || Grupa || '][' || Tarifa || ']' || Cijena FROM Artikl WHERE Sifra = '3001'"), "[][]5");
    EXPECT_EQ(Count("Barkod WHERE Artikl = '3001'"), 0);
    EXPECT_EQ(Count("Grupa"), 4);
    EXPECT_EQ(Count("Tarifa"), 3);
}

TEST_F(DownloadTest, ArticlesAskForTheWorkDateBarcodesAndPartnersForToday) {
    // Work date 2024-05-02, today 2024-05-03: things valid from today on.
    server->Sql("INSERT INTO kovira.cijena VALUES ('MP1', '1001', '2024-05-03', 9.99);"
                "INSERT INTO kovira.barkod VALUES ('1111111111111', '1001', '2024-05-03');"
                "INSERT INTO kovira.partner (partnerisifra, partnerinaziv, aktivanod) VALUES ('P009', 'Novi', '2024-05-03')");
    ASSERT_TRUE(Download().ok);
    // The 9.99 price starts after the work date, so the article keeps its earlier 1.2, while the
    // barcode and the partner valid from today are both taken.
    EXPECT_EQ(Local("SELECT Cijena FROM Artikl WHERE Sifra = '1001'"), "1.2");
    EXPECT_EQ(Count("Barkod WHERE Sifra = '1111111111111'"), 1);
    EXPECT_EQ(Count("Partner WHERE PARTNERSIFRA = 'P009'"), 1);
}

TEST_F(DownloadTest, AnEmptySectionEmptiesItsTable) {
    ASSERT_TRUE(Download().ok);
    // The second download meets empty discount and partner sections. Kart empties along with
    // Rabat, while the articles stay at 10.
    server->Sql("DELETE FROM kovira.rabat; DELETE FROM kovira.partner");
    ASSERT_TRUE(Download().ok);
    EXPECT_EQ(Count("Rabat"), 0);
    EXPECT_EQ(Count("Kart"), 0);
    EXPECT_EQ(Count("Partner"), 0);
    EXPECT_EQ(Count("Artikl"), 10);
}

// A server that fails the download somewhere: the register's lists stay
// exactly as they were, the message says why, and the log still ends.
struct BrokenServer {
    const char* name;
    const char* sql;
    const char* words;  // in the message after the fixed text
};

// For a failing parameter, gtest prints the case's name instead of the struct's raw bytes.
inline void PrintTo(const BrokenServer& b, std::ostream* os) { *os << b.name; }

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<BrokenServer> {};

TEST_P(DownloadFailureTest, LeavesTheCodeListsAsBefore) {
    ASSERT_TRUE(Download().ok);
    // Local edits after the first download make the lists differ from what the server gives, so an
    // unchanged snapshot shows that the failed download wrote nothing.
    dm->Baza().db().exec("DELETE FROM Artikl WHERE Sifra = '1008'; UPDATE Partner SET PARTNERNAZIV = 'lokalno'");
    const std::string before = Snapshot();
    server->Sql(GetParam().sql);
    auto r = Download();
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(log.messages.size(), 1u);
    // rfind at position 0 is a starts-with test: the message must begin with the fixed failure
    // text and a carriage return, followed by the server's reason.
    EXPECT_EQ(log.messages[0].rfind(std::string(t::kAzuriranjeNijeUspjelo) + "\r", 0), 0u) << log.messages[0];
    EXPECT_NE(log.messages[0].find(GetParam().words), std::string::npos) << log.messages[0];
    // Even a failed download ends its log with the done line and calls the callback once.
    EXPECT_EQ(log.lines.back(), t::kGotovo);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(Snapshot(), before);
}

// Each case breaks one section. The first returns a duplicate article code, whose message must
// name UNIQUE. The second makes the partner provider divide by row_number() - 2, which is 10 / 0
// on the second partner, so it fails mid-section. The third sets a non-numeric payment code, and
// the fourth drops the discount provider.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    ::testing::Values(
        BrokenServer{"TwoArticlesWithOneCode",
                     "CREATE OR REPLACE FUNCTION kovira.dskasaartikli(p_skladiste text, p_datum timestamp) "
                     "RETURNS TABLE (sifra varchar, naziv varchar, barkod varchar, grupa varchar, grupanaziv varchar, "
                     "cijena numeric, stopa numeric, tarifa varchar, tarifafisk varchar) LANGUAGE sql AS $$ "
                     "SELECT '1001', 'A', NULL, '01', 'G', 1, 17, 'E', 'E' UNION ALL "
                     "SELECT '1001', 'B', NULL, '01', 'G', 2, 17, 'E', 'E' $$",
                     "UNIQUE"},
        BrokenServer{"AnErrorAmongThePartners",
                     "CREATE OR REPLACE FUNCTION kovira.dskasapartner(p_datum timestamp) "
                     "RETURNS TABLE (partnerisifra varchar, partnerinaziv varchar, partneriadresa varchar, "
                     "partnerimjesto varchar, partnerijib varchar, partneripib varchar) LANGUAGE sql SECURITY DEFINER AS $$ "
                     "SELECT partnerisifra, partnerinaziv, partneriadresa, partnerimjesto, partnerijib, "
                     "(10 / (row_number() OVER (ORDER BY partnerisifra) - 2))::varchar FROM kovira.partner $$",
                     "division by zero"},
        BrokenServer{"APaymentCodeThatIsNoNumber", "UPDATE kovira.nacpl SET nacplfisk = 'x' WHERE nacplsifra = '3'",
                     "'x'"},
        BrokenServer{"AProviderMissing", "DROP FUNCTION kovira.dskasarabat()", "dskasarabat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnUnreachableServerLogsExactlyTwoLines) {
    // A local group row is added first, so a count of 1 afterwards shows that the failed download
    // left Grupa as it was.
    dm->Baza().db().exec("INSERT INTO Grupa VALUES ('G1', 'lokalna')");
    sync::SyncParams p = Params();
    // A port on loopback that nothing listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick a free loopback port; getsockname reads it back, and
    // after close nothing listens there.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    p.server.port = ntohs(a.sin_port);
    ::close(fd);
    // Called without the callback, so nothing counts reopens here.
    auto r = sync::Preuzimanje(*dm, p, log);
    EXPECT_FALSE(r.ok);
    // The unreachable server stops right after the check line, with no connecting line, unlike the
    // wrong-password case below.
    EXPECT_EQ(log.lines, (std::vector<std::string>{t::kProvjera, t::kNemaInterneta}));
    EXPECT_EQ(Count("Grupa"), 1);
}

TEST_F(DownloadTest, AWrongPasswordIsNoConnection) {
    sync::SyncParams p = Params();
    p.server.password = "wrong";
    auto r = sync::Preuzimanje(*dm, p, log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(log.lines, (std::vector<std::string>{t::kProvjera, t::kKonektovanje, t::kNemaKonekcije}));
    // The error keeps the server's reason but must not echo the wrong password.
    EXPECT_NE(r.error.find("password authentication failed"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace kv::test

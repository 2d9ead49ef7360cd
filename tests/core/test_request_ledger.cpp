// A request id stands for one sale: what may be sent as an id, how it stands
// in a URL, and the ledger that remembers which sale every id was sent for.
#include <gtest/gtest.h>

#include "test_dirs.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/device/DeviceClient.h"
#include "core/device/InvoiceModel.h"
#include "core/device/RequestLedger.h"
#include "fake_transport.h"
#include "money_literal.h"

using namespace kv;
using namespace kv::device;
namespace fs = std::filesystem;

namespace {
fs::path TestDir(const std::string& tag) { return kv::test::FreshDir("kv_ledger", tag); }

void FillSale(InvoiceModel& m, const std::string& requestId, const std::string& issued, const char* total) {
    m.Clear();
    m.Invoice.append();
    m.Invoice.field("invoiceType").setValue(Value(int64_t{0}));
    m.Invoice.field("RequestId").setValue(Value(requestId));
    m.Invoice.field("dateAndTimeOfIssue").setValue(Value(issued));
    m.Invoice.post();
    m.Items.append();
    m.Items.field("name").setValue("Kafa");
    m.Items.field("totalAmount").setValue(total);
    m.Items.post();
}
}  // namespace

TEST(RequestId, OnlyIdsTheDeviceTakesAndThatNameAResultFileAreSent) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", true},  // 38 characters, 32 once braces and dashes go
        {"0A1B2C3D4E5F60718293A4B5C6D7E8F9", true},
        {"VICTIM?x=1", true},  // odd but harmless: it is encoded in URLs
        {std::string(33, 'A'), false},
        {std::string(300, 'A'), false},
        {"", false},
        {"{--}", false},
        {"../../x", false},
        {"a/b", false},
        {"a\\b", false},
        {".", false},
        {"..", false},
        {"A\r\nX-Injected: 1", false},
        {std::string("A\0B", 3), false},
        {"Račun1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!RequestIdProblem(c.id).has_value(), c.ok) << c.id;
}

TEST(RequestId, AnIdInAUrlPathStaysOneSegmentOfThatPath) {
    EXPECT_EQ(PercentEncode("VICTIM?x=1"), "VICTIM%3Fx%3D1");
    EXPECT_EQ(PercentEncode("a#b%c d"), "a%23b%25c%20d");
    EXPECT_EQ(PercentEncode("0A1B-2c_~."), "0A1B-2c_~.");

    FakeTransport t;
    DeviceSettings s{"http://127.0.0.1", "7000", "tok", "", false};
    DeviceClient client(t, [&] { return s; });
    client.CmdReprint("VICTIM?x=1");
    s.test = true;
    client.CmdReprint("VICTIM?x=1");
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_EQ(t.sent[0].url, "http://127.0.0.1:7000/api/invoices/request/VICTIM%3Fx%3D1");
    EXPECT_EQ(t.sent[1].url, "http://127.0.0.1:7000/tok/api/v3/invoices/VICTIM%3Fx%3D1");
}

TEST(RequestLedger, TwoInstancesShareOneRecordAndEachRowKeepsWhatWasPromised) {
    const fs::path file = TestDir("shared") / "Requests.sdb";
    const std::string d1(64, 'a'), d2(64, 'b');
    // The device's answer as it came: numbers as written, and a picture the record has no use for.
    const std::string answer =
        R"({"requestedBy":"X","invoiceCounter":"10/12ПП","totalAmount":11.00,"invoiceNumber":"NUM-1",)"
        R"("sdcDateTime":"2024-03-12T07:47:38+01:00","journal":"РАЧУН\r\nКРАЈ","verificationUrl":"https://v/?a=1",)"
        R"("taxItems":[{"label":"Е","amount":1.5982,"rate":17}],"invoiceImagePngBase64":"iVBORw0KGgo","messages":"Успешно"})";
    {
        RequestLedger a(file.string());
        RequestLedger b(file.string());
        a.now = [] { return std::int64_t{1000}; };
        b.now = [] { return std::int64_t{1030}; };
        a.recordSent("ID1", d1);
        auto sent = b.find("ID1");  // written by the other one
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->state, LedgerEntry::State::Sent);
        EXPECT_EQ(sent->sentAt, 1000);
        b.recordSigned("ID1", d1, "NUM-1", "2024-03-12T07:47:38+01:00", "https://v/?a=1", answer);
        auto e = a.find("ID1");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state, LedgerEntry::State::Signed);
        EXPECT_EQ(e->number, "NUM-1");
        EXPECT_EQ(e->sentAt, 1000) << "the time it was sent stays";
        EXPECT_EQ(e->changed, 1030);
        for (const char* kept : {R"("invoiceNumber":"NUM-1")", R"("sdcDateTime":"2024-03-12T07:47:38+01:00")",
                                 R"("totalAmount":11.00)", R"("invoiceCounter":"10/12ПП")",
                                 R"("verificationUrl":"https://v/?a=1")", R"("journal":"РАЧУН\r\nКРАЈ")",
                                 R"("taxItems":[{"label":"Е","amount":1.5982,"rate":17}])"})
            EXPECT_NE(e->answer.find(kept), std::string::npos) << kept << " in " << e->answer;
        for (const char* dropped : {"invoiceImagePngBase64", "requestedBy", "messages"})
            EXPECT_EQ(e->answer.find(dropped), std::string::npos) << dropped;
        a.recordRefused("ID2", d2, "Desila se greška u fiskalizaciji!");
    }
    RequestLedger again(file.string());
    EXPECT_EQ(again.find("ID1")->number, "NUM-1");
    EXPECT_EQ(again.find("ID2")->state, LedgerEntry::State::Refused);
    EXPECT_EQ(again.find("ID2")->failure, "Desila se greška u fiskalizaciji!");
    EXPECT_FALSE(again.find("ID3"));
    EXPECT_EQ(again.size(), 2u);

    // A folder nobody may write into is an error, never a silent miss.
    if (::geteuid() != 0) {
        const fs::path ro = TestDir("ro");
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        RequestLedger denied((ro / "Requests.sdb").string());
        EXPECT_THROW(denied.recordSent("X", d1), LedgerError);
        fs::permissions(ro, fs::perms::owner_all);
    }
}

// The record of an earlier version, one line per change: taken over once,
// every id with its digest and every signature, and never again.
TEST(RequestLedger, AnOldLedgerIsTakenOverOnceWithEveryPromise) {
    const fs::path dir = TestDir("import");
    const std::string d1(64, 'a'), d2(64, 'b');
    std::ofstream(dir / "Requests.ledger", std::ios::binary)
        << "S\tID1\t" << d1 << "\t\t\t\n"
        << "F\tID1\t" << d1 << "\tNUM-1\t2024-03-12T07:47:38\thttps://v/?a=1\\tb\n"
        << "S\tID2\t" << d2 << "\t\t\t\n"
        << "R\tID2\t" << d2 << "\t\t\t\n"
        << "S\tID3\t" << d1 << "\t\t\t\n"
        << "F\tID4\t" << d2.substr(0, 20);  // cut short by a power cut
    auto open = [&] {
        auto l = std::make_unique<RequestLedger>((dir / "Requests.sdb").string());
        l->importFrom = (dir / "Requests.ledger").string();
        return l;
    };
    {
        auto l = open();
        auto e = l->find("ID1");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state, LedgerEntry::State::Signed);
        EXPECT_EQ(e->digest, d1);
        EXPECT_EQ(e->number, "NUM-1");
        EXPECT_EQ(e->url, "https://v/?a=1\tb");
        EXPECT_NE(e->answer.find(R"("invoiceNumber":"NUM-1")"), std::string::npos) << e->answer;
        EXPECT_EQ(l->find("ID2")->state, LedgerEntry::State::Refused);
        EXPECT_EQ(l->find("ID3")->state, LedgerEntry::State::Sent);
        EXPECT_FALSE(l->find("ID4"));
    }
    EXPECT_FALSE(fs::exists(dir / "Requests.ledger"));
    int renamed = 0;
    for (const auto& f : fs::directory_iterator(dir)) renamed += f.path().filename().string().rfind("Requests.ledger.imported-", 0) == 0;
    EXPECT_EQ(renamed, 1);

    // An earlier version still running wrote a new one meanwhile: taken over
    // too, but a line never undoes a signature already kept.
    std::ofstream(dir / "Requests.ledger", std::ios::binary)
        << "S\tID1\t" << d2 << "\t\t\t\n"
        << "F\tID5\t" << d2 << "\tNUM-5\tT5\tU5\n";
    auto l = open();
    EXPECT_EQ(l->find("ID1")->number, "NUM-1");
    EXPECT_EQ(l->find("ID1")->digest, d1);
    EXPECT_EQ(l->find("ID5")->number, "NUM-5");
    fs::remove_all(dir);
}

// Rows go only past their retention (a year and more by default); the
// receipt text, the bulky part, sooner. The number stays with the row.
TEST(RequestLedger, RowsArePrunedOnlyPastTheirRetention) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t clock = 1'700'000'000;
    RequestLedger l;  // in memory
    l.now = [&clock] { return clock; };
    l.setRetention(400, 92);
    const std::string answer = R"({"invoiceNumber":"N","journal":"ТЕКСТ"})";
    l.recordSigned("OLD", std::string(64, 'a'), "N-OLD", "T", "U", answer);
    clock += 100 * kDay;
    l.recordSigned("NEW", std::string(64, 'b'), "N-NEW", "T", "U", answer);
    EXPECT_EQ(l.Prune(), 0u);
    EXPECT_EQ(l.find("OLD")->answer.find("journal"), std::string::npos) << "past 92 days: the journal goes";
    EXPECT_EQ(l.find("OLD")->number, "N-OLD");
    EXPECT_NE(l.find("NEW")->answer.find("ТЕКСТ"), std::string::npos);

    clock += 301 * kDay;  // OLD unchanged for 401 days, NEW for 301
    EXPECT_EQ(l.Prune(), 1u);
    EXPECT_FALSE(l.find("OLD"));
    ASSERT_TRUE(l.find("NEW"));
    EXPECT_EQ(l.find("NEW")->answer.find("journal"), std::string::npos);

    l.setRetention(0, 0);  // kept for ever
    clock += 10000 * kDay;
    EXPECT_EQ(l.Prune(), 0u);
    EXPECT_TRUE(l.find("NEW"));
}

TEST(RequestLedger, TheDigestIsTheSaleNotItsIdOrTimeOfIssue) {
    InvoiceModel a, b;
    FillSale(a, "{A}", "2024-01-01T10:00:00Z", "5.00");
    FillSale(b, "{B}", "2024-01-02T11:00:00Z", "5.00");
    EXPECT_EQ(SaleDigest(a), SaleDigest(b));
    FillSale(b, "{A}", "2024-01-01T10:00:00Z", "5.01");
    EXPECT_NE(SaleDigest(a), SaleDigest(b));
    EXPECT_EQ(SaleDigest(a).size(), 64u);
}

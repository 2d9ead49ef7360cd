/*
 * Runs Fiscalizer end to end against a FakeTransport that hands out a scripted queue of HTTP
 * answers, one per request, and records every request sent. Each test loads a script and calls
 * Fiscalize or SendConsoleCommand. It then checks the requests made, the text left in FiskGreska,
 * the fields written into the InvoiceModel, the onPrint and onResultStep callbacks and the
 * RequestLedger's entries. A run asks attention, then status, posts a PIN only when status
 * requires one, and ends with an invoice request or a lookup by request id, so a script's length
 * is the number of requests a case expects to reach. Rig wires the objects once per test and reads
 * its settings through lambdas on every call, so edits to device or run between runs take effect
 * on the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/device/DeviceClient.h"
#include "core/device/Fiscalizer.h"
#include "core/device/InvoiceModel.h"
#include "core/device/RequestLedger.h"
#include "fake_transport.h"
#include "money_literal.h"
#include "core/util/ScriptedPrompter.h"

using namespace kv;
using namespace kv::device;

namespace {

using FT = FakeTransport;

// A complete successful invoice answer with one tax item, a journal, a verification URL and an
// image; its invoiceNumber and sdcDateTime are what the success checks find copied into the model,
// and ARequestIdStandsForOneSale extends it with a totalAmount.
const char* kOk = R"({"messages":"Успешно","invoiceNumber":"RX4F7Y5L-RX4F7Y5L-139","sdcDateTime":"2024-03-12T07:47:38.530+01:00",)"
                  R"("taxItems":[{"categoryType":0,"label":"Е","amount":9.9099,"rate":17,"categoryName":"ECAL"}],)"
                  R"("journal":"ФИСКАЛНИ РАЧУН\r\nКРАЈ","verificationUrl":"https://v/x","invoiceImagePngBase64":"iVBOR"})";

// Members are constructed in declaration order, so transport, prompter, the settings, model and
// ledger exist before client and fisk, which are built with references to them.
struct Rig {
    FT transport;
    ScriptedPrompter prompter;
    DeviceSettings device{"http://127.0.0.1", "7000", "tok", "1234", false};
    RunSettings run;
    InvoiceModel model;
    RequestLedger ledger;  // kept in memory
    // The settings lambda returns a fresh copy of device on each call, so a test that changes
    // device.pin has the next run use it.
    DeviceClient client{transport, [this] { return device; }, &prompter};
    // fisk's run settings are a copy of run with pin taken from device.pin on each call, so the
    // PIN a run sends follows the device settings, not run.
    Fiscalizer fisk{client, model,
                    [this] {
                        RunSettings r = run;
                        r.pin = device.pin;
                        return r;
                    },
                    &ledger};
    // Counts onResultStep calls: a finished run, success or failure, gives 1, a pending run gives
    // 0.
    int resultSteps = 0;
    // The form passed to each onPrint call; printUredjaj 2 with renderPrint 0 yields {0}.
    std::vector<int64_t> prints;

    // Builds one invoice with the given invoiceType, transaction type 0 and a braced RequestId,
    // plus one item of total 2.00; tests pass 8 for the last-invoice path and 9 for a reprint.
    explicit Rig(int64_t type = 0) {
        fisk.onResultStep = [this] { ++resultSteps; };
        fisk.onPrint = [this](int64_t form) { prints.push_back(form); };
        model.Invoice.append();
        model.Invoice.field("invoiceType").setValue(Value(type));
        model.Invoice.field("transactionType").setValue(Value(int64_t{0}));
        // Lookups send this id upper-case without braces or dashes: {0A1B2C3D-4E5F-...} becomes
        // 0A1B2C3D4E5F60718293A4B5C6D7E8F9.
        model.Invoice.field("RequestId").setValue(Value(std::string("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")));
        model.Invoice.post();
        model.Items.append();
        model.Items.field("name").setValue(Value(std::string("Kafa")));
        model.Items.field("labels").setValue(Value(std::string("E")));
        // 2.00 is the sale total that a device answer carrying totalAmount 2.00 matches, while an
        // answer with 99.00 is taken as another sale under the same id.
        model.Items.field("totalAmount").setValue(Value(2.0_cur));
        model.Items.post();
    }
    // Replaces whatever is left of the previous script rather than appending to it.
    void script(std::initializer_list<HttpResult> answers) { transport.script.assign(answers); }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        // Drops scheme, host and port by cutting at the first "/api", e.g. a POST to .../api/pin
        // gives "POST /api/pin"; every URL sent must contain "/api", or substr throws
        // std::out_of_range.
        for (const auto& r : transport.sent) out.push_back(r.method + " " + r.url.substr(r.url.find("/api")));
        return out;
    }
};

// A 200 answer with the given body.
HttpResult Ok(const std::string& body) { return FT::answer(200, body); }
// Status answers deciding whether a POST /api/pin follows; in every script the Ok("{}") before
// them answers GET /api/attention.
const HttpResult kStatus = Ok(R"({"isPinRequired":false})");
const HttpResult kStatusPin = Ok(R"({"isPinRequired":true})");

}  // namespace

TEST(Fiscalizer, EveryFailureEndsWithItsOwnText) {
    // One failing run per row. An unreachable device or a 503, each followed by a 404 lookup,
    // counts as a failure here, while a timeout, a reset or a 504 followed by a 404 stays pending
    // in WhenTheDeviceCannotSayWhetherItSignedNothingIsAnswered.
    struct Case {
        const char* what;
        int64_t type;
        bool testMode;
        std::vector<HttpResult> answers;
        std::string expected;
        // The number of requests sent, which is also how many scripted answers the run consumed,
        // e.g. 1 when attention itself fails.
        size_t requests;
    } cases[] = {
        {"device does not answer", 0, false, {FT::broken("refused")}, "Uredjaj se ne odaziva!", 1},
        {"status fails", 0, false, {Ok("{}"), FT::answer(500, "{}")}, "Ne mogu pročitati status uredjaja!", 2},
        {"PIN request not sent: the status answer is still in the logs", 0, false,
         {Ok("{}"), kStatusPin, FT::broken("reset")}, "PIN nije korektan!", 3},
        {"PIN answered with an error status", 0, false, {Ok("{}"), kStatusPin, FT::answer(500, "\"0100\"")},
         "PIN nije prihvaćen!", 3},
        {"wrong PIN", 0, false, {Ok("{}"), kStatusPin, Ok("\"2100\"")}, "PIN nije korektan!", 3},
        {"PIN without quotes", 0, false, {Ok("{}"), kStatusPin, Ok("0100")}, "PIN nije korektan!", 3},
        {"last invoice unknown", 8, false, {Ok("{}"), kStatus, Ok(R"({"x":1})")}, "Zadnji račun nepoznat!", 3},
        {"reprint of an unknown id", 9, false, {Ok("{}"), kStatus, FT::answer(404, "not found")},
         "Račun nije fiskalizovan", 3},
        {"invoice refused by the device", 0, false, {Ok("{}"), kStatus, FT::answer(400, R"({"messages":"x"})")},
         "Desila se greška u fiskalizaciji!", 3},
        {"invoice never reached the device", 0, false,
         {Ok("{}"), kStatus, FT::unreachable("refused"), FT::answer(404, "{}")}, "Greška u računu!", 4},
        // An answer without a verdict is no verdict: the device is asked, and says it signed nothing.
        {"answer without messages", 0, false,
         {Ok("{}"), kStatus, Ok(R"({"invoiceNumber":"1"})"), FT::answer(404, "{}")}, "Fiskalizacija nije uspješna!", 4},
        {"empty messages", 0, false, {Ok("{}"), kStatus, Ok(R"({"messages":""})"), FT::answer(404, "{}")},
         "Fiskalizacija nije uspješna!", 4},
        {"not JSON", 0, false, {Ok("{}"), kStatus, Ok("OK"), FT::answer(404, "{}")}, "Fiskalizacija nije uspješna!", 4},
        {"server error, signed nothing", 0, false, {Ok("{}"), kStatus, FT::answer(503, "{}"), FT::answer(404, "{}")},
         "Desila se greška u fiskalizaciji!", 4},
        {"Cyrillic success in test mode", 0, true, {Ok("{}"), kStatus, Ok(kOk)}, "Fiskalizacija nije uspješna!", 3},
        {"last invoice not a success carries the device's text", 8, false,
         {Ok("{}"), kStatus, Ok(R"({"invoiceResponse":{"messages":"Грешка 12"}})")},
         "Fiskalizacija nije uspješna!\rГрешка 12", 3},
    };
    // A fresh Rig per case keeps a refused PIN, ledger entries or model fields from one row out of
    // the next.
    for (const auto& c : cases) {
        Rig rig(c.type);
        rig.run.testMode = c.testMode;
        // With printUredjaj 2 a success calls onPrint, so the empty prints checked below show that
        // a failure prints nothing.
        rig.run.printUredjaj = 2;
        // script() takes an initializer list, so the case's vector is assigned to the queue
        // directly.
        rig.transport.script.assign(c.answers.begin(), c.answers.end());
        const auto outcome = rig.fisk.Fiscalize();
        EXPECT_EQ(outcome.kind, FiscalOutcome::Kind::Failed) << c.what;
        EXPECT_EQ(outcome.text, c.expected) << c.what;
        // FiskGreska carries the same text as the outcome.
        EXPECT_EQ(rig.fisk.FiskGreska, c.expected) << c.what;
        EXPECT_EQ(rig.transport.sent.size(), c.requests) << c.what;
        EXPECT_EQ(rig.resultSteps, 1) << c.what << ": the result step always runs";
        EXPECT_TRUE(rig.prints.empty()) << c.what;
        // No device number is written on failure.
        EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "") << c.what;
    }
}

TEST(Fiscalizer, SuccessStoresTheAnswerAndPrintsAsSet) {
    Rig rig;
    // printUredjaj 2 makes the fiscalizer call onPrint with renderPrint as the form; the second
    // Rig uses 1, where onPrint is not called.
    rig.run.printUredjaj = 2;
    rig.run.renderPrint = 0;
    // Answers in request order: attention, status requiring a PIN, the PIN accepted, the invoice
    // signed.
    rig.script({Ok("{}"), kStatusPin, Ok("\"0100\""), Ok(kOk)});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");
    EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/attention", "GET /api/status", "POST /api/pin",
                                                     "POST /api/invoices"}));
    EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "RX4F7Y5L-RX4F7Y5L-139");
    EXPECT_EQ(rig.model.Invoice.field("PFRvrijeme").asString(), "2024-03-12T07:47:38.530+01:00");
    ASSERT_EQ(rig.model.TaxItems.recordCount(), 1u);
    // The tax amount is stored both as the answer's text and as an exact currency, 9.9099 with no
    // rounding to two places.
    EXPECT_EQ(rig.model.TaxItems.field("amount").asString(), "9.9099");
    EXPECT_EQ(rig.model.TaxItems.field("KIntAmount").asCurrency(), 9.9099_cur);
    EXPECT_EQ(rig.fisk.answer().journal, "ФИСКАЛНИ РАЧУН\r\nКРАЈ");
    EXPECT_EQ(rig.fisk.answer().verificationUrl, "https://v/x");
    EXPECT_EQ(rig.fisk.answer().receiptPngBase64, "iVBOR");
    EXPECT_EQ(rig.prints, (std::vector<int64_t>{0}));
    EXPECT_EQ(rig.resultSteps, 1);

    // The device prints itself: Kovira does not.
    Rig device;
    device.run.printUredjaj = 1;
    // An answer holding only a non-empty messages field is enough for success, unlike the rows
    // with empty or missing messages in the failure table.
    device.script({Ok("{}"), kStatus, Ok(R"({"messages":"Success"})")});
    device.fisk.Fiscalize();
    EXPECT_EQ(device.fisk.FiskGreska, "");
    EXPECT_TRUE(device.prints.empty());
}

// Type 8 asks GET /api/invoices/last with Slip layout and PNG; the answer's fields sit under
// invoiceResponse, while the image is read from the top-level receiptImageBase64 into
// receiptPngBase64.
TEST(Fiscalizer, LastInvoiceReadsUnderItsEnvelopeAndTheImageAtTheTop) {
    Rig rig(8);
    rig.script({Ok("{}"), kStatus,
                Ok(R"({"invoiceResponse":{"messages":"Success","invoiceNumber":"L-1","sdcDateTime":"2024-01-01T00:00:00",)"
                   R"("taxItems":[],"journal":"J","verificationUrl":"U"},"receiptImageBase64":"IMG"})")});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");
    EXPECT_EQ(rig.paths().back(), "GET /api/invoices/last?receiptLayout=Slip&imageFormat=Png");
    EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "L-1");
    EXPECT_EQ(rig.fisk.answer().receiptPngBase64, "IMG");
    EXPECT_EQ(rig.fisk.answer().journal, "J");
}

// What the device returned belongs to the run that got it: a failed run
// leaves nothing of the sale before it to print or to answer with, and a
// sale answered from the ledger has the record's number, time and URL only.
TEST(Fiscalizer, TheAnswerKeptIsThatOfTheLastRun) {
    Rig rig;
    rig.script({Ok("{}"), kStatus, Ok(kOk)});
    rig.fisk.Fiscalize();
    ASSERT_EQ(rig.fisk.FiskGreska, "");
    const DeviceAnswer& a = rig.fisk.answer();
    EXPECT_EQ(a.invoiceNumber, "RX4F7Y5L-RX4F7Y5L-139");
    EXPECT_EQ(a.sdcDateTime, "2024-03-12T07:47:38.530+01:00");
    ASSERT_EQ(a.taxItems.size(), 1u);
    EXPECT_EQ(a.taxItems[0].amount, "9.9099");
    // json holds the raw answer body.
    EXPECT_NE(a.json.find("RX4F7Y5L-RX4F7Y5L-139"), std::string::npos);

    // Changing RequestId makes the next run a different sale.
    auto requestId = [&rig](const char* id) {
        rig.model.Invoice.edit();
        rig.model.Invoice.field("RequestId").setValue(Value(std::string(id)));
        rig.model.Invoice.post();
    };
    requestId("{11111111-2222-3333-4444-555555555555}");
    // Attention fails, so the run ends at its first request, and the previous sale's answer must
    // not survive it.
    rig.script({FT::broken("refused")});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, msg::kNoAttention);
    EXPECT_TRUE(rig.fisk.answer().empty());
    EXPECT_EQ(rig.fisk.answer().journal, "");

    // Asked again under its own id, the first sale is answered from the ledger.
    requestId("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    // An empty script: any request would get no answer, so the checks below show the run needed
    // none.
    rig.script({});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");
    EXPECT_EQ(rig.fisk.answer().invoiceNumber, "RX4F7Y5L-RX4F7Y5L-139");
    EXPECT_EQ(rig.fisk.answer().sdcDateTime, "2024-03-12T07:47:38.530+01:00");
    EXPECT_EQ(rig.fisk.answer().verificationUrl, "https://v/x");
    // Only number, time and URL come from the ledger record; journal and image stay empty.
    EXPECT_EQ(rig.fisk.answer().journal, "");
    EXPECT_EQ(rig.fisk.answer().receiptPngBase64, "") << "the picture of the first answer is not this one's";
}

TEST(Fiscalizer, AnInvoiceThatGotNoAnswerButWasSignedIsNotSignedAgain) {
    Rig rig;
    int recovered = 0;
    rig.fisk.onRecovered = [&] { ++recovered; };
    // The invoice POST times out, so the run asks the device by request id, gets kOk and takes
    // that as the signature instead of posting again.
    rig.script({Ok("{}"), kStatus, FT::broken("Operation timed out"), Ok(kOk)});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");
    // onRecovered fires once, for the answer found by the lookup.
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(rig.paths().back(), "GET /api/invoices/request/0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "RX4F7Y5L-RX4F7Y5L-139");
    // The transport's error text is shown once through the prompter.
    EXPECT_EQ(rig.prompter.texts(), (std::vector<std::string>{"Operation timed out"}));
}

TEST(Fiscalizer, ARefusedPinIsNotSentAgainUntilItChanges) {
    Rig rig;
    // The wrong-PIN answer: the run fails and the PIN is marked refused.
    rig.script({Ok("{}"), kStatusPin, Ok("\"2100\"")});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "PIN nije korektan!");
    EXPECT_TRUE(rig.fisk.pinRefused());

    rig.transport.sent.clear();
    // With the same PIN the second run stops after status: only two answers are scripted and only
    // two requests go out.
    rig.script({Ok("{}"), kStatusPin});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "PIN nije korektan!");
    EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/attention", "GET /api/status"}));

    // device.pin is read through Rig's lambdas, so this change reaches the next run and lets the
    // PIN be posted again: four requests, signed.
    rig.device.pin = "4321";
    rig.transport.sent.clear();
    rig.script({Ok("{}"), kStatusPin, Ok("\"0100\""), Ok(kOk)});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");
    EXPECT_EQ(rig.transport.sent.size(), 4u);
}

TEST(Fiscalizer, OnlyThePinCommandOfTheConsoleLetsARefusedPinGoAgain) {
    Rig rig;
    rig.script({Ok("{}"), kStatusPin, Ok("\"2100\"")});
    rig.fisk.Fiscalize();
    ASSERT_TRUE(rig.fisk.pinRefused());

    // A console command other than pin leaves the refusal in place.
    rig.script({Ok("{}")});
    // An answered command returns an empty string.
    EXPECT_EQ(rig.fisk.SendConsoleCommand("status"), "");
    EXPECT_TRUE(rig.fisk.pinRefused()) << "another command is no new try of the PIN";

    // The pin command posts the current PIN; once it is accepted the refusal is cleared.
    rig.script({Ok("\"0100\"")});
    EXPECT_EQ(rig.fisk.SendConsoleCommand("pin"), "");
    EXPECT_FALSE(rig.fisk.pinRefused());
    EXPECT_EQ(rig.paths().back(), "POST /api/pin");

    rig.transport.sent.clear();
    // This status answer asks for no PIN, so three requests complete the sale.
    rig.script({Ok("{}"), kStatus, Ok(kOk)});
    rig.fisk.Fiscalize();
    EXPECT_EQ(rig.fisk.FiskGreska, "");

    // A command that gets no answer says why.
    rig.script({FT::broken("Connection refused")});
    // When no answer comes, the transport's error text is returned.
    EXPECT_EQ(rig.fisk.SendConsoleCommand("attention"), "Connection refused");
}

TEST(Fiscalizer, NoRunStartsInsideAnother) {
    Rig rig;
    bool nested = true;
    // The result step tries to start a second run from inside the first; started() false shows it
    // was refused.
    rig.fisk.onResultStep = [&] { nested = rig.fisk.Fiscalize().started(); };
    rig.script({Ok("{}"), kStatus, Ok(kOk)});
    EXPECT_TRUE(rig.fisk.Fiscalize().started());
    EXPECT_FALSE(nested);
    // Only the outer run's three requests went out, and busy() is false again once it returns.
    EXPECT_EQ(rig.transport.sent.size(), 3u);
    EXPECT_FALSE(rig.fisk.busy());
}

TEST(Fiscalizer, ARequestIdStandsForOneSale) {
    // RequestId as it appears in the ledger and in lookup URLs: upper-case hex without braces or
    // dashes.
    const std::string reqId = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
    // Drops the closing brace of kOk and appends a totalAmount field, e.g. withTotal("2.00") ends
    // in "iVBOR","totalAmount":2.00}.
    auto withTotal = [](const char* total) {
        std::string a = kOk;
        return a.substr(0, a.size() - 1) + R"(,"totalAmount":)" + total + "}";
    };
    // arrange seeds the model or ledger before the run; sent is the expected request list and
    // number the expected PFRnumber.
    struct Case {
        const char* what;
        std::function<void(Rig&)> arrange;
        std::vector<HttpResult> answers;
        std::string expected;
        std::vector<std::string> sent;
        std::string number;
    } cases[] = {
        {"an id that cannot be sent or name a result file",
         [](Rig& r) {
             // An id with path characters is refused before any request is made.
             r.model.Invoice.edit();
             r.model.Invoice.field("RequestId").setValue(Value(std::string("../../x")));
             r.model.Invoice.post();
         },
         {}, msg::kBadRequestId, {}, ""},
        {"an id already signed for another sale",
         [&](Rig& r) { r.ledger.recordSigned(reqId, std::string(64, 'f'), "OTHER-1", "t", "u"); }, {},
         msg::kRequestIdReused, {}, ""},
        {"an id sent for another sale whose fate is unknown",
         [&](Rig& r) { r.ledger.recordSent(reqId, std::string(64, 'f')); }, {}, msg::kRequestIdReused, {}, ""},
        {"an id another sale was refused under is free again",
         [&](Rig& r) { r.ledger.recordRefused(reqId, std::string(64, 'f')); }, {Ok("{}"), kStatus, Ok(kOk)}, "",
         {"GET /api/attention", "GET /api/status", "POST /api/invoices"}, "RX4F7Y5L-RX4F7Y5L-139"},
        {"the same sale again after it was signed: answered from the record",
         [&](Rig& r) { r.ledger.recordSigned(reqId, SaleDigest(r.model), "SAME-1", "2024-01-01T10:00:00", "U"); }, {},
         "", {}, "SAME-1"},
        {"the device answers with another sale signed under this id earlier",
         [](Rig&) {}, {Ok("{}"), kStatus, Ok(withTotal("99.00"))}, msg::kRequestIdReused,
         {"GET /api/attention", "GET /api/status", "POST /api/invoices"}, ""},
        {"the device's total is this sale's", [](Rig&) {}, {Ok("{}"), kStatus, Ok(withTotal("2.00"))}, "",
         {"GET /api/attention", "GET /api/status", "POST /api/invoices"}, "RX4F7Y5L-RX4F7Y5L-139"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.run.printUredjaj = 2;
        // The seeded entries carry a digest of 64 'f' characters, which differs from
        // SaleDigest(model), so the ledger treats them as another sale; only the SAME-1 row uses
        // this sale's digest.
        c.arrange(rig);
        rig.transport.script.assign(c.answers.begin(), c.answers.end());
        // started() is true even for a run refused before any request.
        ASSERT_TRUE(rig.fisk.Fiscalize().started());
        EXPECT_EQ(rig.fisk.FiskGreska, c.expected);
        EXPECT_EQ(rig.paths(), c.sent);
        EXPECT_EQ(rig.resultSteps, 1) << "every outcome is answered";
        EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), c.number);
        // A print is expected only when a number was set and requests went out: the SAME-1 row has
        // a number but no requests, so 0.
        EXPECT_EQ(rig.prints.size(), c.number.empty() || c.sent.empty() ? 0u : 1u) << "a record is not printed again";
    }
}

// The device may have signed it, and the question by request id gets no
// clear answer: nothing is answered, stored or printed, and the next run asks
// again before it sends anything.
TEST(Fiscalizer, WhenTheDeviceCannotSayWhetherItSignedNothingIsAnswered) {
    // The lookup by request id, which must be the last request of each first run.
    const std::string lookup = "GET /api/invoices/request/0A1B2C3D4E5F60718293A4B5C6D7E8F9";
    // Each row pairs a failed invoice request with an inconclusive lookup: a failure, a non-404
    // error, a body that is not an invoice, or a 404 after a lost or gateway-failed answer.
    struct Case {
        const char* what;
        HttpResult invoice, ask;
    } cases[] = {
        {"lost answer, the question fails too", FT::broken("timeout"), FT::broken("timeout")},
        {"lost answer, the question gets 500", FT::broken("reset"), FT::answer(500, "{}")},
        {"lost answer, the question gets garbage", FT::broken("reset"), Ok("<html>")},
        {"lost answer, the question gets no invoice number", FT::broken("reset"), Ok(R"({"messages":"x"})")},
        {"a 200 cut short, the question fails", Ok(R"({"messages":"Усп)"), FT::broken("timeout")},
        {"a 503, the question fails", FT::answer(503, "{}"), FT::answer(502, "")},
        // The device may still be working on it: "not found" is no verdict yet.
        {"no answer in time, the device knows no such invoice yet", FT::broken("timeout"), FT::answer(404, "{}")},
        {"the connection cut, the device knows no such invoice yet", FT::broken("reset"), FT::answer(404, "{}")},
        {"a gateway gave up on the device, which knows no such invoice yet", FT::answer(504, ""), FT::answer(404, "{}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.run.printUredjaj = 2;
        rig.script({Ok("{}"), kStatus, c.invoice, c.ask});
        // Pending is neither success nor failure: no result step, no print, no number, and
        // FiskGreska holds kStateUnknown.
        EXPECT_EQ(rig.fisk.Fiscalize().kind, FiscalOutcome::Kind::Pending);
        EXPECT_TRUE(rig.fisk.pending());
        EXPECT_EQ(rig.fisk.FiskGreska, msg::kStateUnknown);
        EXPECT_EQ(rig.resultSteps, 0);
        EXPECT_TRUE(rig.prints.empty());
        EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "");
        EXPECT_EQ(rig.paths().back(), lookup);
        // The ledger entry stays Sent, so the next run asks before posting.
        ASSERT_TRUE(rig.ledger.find("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
        EXPECT_EQ(rig.ledger.find("0A1B2C3D4E5F60718293A4B5C6D7E8F9")->state, LedgerEntry::State::Sent)
            << "never marked refused on an unclear answer";

        // Later the device answers the question: its answer is kept, the invoice is not sent again.
        rig.transport.sent.clear();
        // Three answers: attention, status and the lookup, which now returns kOk; no POST is made.
        rig.script({Ok("{}"), kStatus, Ok(kOk)});
        // done() is true and pending() cleared; the result step runs once, for this run.
        EXPECT_TRUE(rig.fisk.Fiscalize().done());
        EXPECT_FALSE(rig.fisk.pending());
        EXPECT_EQ(rig.fisk.FiskGreska, "");
        EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/attention", "GET /api/status", lookup}));
        EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "RX4F7Y5L-RX4F7Y5L-139");
        EXPECT_EQ(rig.resultSteps, 1);
    }

}

// A device slower than Kovira's time-out: its "not found" right after is
// no refusal. The sale is asked about again, and sent again (under the same
// id) only once the grace period since it was sent is over.
TEST(Fiscalizer, ASlowDeviceIsNeverTakenForARefusal) {
    const std::string reqId = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
    const std::string lookup = "GET /api/invoices/request/" + reqId;
    // A fake clock in seconds fed to the ledger, so the grace period can be stepped exactly.
    std::int64_t clock = 1'700'000'000;
    Rig rig;
    // Resending is allowed once 120 seconds have passed since the invoice was last sent.
    rig.run.resendGraceSeconds = 120;
    rig.ledger.now = [&clock] { return clock; };
    rig.script({Ok("{}"), kStatus, FT::broken("timeout"), FT::answer(404, "{}")});
    EXPECT_EQ(rig.fisk.Fiscalize().kind, FiscalOutcome::Kind::Pending);
    EXPECT_EQ(rig.resultSteps, 0) << "nothing reported";

    // Asked again within the grace period: still not found, still not sent again.
    clock += 119;
    rig.transport.sent.clear();
    rig.script({Ok("{}"), kStatus, FT::answer(404, "{}")});
    // AskDeviceFirst makes the run ask by request id before deciding whether to post.
    EXPECT_EQ(rig.fisk.Fiscalize(Fiscalizer::Start::AskDeviceFirst).kind, FiscalOutcome::Kind::Pending);
    EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/attention", "GET /api/status", lookup}));
    EXPECT_EQ(rig.ledger.find(reqId)->state, LedgerEntry::State::Sent);

    // Past it: sent again under the same id, and the grace starts again from there.
    clock += 1;
    rig.transport.sent.clear();
    rig.script({Ok("{}"), kStatus, FT::answer(404, "{}"), FT::broken("timeout"), FT::answer(404, "{}")});
    EXPECT_EQ(rig.fisk.Fiscalize(Fiscalizer::Start::AskDeviceFirst).kind, FiscalOutcome::Kind::Pending);
    EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/attention", "GET /api/status", lookup,
                                                     "POST /api/invoices", lookup}));
    // Request 3 is the POST; its RequestId header carries the same id as the first send.
    const auto& headers = rig.transport.sent[3].headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>{"RequestId", reqId}),
              headers.end());
    // sentAt moves to this send, 1'700'000'120, so the next grace period counts from here.
    EXPECT_EQ(rig.ledger.find(reqId)->sentAt, clock);

    // The device signs it in the end: its answer is kept, nothing was ever refused.
    clock += 30;
    rig.transport.sent.clear();
    rig.script({Ok("{}"), kStatus, Ok(kOk)});
    EXPECT_TRUE(rig.fisk.Fiscalize(Fiscalizer::Start::AskDeviceFirst).done());
    EXPECT_EQ(rig.model.Invoice.field("PFRnumber").asString(), "RX4F7Y5L-RX4F7Y5L-139");
    // The entry ends Signed and was never marked Refused.
    EXPECT_EQ(rig.ledger.find(reqId)->state, LedgerEntry::State::Signed);
    EXPECT_EQ(rig.resultSteps, 1);
}

// A sale handed over by HTTP: read into the keyed file's own values and
// built through the same mapping; the fiscal queue's hand-over rules.
#include <gtest/gtest.h>

#include "core/api/ApiQueue.h"
#include "core/api/SaleBody.h"
#include "core/device/InvoiceModel.h"
#include "core/device/RequestLedger.h"
#include "core/inbox/KvrFile.h"
#include "core/platform/Platform.h"

using kv::api::ReadSaleBody;

namespace {

// Reads the body under the given request id and, when it parses, fills the model using ',' as the
// decimal separator. A read failure is recorded as a test failure with its problem text and leaves
// the model untouched.
kv::device::InvoiceModel& Built(kv::device::InvoiceModel& m, const std::string& body, const std::string& id = "R1") {
    auto read = ReadSaleBody(body, id);
    EXPECT_TRUE(read.sale) << read.problem;
    if (read.sale) kv::inbox::FillInvoiceModel(*read.sale, m, ',');
    return m;
}

// Gives the field as text formatted by its own definition, so values are compared in the form the
// table holds them.
std::string Text(const kv::MemTable& t, std::size_t row, const char* field) {
    const auto i = t.field(field).index();
    return kv::FieldText(t.fieldDefs()[i], t.valueAt(row, i));
}

}  // namespace

TEST(ApiSale, BuildsTheSameSaleAsItsKeyedFile) {
    kv::platform::SetDecimalSeparator(',');
    const std::string kvr =
        "Invoice#0#invoiceType#0\nInvoice#0#transactionType#1\nInvoice#0#RequestId#R1\nInvoice#0#cashier#Ana\n"
        "Invoice#0#referentDocumentNumber#AB-1\nInvoice#0#omitQRCodeGen#1\n"
        "Items#1#gtin#3870000000011\nItems#1#name#Kafa\nItems#1#quantity#2\nItems#1#unitPrice#2,50\n"
        "Items#1#totalAmount#5,00\nItems#1#labels#E\nItems#2#name#Sok\nItems#2#quantity#0,5\n"
        "Items#2#unitPrice#3\nItems#2#totalAmount#1,50\nItems#2#labels#A\n"
        "Payment#1#amount#6,50\nPayment#1#paymentType#1\n";
    kv::device::InvoiceModel fromFile, fromJson, fromText;
    auto input = kv::inbox::MakeInputFileTable();
    kv::inbox::LoadKvr(kvr, input, fromFile, ',', "UTF-8");
    // Describes the same sale as the keyed file, with options nested and labels given once as a
    // list and once as a plain string.
    const std::string json = R"({"invoiceType":0,"transactionType":1,"cashier":"Ana","referentDocumentNumber":"AB-1",
        "options":{"omitQRCodeGen":1},
        "items":[{"gtin":"3870000000011","name":"Kafa","quantity":2,"unitPrice":2.50,"totalAmount":5,"labels":["E"]},
                 {"name":"Sok","quantity":0.5,"unitPrice":3,"totalAmount":1.5,"labels":"A"}],
        "payment":[{"amount":6.5,"paymentType":1}]})";
    Built(fromJson, json);
    // Numbers as text, in either decimal form.
    std::string asText = json;
    // Turns three members into strings: "0,5" with a comma, "6.50" with a point, and a quoted
    // integer. Each must still read as the same value.
    for (auto [from, to] : {std::pair<std::string, std::string>{"\"quantity\":0.5", "\"quantity\":\"0,5\""},
                            {"\"amount\":6.5", "\"amount\":\"6.50\""}, {"\"transactionType\":1", "\"transactionType\":\"1\""}})
        asText.replace(asText.find(from), from.size(), to);
    Built(fromText, asText);

    // Equal digests show that all three sources build the same sale.
    EXPECT_EQ(kv::device::SaleDigest(fromJson), kv::device::SaleDigest(fromFile));
    EXPECT_EQ(kv::device::SaleDigest(fromText), kv::device::SaleDigest(fromFile));
    ASSERT_EQ(fromJson.Items.recordCount(), 2u);
    EXPECT_EQ(Text(fromJson.Items, 1, "quantity"), Text(fromFile.Items, 1, "quantity"));
    // The JSON has no RequestId, so this value comes from the id passed to ReadSaleBody.
    EXPECT_EQ(Text(fromJson.Invoice, 0, "RequestId"), "R1");
    EXPECT_EQ(Text(fromJson.Invoice, 0, "omitQRCodeGen"), "1");
}

TEST(ApiSale, EveryPaymentIsARecordAndAnEmptyLabelListIsNoLabel) {
    kv::device::InvoiceModel m;
    // The null cashier must read as empty text, and the empty label list as no label.
    Built(m, R"({"items":[{"name":"x","totalAmount":5,"labels":[]}],
                 "payment":[{"amount":2,"paymentType":1},{"amount":3,"paymentType":2}],"cashier":null})");
    ASSERT_EQ(m.Payment.recordCount(), 2u);
    EXPECT_EQ(Text(m.Payment, 1, "paymentType"), "2");
    EXPECT_EQ(Text(m.Items, 0, "labels"), "");
    EXPECT_EQ(Text(m.Invoice, 0, "cashier"), "");
}

TEST(ApiSale, AValueThatDoesNotConvertNamesItsMember) {
    auto read = ReadSaleBody(R"({"items":[{"name":"x"},{"name":"y","unitPrice":"2,5,0"}]})", "R1");
    ASSERT_TRUE(read.sale);
    kv::device::InvoiceModel m;
    try {
        kv::inbox::FillInvoiceModel(*read.sale, m, ',');
        FAIL() << "converted";
    } catch (const kv::inbox::KvrLoadError& e) {
        // The message must start with the member's path, where the item index counts from 0,
        // followed by the text that failed to convert.
        EXPECT_EQ(std::string(e.what()).rfind("items[1].unitPrice: '2,5,0'", 0), 0u) << e.what();
    }
}

TEST(ApiQueue, OneJobPerIdAndEveryWaitingCallAnswered) {
    // Here A and B fill the queue, so C is refused with Full.
    kv::api::ApiQueue q(2);
    auto job = [](const std::string& id, const std::string& digest) {
        auto j = std::make_shared<kv::api::ApiJob>();
        j->reqId = id;
        j->digest = digest;
        return j;
    };
    auto a = job("A", "d1"), a2 = job("A", "d1"), other = job("A", "d2"), b = job("B", "d1"), c = job("C", "d1");
    EXPECT_EQ(q.submit(a), kv::api::ApiQueue::Submit::Queued);
    // The same sale again joins the job under way; another sale under its id is refused.
    EXPECT_EQ(q.submit(a2), kv::api::ApiQueue::Submit::Joined);
    // Joining hands back the job already queued, so both callers wait on the same object.
    EXPECT_EQ(a2, a);
    EXPECT_EQ(q.submit(other), kv::api::ApiQueue::Submit::Conflict);
    EXPECT_EQ(q.submit(b), kv::api::ApiQueue::Submit::Queued);
    EXPECT_EQ(q.submit(c), kv::api::ApiQueue::Submit::Full);

    int told = 0;
    a->whenFinished([&] { ++told; });
    auto taken = q.next();
    EXPECT_EQ(taken, a) << "arrival order";
    EXPECT_EQ(q.unfinished("A"), a) << "running is still unfinished";
    // Completing the job runs the callback registered through whenFinished once, and the id stops
    // counting as unfinished.
    q.complete(taken, {200, "{}"});
    EXPECT_EQ(told, 1);
    EXPECT_EQ(q.unfinished("A"), nullptr);

    // Closing answers what waits and refuses what comes.
    q.close({503, "stop"});
    ASSERT_TRUE(b->reply());
    EXPECT_EQ(b->reply()->status, 503);
    EXPECT_EQ(q.submit(c), kv::api::ApiQueue::Submit::Closed);
}

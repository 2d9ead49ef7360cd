// Devices in the field through the headless service: an invoice signed with a
// Latin-script answer is answered as signed, and a refusal's own words reach
// the service's log while the result file keeps its fixed text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "FiscalSimulator.h"
#include "sim_support.h"
#include "core/app/AppContext.h"
#include "core/app/Service.h"
#include "core/inbox/CodePage.h"
#include "core/platform/Platform.h"
#include "core/util/ScriptedPrompter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kv::test::ReadAll;

// Runs the headless service against a simulated device and checks what lands in the output folder
// and in the service's log. Kvr builds one input file of Name#index#field#value lines with CR LF
// ends and comma decimals, matching the ',' separator that SetUp sets. serve starts the simulator,
// writes the ini and the input file, and starts the context. It then runs RunService on a thread
// and polls for the result file for up to 10 s. Finally it stops the thread and returns everything
// the service wrote.
std::string Kvr(const std::string& requestId) {
    return "Invoice#0#invoiceType#0\r\nInvoice#0#transactionType#0\r\nInvoice#0#RequestId#" + requestId +
           "\r\nInvoice#0#invoiceNumber#N1\r\nItems#1#name#Kafa\r\nItems#1#quantity#2\r\nItems#1#unitPrice#2,50\r\n"
           "Items#1#totalAmount#5,00\r\nItems#1#labels#E\r\nPayment#1#amount#5,00\r\nPayment#1#paymentType#1\r\n";
}

class FieldAnswers : public ::testing::Test {
protected:
    void SetUp() override { kv::platform::SetDecimalSeparator(','); }
    // Stopping the simulator here also covers tests whose assertions fail partway through serve.
    void TearDown() override { sim.stop(); }
    // Runs the service until the result file of `id` is there; returns its log.
    std::string serve(const kv::sim::Config& cfg, const std::string& id) {
        const int port = kv::test::StartSimulator(sim, kv::test::QuietDevice(cfg));
        dirs.writeIni(kv::test::InboxSettings(port, root / "ulaz", root / "izlaz", 50));
        std::ofstream(root / "ulaz" / (id + ".kvr"), std::ios::binary) << Kvr(id);
        kv::ScriptedPrompter prompter;
        kv::AppContext ctx((root / "kovira.ini").string(), prompter, (root / "locks").string());
        EXPECT_EQ(ctx.Start(), kv::AppContext::StartResult::Ok);
        std::ostringstream out;
        std::atomic<bool> stop{false};
        // The service writes only to out. This thread just watches the file system for the result.
        std::thread service([&] { kv::RunService(ctx, out, stop); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(root / "izlaz" / (id + ".kvr")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // stop is set whether or not the file appeared. If the 10 s ran out, the test's own checks
        // on the result file then fail.
        stop = true;
        service.join();
        return out.str();
    }

    // Each test gets a scratch folder named after it. root refers into dirs, so it must stay
    // declared after dirs, which is initialised first.
    kv::test::ScratchFolder dirs{"kv_field_", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path& root = dirs.root;
    kv::sim::FiscalSimulator sim;
};

}  // namespace

TEST_F(FieldAnswers, AnInvoiceSignedInLatinScriptIsAnsweredAsSigned) {
    kv::sim::Config cfg;
    cfg.successMessage = "Uspješno";
    serve(cfg, "L1");
    const std::string result = ReadAll(root / "izlaz" / "L1.kvr");
    ASSERT_EQ(sim.signedInvoices().size(), 1u);
    // The first line of the result file must be the number the device gave the invoice it signed.
    EXPECT_EQ(result.substr(0, result.find("\r\n")), sim.signedInvoices()[0].invoiceNumber);
}

TEST_F(FieldAnswers, ARefusalsWordsReachTheLogNotTheResultFile) {
    // Only the first invoice POST is refused, with 400 and a JSON body whose message is in
    // Cyrillic.
    sim.injectFault("POST", "/api/invoices",
                    kv::sim::Fault::httpStatus(400, R"({"message":"Неисправан ПИБ купца","code":"2310"})"), 1);
    const std::string log = serve({}, "R1");
    // The result file holds two empty lines and the fixed error text passed through EncodeText,
    // while the device's own words appear only in the log.
    EXPECT_EQ(ReadAll(root / "izlaz" / "R1.kvr"),
              "\r\n\r\n" + kv::inbox::EncodeText("Desila se greška u fiskalizaciji!") + "\r\n");
    EXPECT_NE(log.find("/api/invoices -> 400 Bad Request: Неисправан ПИБ купца"), std::string::npos) << log;
}

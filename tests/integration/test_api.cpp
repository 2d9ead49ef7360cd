// The HTTP interface end to end: `kovira --service` as a process of its own,
// the simulated device in the test's process, calls over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <rapidjson/document.h>

#include "FiscalSimulator.h"
#include "api_support.h"
#include "core/device/DeviceClient.h"
#include "core/platform/Platform.h"
#include "service_process.h"
#include "sim_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::ApiCall;
using kv::test::ApiClient;
using kv::test::ReadAll;
using kv::test::SaleJson;

namespace {

// Returns the named member only when the body parses as a JSON object and that member is a string.
// Anything else, including an unparsable body, gives an empty string, so an absent member and an
// empty one look alike.
std::string Member(const std::string& json, const char* name) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember(name) || !d[name].IsString()) return {};
    return d[name].GetString();
}

// Pads n to twelve digits at the end of a fixed braced pattern, e.g. Id(7) ends in
// "-000000000007}". Distinct n always gives distinct ids.
std::string Id(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{A0000000-0000-4000-8000-%012d}", n);
    return buf;
}
// The id in the form DeviceClient::ReqID gives it, which is the form the simulator's timesSigned
// is asked with.
std::string SentId(const std::string& id) { return kv::device::DeviceClient::ReqID(id); }

// One service with its settings, folders and log; the device in the test.
class ApiTest : public ::testing::Test {
protected:
    // Folders named after the running test, so each test has its own inbox, outbox, copy and log.
    kv::test::ScratchFolder dirs{"kv_api_", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    kv::sim::FiscalSimulator sim;
    int simPort = 0;
    // Each test runs its own copy of KOVIRA_EXE, which SetUp makes executable.
    fs::path exe = dirs.root / "kovira";
    fs::path log = dirs.root / "service.log";
    pid_t pid = -1;
    int port = 0;

    void SetUp() override {
        simPort = kv::test::StartSimulator(sim);
        ASSERT_GT(simPort, 0);
        fs::copy_file(KOVIRA_EXE, exe);
        fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    }
    void TearDown() override { stop(); }

    // Settings: the device, the folders, and `api` as the "[Api]" section's lines.
    void settings(const std::string& api, const std::string& global = {}) {
        // The device settings come first, then any extra lines for the section that precedes
        // "[Api]", and `api` last, so its lines fall in that section.
        dirs.writeIni(kv::test::InboxSettings(simPort, dirs.in, dirs.out, 500) + global + "[Api]\n" + api);
    }
    // Starts the service and waits until it listens; false when it ended instead.
    bool start(bool appendLog = false) {
        // The service's output goes to the log, and the port is read from its "api on" line. This
        // is how a Port=0 setting learns the port actually bound. The log is polled every 10 ms
        // for up to 20 s.
        pid = kv::test::SpawnService(exe, log, dirs.root / "run", appendLog);
        const std::regex listening("api on 127\\.0\\.0\\.1:([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            const std::string text = ReadAll(log);
            // The last start's line (the log may hold an earlier one).
            for (auto it = std::sregex_iterator(text.begin(), text.end(), listening); it != std::sregex_iterator(); ++it)
                m = *it;
            int status = 0;
            // With an appended log, a line at or before startedAt_ belongs to an earlier start and
            // is ignored. For example, if the first start's line was at offset 100, a restart is
            // only accepted once a line appears past 100.
            if (!m.empty() && (!appendLog || text.rfind("api on") > startedAt_)) {
                port = std::stoi(m[1]);
                startedAt_ = text.rfind("api on");
                return true;
            }
            // A service that ended before listening is reaped without blocking and reported as
            // false.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Runs the service to its end (it refuses to start); its exit code.
    int runToEnd() {
        // Blocks until the process ends; a process ended by a signal gives -1 rather than an exit
        // code.
        pid = kv::test::SpawnService(exe, log, dirs.root / "run");
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Does nothing when no service is running. It waits for the process so it is reaped, and
    // clears pid so TearDown does not signal it twice.
    void stop(int sig = SIGTERM) {
        if (pid <= 0) return;
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // The number of signing requests the simulator received, counted as POSTs to /api/invoices.
    std::size_t invoiceRequests() const {
        std::size_t n = 0;
        for (const auto& r : sim.requests()) n += r.method == "POST" && r.path == "/api/invoices";
        return n;
    }

private:
    // Offset in the log of the last accepted "api on" line, used by appended restarts.
    std::size_t startedAt_ = 0;
};

TEST_F(ApiTest, EveryStatusOfASale) {
    // With Token=secret set, every call must carry that token, as checked at the end.
    settings("Port=0\nToken=secret\n");
    ASSERT_TRUE(start()) << ReadAll(log);
    ApiClient api(port, "secret");
    const std::string id = Id(1);

    // Signed: the device's answer and the id.
    ApiCall signedCall = api.post(id, SaleJson());
    // A signed sale answers 200 with the device's invoice number and counter and with the caller's
    // own id as requestId.
    ASSERT_EQ(signedCall.status, 200) << signedCall.body;
    const auto invoices = sim.signedInvoices();
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(Member(signedCall.body, "invoiceNumber"), invoices[0].invoiceNumber);
    EXPECT_EQ(Member(signedCall.body, "requestId"), id);
    EXPECT_EQ(Member(signedCall.body, "invoiceCounter"), invoices[0].invoiceCounter);
    for (const char* m : {"sdcDateTime", "verificationUrl", "journal", "taxItems", "totalAmount"})
        EXPECT_NE(signedCall.body.find(std::string("\"") + m + "\""), std::string::npos) << m;
    EXPECT_EQ(invoices[0].cashier, "Ana");

    // The same sale again (numbers now as text): the recorded answer, nothing sent.
    const std::size_t sent = invoiceRequests();
    // The same sale with its numbers written as text counts as identical. The recorded answer
    // returns, and no further signing request reaches the device.
    ApiCall replay = api.post(id, SaleJson("Kafa", 2, true));
    EXPECT_EQ(replay.status, 200) << replay.body;
    EXPECT_EQ(Member(replay.body, "invoiceNumber"), invoices[0].invoiceNumber);
    EXPECT_EQ(invoiceRequests(), sent);
    EXPECT_EQ(sim.timesSigned(SentId(id)), 1);

    // Another sale under that id.
    ApiCall conflict = api.post(id, SaleJson("Čaj"));
    // A different sale under an already used id is a conflict, 409, and nothing is signed.
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(Member(conflict.body, "error"), "RequestId je već iskorišten za drugi račun!");

    // Asked by its id, in either form.
    for (const std::string& asked : {SentId(id), id}) {
        // The state can be asked for by the id as sent by the caller and in its ReqID form, and
        // both give the same signed answer.
        ApiCall state = api.get("/api/v1/invoices/" + asked);
        EXPECT_EQ(state.status, 200) << state.body;
        EXPECT_EQ(Member(state.body, "status"), "signed");
        EXPECT_EQ(Member(state.body, "invoiceNumber"), invoices[0].invoiceNumber);
    }
    EXPECT_EQ(api.get("/api/v1/invoices/" + SentId(Id(99))).status, 404);

    // The device refuses: 422 with its words; it cannot be reached: 503.
    sim.injectFault("POST", "/api/invoices", kv::sim::Fault::httpStatus(400, R"({"message":"Neispravan PIB kupca"})"));
    ApiCall refused = api.post(Id(2), SaleJson());
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_EQ(Member(refused.body, "error"), "Desila se greška u fiskalizaciji!");
    EXPECT_NE(Member(refused.body, "device").find("Neispravan PIB kupca"), std::string::npos) << refused.body;
    ApiCall failedState = api.get("/api/v1/invoices/" + SentId(Id(2)));
    EXPECT_EQ(Member(failedState.body, "status"), "failed") << failedState.body;
    EXPECT_EQ(Member(failedState.body, "error"), "Desila se greška u fiskalizaciji!");

    // With /api/attention refused, the device counts as unreachable: 503, and the id stays unused.
    sim.injectFault("", "/api/attention", kv::sim::Fault::refuse(), 0);
    ApiCall unreachable = api.post(Id(3), SaleJson());
    EXPECT_EQ(unreachable.status, 503);
    EXPECT_EQ(Member(unreachable.body, "error"), "Uredjaj se ne odaziva!");
    sim.clearFaults();
    // A refused id is free again: the same id signs once the device is back.
    EXPECT_EQ(api.post(Id(3), SaleJson()).status, 200);

    // Status: version, device, queue.
    ApiCall status = api.get("/api/v1/status");
    // The status shows a reachable device and an empty queue once the earlier calls have settled.
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"device\":true"), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"queue\":0"), std::string::npos) << status.body;

    // Without the token, or with another: 401 for every call.
    ApiClient stranger(port), wrong(port, "secreT");
    // The token comparison respects letter case: "secreT" fails like no token at all, for reads as
    // well as sales, and Id(4) never reaches the device.
    EXPECT_EQ(stranger.post(Id(4), SaleJson()).status, 401);
    EXPECT_EQ(wrong.post(Id(4), SaleJson()).status, 401);
    EXPECT_EQ(stranger.get("/api/v1/status").status, 401);
    EXPECT_EQ(wrong.get("/api/v1/invoices/" + SentId(id)).status, 401);
    EXPECT_EQ(sim.timesSigned(SentId(Id(4))), 0);

    // Every log line is one line of its own.
    stop();
    // The log is read only after stop, so every line written is in it; no carriage return may
    // appear anywhere.
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("api: " + id + ": signed"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(ApiTest, HostileCallsAreRefusedAndNothingIsSent) {
    settings("Port=0\n");
    ASSERT_TRUE(start()) << ReadAll(log);
    ApiClient api(port);
    // 5000 opening brackets followed by 5000 closing ones, valid JSON far deeper than allowed.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Every case uses its own id and expects a status plus a fragment of the reply's "error". No
    // token is set, so only the body or the id can cause a refusal.
    struct Case {
        const char* name;
        std::string id, body;
        int status;
        std::string error;  // what the reply's error holds
    } cases[] = {
        {"too big", Id(10), std::string(70000, ' ') + SaleJson(), 413, "larger"},
        {"too deep", Id(11), deep, 400, "nested deeper"},
        {"deep inside", Id(12), R"({"items":[{"labels":[[[[[[[["E"]]]]]]]]}]})", 400, "nested deeper"},
        {"not json", Id(13), "invoiceType=0", 400, "not JSON"},
        {"not an object", Id(14), "[1,2]", 400, "a JSON object is needed"},
        {"quantity a word", Id(15), R"({"items":[{"name":"x","quantity":"abc"}]})", 400, "items[0].quantity"},
        {"quantity an object", Id(16), R"({"items":[{"name":"x","quantity":{"a":1}}]})", 400, "items[0].quantity"},
        {"type a bool", Id(17), R"({"invoiceType":true,"items":[{"name":"x"}]})", 400, "invoiceType"},
        {"type a fraction", Id(18), R"({"invoiceType":1.5,"items":[{"name":"x"}]})", 400, "invoiceType"},
        {"items an object", Id(19), R"({"items":{"name":"x"}})", 400, "items: an array"},
        {"no items", Id(20), R"({"invoiceType":0,"items":[]})", 400, "at least one item"},
        {"unknown member", Id(21), R"({"items":[{"name":"x"}],"discount":5})", 400, "discount"},
        {"two labels", Id(22), R"({"items":[{"name":"x","labels":["E","A"]}]})", 400, "items[0].labels"},
        {"last invoice type", Id(23), R"({"invoiceType":8,"items":[{"name":"x"}]})", 400, "invoiceType"},
        {"not utf-8", Id(24), "{\"cashier\":\"\xff\xfe\",\"items\":[{\"name\":\"x\"}]}", 400, "not JSON"},
        {"lone surrogate", Id(25), R"({"cashier":"\udc00","items":[{"name":"x"}]})", 400, "cashier"},
        {"id with a slash", "a/b", SaleJson(), 400, "RequestId nije ispravan!"},
        {"id too long", std::string(40, '7'), SaleJson(), 400, "RequestId nije ispravan!"},
        {"no id", "", SaleJson(), 400, "RequestId nije ispravan!"},
    };
    // SCOPED_TRACE names the failing case. Member returns an empty string on a missing error, and
    // the find then fails, so a reply without an error counts as a failure too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiCall r = api.post(c.id, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(Member(r.body, "error").find(c.error), std::string::npos) << r.body;
    }
    // Paths and methods it does not serve, and an id with a slash in a path.
    EXPECT_EQ(api.get("/api/v1/invoices/a%2Fb").status, 400);
    // An unknown version is 404, while a known path with a method it does not serve is 405.
    EXPECT_EQ(api.get("/api/v2/status").status, 404);
    EXPECT_EQ(api.get("/api/v1/invoices").status, 405);
    // Headers beyond the limit are refused by the server itself.
    httplib::Headers huge{{"X-Filler", std::string(40000, 'x')}, {"RequestId", Id(30)}};
    // A 40000-byte header may make the server drop the connection (no reply) or answer 431 or 413;
    // all three count as refused.
    auto r = api.raw().Post("/api/v1/invoices", huge, SaleJson(), "application/json");
    EXPECT_TRUE(!r || r->status == 431 || r->status == 413) << (r ? r->status : 0);
    // None of the hostile calls above produced a signing request.
    EXPECT_EQ(invoiceRequests(), 0u) << "nothing reached the device";

    // And the interface still serves.
    ApiClient fresh(port);
    // A new client still gets a 200, so the refusals left the service serving.
    EXPECT_EQ(fresh.post(Id(31), SaleJson()).status, 200);
}

// 8 clients × 50 sales = 400 distinct ids from Id(1000) to Id(1399), with quantities 1 to 5
// cycling by i % 5.
TEST_F(ApiTest, EightClientsSignFourHundredSalesEachOnce) {
    settings("Port=0\n");
    ASSERT_TRUE(start()) << ReadAll(log);
    constexpr int kClients = 8, kEach = 50;
    std::mutex m;
    std::map<std::string, std::string> numbers;  // id -> number returned
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            ApiClient api(port);
            for (int i = 0; i < kEach; ++i) {
                const std::string id = Id(1000 + c * kEach + i);
                ApiCall r = api.post(id, SaleJson("Artikal " + std::to_string(c), 1 + i % 5));
                if (r.status != 200) {
                    ++failures;
                    continue;
                }
                // The map is shared by all client threads, so each insert takes the lock.
                std::lock_guard lock(m);
                numbers[id] = Member(r.body, "invoiceNumber");
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kClients * kEach));
    std::set<std::string> distinct;
    for (const auto& [id, number] : numbers) {
        // Each id was signed exactly once, and a set of the numbers as large as the map shows that
        // no two sales got the same number.
        EXPECT_EQ(sim.timesSigned(SentId(id)), 1) << id;
        distinct.insert(number);
    }
    EXPECT_EQ(distinct.size(), numbers.size()) << "one number per sale";
    EXPECT_EQ(sim.signedInvoices().size(), numbers.size());
}

TEST_F(ApiTest, KillDuringABurstThenEveryCallRetried) {
    // A fixed port, so the clients find the restarted service where they left it.
    settings("Port=" + std::to_string(kv::test::FreePort()) + "\n", "ResendGrace=2\n");
    // The fixed port lets the client threads and the restart use the same `port` value.
    ASSERT_TRUE(start()) << ReadAll(log);
    // 8 × 40 = 320 calls. The service is killed once 320 / 3 = 106 have been answered, or after 30
    // s.
    constexpr int kClients = 8, kEach = 40;
    std::mutex m;
    std::map<std::string, std::string> first;  // id -> number of a 200 before the kill
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            ApiClient api(port);
            for (int i = 0; i < kEach; ++i) {
                const std::string id = Id(5000 + c * kEach + i);
                ApiCall r = api.post(id, SaleJson("Burst", 1 + c));
                // Status 0 means no reply came because the service was killed, so this client's
                // remaining calls are left to the retry round.
                if (r.status == 0) return;  // killed: this client stops here
                if (r.status == 200) {
                    std::lock_guard lock(m);
                    first[id] = Member(r.body, "invoiceNumber");
                }
                ++answered;
            }
        });
    // Killed in the middle of the burst.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (answered < kClients * kEach / 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // SIGKILL gives the service no chance to finish or save anything.
    stop(SIGKILL);
    for (auto& t : clients) t.join();
    // Fewer than all 320 answered proves that the kill fell inside the burst.
    ASSERT_LT(answered.load(), kClients * kEach) << "the kill came after the burst";

    // The log is appended, so startedAt_ makes start skip the first run's "api on" line.
    ASSERT_TRUE(start(true)) << ReadAll(log);
    // Every call again, those answered included: each ends signed once, with
    // the number its first answer gave.
    std::vector<std::thread> retries;
    // Counts retries that never reached 200 within their 30 s.
    std::atomic<int> bad{0};
    for (int c = 0; c < kClients; ++c)
        retries.emplace_back([&, c] {
            ApiClient api(port);
            for (int i = 0; i < kEach; ++i) {
                const std::string id = Id(5000 + c * kEach + i);
                ApiCall r;
                const auto until = std::chrono::steady_clock::now() + 30s;
                // 202 means the call is still pending after the restart. It is asked again every
                // 50 ms until it settles or 30 s pass.
                do {
                    r = api.post(id, SaleJson("Burst", 1 + c));
                    if (r.status == 202) std::this_thread::sleep_for(50ms);
                } while (r.status == 202 && std::chrono::steady_clock::now() < until);
                std::lock_guard lock(m);
                if (r.status != 200) {
                    ++bad;
                    ADD_FAILURE() << id << ": " << r.status << " " << r.body;
                    continue;
                }
                // A sale answered before the kill must keep the number of its first answer, and no
                // id may be signed twice.
                if (auto it = first.find(id); it != first.end()) {
                    EXPECT_EQ(Member(r.body, "invoiceNumber"), it->second) << id;
                }
                EXPECT_EQ(sim.timesSigned(SentId(id)), 1) << id;
            }
        });
    for (auto& t : retries) t.join();
    EXPECT_EQ(bad, 0);
    // Exactly 320 signed invoices: none lost to the kill and none signed twice.
    EXPECT_EQ(sim.signedInvoices().size(), static_cast<std::size_t>(kClients * kEach));
}

TEST_F(ApiTest, SlowDeviceAnswersPendingThenSigned) {
    // With the device slowed to 1.5 s per signing, the first call answers 202 "pending" rather
    // than waiting for the device.
    settings("Port=0\nWait=300\n");
    ASSERT_TRUE(start()) << ReadAll(log);
    sim.injectFault("POST", "/api/invoices", kv::sim::Fault::slowSign(1500ms));
    ApiClient api(port);
    const std::string id = Id(7);
    ApiCall first = api.post(id, SaleJson());
    EXPECT_EQ(first.status, 202) << first.body;
    EXPECT_EQ(Member(first.body, "status"), "pending");
    // Asked again while the device works: still pending, nothing sent twice.
    ApiClient other(port);
    // A second client asks by the same id while signing is under way and also sees "pending".
    EXPECT_EQ(Member(other.get("/api/v1/invoices/" + id).body, "status"), "pending");
    std::string state;
    ApiCall last;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 50 ms for up to 20 s until the state reads "signed".
    do {
        std::this_thread::sleep_for(50ms);
        last = other.get("/api/v1/invoices/" + id);
        state = Member(last.body, "status");
    } while (state != "signed" && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(state, "signed") << last.body;
    // Posting again after signing returns 200 with the same number, and the device signed that id
    // only once.
    ApiCall again = api.post(id, SaleJson());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Member(again.body, "invoiceNumber"), Member(last.body, "invoiceNumber"));
    EXPECT_EQ(sim.timesSigned(SentId(id)), 1);
}

// A keyed file as a producer writes it.
void DropKvr(const fs::path& in, const std::string& id) {
    // One field per line as Section#index#name#value with CRLF endings and decimal commas. The
    // RequestId equals the file's stem, so "F3.kvr" is signed as "F3".
    std::ofstream(in / (id + ".kvr"), std::ios::binary)
        << "Invoice#0#invoiceType#0\r\nInvoice#0#transactionType#0\r\nInvoice#0#RequestId#" << id
        << "\r\nItems#1#name#Sok\r\nItems#1#quantity#1\r\nItems#1#unitPrice#3,20\r\nItems#1#totalAmount#3,20\r\n"
           "Items#1#labels#E\r\nPayment#1#amount#3,20\r\nPayment#1#paymentType#1\r\n";
}

TEST_F(ApiTest, CallsAndFilesShareTheQueueAndIdleOrSlowClientsStarveNeither) {
    // A folder full of files when the service starts: one tick takes them all.
    constexpr int kFiles = 200;
    // 200 files wait in the inbox before the service starts, so they all arrive at once.
    for (int i = 0; i < kFiles; ++i) DropKvr(dirs.in, "F" + std::to_string(i));
    settings("Port=0\n");
    ASSERT_TRUE(start()) << ReadAll(log);
    // Idle connections, and clients that send their headers a byte at a time.
    std::vector<int> idle;
    // 24 raw connections. Every third one (i = 0, 3, …, 21, eight in all) sends 16 bytes of a
    // request line and stops, and the rest send nothing. All stay open until the files are done.
    for (int i = 0; i < 24; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
        if (i % 3 == 0) ::send(fd, "POST /api/v1/inv", 16, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    // Eight clients keep posting while the files are taken.
    std::atomic<bool> busy{true};
    // Any call that is not answered 200 while files and idle connections are pending counts here.
    std::atomic<int> bad{0};
    std::mutex m;
    std::vector<fs::file_time_type> answeredAt;  // when each call got its 200
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            ApiClient api(port);
            // Each client keeps posting new ids until the file results are all in.
            for (int i = 0; busy; ++i) {
                ApiCall r = api.post(Id(20000 + c * 10000 + i), SaleJson());
                if (r.status != 200) {
                    ++bad;
                    continue;
                }
                std::lock_guard lock(m);
                answeredAt.push_back(fs::file_time_type::clock::now());
            }
        });
    // Modification times of the result files in the outbox, sorted, so front is the first result
    // written and back the last.
    auto results = [&] {
        std::vector<fs::file_time_type> t;
        for (const auto& e : fs::directory_iterator(dirs.out))
            if (e.path().extension() == ".kvr") t.push_back(fs::last_write_time(e.path()));
        std::sort(t.begin(), t.end());
        return t;
    };
    // The test waits up to 60 s for all 200 result files.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (results().size() < kFiles && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    busy = false;
    for (auto& t : clients) t.join();
    for (int fd : idle) ::close(fd);
    const auto written = results();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kFiles)) << "files were answered while calls kept coming";
    // Calls went between the files: some were answered after the first
    // result file was written and before the last one.
    const auto between = std::count_if(answeredAt.begin(), answeredAt.end(), [&](fs::file_time_type t) {
        // Calls answered strictly between the first and last result file show that calls were
        // served while the files were being answered.
        return t > written.front() && t < written.back();
    });
    EXPECT_GT(between, 0);
    EXPECT_EQ(bad, 0);
    // Each file was signed exactly once, by its stem id "F0" to "F199".
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(sim.timesSigned("F" + std::to_string(i)), 1);
}

TEST_F(ApiTest, StartIsRefusedOnSettingsThatCannotServe) {
    // A listener from the helper holds a port, and getsockname reads which port it got, so the
    // "port taken" case asks for that port.
    const int busy = kv::test::SilentListener(1, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string taken = std::to_string(ntohs(a.sin_port));
    struct Case {
        const char* name;
        std::string api;
        std::string line;
    } cases[] = {
        {"port taken", "Port=" + taken + "\n", "Api: 127.0.0.1:" + taken + ": cannot listen (Address already in use)"},
        {"not a port", "Port=http\n", "Api: Port 'http' is not a port number"},
        {"any address without a token", "Port=0\nAddress=0.0.0.0\n", "only a loopback address may be bound without a Token"},
        {"not an address", "Port=0\nAddress=kasa.local\n", "Address is not an IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.api);
        // Each bad [Api] section makes the service exit with code 2, log a "kovira: error:" line
        // with the specific reason, and never log "service on".
        EXPECT_EQ(runToEnd(), 2);
        const std::string text = ReadAll(log);
        EXPECT_NE(text.find("kovira: error: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("service on"), std::string::npos) << "nothing else started";
    }
    ::close(busy);

    // Without the section nothing listens, and the service runs as before.
    dirs.writeIni(kv::test::InboxSettings(simPort, dirs.in, dirs.out, 500));
    // Without the [Api] section the service still starts; once "service on" appears, the absence
    // of "api on" shows nothing listens.
    pid = kv::test::SpawnService(exe, log, dirs.root / "run");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadAll(log).find("service on") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ReadAll(log).find("api on"), std::string::npos) << ReadAll(log);
    stop();
}

}  // namespace

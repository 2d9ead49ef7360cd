// The upload as a process of its own: killed at random moments, run twice at
// once, run by two registers at once. Whatever happens, every invoice ends up
// on the server once and marked in the register with the server's number.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/platform/Platform.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

int ThisYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Runs the upload as separate child processes against this test's server. Its helpers write a
// settings file, seed invoices straight into the register database, fork and wait for children,
// and then check that each invoice exists once on the server and is marked locally.
class UploadProcessTest : public SyncTest {
protected:
    // A settings file for register `kasa` on this test's server.
    std::string Settings(const std::string& kasa, const std::string& name, const char* server = "1") {
        // Only a null server skips registering; the "not in server mode" case passes "0", which is
        // non-null, so a register is still created and only the written Server value differs.
        auto s = server ? this->server->Register(kasa) : sync::ServerSettings{};
        const std::string path = (dir / name).string();
        // The settings file is rewritten from scratch on each call, so reusing a file name
        // (ok.ini) just refreshes the same settings.
        std::ofstream(path) << "[Kasa]\nServer=" << server << "\nServerAdress=127.0.0.1:" << s.port
                            << "\nKasaSifra=" << kasa << "\nSkladiste=MP1\nServerUser=" << s.user
                            << "\nServerPassword=" << s.password << "\nServerDatabase=" << s.database << "\n";
        return path;
    }
    // `count` completed invoices of this year with three lines each, in one
    // transaction of `db`.
    static void Invoices(reg::TDMGlavni& db, int count, int first = 1) {
        // Both statements are prepared once and rebound for each row. reset() must come before
        // each rebinding because the statement was already executed on the previous pass.
        db.Baza().immediate([&] {
            auto d = db.Baza().prepare(
                "INSERT INTO Doku (Godina, UI, Broj, Storno, Status, Datum, SysTime, Cashier, NacinPL, ID) "
                "VALUES (?, 1, ?, 0, 1, ?, ?, 'ana', '1', ?)");
            auto l = db.Baza().prepare(
                "INSERT INTO Prom (DokuGodina, DokuUI, DokuBroj, Stavka, Artikl, Opis, KolIzlaz, Cijena, Iznos, Tarifa, "
                "Stopa, Rabat) VALUES (?, 1, ?, ?, '1001', 'Voda', 2, 1.2, 2.4, 'E', 17, 0)");
            const int year = ThisYear();
            const std::string datum = std::to_string(year) + "-01-02";
            // Invoice numbers run from first to first+count-1; for example, first=1001 and
            // count=500 give 1001..1500. Each invoice gets a fresh GUID as its ID, and
            // ExpectExactlyOnce derives the server's request id from that ID.
            for (int b = first; b < first + count; ++b) {
                d.reset();
                d.bind(1, year), d.bind(2, b), d.bind(3, datum), d.bind(4, datum + " 10:00:00"), d.bind(5, platform::NewGuid());
                d.exec();
                // Every invoice gets exactly three lines, Stavka 1..3. ExpectExactlyOnce relies on
                // this when it expects 3*count lines on the server.
                for (int s = 1; s <= 3; ++s) {
                    l.reset();
                    l.bind(1, year), l.bind(2, b), l.bind(3, s);
                    l.exec();
                }
            }
        });
    }
    // In the child, stdout and stderr are redirected to the log, opened for appending, so several
    // children and rounds share one log without overwriting each other. The child then execs the
    // sync program. _exit(127) is reached only when execl fails, and it leaves the child without
    // running the test process's exit handlers. The parent gets the pid back.
    pid_t Spawn(const std::string& settings, const std::string& db, const std::string& log, const char* extra = nullptr) {
        pid_t pid = fork();
        if (pid == 0) {
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // A null extra ends the argument list here, so the child sees only the settings and
            // database arguments.
            execl(KOVIRA_SYNC_CHILD, KOVIRA_SYNC_CHILD, settings.c_str(), db.c_str(), extra, static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Blocks until the child ends and returns its exit code. A child ended by a signal, or a
    // failed waitpid, gives -1.
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Read(const std::filesystem::path& p) { return ReadBytes(p); }

    // Every local invoice of `db` is marked by register `kasa` with the
    // number the server keeps for its request id, and the server holds each
    // once with its three lines.
    void ExpectExactlyOnce(reg::TDMGlavni& db, const std::string& kasa, int count) {
        // Maps each server row id (the request id as text) to the number the server gave that
        // header, for this register only.
        std::map<std::string, std::string> onServer;
        auto c = server->Admin();
        auto res = c.query("SELECT rowid::text, pargbroj FROM kovira.parg WHERE pargkasa = $1", {{kasa, sync::kTextOid}});
        for (int i = 0; i < res.rows(); ++i) onServer[std::string(res.row(i).text(0))] = std::string(res.row(i).text(1));
        // Exactly count headers for the register means no invoice was stored twice.
        EXPECT_EQ(onServer.size(), static_cast<size_t>(count));
        EXPECT_EQ(server->Value("SELECT count(*) FROM kovira.pasg WHERE pasgkasa = '" + kasa + "'"), std::to_string(3 * count));
        auto st = db.Baza().prepare("SELECT ID, PargKasa, PargBroj, Broj FROM Doku ORDER BY Broj");
        int seen = 0;
        while (st.executeStep()) {
            ++seen;
            // The key is recomputed from the local ID with year and number 0. It must equal the
            // rowid the server keeps for that invoice.
            const std::string id = sync::UploadRequestId(st.getColumn(0).getString(), kasa, 0, 0);
            // ASSERT leaves the helper at the first unmarked invoice, so later lookups are not
            // attempted.
            ASSERT_EQ(st.getColumn(1).getString(), kasa) << "invoice " << st.getColumn(3).getInt64() << " not marked";
            // An id missing on the server inserts and yields an empty string, which then fails
            // against the local mark.
            EXPECT_EQ(st.getColumn(2).getString(), onServer[id]) << "invoice " << st.getColumn(3).getInt64();
        }
        EXPECT_EQ(seen, count);
    }
};

// Each round kills an upload somewhere within the time a whole upload takes, then lets a fresh run
// finish. The register and server must still agree exactly once per invoice, and numbering must
// have no holes.
TEST_F(UploadProcessTest, KilledAtRandomMomentsEveryInvoiceEndsUpOnceAndMarked) {
    // How long a whole upload of 500 invoices takes here, process start
    // included, measured on a register and a server of its own.
    double wholeMs = 0;
    {
        // Calibration uses its own server database and register file, so the timed run leaves the
        // main server and register untouched.
        ServerDb calibration("calibration");
        reg::TDMGlavni scratch((dir / "calibration.sdb").string());
        Invoices(scratch, 500);
        auto s = calibration.Register("001");
        const std::string path = (dir / "calibration.ini").string();
        std::ofstream(path) << "[Kasa]\nServer=1\nServerAdress=127.0.0.1:" << s.port << "\nKasaSifra=001\nServerUser="
                            << s.user << "\nServerPassword=" << s.password << "\nServerDatabase=" << s.database << "\n";
        const auto start = std::chrono::steady_clock::now();
        // The measured time includes process start and exit, so the later kill delays cover the
        // whole life of a child.
        ASSERT_EQ(Wait(Spawn(path, (dir / "calibration.sdb").string(), (dir / "calibration.log").string())), 0);
        wholeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::cerr << "a whole upload of 500 invoices: " << wholeMs << " ms" << std::endl;
    const std::string settings = Settings("001", "kill.ini");
    const std::string db = (dir / "Kovira.sdb").string();
    const auto log = dir / "kill.log";
    // A fixed seed repeats the same delays on each run; where a kill lands within the upload still
    // depends on timing.
    std::mt19937 rng(20240502);
    int committedUnmarked = 0;
    for (int round = 0; round < 10; ++round) {
        // Each round adds 500 new invoices numbered after earlier rounds; round 2, for example,
        // adds 1001..1500.
        Invoices(*dm, 500, 500 * round + 1);
        pid_t pid = Spawn(settings, db, log.string());
        // The delay is drawn between 0 and wholeMs*1000 microseconds; with wholeMs=800 that is
        // 0..800000 µs. The +1 keeps the modulus non-zero when wholeMs is tiny.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<unsigned>(wholeMs * 1000 + 1)));
        // SIGKILL cannot be caught, so the child stops wherever it is. waitpid reaps it before its
        // effects are inspected.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string onServer = server->Value("SELECT count(*) FROM kovira.parg");
        const std::string marked = Local("SELECT count(*) FROM Doku WHERE PargBroj IS NOT NULL");
        // Counts rounds where every invoice so far reached the server but the marks lag behind,
        // for example round 0 with "500" on the server and "0" marked. These are the rounds the
        // next run must reconcile without sending again.
        if (onServer == std::to_string(500 * (round + 1)) && marked != onServer) ++committedUnmarked;
        std::cerr << "round " << round << " killed: on the server " << onServer << ", marked " << marked << std::endl;
        // The follow-up run must succeed on whatever the killed run left behind; its log is
        // printed on failure.
        ASSERT_EQ(Wait(Spawn(settings, db, log.string())), 0) << Read(log);
        ExpectExactlyOnce(*dm, "001", 500 * (round + 1));
    }
    std::cerr << "kills between the server's commit and the marks: " << committedUnmarked << std::endl;
    // Numbers continue without a hole.
    EXPECT_EQ(server->Value("SELECT min(pargbroj) || '-' || max(pargbroj) FROM kovira.parg WHERE pargkasa = '001'"), "1-5000");
}

// Two runs of register 001 on the same database and one run of 002 on another are all started
// before any is awaited, so they overlap. Each register must still end with 300 headers, none
// twice, and every invoice marked.
TEST_F(UploadProcessTest, TwoRunsOfOneRegisterAndTwoRegistersAtOnce) {
    Invoices(*dm, 300);
    const std::string db1 = (dir / "Kovira.sdb").string();
    const std::string db2 = (dir / "Kovira2.sdb").string();
    reg::TDMGlavni other(db2);
    Invoices(other, 300);
    const std::string s1 = Settings("001", "a.ini"), s2 = Settings("002", "b.ini");
    const auto log = dir / "both.log";
    // All three children append to one log, so a failure shows their interleaved output.
    pid_t a = Spawn(s1, db1, log.string()), b = Spawn(s1, db1, log.string()), c = Spawn(s2, db2, log.string());
    EXPECT_EQ(Wait(a), 0) << Read(log);
    EXPECT_EQ(Wait(b), 0) << Read(log);
    EXPECT_EQ(Wait(c), 0) << Read(log);
    ExpectExactlyOnce(*dm, "001", 300);
    ExpectExactlyOnce(other, "002", 300);
}

// Each case gives settings, an optional flag, the expected exit code, and a text that must appear
// in the log as a whole line. An empty text skips the log check.
TEST_F(UploadProcessTest, TheCommandSaysHowItWent) {
    const std::string db = (dir / "Kovira.sdb").string();
    struct Case {
        const char* name;
        std::string settings;
        const char* extra;
        int exit;
        const char* lastLine;
    } cases[] = {
        {"download", Settings("001", "ok.ini"), "--download", 0, "Gotovo"},
        {"nothing to send", Settings("001", "ok.ini"), nullptr, 0, "Nema računa za slanje!"},
        {"not in server mode", Settings("001", "off.ini", "0"), "--download", 2, ""},
    };
    for (const auto& c : cases) {
        const auto log = dir / (std::string(c.name) + ".log");
        EXPECT_EQ(Wait(Spawn(c.settings, db, log.string(), c.extra)), c.exit) << c.name << "\n" << Read(log);
        // The appended "\n" requires the text to end a line, not just to appear somewhere inside
        // one.
        if (*c.lastLine) EXPECT_NE(Read(log).find(std::string(c.lastLine) + "\n"), std::string::npos) << c.name;
    }
    // The successful download case left ten articles in the register.
    EXPECT_EQ(Count("Artikl"), 10);
    // A failed download exits non-zero even though "Gotovo" is logged.
    server->Sql("DROP FUNCTION kovira.dskasarabat()");
    const auto log = dir / "failed.log";
    EXPECT_EQ(Wait(Spawn(Settings("001", "ok.ini"), db, log.string(), "--download")), 1);
    const std::string out = Read(log);
    // The error line must follow "Gotovo" directly.
    EXPECT_NE(out.find("Gotovo\nkovira: error: "), std::string::npos) << out;
    // The register's password must appear nowhere in the log output.
    EXPECT_EQ(out.find(server->Register().password), std::string::npos) << "a password in the log";
    // The failed download must leave the ten articles already downloaded unchanged.
    EXPECT_EQ(Count("Artikl"), 10);
}

}  // namespace
}  // namespace kv::test

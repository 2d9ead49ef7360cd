/*
 * Runs a download or an upload from the command line. ParamsFromSettings reads the settings file
 * into SyncParams with today as the work date, and a register not in server mode is refused.
 * Otherwise the register database is opened and the operation logs through a StreamReport on
 * `out`. The exit code is 0 on success, 1 when the operation fails or anything throws, and 2 when
 * the register is not in server mode.
 */
#include "core/sync/SyncCommand.h"

#include <ctime>
#include <ostream>

#include "core/app/IniFile.h"
#include "core/register/uDMGlavni.h"

namespace kv::sync {

namespace {

// The log on standard output; messages get a line each too.
class StreamReport : public SyncReport {
public:
    // Keeps a reference to the stream, which must outlive the report.
    explicit StreamReport(std::ostream& out) : out_(out) {}
    // Clear and the progress calls do nothing: a stream keeps its earlier lines and shows no
    // progress.
    void Clear() override {}
    void Line(const std::string& text) override { out_ << text << std::endl; }
    void Range(long) override {}
    void Position(long) override {}
    void Message(const std::string& text) override {
        // Line breaks inside a message become spaces, so each message stays on one prefixed output
        // line.
        std::string one = text;
        for (char& c : one)
            if (c == '\r' || c == '\n') c = ' ';
        out_ << "kovira: " << one << std::endl;
    }

private:
    std::ostream& out_;
};

DateTime LocalToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from zero, hence the corrections; the time of day is
    // dropped.
    return DateTime::fromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

SyncParams ParamsFromSettings(const std::string& settingsPath, DateTime workDate, DateTime today, bool* serverMode) {
    IniFile ini(settingsPath);
    if (!ini.exists()) throw std::runtime_error("datoteka podešavanja " + settingsPath + " ne postoji");
    ini.load();
    auto key = [&](const char* k) { return ini.read("Kasa", k).value_or(""); };
    // Cut to their fields' sizes, as the settings record does.
    auto cut = [](std::string s) { return s.size() > 20 ? s.substr(0, 20) : s; };
    SyncParams p;
    // ReadServerSettings opens the same file again for the optional server keys.
    p.server = ReadServerSettings(cut(key("ServerAdress")), settingsPath);
    p.skladiste = cut(key("Skladiste"));
    p.kasaSifra = cut(key("KasaSifra"));
    p.datum = workDate.date();
    p.godina = workDate.parts().year;
    p.today = today.date();
    // Only the exact text "1" turns server mode on; a missing key gives false.
    if (serverMode) *serverMode = key("Server") == "1";
    return p;
}

int SyncCommand(SyncOperation op, const std::string& settingsPath, const std::string& databasePath, std::ostream& out) {
    StreamReport report(out);
    try {
        bool serverMode = false;
        const DateTime today = LocalToday();
        SyncParams p = ParamsFromSettings(settingsPath, today, today, &serverMode);
        // Checked before the database is opened, so a refused register's database is never
        // touched.
        if (!serverMode) {
            out << "kovira: error: kasa nije u vezi sa serverom (Server=1 u odjeljku [Kasa] datoteke " << settingsPath
                << ")" << std::endl;
            return 2;
        }
        reg::TDMGlavni dm(databasePath);
        SyncResult r = op == SyncOperation::Download ? Preuzimanje(dm, p, report) : Slanje(dm, p, report);
        if (r.ok) return 0;
        out << "kovira: error: " << r.error << std::endl;
        return 1;
    } catch (const std::exception& e) {
        out << "kovira: error: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kv::sync

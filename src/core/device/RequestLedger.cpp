#include "core/device/RequestLedger.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/device/DeviceClient.h"
#include "core/device/InvoiceModel.h"
#include "core/device/JsonFlatten.h"
#include "core/util/Digest.h"

namespace kv::device {

std::optional<std::string> RequestIdProblem(const std::string& requestId) {
    const std::string id = DeviceClient::ReqID(requestId);
    if (id.empty()) return "RequestId is empty";
    if (id.size() > 32) return "RequestId is longer than 32 characters";
    for (unsigned char c : requestId) {
        if (c < 0x20 || c > 0x7E) return "RequestId holds a character that is not printable ASCII";
        if (c == '/' || c == '\\') return "RequestId cannot name a result file";
    }
    if (requestId == "." || requestId == "..") return "RequestId cannot name a result file";
    return std::nullopt;
}

std::string PercentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {
// One field of the canonical text: its name, its length and its text, so no
// choice of values can make two different sales read the same.
void AddField(std::string& out, const std::string& name, const std::string& text) {
    out += name;
    out += '=';
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += ';';
}

void AddTable(std::string& out, const char* table, const MemTable& t, std::initializer_list<const char*> skip) {
    out += table;
    out += '#';
    out += std::to_string(t.recordCount());
    out += '\n';
    const auto& defs = t.fieldDefs();
    for (std::size_t r = 0; r < t.recordCount(); ++r) {
        for (std::size_t f = 0; f < defs.size(); ++f) {
            if (defs[f].kind != FieldKind::Data) continue;
            bool skipped = false;
            for (const char* s : skip) skipped = skipped || defs[f].name == s;
            if (skipped) continue;
            AddField(out, defs[f].name, FieldText(defs[f], t.valueAt(r, f)));
        }
        out += '\n';
    }
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

bool IsDigest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The members of a device answer that the record keeps in its own words
// (numbers exactly as written), besides number, time and URL, which have
// columns of their own. The journal goes apart: it is the bulky part,
// dropped sooner.
const char* const kKeptMembers[] = {"totalAmount", "invoiceCounter", "taxItems"};

// Copies the kept top-level members of an answer into `out` as it reads,
// and the journal's text into `journal`.
class KeptMembers : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, KeptMembers> {
public:
    KeptMembers(Writer& out, std::string& journal) : out_(out), journal_(journal) {}

    bool Null() { return top() ? out_.Null() : true; }
    bool Bool(bool b) { return top() ? out_.Bool(b) : true; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return top() ? out_.RawValue(s, n, rapidjson::kNumberType) : true;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ == 1 && inJournal_) journal_.assign(s, n);
        return top() ? out_.String(s, n) : true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ == 1) {
            keep_ = false;
            inJournal_ = SameName(std::string_view(s, n), "journal");
            for (const char* m : kKeptMembers)
                if (SameName(std::string_view(s, n), m)) {
                    keep_ = true;
                    return out_.Key(m);
                }
            return true;
        }
        return top() ? out_.Key(s, n) : true;
    }
    bool StartObject() {
        const bool w = depth_ == 0 || top();
        ++depth_;
        return w ? out_.StartObject() : true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return depth_ == 0 || top() ? out_.EndObject() : true;
    }
    bool StartArray() {
        const bool w = top();
        ++depth_;
        return w ? out_.StartArray() : true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return top() ? out_.EndArray() : true;
    }

private:
    // Inside a kept member (at any depth below the answer's own level).
    bool top() const { return keep_ && depth_ >= 1; }
    Writer& out_;
    std::string& journal_;
    int depth_ = 0;
    bool keep_ = false;
    bool inJournal_ = false;
};

struct Kept {
    std::string json;  // an object of the kept members ("{}" when none could be read)
    std::string journal;
};

Kept KeepFromAnswer(const std::string& answerJson) {
    Kept k;
    if (!answerJson.empty()) {
        rapidjson::StringBuffer sb;
        Writer w(sb);
        KeptMembers h(w, k.journal);
        rapidjson::StringStream ss(answerJson.c_str());
        constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
        if (!rapidjson::Reader().Parse<flags>(ss, h).IsError() && w.IsComplete()) k.json = sb.GetString();
        else k.journal.clear();
    }
    if (k.json.empty()) k.json = "{}";
    return k;
}

void PutString(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// The answer as kept: number and time, the kept members as the device wrote
// them, the URL and the journal (while it is kept).
std::string ComposeAnswer(const std::string& number, const std::string& time, const std::string& url,
                          const std::string& kept, const std::optional<std::string>& journal) {
    rapidjson::StringBuffer sb;
    Writer w(sb);
    w.StartObject();
    PutString(w, "invoiceNumber", number);
    PutString(w, "sdcDateTime", time);
    PutString(w, "verificationUrl", url);
    if (journal) PutString(w, "journal", *journal);
    w.EndObject();
    std::string out = sb.GetString();
    // The kept members go in as they are, numbers exactly as the device wrote them.
    if (kept.size() > 2 && kept.front() == '{' && kept.back() == '}')
        out = out.substr(0, out.size() - 1) + "," + kept.substr(1);
    return out;
}

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr int kBusyTimeoutMs = 10'000;
constexpr int kPruneChunk = 2000;
}  // namespace

std::string SaleDigest(const InvoiceModel& model) {
    std::string canon;
    AddTable(canon, "Invoice", model.Invoice, {"PFRnumber", "PFRvrijeme", "RequestId", "dateAndTimeOfIssue"});
    AddTable(canon, "Items", model.Items, {});
    AddTable(canon, "Payment", model.Payment, {});
    return Sha256Hex(canon);
}

namespace {
const char* kCreate =
    "CREATE TABLE IF NOT EXISTS Request ("
    " ReqId TEXT PRIMARY KEY,"
    " State TEXT NOT NULL,"
    " Digest TEXT NOT NULL,"
    " Number TEXT NOT NULL DEFAULT '',"
    " Time TEXT NOT NULL DEFAULT '',"
    " Url TEXT NOT NULL DEFAULT '',"
    " Kept TEXT NOT NULL DEFAULT '',"
    " Journal TEXT,"
    " Failure TEXT NOT NULL DEFAULT '',"
    " SentAt INTEGER NOT NULL DEFAULT 0,"
    " Changed INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS RequestChanged ON Request (Changed);"
    "CREATE TABLE IF NOT EXISTS Meta (Key TEXT PRIMARY KEY, Value TEXT NOT NULL) WITHOUT ROWID;";

const char* kSelect =
    "SELECT State, Digest, Number, Time, Url, Kept, Journal, Failure, SentAt, Changed FROM Request WHERE ReqId = ?";

// A Sent row gets the time it was sent; a later Signed or Refused row keeps it.
const char* kUpsert =
    "INSERT INTO Request (ReqId, State, Digest, Number, Time, Url, Kept, Journal, Failure, SentAt, Changed) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (ReqId) DO UPDATE SET State = excluded.State, Digest = excluded.Digest, Number = excluded.Number, "
    "Time = excluded.Time, Url = excluded.Url, Kept = excluded.Kept, Journal = excluded.Journal, "
    "Failure = excluded.Failure, Changed = excluded.Changed, "
    "SentAt = CASE WHEN excluded.State = 'S' THEN excluded.SentAt ELSE Request.SentAt END";

}  // namespace

struct RequestLedger::Db {
    bool wal = false;  // first: Open() sets it while `sql` is made
    SQLite::Database sql;
    SQLite::Statement select;
    SQLite::Statement upsert;

    explicit Db(const std::string& path) : sql(Open(path, wal)), select(sql, kSelect), upsert(sql, kUpsert) {}

    static SQLite::Database Open(const std::string& path, bool& wal) {
        std::error_code ec;
        const bool fresh = !path.empty() && !std::filesystem::exists(path, ec);
        SQLite::Database db(path.empty() ? ":memory:" : path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                            kBusyTimeoutMs);
        // The service (its own system user) and a desktop user of its group
        // both keep the record: a new file is writable for the group, and
        // SQLite gives its journal files the same mode.
        if (fresh) ::chmod(path.c_str(), 0664);
        db.exec("PRAGMA locking_mode = NORMAL");
        // Write-ahead: a change is one append, made durable for a whole group
        // of answers with one sync (see Sync). Where the file system cannot
        // share the log (a network folder), every commit is synced instead.
        SQLite::Statement mode(db, path.empty() ? "PRAGMA journal_mode = MEMORY" : "PRAGMA journal_mode = WAL");
        mode.executeStep();
        wal = mode.getColumn(0).getString() == "wal";
        mode.reset();
        db.exec(wal ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
        db.exec(kCreate);
        return db;
    }
};

namespace {
std::string MetaValue(SQLite::Database& db, const char* key) {
    SQLite::Statement st(db, "SELECT Value FROM Meta WHERE Key = ?");
    st.bind(1, key);
    return st.executeStep() ? st.getColumn(0).getString() : std::string();
}

void SetMeta(SQLite::Database& db, const char* key, const std::string& value) {
    SQLite::Statement st(db, "INSERT OR REPLACE INTO Meta (Key, Value) VALUES (?, ?)");
    st.bind(1, key);
    st.bind(2, value);
    st.exec();
}

// BEGIN IMMEDIATE ... COMMIT around `fn`, rolled back when it throws.
template <class Fn>
void Immediate(SQLite::Database& db, Fn&& fn) {
    db.exec("BEGIN IMMEDIATE");
    try {
        fn();
        db.exec("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db.getHandle())) {
            try {
                db.exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
}
// Runs `st` (its last parameter the chunk size, `params` before it) in
// short transactions until a chunk comes back short; `last` runs inside the
// last one. Returns the rows changed.
std::size_t InChunks(SQLite::Database& db, SQLite::Statement& st, std::initializer_list<std::int64_t> params,
                     const std::function<void()>& last) {
    std::size_t changed = 0;
    for (;;) {
        int n = 0;
        Immediate(db, [&] {
            st.reset();
            int i = 0;
            for (std::int64_t p : params) st.bind(++i, p);
            st.bind(++i, kPruneChunk);
            n = st.exec();
            if (n < kPruneChunk && last) last();
        });
        changed += static_cast<std::size_t>(n);
        if (n < kPruneChunk) return changed;
    }
}
}  // namespace

RequestLedger::RequestLedger(std::string path)
    : now([] {
          return static_cast<std::int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
      }),
      path_(std::move(path)) {}

RequestLedger::~RequestLedger() {
    try {
        if (db_ && unsynced_) Sync();
    } catch (...) {
    }
}

void RequestLedger::fail(const std::string& what, const std::exception& e) const {
    throw LedgerError("Request record '" + (path_.empty() ? std::string(":memory:") : path_) + "': " + what + ": " +
                      e.what());
}

void RequestLedger::setRetention(int days, int journalDays) {
    days_ = days < 0 ? 0 : days;
    journalDays_ = journalDays < 0 ? 0 : journalDays;
    prunedAt_ = -1;
}

RequestLedger::Db& RequestLedger::db() {
    if (db_) return *db_;
    try {
        db_ = std::make_unique<Db>(path_);
    } catch (const std::exception& e) {
        fail("cannot be opened", e);
    }
    std::error_code ec;
    if (!importFrom.empty() && std::filesystem::exists(importFrom, ec)) importLedgerFile();
    return *db_;
}

std::optional<LedgerEntry> RequestLedger::find(const std::string& reqId) {
    Db& d = db();
    try {
        d.select.reset();
        d.select.bind(1, reqId);
        if (!d.select.executeStep()) return std::nullopt;
        LedgerEntry e;
        const std::string state = d.select.getColumn(0).getString();
        e.state = state == "F" ? LedgerEntry::State::Signed
                  : state == "R" ? LedgerEntry::State::Refused
                                 : LedgerEntry::State::Sent;
        e.digest = d.select.getColumn(1).getString();
        e.number = d.select.getColumn(2).getString();
        e.time = d.select.getColumn(3).getString();
        e.url = d.select.getColumn(4).getString();
        if (e.state == LedgerEntry::State::Signed) {
            std::optional<std::string> journal;
            if (!d.select.getColumn(6).isNull()) journal = d.select.getColumn(6).getString();
            e.answer = ComposeAnswer(e.number, e.time, e.url, d.select.getColumn(5).getString(), journal);
        }
        e.failure = d.select.getColumn(7).getString();
        e.sentAt = d.select.getColumn(8).getInt64();
        e.changed = d.select.getColumn(9).getInt64();
        d.select.reset();
        return e;
    } catch (const std::exception& e) {
        d.select.reset();
        fail("cannot be read", e);
    }
}

void RequestLedger::write(const std::string& reqId, const LedgerEntry& e, const std::string& kept,
                          const std::string& journal, bool sync) {
    Db& d = db();
    const std::int64_t t = now();
    try {
        SQLite::Statement& st = d.upsert;
        st.reset();
        st.clearBindings();
        st.bind(1, reqId);
        st.bind(2, std::string(1, static_cast<char>(e.state)));
        st.bind(3, e.digest);
        st.bind(4, e.number);
        st.bind(5, e.time);
        st.bind(6, e.url);
        st.bind(7, kept);
        if (journal.empty()) st.bind(8);
        else st.bind(8, journal);
        st.bind(9, e.failure);
        st.bind(10, t);
        st.bind(11, t);
        st.exec();
        st.reset();
    } catch (const std::exception& ex) {
        d.upsert.reset();
        fail("cannot be written", ex);
    }
    if (sync && d.wal) {
        if (defer_) unsynced_ = true;
        else {
            unsynced_ = true;
            Sync();
        }
    }
}

void RequestLedger::recordSent(const std::string& reqId, const std::string& digest) {
    LedgerEntry e;
    e.state = LedgerEntry::State::Sent;
    e.digest = digest;
    write(reqId, e, {}, {}, false);
}

void RequestLedger::recordSigned(const std::string& reqId, const std::string& digest, const std::string& number,
                                 const std::string& time, const std::string& url, const std::string& answerJson) {
    Kept k = KeepFromAnswer(answerJson);
    LedgerEntry e;
    e.state = LedgerEntry::State::Signed;
    e.digest = digest;
    e.number = number;
    e.time = time;
    e.url = url;
    write(reqId, e, k.json, k.journal, true);
    pruneIfDue();
}

void RequestLedger::recordRefused(const std::string& reqId, const std::string& digest, const std::string& failure) {
    LedgerEntry e;
    e.state = LedgerEntry::State::Refused;
    e.digest = digest;
    e.failure = failure;
    write(reqId, e, {}, {}, true);
    pruneIfDue();
}

void RequestLedger::deferSyncs(bool on) {
    if (!on) Sync();
    defer_ = on;
}

void RequestLedger::Sync() {
    if (!unsynced_ || !db_) return;
    // The write-ahead log holds every change since the last checkpoint (a
    // checkpoint syncs what it moves into the file itself): syncing it makes
    // all of them durable at once.
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(db_->sql.getHandle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc == SQLITE_OK && log && log->pMethods) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK)
        throw LedgerError("Request record '" + path_ + "': cannot be written: " + sqlite3_errstr(rc));
    unsynced_ = false;
}

std::size_t RequestLedger::size() {
    Db& d = db();
    try {
        SQLite::Statement st(d.sql, "SELECT COUNT(*) FROM Request");
        st.executeStep();
        return static_cast<std::size_t>(st.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        fail("cannot be read", e);
    }
}

void RequestLedger::pruneIfDue() {
    if (days_ == 0 && journalDays_ == 0) return;
    const std::int64_t t = now();
    if (prunedAt_ >= 0 && t - prunedAt_ < kDay) return;
    prunedAt_ = t;
    try {
        Prune();
    } catch (const LedgerError&) {
        // Tried again tomorrow; nothing kept is lost by waiting.
    }
}

std::size_t RequestLedger::Prune() {
    Db& d = db();
    const std::int64_t t = now();
    std::size_t deleted = 0;
    try {
        // In chunks, each a short transaction of its own: another instance
        // never waits long behind a prune.
        if (days_ > 0) {
            SQLite::Statement del(d.sql,
                                  "DELETE FROM Request WHERE ReqId IN (SELECT ReqId FROM Request WHERE Changed < ? "
                                  "LIMIT ?)");
            deleted = InChunks(d.sql, del, {t - days_ * kDay}, {});
        }
        if (journalDays_ > 0) {
            // Rows whose journal went already lie below the mark kept in
            // Meta; only the days since are looked at.
            const std::int64_t cutoff = t - journalDays_ * kDay;
            std::int64_t from = 0;
            try {
                from = std::stoll("0" + MetaValue(d.sql, "JournalsDroppedBefore"));
            } catch (const std::exception&) {
                from = 0;
            }
            SQLite::Statement trim(d.sql,
                                   "UPDATE Request SET Journal = NULL WHERE ReqId IN (SELECT ReqId FROM Request "
                                   "WHERE Changed >= ? AND Changed < ? AND Journal IS NOT NULL LIMIT ?)");
            InChunks(d.sql, trim, {from, cutoff},
                     [&] { SetMeta(d.sql, "JournalsDroppedBefore", std::to_string(cutoff)); });
        }
    } catch (const std::exception& e) {
        fail("cannot be pruned", e);
    }
    return deleted;
}

// The append-only record of an earlier version: "S", "F" or "R", the id,
// the digest, number, time and URL, tab-separated with \t \n \r \\ escaped;
// the last line of an id counted. Taken over line by line, never letting a
// line undo a signature already kept.
void RequestLedger::importLedgerFile() {
    Db& d = *db_;
    const std::string from = importFrom;
    try {
        Immediate(d.sql, [&] {
            std::error_code ec;
            // Another instance may have taken it over while this one waited.
            if (!std::filesystem::exists(from, ec)) return;
            std::ifstream in(from, std::ios::binary);
            if (!in) throw std::runtime_error("cannot read " + from + ": " + std::strerror(errno));
            SQLite::Statement put(
                d.sql,
                "INSERT INTO Request (ReqId, State, Digest, Number, Time, Url, Kept, Journal, Failure, SentAt, Changed) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, '', 0, ?) "
                "ON CONFLICT (ReqId) DO UPDATE SET State = excluded.State, Digest = excluded.Digest, "
                "Number = excluded.Number, Time = excluded.Time, Url = excluded.Url, Kept = excluded.Kept, "
                "Changed = excluded.Changed WHERE Request.State <> 'F'");
            const std::int64_t t = now();
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> f;
                std::size_t start = 0;
                for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                    f.push_back(line.substr(start, tab - start));
                f.push_back(line.substr(start));
                // A line of any other shape (cut short, edited by hand) is passed over.
                if (f.size() != 6 || f[0].size() != 1 || !IsDigest(f[2])) continue;
                const char s = f[0][0];
                if (s != 'S' && s != 'F' && s != 'R') continue;
                const std::string number = Unescape(f[3]), time = Unescape(f[4]), url = Unescape(f[5]);
                put.reset();
                put.bind(1, Unescape(f[1]));
                put.bind(2, std::string(1, s));
                put.bind(3, f[2]);
                put.bind(4, number);
                put.bind(5, time);
                put.bind(6, url);
                put.bind(7, s == 'F' ? std::string("{}") : std::string());
                put.bind(8, t);
                put.exec();
            }
        });
    } catch (const std::exception& e) {
        fail("cannot take over " + from, e);
    }
    // Only once everything it promised is committed here.
    std::error_code ec;
    const std::string done = from + ".imported-" + std::to_string(now());
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, done, ec);
    if (ec) {
        // Left in place, it would be taken over again at every start (which
        // changes nothing signed); say why it stays.
        throw LedgerError("Request record '" + path_ + "': " + from + " was taken over but cannot be renamed: " +
                          ec.message());
    }
}

}  // namespace kv::device

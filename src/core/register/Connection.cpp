#include "core/register/Connection.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/register/Schema.h"

namespace kv::reg {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Mode bits count as well as access(): root may write anywhere, but a file or
// folder that someone made read-only is not to be written by Kovira either.
bool Writable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Both checks must pass: at least one write bit in the mode and a successful access(W_OK).
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

void Connection::fail(const std::exception& e, const std::string& what) const {
    DatabaseError::Kind kind = DatabaseError::Kind::Other;
    int code = 0;
    // The mask reduces an extended code to its primary one, so SQLITE_CONSTRAINT_UNIQUE counts as
    // SQLITE_CONSTRAINT. An exception that is not from SQLite maps to Other.
    if (auto* se = dynamic_cast<const SQLite::Exception*>(&e)) code = se->getErrorCode() & 0xff;
    switch (code) {
        case SQLITE_NOTADB: kind = DatabaseError::Kind::NotSqlite; break;
        case SQLITE_CORRUPT: kind = DatabaseError::Kind::Corrupt; break;
        case SQLITE_READONLY: kind = DatabaseError::Kind::ReadOnly; break;
        case SQLITE_CANTOPEN: kind = DatabaseError::Kind::CannotOpen; break;
        case SQLITE_CONSTRAINT: kind = DatabaseError::Kind::Constraint; break;
        default: break;
    }
    throw DatabaseError(kind, "Baza podataka " + Quoted(path_) + ": " + what + ": " + e.what());
}

Connection::Connection(std::string path) : path_(std::move(path)) {
    using K = DatabaseError::Kind;
    const std::string name = Quoted(path_);
    std::error_code ec;
    // If the filesystem query fails, ec is set and the file is treated as absent, so SQLite is
    // asked to create it.
    const bool exists = fs::exists(path_, ec);
    if (exists) {
        if (!fs::is_regular_file(path_, ec)) throw DatabaseError(K::CannotOpen, "Baza podataka " + name + " nije datoteka.");
        // Checked before SQLite sees it: a file of another kind is never
        // given a journal or a schema.
        const auto size = fs::file_size(path_, ec);
        // A zero-length file passes unchecked, because SQLite treats it as a new empty database.
        if (size > 0) {
            char header[16] = {};
            std::ifstream in(path_, std::ios::binary);
            in.read(header, sizeof header);
            // A file shorter than 16 bytes fails the read and is reported as not SQLite.
            if (!in || std::string(header, 16) != std::string("SQLite format 3\0", 16))
                throw DatabaseError(K::NotSqlite, "Datoteka " + name + " nije SQLite baza podataka.");
        }
        if (!Writable(path_))
            throw DatabaseError(K::ReadOnly, "Baza podataka " + name + " je samo za čitanje; kasa u nju ne može upisivati.");
    }
    // Every write needs its journal beside the file.
    std::string folder = fs::absolute(path_, ec).parent_path().string();
    // The folder check applies even to a file that does not exist yet, because SQLite must create
    // both the file and its journal there.
    if (!Writable(folder))
        throw DatabaseError(K::ReadOnly, "Baza podataka " + name + " je u folderu " + Quoted(folder) +
                                             " koji je samo za čitanje (ili ne postoji); kasa ne može raditi s njom.");
    try {
        // kBusyTimeoutMs is how long each statement waits for a lock held by another connection
        // before failing as busy.
        db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    } catch (const std::exception& e) {
        fail(e, "ne može se otvoriti");
    }
    try {
        // Not held exclusively between transactions, and a rollback journal
        // deleted at the end of each: the other instances see every commit.
        db_->exec("PRAGMA locking_mode = NORMAL");
        db_->exec("PRAGMA foreign_keys = OFF");
        // Reading the schema finds a damaged first page or a file that only
        // looks like SQLite, before the journal mode or the script write.
        SQLite::Statement check(*db_, "SELECT count(*) FROM sqlite_master");
        check.executeStep();
        SQLite::Statement mode(*db_, "PRAGMA journal_mode");
        mode.executeStep();
        if (mode.getColumn(0).getString() != "delete") db_->exec("PRAGMA journal_mode = DELETE");
    } catch (const std::exception& e) {
        fail(e, "nije upotrebljiva");
    }
    try {
        // The script runs on every start; on a healthy file it finds every
        // table and index in place and writes nothing.
        immediate([&] { db_->exec(CreateDB()); });
    } catch (const DatabaseError&) {
        // A DatabaseError from inside the script is passed on unchanged, so fail() does not wrap
        // it again and lose its kind.
        throw;
    } catch (const std::exception& e) {
        fail(e, "tabele se ne mogu napraviti");
    }
    // The hooks are installed after the script, so the script's own writes are not counted.
    watchChanges();
}

Connection::~Connection() {
    if (db_) {
        // The update hook holds a raw pointer into changes_, so both callbacks are removed while
        // the handle is still open.
        sqlite3_update_hook(db_->getHandle(), nullptr, nullptr);
        sqlite3_set_authorizer(db_->getHandle(), nullptr, nullptr);
    }
}

namespace {
int TableIndex(const std::vector<std::string>& names, const char* table) {
    // Names from SQLite are compared case-insensitively. A table outside Tables(), such as an
    // internal one, gives -1 and is not counted.
    if (!table) return -1;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (::strcasecmp(names[i].c_str(), table) == 0) return static_cast<int>(i);
    return -1;
}
}  // namespace

void Connection::watchChanges() {
    changes_ = std::make_unique<TableChanges>();
    for (const Table& t : Tables()) changes_->names.emplace_back(t.name);
    // counts runs parallel to names; each insert, update or delete of a row adds one to its
    // table's count.
    changes_->counts.assign(changes_->names.size(), 0);
    sqlite3_update_hook(
        db_->getHandle(),
        [](void* arg, int, const char*, const char* table, sqlite3_int64) {
            auto* c = static_cast<TableChanges*>(arg);
            if (int i = TableIndex(c->names, table); i >= 0) ++c->counts[static_cast<std::size_t>(i)];
        },
        changes_.get());
    // "DELETE FROM t" without a condition would empty the table at once
    // without telling the hook; asked this way SQLite deletes row by row.
    // Only the code lists are worth it: the documents are never emptied.
    sqlite3_set_authorizer(
        db_->getHandle(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
            // Only deletes on code-list tables are answered with SQLITE_IGNORE, which makes SQLite
            // remove rows one at a time; every other action is allowed.
            if (action != SQLITE_DELETE || !table) return SQLITE_OK;
            for (const Table& t : Tables())
                if (t.codeList && ::strcasecmp(t.name, table) == 0) return SQLITE_IGNORE;
            return SQLITE_OK;
        },
        nullptr);
}

std::uint64_t Connection::changes(std::string_view table) const {
    if (!changes_) return 0;
    for (std::size_t i = 0; i < changes_->names.size(); ++i)
        if (changes_->names[i].size() == table.size() &&
            ::strncasecmp(changes_->names[i].c_str(), table.data(), table.size()) == 0)
            return changes_->counts[i];
    // An unknown table, or a connection without hooks, reports no changes.
    return 0;
}

SQLite::Statement Connection::prepare(const std::string& sql) {
    try {
        return SQLite::Statement(*db_, sql);
    } catch (const std::exception& e) {
        fail(e, "upit");
    }
}

Connection::Cached Connection::cached(const std::string& sql) {
    // operator[] creates an empty slot, which is erased when preparation fails, so a later call
    // tries again instead of finding a null statement.
    auto& slot = cache_[sql];
    if (!slot) {
        try {
            slot = std::make_unique<SQLite::Statement>(*db_, sql);
        } catch (const std::exception& e) {
            cache_.erase(sql);
            fail(e, "upit");
        }
    }
    return Cached(*slot);
}

void Connection::Begin() {
    try {
        // IMMEDIATE takes the write lock at the start, so a competing writer waits out the busy
        // timeout here rather than failing partway through the transaction.
        db_->exec("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
        fail(e, "transakcija");
    }
}

void Connection::Commit() {
    try {
        db_->exec("COMMIT");
    } catch (const std::exception& e) {
        fail(e, "upis");
    }
}

bool Connection::inTransaction() { return sqlite3_get_autocommit(db_->getHandle()) == 0; }

void Connection::Rollback() noexcept {
    // Outside a transaction there is nothing to undo. A failing ROLLBACK is swallowed, because
    // this function is noexcept.
    if (sqlite3_get_autocommit(db_->getHandle())) return;
    try {
        db_->exec("ROLLBACK");
    } catch (...) {
    }
}

void BindText(SQLite::Statement& st, int index, const std::string& s) { st.bind(index, s); }

// A null value binds SQL NULL for every column type. Otherwise the value is first converted to the
// column's type.
void Bind(SQLite::Statement& st, int index, const Column& c, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) {
        st.bind(index);
        return;
    }
    Value t = ToColumnType(c, v);
    switch (c.type) {
        case ColType::Text: st.bind(index, std::get<std::string>(t)); break;
        case ColType::Integer: st.bind(index, static_cast<int64_t>(std::get<std::int64_t>(t))); break;
        case ColType::Money:
        case ColType::Quantity:
        case ColType::Real: {
            Currency m = std::get<Currency>(t);
            // A whole Money or Quantity value such as 12 is stored as the integer 12. A value such
            // as 12.5, or any Real, is stored as a double.
            if (m.raw() % Currency::kScale == 0 && c.type != ColType::Real)
                st.bind(index, static_cast<int64_t>(m.raw() / Currency::kScale));
            else
                // The quotient is rounded once, to the double nearest the
                // decimal; reading rounds back to the same four decimals.
                st.bind(index, static_cast<double>(m.raw()) / Currency::kScale);
            break;
        }
        case ColType::Date: st.bind(index, std::get<DateTime>(t).toIsoDate()); break;
        // Dates are written as ISO dates, and date-times with a space between the date and the
        // time.
        case ColType::DateTime: st.bind(index, std::get<DateTime>(t).toIso(' ')); break;
    }
}

std::optional<Currency> ReadDecimal(SQLite::Statement& st, int index, int scale) {
    const SQLite::Column c = st.getColumn(index);
    std::optional<Currency> v;
    switch (c.getType()) {
        case SQLITE_NULL: return std::nullopt;
        case SQLITE_INTEGER: {
            int64_t i = c.getInt64();
            // The integer is turned into a Currency only when i × kScale fits in int64. Otherwise
            // the read gives null.
            if (i > INT64_MAX / Currency::kScale || i < INT64_MIN / Currency::kScale) return std::nullopt;
            return Currency(i);
        }
        case SQLITE_FLOAT: {
            double d = c.getDouble();
            // Non-finite doubles, and doubles beyond 9e14 in magnitude, read as null.
            if (!std::isfinite(d) || std::fabs(d) > 9e14) return std::nullopt;
            v = Currency::fromDouble(d);
            break;
        }
        default:
            // Stored text is parsed with '.' as the decimal separator, and unparsable text reads
            // as null.
            v = ParseCurrencyWithRetry(c.getText(), '.');
            if (!v) return std::nullopt;
    }
    // A scale of 4 or more keeps the value as read. A smaller scale passes through RoundCurr with
    // -scale.
    return scale >= 4 ? *v : RoundCurr(-scale, *v);
}

Value Read(SQLite::Statement& st, int index, const Column& col) {
    const SQLite::Column c = st.getColumn(index);
    const int type = c.getType();
    if (type == SQLITE_NULL) return std::monostate{};
    switch (col.type) {
        // getBytes gives the length, so text containing NUL bytes is not cut short.
        case ColType::Text: return std::string(c.getText(), c.getBytes());
        case ColType::Integer:
            // A double in an integer column is rounded to the nearest integer, with halves away
            // from zero, so 2.5 reads as 3.
            if (type == SQLITE_FLOAT) return static_cast<std::int64_t>(std::llround(c.getDouble()));
            if (type == SQLITE_INTEGER) return static_cast<std::int64_t>(c.getInt64());
            try {
                // Text is read by stoll, which takes its leading digits ("12abc" gives 12). Text
                // that does not start with a number reads as null.
                return static_cast<std::int64_t>(std::stoll(c.getText()));
            } catch (const std::exception&) {
                return std::monostate{};
            }
        case ColType::Money:
        case ColType::Quantity:
        case ColType::Real: {
            auto v = ReadDecimal(st, index, ScaleOf(col.type));
            if (!v) return std::monostate{};
            return *v;
        }
        case ColType::Date:
        case ColType::DateTime: {
            auto d = ParseDateTimeText(c.getText());
            if (!d) return std::monostate{};
            // A Date column keeps only the date part of the parsed text.
            return col.type == ColType::Date ? d->date() : *d;
        }
    }
    return std::monostate{};
}

}  // namespace kv::reg

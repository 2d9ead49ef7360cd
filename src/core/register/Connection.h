#pragma once
// The connection to the register's SQLite file. Several Kovira instances
// (one per input folder) share the file, so every statement waits for a busy
// file instead of failing, and a file that cannot serve as the register's
// database is refused at opening with its name and the reason, before
// anything is written to it.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/register/Record.h"

namespace kv::reg {

// How long a statement waits for another process's transaction to end.
inline constexpr int kBusyTimeoutMs = 10'000;

// A database failure; the message names the file.
class DatabaseError : public std::runtime_error {
public:
    // Constraint: a duplicate key or another rule of the table; only that
    // statement was undone, the transaction around it goes on.
    enum class Kind { NotSqlite, Corrupt, ReadOnly, CannotOpen, Constraint, Other };
    DatabaseError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Connection {
public:
    // Opens (creating a missing file) and runs the schema script. Throws
    // DatabaseError when the file is not SQLite, is damaged, is read-only or
    // lies in a read-only folder, or the script fails (disk full).
    explicit Connection(std::string path);
    ~Connection();

    const std::string& path() const { return path_; }
    SQLite::Database& db() { return *db_; }

    // A statement over this connection; errors while preparing name the file.
    SQLite::Statement prepare(const std::string& sql);

    // A statement the register runs again and again (a row's lookup, insert
    // or update), prepared once per connection: parsing would otherwise cost
    // more than the work. Handed out reset, with no values bound, and reset
    // again when the handle goes, so no unfinished read holds the file.
    class Cached {
    public:
        explicit Cached(SQLite::Statement& st) : st_(st) {
            st_.tryReset();
            st_.clearBindings();
        }
        ~Cached() { st_.tryReset(); }
        Cached(const Cached&) = delete;
        Cached& operator=(const Cached&) = delete;
        SQLite::Statement& operator*() { return st_; }
        SQLite::Statement* operator->() { return &st_; }

    private:
        SQLite::Statement& st_;
    };
    Cached cached(const std::string& sql);
    // Runs `fn` inside BEGIN IMMEDIATE ... COMMIT (rolled back when it
    // throws): the write lock is taken before anything is read, so a value
    // read inside (a next number) cannot be taken by another process too.
    // Inside a transaction already begun it simply runs as part of it, so
    // work spanning many rows stays all or nothing.
    template <class Fn>
    auto immediate(Fn&& fn) -> decltype(fn()) {
        if (inTransaction()) return fn();
        Begin();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                Commit();
            } else {
                auto r = fn();
                Commit();
                return r;
            }
        } catch (...) {
            Rollback();
            throw;
        }
    }

    bool inTransaction();

    // How often rows of `table` (a table of the schema, any letter case) were
    // inserted, updated or deleted through this connection, whoever wrote
    // them (a save, a download, an import; kept or rolled back). Whatever
    // holds a copy of a table in memory reads it again once the count moved.
    std::uint64_t changes(std::string_view table) const;

    // A failure of SQLite as a DatabaseError naming the file.
    [[noreturn]] void fail(const std::exception& e, const std::string& what) const;

private:
    void Begin();
    void Commit();
    void Rollback() noexcept;

    void watchChanges();

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    // After db_: the statements are finalized before the connection closes.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> cache_;
    // One count per table of the schema; the hooks hold its address, which
    // stays when the connection moves.
    struct TableChanges {
        std::vector<std::string> names;
        std::vector<std::uint64_t> counts;
    };
    std::unique_ptr<TableChanges> changes_;
};

// Binds `v` (already of the column's type) at `index` as the file stores it:
// decimals as integers when whole, else as the nearest REAL of their decimal
// text; dates as ISO text, so text order is time order.
void Bind(SQLite::Statement& st, int index, const Column& c, const Value& v);
void BindText(SQLite::Statement& st, int index, const std::string& s);
// The column value in the program's type for `c`, whatever SQLite stored.
Value Read(SQLite::Statement& st, int index, const Column& c);
// A decimal read at `scale` places (2 or 4); nullopt for NULL or text that is no number.
std::optional<Currency> ReadDecimal(SQLite::Statement& st, int index, int scale);

}  // namespace kv::reg

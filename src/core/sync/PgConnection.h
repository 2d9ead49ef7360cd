#pragma once
// A small RAII wrapper over libpq: the connection to the chain's central
// server, results that free themselves, statements whose values always travel
// as parameters, rows read one at a time as they arrive, and COPY into a table.
#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sync {

// A failure of the server or of the connection, with the server's words
// (never a connection string or a password).
class PgError : public std::runtime_error {
public:
    explicit PgError(const std::string& message, std::string sqlState = {})
        : std::runtime_error(message), sqlState_(std::move(sqlState)) {}
    const std::string& sqlState() const { return sqlState_; }

private:
    std::string sqlState_;
};

// One statement parameter in text form; nullopt is NULL. `type` is the
// server type's OID (0: let the server infer it).
struct PgParam {
    std::optional<std::string> text;
    Oid type = 0;
};
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kTimestampOid = 1114;
inline constexpr Oid kInt4Oid = 23;

// One row of a result, read by column number or (ASCII case-insensitive) name.
class PgRow {
public:
    PgRow(const PGresult* res, int row) : res_(res), row_(row) {}
    int columns() const { return PQnfields(res_); }
    int column(std::string_view name) const;  // -1 when absent
    bool isNull(int c) const { return PQgetisnull(res_, row_, c) != 0; }
    // The text of a column; "" for NULL.
    std::string_view text(int c) const { return {PQgetvalue(res_, row_, c), static_cast<size_t>(PQgetlength(res_, row_, c))}; }

private:
    const PGresult* res_;
    int row_;
};

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PGresult* r) : r_(r, PQclear) {}
    PGresult* get() const { return r_.get(); }
    explicit operator bool() const { return r_ != nullptr; }
    int rows() const { return PQntuples(r_.get()); }
    PgRow row(int i) const { return PgRow(r_.get(), i); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> r_{nullptr, PQclear};
};

// libpq's connection keywords and values; the caller never builds a
// connection string, so no value can change another's meaning.
using PgConnectParams = std::vector<std::pair<std::string, std::string>>;

class PgConnection {
public:
    // Connects (blocking, bounded by the connect_timeout among `params`).
    // Throws PgError when the server cannot be reached or refuses the login.
    explicit PgConnection(const PgConnectParams& params);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool isOpen() const;
    PGconn* raw() const { return conn_; }

    // Runs constant SQL without parameters (BEGIN, COMMIT, CREATE TEMP TABLE).
    void exec(const std::string& sql);
    // Runs a statement with its values as parameters; the whole result.
    PgResult query(const std::string& sql, const std::vector<PgParam>& params = {});
    // Runs a query in single-row mode: `onRow` sees each row as it arrives.
    // Returns the number of rows.
    long stream(const std::string& sql, const std::vector<PgParam>& params, const std::function<void(const PgRow&)>& onRow);
    // COPY ... FROM STDIN: `produce` is called with a sink until it returns
    // false; the sink takes text-format COPY data.
    void copyIn(const std::string& copySql, const std::function<bool(std::string& buffer)>& produce);

    // The message of the last failure on this connection, one line.
    std::string lastError() const;

private:
    [[noreturn]] void fail(const PGresult* res) const;
    PgResult check(PGresult* res, ExecStatusType expect) const;
    PGconn* conn_ = nullptr;
};

// A server transaction: BEGIN now, ROLLBACK unless commit() was reached.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& c) : c_(c) { c_.exec("BEGIN"); }
    ~PgTransaction();
    void commit();

private:
    PgConnection& c_;
    bool done_ = false;
};

// Text of a value inside text-format COPY data: backslash, tab, newline and
// carriage return escaped; NULL is \N.
void AppendCopyField(std::string& out, const std::optional<std::string>& value);

// An identifier quoted for SQL ("DSKasaArtikli" -> dskasaartikli is not
// done here: the name is used exactly as given, in double quotes).
std::string QuoteIdent(std::string_view name);

}  // namespace kv::sync

/*
 * Implements the libpq wrapper. The constructor connects from keyword/value arrays. check and fail
 * turn an unexpected result status into PgError, carrying a one-line message and the SQLSTATE.
 * stream reads rows in single-row mode and always drains the connection before it throws. copyIn
 * feeds COPY FROM STDIN and ends it with the producer's error when there is one. PgTransaction
 * issues BEGIN, COMMIT and ROLLBACK through exec.
 */
#include "core/sync/PgConnection.h"

#include <strings.h>

namespace kv::sync {

namespace {

// libpq messages end in a newline and may span several lines. For example, "ERROR: x\nDETAIL: y\n"
// becomes "ERROR: x DETAIL: y".
std::string OneLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Parallel arrays for libpq that point into the PgParam strings. They stay valid only while those
// params live, and a nullptr sends NULL.
struct ParamArrays {
    std::vector<const char*> values;
    std::vector<Oid> types;
    explicit ParamArrays(const std::vector<PgParam>& ps) {
        for (const auto& p : ps) {
            values.push_back(p.text ? p.text->c_str() : nullptr);
            types.push_back(p.type);
        }
    }
};

}  // namespace

int PgRow::column(std::string_view name) const {
    const int n = PQnfields(res_);
    for (int i = 0; i < n; ++i) {
        const char* f = PQfname(res_, i);
        // Comparing the lengths first makes this an exact case-insensitive match: "sifra" finds
        // "Sifra" but not "SifraX". The first matching column wins.
        if (std::char_traits<char>::length(f) == name.size() && strncasecmp(f, name.data(), name.size()) == 0) return i;
    }
    return -1;
}

PgConnection::PgConnection(const PgConnectParams& params) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    // PQconnectdbParams needs both arrays terminated by a null. expand_dbname 0 keeps a dbname
    // value from being read as a connection string.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_) throw PgError("out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message lives in the PGconn, so it is copied before PQfinish frees it.
        std::string msg = lastError();
        PQfinish(conn_);
        conn_ = nullptr;
        throw PgError(msg);
    }
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

bool PgConnection::isOpen() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

std::string PgConnection::lastError() const { return conn_ ? OneLine(PQerrorMessage(conn_)) : "no connection"; }

void PgConnection::fail(const PGresult* res) const {
    std::string msg, state;
    if (res) {
        msg = OneLine(PQresultErrorMessage(res));
        if (const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE)) state = s;
    }
    // Falls back to the connection's last error when there is no result or the result carries no
    // message.
    if (msg.empty()) msg = lastError();
    throw PgError(msg, state);
}

PgResult PgConnection::check(PGresult* res, ExecStatusType expect) const {
    // res is wrapped first, so it is freed even when fail throws.
    PgResult r(res);
    if (!res || PQresultStatus(res) != expect) fail(res);
    return r;
}

void PgConnection::exec(const std::string& sql) { check(PQexec(conn_, sql.c_str()), PGRES_COMMAND_OK); }

PgResult PgConnection::query(const std::string& sql, const std::vector<PgParam>& params) {
    ParamArrays a(params);
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), a.types.data(),
                                 a.values.data(), nullptr, nullptr, 0);
    // A statement that returns no rows (COMMAND_OK) is accepted too; anything else must be
    // TUPLES_OK.
    if (res && PQresultStatus(res) == PGRES_COMMAND_OK) return PgResult(res);
    return check(res, PGRES_TUPLES_OK);
}

long PgConnection::stream(const std::string& sql, const std::vector<PgParam>& params,
                          const std::function<void(const PgRow&)>& onRow) {
    ParamArrays a(params);
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), a.types.data(), a.values.data(),
                           nullptr, nullptr, 0))
        throw PgError(lastError());
    PQsetSingleRowMode(conn_);
    long rows = 0;
    std::optional<PgError> error;
    // Every result is taken, also after a failure, so the connection is
    // ready for the next statement (or the rollback) afterwards.
    while (PGresult* raw = PQgetResult(conn_)) {
        PgResult r(raw);
        const auto status = PQresultStatus(raw);
        // After the first error, the remaining results are only freed.
        if (error) continue;
        if (status == PGRES_SINGLE_TUPLE) {
            try {
                onRow(r.row(0));
            } catch (const PgError& e) {
                error = e;
            } catch (const std::exception& e) {
                error = PgError(e.what());
            }
            ++rows;
        } else if (status != PGRES_TUPLES_OK) {
            std::string msg = OneLine(PQresultErrorMessage(raw)), state;
            if (const char* s = PQresultErrorField(raw, PG_DIAG_SQLSTATE)) state = s;
            error = PgError(msg.empty() ? lastError() : msg, state);
        }
    }
    if (error) throw *error;
    return rows;
}

void PgConnection::copyIn(const std::string& copySql, const std::function<bool(std::string&)>& produce) {
    check(PQexec(conn_, copySql.c_str()), PGRES_COPY_IN);
    std::string buffer;
    std::string failure;
    // A producer's failure is not thrown at once. It is passed to PQputCopyEnd so the server
    // aborts the COPY, and it is rethrown only after the results are drained.
    try {
        for (;;) {
            buffer.clear();
            const bool more = produce(buffer);
            if (!buffer.empty() && PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size())) != 1)
                throw PgError(lastError());
            if (!more) break;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (PQputCopyEnd(conn_, failure.empty() ? nullptr : failure.c_str()) != 1) throw PgError(lastError());
    PgResult r(PQgetResult(conn_));
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (!failure.empty()) throw PgError(failure);
    if (!r.get() || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
}

PgTransaction::~PgTransaction() {
    // A destructor must not throw, so a failed ROLLBACK is ignored.
    if (done_) return;
    try {
        if (c_.isOpen()) c_.exec("ROLLBACK");
    } catch (...) {
    }
}

void PgTransaction::commit() {
    // done_ is set before COMMIT, so a COMMIT that throws does not lead the destructor to try a
    // ROLLBACK.
    done_ = true;
    c_.exec("COMMIT");
}

// Only the field's own text is appended, with no tab or newline around it. For example "a\tb"
// becomes a\tb with a literal backslash and t.
void AppendCopyField(std::string& out, const std::optional<std::string>& value) {
    if (!value) {
        out += "\\N";
        return;
    }
    for (char c : *value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Doubles each double quote inside the name: ab"c becomes "ab""c".
std::string QuoteIdent(std::string_view name) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + '"';
}

}  // namespace kv::sync

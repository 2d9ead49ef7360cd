/*
 * Turns the register's server address and optional settings keys into a ServerSettings record,
 * maps that record to libpq connection keywords, and checks that a host and port accept a TCP
 * connection. ReadServerSettings first parses the address with ParseServerAddress, then fills the
 * optional keys from the file's "Kasa" section. ConnectParams reads only that record, and
 * Reachable needs just its host and port, so the functions share no state.
 */
#include "core/sync/ServerSettings.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "core/app/IniFile.h"

namespace kv::sync {

namespace {

// Strips only spaces and tabs; when nothing else is left, both finds return npos and the result is
// empty.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// At most five decimal digits, so the sum cannot overflow an int before the range check; "0",
// "65536" and "" all give nullopt.
std::optional<int> PortNumber(const std::string& s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    int p = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return std::nullopt;
    return p;
}

}  // namespace

// Example: "[::1]:5433" gives host "::1" and port 5433, "[::1]" keeps the default port, "db:"
// fails because the empty port is no number, and "" gives an empty host with the default port.
std::optional<HostPort> ParseServerAddress(const std::string& address) {
    const std::string a = Trim(address);
    HostPort hp;
    if (!a.empty() && a.front() == '[') {
        const size_t close = a.find(']');
        if (close == std::string::npos) return std::nullopt;
        hp.host = a.substr(1, close - 1);
        // Anything after the closing bracket must be a colon and a valid port, so "[::1]x" and
        // "[::1]:" are refused.
        if (close + 1 < a.size()) {
            if (a[close + 1] != ':') return std::nullopt;
            auto p = PortNumber(a.substr(close + 2));
            if (!p) return std::nullopt;
            hp.port = *p;
        }
        return hp;
    }
    const size_t colon = a.rfind(':');
    // More than one colon without brackets: a bare IPv6 address.
    if (colon == std::string::npos || a.find(':') != colon) {
        hp.host = a;
        return hp;
    }
    // With exactly one colon, everything before it is the host, so "srv:5432" splits into host
    // "srv" and port 5432.
    hp.host = a.substr(0, colon);
    auto p = PortNumber(a.substr(colon + 1));
    if (!p) return std::nullopt;
    hp.port = *p;
    return hp;
}

ServerSettings ReadServerSettings(const std::string& serverAdress, const std::string& settingsPath) {
    ServerSettings s;
    auto hp = ParseServerAddress(serverAdress);
    // Any parse failure throws, including an unclosed bracket, though the message speaks of the
    // port.
    if (!hp) throw std::invalid_argument("ServerAdress: port nije broj");
    s.host = hp->host;
    s.port = hp->port;
    IniFile ini(settingsPath);
    try {
        ini.load();
    } catch (const std::exception&) {
        return s;  // the record's address alone; the file's own trouble is reported where it is saved
    }
    // A key the section lacks becomes an empty string, which ConnectParams treats as not set.
    auto key = [&](const char* k) { return ini.read("Kasa", k).value_or(""); };
    s.user = key("ServerUser");
    s.database = key("ServerDatabase");
    s.password = key("ServerPassword");
    s.service = key("ServerService");
    s.sslmode = key("ServerSslMode");
    return s;
}

// Only non-empty settings become keywords. Example: host "db" and nothing else gives host, port
// "5432" and dbname "kovira", then the time-out, application name and encoding; with a service and
// no database, dbname is left to the service.
PgConnectParams ConnectParams(const ServerSettings& s) {
    PgConnectParams p;
    if (!s.service.empty()) p.emplace_back("service", s.service);
    // The port travels only with a host; without one, the service or libpq's defaults choose both.
    if (!s.host.empty()) {
        p.emplace_back("host", s.host);
        p.emplace_back("port", std::to_string(s.port));
    }
    if (!s.user.empty()) p.emplace_back("user", s.user);
    if (!s.database.empty())
        p.emplace_back("dbname", s.database);
    else if (s.service.empty())
        p.emplace_back("dbname", "kovira");
    if (!s.password.empty()) p.emplace_back("password", s.password);
    if (!s.sslmode.empty()) p.emplace_back("sslmode", s.sslmode);
    p.emplace_back("connect_timeout", std::to_string(kConnectTimeoutSeconds));
    p.emplace_back("application_name", "kovira");
    p.emplace_back("client_encoding", "UTF8");
    return p;
}

// Returns true as soon as one resolved address accepts the connection; each socket is closed
// before the next address is tried.
bool Reachable(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // An empty host is resolved as "localhost"; a failed lookup counts as unreachable.
    if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return false;
    // One deadline covers all addresses, so later addresses get only what is left of timeoutMs,
    // and none once it has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = false;
    for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
        // Non-blocking, so connect returns at once and the wait is bounded by poll rather than by
        // the system's own connect time-out.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd pfd{fd, POLLOUT, 0};
            // Writability alone does not prove success; SO_ERROR tells whether the pending connect
            // completed without error.
            if (left > 0 && ::poll(&pfd, 1, static_cast<int>(left)) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
        ::close(fd);
    }
    freeaddrinfo(list);
    return ok;
}

}  // namespace kv::sync

#pragma once
// How a register reaches the chain's central server: `ServerAdress` of the
// cash-register settings ("host" or "host:port", port 5432 by default) and the
// optional keys of the same section that only an administrator writes into
// the file (they are never part of a default settings file):
//   ServerUser, ServerDatabase, ServerPassword, ServerService, ServerSslMode.
// None of them is ever written to a log.
#include <optional>
#include <string>

#include "core/sync/PgConnection.h"

namespace kv::sync {

inline constexpr int kDefaultPort = 5432;
// Bound on the reachability check and on the connection's set-up, seconds.
inline constexpr int kConnectTimeoutSeconds = 5;

struct ServerSettings {
    std::string host;  // empty: the service (or libpq's defaults) says where
    int port = kDefaultPort;
    std::string user, database, password, service, sslmode;
};

// "host", "host:port", "[v6]:port". nullopt when the port is no number in 1..65535.
struct HostPort {
    std::string host;
    int port = kDefaultPort;
};
std::optional<HostPort> ParseServerAddress(const std::string& address);

// `ServerAdress` as the register's settings hold it, and the optional keys
// from the settings file's "Kasa" section (read afresh, so an administrator's
// edit counts at the next run). Throws std::invalid_argument for an address
// whose port is not a number.
ServerSettings ReadServerSettings(const std::string& serverAdress, const std::string& settingsPath);

// libpq's keywords for these settings, with the bounded connect time-out; the
// database is "kovira" unless the settings or the service name another.
PgConnectParams ConnectParams(const ServerSettings& s);

// The reachability check: a TCP connection to host:port within `timeoutMs`,
// closed again at once.
bool Reachable(const std::string& host, int port, int timeoutMs = kConnectTimeoutSeconds * 1000);

}  // namespace kv::sync

#pragma once
// The local HTTP interface for other programs (libmicrohttpd, a small
// thread pool over epoll). Its threads read and check calls, answer from
// the request record what it already knows, and hand every sale to the
// fiscal queue (ApiQueue); a call whose sale waits is suspended, not a
// thread, and answered when its job is done or its deadline passes.
//
//   POST /api/v1/invoices            header RequestId, body: the sale (SaleBody.h)
//   GET  /api/v1/invoices/{RequestId} signed, pending, failed, or 404
//   GET  /api/v1/status              version, whether the device answers, queue length
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/ApiQueue.h"
#include "core/device/RequestLedger.h"

namespace kv::api {

struct ApiSettings {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port (port() tells which)
    std::string token;  // empty: no authorisation, loopback addresses only
    // How long a call waits for its sale before it is answered 202.
    std::chrono::milliseconds wait{10000};
};

// Bounds of the server.
inline constexpr unsigned kThreads = 4;              // the pool that reads and answers calls
inline constexpr unsigned kMaxConnections = 64;      // open at once; more are refused at accept
inline constexpr unsigned kIdleSeconds = 10;         // a connection silent this long is closed
inline constexpr std::size_t kHeaderMemory = 16384;  // request line and headers of one call

// Whether `address` is a loopback address (127.0.0.0/8, ::1); nullopt when
// it is not an IP address at all.
std::optional<bool> IsLoopback(const std::string& address);

class ApiServer {
public:
    struct Hooks {
        // The request record's entry for an id (as the device knows it);
        // called on the server's threads. May throw: the call then waits
        // for the fiscal queue, which decides.
        std::function<std::optional<device::LedgerEntry>(const std::string& reqId)> lookup;
        // Whether the device answers now (called on the server's threads).
        std::function<bool()> deviceAnswers;
        std::string version;
    };

    ApiServer(ApiSettings settings, ApiQueue& queue, Hooks hooks);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Binds and starts listening: nullopt when it does, else one line why not.
    std::optional<std::string> start();
    // Answers what waits (the queue is closed first) and stops.
    void stop();
    int port() const { return port_; }
    const ApiSettings& settings() const { return settings_; }

    struct Impl;

private:
    ApiSettings settings_;
    ApiQueue& queue_;
    Hooks hooks_;
    int port_ = 0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::api

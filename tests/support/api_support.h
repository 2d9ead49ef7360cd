#pragma once
// Calls to Kovira's HTTP interface for the tests and the benchmark: sales as
// their bodies, a client on loopback, and a free port to put in the settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <string>

namespace kv::test {

// One sale of `quantity` x 2.50 KM of `name`, paid in cash; numbers as JSON
// numbers (`asText`: as JSON strings).
inline std::string SaleJson(const std::string& name = "Kafa", int quantity = 2, bool asText = false) {
    const std::string q = std::to_string(quantity);
    const std::string total = std::to_string(quantity * 250 / 100) + "." + (quantity % 2 ? "50" : "00");
    auto num = [asText](const std::string& v) { return asText ? "\"" + v + "\"" : v; };
    return "{\"invoiceType\":0,\"transactionType\":0,\"cashier\":\"Ana\",\"invoiceNumber\":\"W-1\","
           "\"items\":[{\"name\":\"" + name + "\",\"quantity\":" + num(q) + ",\"unitPrice\":" + num("2.50") +
           ",\"totalAmount\":" + num(total) + ",\"labels\":[\"E\"]}],"
           "\"payment\":[{\"amount\":" + num(total) + ",\"paymentType\":1}]}";
}

// A loopback port nobody listens on right now.
inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct ApiCall {
    int status = 0;  // 0: no answer (connection refused, cut, timed out)
    std::string body;
};

// A client of the interface on 127.0.0.1:port, one connection kept alive.
class ApiClient {
public:
    explicit ApiClient(int port, std::string token = {}) : cli_("127.0.0.1", port), token_(std::move(token)) {
        cli_.set_keep_alive(true);
        cli_.set_tcp_nodelay(true);  // as curl and most clients do: no wait on a delayed ACK
        cli_.set_connection_timeout(2);
        cli_.set_read_timeout(30);
    }

    ApiCall post(const std::string& requestId, const std::string& body) {
        httplib::Headers h = headers();
        if (!requestId.empty()) h.emplace("RequestId", requestId);
        return call(cli_.Post("/api/v1/invoices", h, body, "application/json"));
    }
    ApiCall get(const std::string& path) { return call(cli_.Get(path.c_str(), headers())); }
    httplib::Client& raw() { return cli_; }

private:
    httplib::Headers headers() const {
        httplib::Headers h;
        if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
        return h;
    }
    static ApiCall call(const httplib::Result& r) {
        if (!r) return {};
        return {r->status, r->body};
    }
    httplib::Client cli_;
    std::string token_;
};

}  // namespace kv::test

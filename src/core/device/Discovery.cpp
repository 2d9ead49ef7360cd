/*
 * Searches local /24 networks for the device by sending its attention request to all 256 host
 * addresses at once through one libcurl multi handle per network. FindDevice takes the given
 * networks or derives them from the IPv4 interfaces, drops malformed prefixes, checks the port,
 * and probes the networks one by one. NetworkProbe::run reports progress as the lowest unsettled
 * address advances and returns the lowest address that answered 200, not the fastest one. A cancel
 * flag is checked between networks and after each poll.
 */
#include "core/device/Discovery.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/device/CurlTransport.h"

namespace kv::device {

namespace {

// Host numbers 0 to 255 of the last octet, .0 and .255 included.
constexpr int kHosts = 256;

void CurlInitOnce() {
    // If the initialisation throws, call_once counts as not done, so a later search tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

// Only the status code matters. Returning the full size tells curl that the body was consumed.
std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

bool ValidPort(const std::string& port) {
    // At most five digits, so stoi cannot overflow. "0" and "70000" are rejected.
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int p = std::stoi(port);
    return p > 0 && p <= 65535;
}

// All probes of one /24 network, run together on one multi handle.
class NetworkProbe {
public:
    NetworkProbe(const std::string& prefix, const ScanSettings& s) : prefix_(prefix) {
        multi_ = curl_multi_init();
        if (!multi_) throw std::runtime_error("libcurl could not start the search");
        // One header list serves all 256 handles; it must outlive them, which the destructor's
        // order ensures.
        headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + s.token).c_str());
        headers_ = curl_slist_append(headers_, (std::string("Accept: ") + CurlTransport::kAccept).c_str());
        // For example, test mode with token "abc" gives "/abc/api/v3/attention".
        const std::string path = s.test ? "/" + s.token + "/api/v3/attention" : "/api/attention";
        for (int n = 0; n < kHosts; ++n) {
            CURL* h = curl_easy_init();
            if (!h) throw std::runtime_error("libcurl could not start the search");
            easy_[n] = h;
            const std::string url = "http://" + prefix + std::to_string(n) + ":" + s.port + path;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
            // Without signals, curl's timeouts do not depend on SIGALRM, which matters off the
            // main thread.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_PROXY, "");  // never through a proxy
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(s.connectTimeout.count() + s.requestTimeout.count()));
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
            // A redirect is not followed, so its 3xx status never counts as the device.
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
            // The host number travels with the handle so a finished transfer can be mapped back to
            // its slot.
            curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(n)));
#if LIBCURL_VERSION_NUM >= 0x075500
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
#else
            curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP);
#endif
            curl_multi_add_handle(multi_, h);
        }
    }
    // Each handle is removed from the multi handle before it is cleaned up, and the header list is
    // freed last because the handles refer to it.
    ~NetworkProbe() {
        for (CURL* h : easy_) {
            if (!h) continue;
            curl_multi_remove_handle(multi_, h);
            curl_easy_cleanup(h);
        }
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }
    NetworkProbe(const NetworkProbe&) = delete;
    NetworkProbe& operator=(const NetworkProbe&) = delete;

    // Runs until the first address in order is settled as the device, all are
    // settled without one, or the cancel flag is set.
    ScanResult run(const ScanSettings& s, const std::atomic<bool>& cancel, int network, int networks,
                   const std::function<void(const ScanProgress&)>& progress) {
        // -1 makes the first pass report address 0 as progress.
        int front = -1;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                void* priv = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &priv);
                const int n = static_cast<int>(reinterpret_cast<intptr_t>(priv));
                long code = 0;
                // A failed transfer (refused, timed out) keeps code 0, so it is settled but never
                // the device.
                if (m->data.result == CURLE_OK) curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &code);
                done_[n] = true;
                status_[n] = code;
            }
            // Settled in order: addresses that cannot be the device are passed over.
            int f = front < 0 ? 0 : front;
            while (f < kHosts && done_[f] && status_[f] != 200) ++f;
            if (f != front) {
                front = f;
                if (progress && f < kHosts) progress({network, networks, f, prefix_ + std::to_string(f)});
            }
            if (f < kHosts && done_[f] && status_[f] == 200) {
                ScanResult r;
                r.kind = ScanResult::Kind::Found;
                r.address = prefix_ + std::to_string(f);
                return r;
            }
            // All 256 addresses are settled without a 200.
            if (f >= kHosts) return {};
            if (cancel.load()) return {ScanResult::Kind::Cancelled, {}};
            // Waits up to pollSlice for network activity, which bounds how long a cancel goes
            // unnoticed.
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(s.pollSlice.count()), nullptr);
            if (cancel.load()) return {ScanResult::Kind::Cancelled, {}};
        }
    }

private:
    std::string prefix_;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    // Each of these arrays is indexed by the host number.
    std::array<CURL*, kHosts> easy_{};
    std::array<bool, kHosts> done_{};
    std::array<long, kHosts> status_{};
};

}  // namespace

std::vector<InterfaceAddress> InterfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Only IPv4 addresses are kept.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        out.push_back({a->ifa_name ? a->ifa_name : "", text, (a->ifa_flags & IFF_UP) != 0,
                       (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return out;
}

std::string NetworkPrefix(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return {};
    const std::uint32_t host = ntohl(parsed.s_addr);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + ".";
}

std::vector<std::string> NetworksToSearch(const std::vector<InterfaceAddress>& addresses) {
    std::vector<std::string> own, loop;
    for (const auto& a : addresses) {
        if (!a.up) continue;
        const std::string prefix = NetworkPrefix(a.address);
        if (prefix.empty()) continue;
        // 127.0.1.1 and friends: the loopback whatever the interface says.
        const bool isLoop = a.loopback || prefix.rfind("127.", 0) == 0;
        auto& list = isLoop ? loop : own;
        if (std::find(list.begin(), list.end(), prefix) == list.end()) list.push_back(prefix);
    }
    // Loopback is searched only when no other interface is up, which still finds a device on this
    // machine.
    return own.empty() ? loop : own;
}

std::string ScanResult::message() const {
    switch (kind) {
        case Kind::Found: return scanmsg::kFound + address;
        case Kind::NotFound: return scanmsg::kUnknown;
        case Kind::NoAddress: return scanmsg::kNoAddress;
        case Kind::Cancelled: return {};
    }
    return {};
}

ScanResult FindDevice(const ScanSettings& settings, const std::atomic<bool>& cancel,
                      const std::function<void(const ScanProgress&)>& progress) {
    std::vector<std::string> networks = settings.networks;
    if (networks.empty()) networks = NetworksToSearch(InterfaceAddresses());
    // Keeps a prefix only if adding "0" parses and prints back unchanged. For example,
    // "192.168.1." stays, while "10.0." (three parts) is dropped.
    std::erase_if(networks, [](const std::string& p) { return NetworkPrefix(p + "0") != p; });
    if (networks.empty()) return {ScanResult::Kind::NoAddress, {}};
    // Returns the default result without probing anything.
    if (!ValidPort(settings.port)) return {};  // nothing can answer on it
    CurlInitOnce();
    const int count = static_cast<int>(networks.size());
    for (int i = 0; i < count; ++i) {
        if (cancel.load()) return {ScanResult::Kind::Cancelled, {}};
        if (progress) progress({i, count, 0, networks[i] + "0"});
        // A new probe per network; its destructor at the end of the iteration stops that network's
        // remaining transfers.
        NetworkProbe probe(networks[i], settings);
        ScanResult r = probe.run(settings, cancel, i, count, progress);
        // Found or Cancelled ends the search; a network without the device moves on to the next.
        if (r.kind != ScanResult::Kind::NotFound) return r;
    }
    return {};
}

}  // namespace kv::device

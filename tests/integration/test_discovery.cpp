// The device search on loopback only: Linux routes all of 127.0.0.0/8 to the
// loopback interface, so simulated devices bound to 127.0.0.x stand for the
// hosts of a /24 network. Nothing here is sent outside 127.0.0.0/24.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "FiscalSimulator.h"
#include "sim_support.h"
#include "core/device/Discovery.h"

using namespace kv;
using namespace kv::device;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using kv::test::QuietDevice;
using kv::test::SilentListener;

// Tests the device search against simulated fiscal devices and silent listeners on 127.0.0.x, all
// sharing the one port that the first simulator or listener was given. The scan settings built
// here hold that port, the token "tok" and the single network prefix "127.0.0.", so FindDevice
// walks only the hosts of that prefix. Each test judges the scan by the simulators' own request
// logs, by the ScanProgress callback and by the measured time, which it also prints as a figure.
// The last test gives NetworksToSearch a made-up interface list, so nothing is probed there.
ScanSettings Loopback(int port) {
    ScanSettings s;
    s.port = std::to_string(port);
    s.token = "tok";
    s.networks = {"127.0.0."};
    return s;
}

// The comparison yields a bool that adds as 0 or 1, so only attention probes are counted, whatever
// else the device was asked.
int CountAttention(const sim::FiscalSimulator& dev) {
    int n = 0;
    for (const auto& r : dev.requests()) n += r.path == "/api/attention";
    return n;
}


// The first listener is bound with port 0, so the port it was given is read back here so that
// every other host can bind the same one. sin_port is in network byte order, hence ntohs.
int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(Discovery, TheFirstDeviceByAddressThatAnswersAttentionWins) {
    sim::FiscalSimulator device(QuietDevice()), later(QuietDevice()), broken(QuietDevice());
    // start(0, ...) lets the simulator pick a free port. The other two are bound to that same
    // port, so one ScanSettings covers all three.
    const int port = device.start(0, "127.0.0.37");
    later.start(port, "127.0.0.200");
    // The broken device sits at .20, below the real one at .37, so the scan reaches it first and
    // must pass over its 500.
    broken.start(port, "127.0.0.20");
    broken.injectFault("GET", "/api/attention", sim::Fault::httpStatus(500), 0);

    std::atomic<bool> cancel{false};
    std::vector<int> positions;
    const auto t0 = Clock::now();
    // Each progress report must name the address whose last octet is its position. The collected
    // positions let the test check the order of the walk.
    ScanResult r = FindDevice(Loopback(port), cancel, [&](const ScanProgress& p) {
        positions.push_back(p.position);
        EXPECT_EQ(p.address, "127.0.0." + std::to_string(p.position));
    });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    std::cout << "[ figures  ] loopback /24 search with a device at .37: " << took.count() << " ms\n";

    ASSERT_EQ(r.kind, ScanResult::Kind::Found);
    EXPECT_EQ(r.address, "127.0.0.37");
    // The found message has no space after the colon, and the comparison is exact.
    EXPECT_EQ(r.message(), "Adresa uredjaja je:127.0.0.37");
    EXPECT_EQ(r.baseUrl(), "http://127.0.0.37");
    // The host that answered 500 was asked and passed over.
    EXPECT_EQ(CountAttention(broken), 1);
    ASSERT_FALSE(positions.empty());
    // Sorted positions that end at 37 show the walk went upward and reported nothing after the
    // find, not even the later simulator at .200.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 37);
    const auto seen = device.requests();
    ASSERT_FALSE(seen.empty());
    // The last request the winning device saw carries Loopback's token as a bearer header.
    EXPECT_EQ(seen.back().authorization, "Bearer tok");
}

TEST(Discovery, NothingFoundAndNoNetwork) {
    // A device that refuses our token answers attention with 401: not ours to use.
    sim::FiscalSimulator stranger(QuietDevice());
    const int port = stranger.start(0, "127.0.0.37");
    ScanSettings s = Loopback(port);
    // With a token the device refuses, .37 is probed once and answers 401. The scan must report
    // NotFound, not Found.
    s.token = "other";
    std::atomic<bool> cancel{false};
    ScanResult r = FindDevice(s, cancel);
    EXPECT_EQ(r.kind, ScanResult::Kind::NotFound);
    // The \r joins the two sentences of the message.
    EXPECT_EQ(r.message(),
              "Adresa uredjaja nepoznata!\rProvjerite da li je uredjaj uključen i da li je broj porta ispravan!");
    EXPECT_EQ(CountAttention(stranger), 1);

    // A prefix that is not an address gives NoAddress instead of NotFound. cancel is still false
    // from the first search.
    s.networks = {"not an address"};
    r = FindDevice(s, cancel);
    EXPECT_EQ(r.kind, ScanResult::Kind::NoAddress);
    EXPECT_EQ(r.message(), "Nekorektna IP adresa!\rProvjerite da li je računar povezan u mrežu!");
}

TEST(Discovery, CancelEndsTheSearchAtOnce) {
    // .5 accepts and never answers: the search waits on it (a device found
    // later at .37 is not yet the first by address) until cancelled.
    sim::FiscalSimulator device(QuietDevice());
    const int port = device.start(0, "127.0.0.37");
    // Here .5 is held by a listener on the same port. A negative result means it could not be set
    // up.
    const int hang = SilentListener(5, port);
    ASSERT_GE(hang, 0);
    ScanSettings s = Loopback(port);
    // A 30 s request time-out makes sure the probe of .5 cannot end by itself within the 1 s bound
    // checked below.
    s.requestTimeout = 30s;

    std::atomic<bool> cancel{false};
    std::atomic<bool> waiting{false};
    Clock::time_point cancelledAt{};
    // The canceller waits until the scan reports position 5, then waits 200 ms more so the probe
    // of .5 is under way, and records the moment it sets cancel.
    std::thread canceller([&] {
        while (!waiting) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        cancelledAt = Clock::now();
        cancel = true;
    });
    ScanResult r = FindDevice(s, cancel, [&](const ScanProgress& p) {
        if (p.position == 5) waiting = true;
    });
    const auto ended = Clock::now();
    canceller.join();
    ::close(hang);
    EXPECT_EQ(r.kind, ScanResult::Kind::Cancelled);
    EXPECT_EQ(r.message(), "");
    // Latency is counted from the moment of cancelling, so the 200 ms wait and the earlier probes
    // are not part of it.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelledAt);
    std::cout << "[ figures  ] cancel latency: " << latency.count() << " ms\n";
    EXPECT_LT(latency, 1000ms);  // the probe itself would have waited 30 s
}

TEST(Discovery, EveryAddressHoldingTheConnectionCostsOneTimeOutNotTwoHundredFiftySix) {
    // The slowest network there is: every address accepts and none answers.
    int first = SilentListener(1, 0);
    ASSERT_GE(first, 0);
    // The listener on .1 picks the port, and all the others bind to it.
    const int port = BoundPort(first);
    std::vector<int> fds{first};
    // Hosts whose listener fails are skipped rather than failing the test, so fds.size() in the
    // printed figure may be below 256.
    for (int host = 0; host < 256; ++host)
        if (host != 1)
            if (int fd = SilentListener(host, port); fd >= 0) fds.push_back(fd);
    ScanSettings s = Loopback(port);
    std::atomic<bool> cancel{false};
    const auto t0 = Clock::now();
    ScanResult r = FindDevice(s, cancel);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    for (int fd : fds) ::close(fd);
    std::cout << "[ figures  ] /24 where " << fds.size() << " addresses hold the connection: " << took.count()
              << " ms\n";
    EXPECT_EQ(r.kind, ScanResult::Kind::NotFound);
    // At 1.75 s per held address, 256 probes one after another take 448 s. Finishing under 5 s is
    // only possible if the probes overlap.
    EXPECT_LT(took, 5s);  // one after another it would be 256 x 1.75 s
}

TEST(Discovery, NetworksOfTheComputersInterfaces) {
    // In this list only 192.168.1. and 10.0.0. remain, in order of appearance. eth1 repeats a
    // prefix, eth2 has its third field false, and both 127 addresses are left out.
    const std::vector<InterfaceAddress> machine{{"lo", "127.0.0.1", true, true},
                                                {"eth0", "192.168.1.37", true, false},
                                                {"wlan0", "10.0.0.5", true, false},
                                                {"eth1", "192.168.1.99", true, false},
                                                {"eth2", "172.16.5.4", false, false},
                                                {"lo", "127.0.1.1", true, false}};
    EXPECT_EQ(NetworksToSearch(machine), (std::vector<std::string>{"192.168.1.", "10.0.0."}));
    // With no other network on offer, the 127 prefixes are kept, one per distinct prefix.
    EXPECT_EQ(NetworksToSearch({{"lo", "127.0.0.1", true, true}, {"x", "127.0.1.1", true, false}}),
              (std::vector<std::string>{"127.0.0.", "127.0.1."}));
    EXPECT_TRUE(NetworksToSearch({}).empty());
    EXPECT_EQ(NetworkPrefix("10.0.0.5"), "10.0.0.");
    // A zero-padded octet and an IPv6 address both give an empty prefix.
    EXPECT_EQ(NetworkPrefix("192.168.001.5"), "");
    EXPECT_EQ(NetworkPrefix("fe80::1"), "");
    // The machine's own list is read without sending anything.
    for (const auto& a : InterfaceAddresses()) EXPECT_FALSE(NetworkPrefix(a.address).empty()) << a.address;
}

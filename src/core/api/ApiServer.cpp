/*
 * Serves the HTTP interface on libmicrohttpd. start binds the socket itself, then runs the daemon
 * with suspend/resume enabled, and every request passes through Access into Impl::handle. handle
 * is first called with only the headers to route, authorise, check the length and put a Call in
 * the connection's slot. It is then called once per body chunk, and finally with no data, when a
 * GET is answered or a sale is checked, answered from the record or queued with its connection
 * suspended. A suspended call is resumed by whichever comes first, its job finishing or its
 * deadline, and Completed frees the slot.
 */
#include "core/api/ApiServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/api/ApiReplies.h"
#include "core/api/ApiTexts.h"
#include "core/api/SaleBody.h"
#include "core/device/DeviceClient.h"
#include "core/device/Fiscalizer.h"
#include "core/device/InvoiceModel.h"
#include "core/platform/Platform.h"

namespace kv::api {

std::optional<bool> IsLoopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return std::nullopt;
}

namespace {

constexpr std::string_view kInvoices = "/api/v1/invoices";
constexpr std::string_view kInvoicePrefix = "/api/v1/invoices/";
constexpr std::string_view kStatus = "/api/v1/status";

// One call, from its first header to its answer. Shared between the
// server's thread that handles it, the job it waits for and the deadline
// watch; the connection's slot holds it until the call is done.
struct Call {
    MHD_Connection* connection = nullptr;
    std::string body;
    // Set once the accumulated body would pass kMaxBodyBytes. From then on chunks are dropped, and
    // the final invocation answers 413.
    bool tooLarge = false;
    std::string requestId;
    // Set only after the sale is submitted and the connection suspended. Its presence is how
    // handle recognises the invocation that follows a resume.
    std::shared_ptr<ApiJob> job;
    std::chrono::steady_clock::time_point deadline;
    // Lets only one of the job callback and the deadline watch resume this connection.
    std::atomic<bool> resumed{false};
};

// Returns the 32 raw digest bytes, not hex, so any two results have equal length.
std::string Sha256Raw(std::string_view text) {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    return out;
}

}  // namespace

struct ApiServer::Impl {
    ApiServer& server;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    std::string tokenHash;  // SHA-256 of "Bearer <Token>"; empty: no token

    // Calls suspended while their job waits, and their deadlines.
    std::mutex m;
    std::condition_variable cv;
    // Ordered by deadline, so the earliest is at begin(). Equal deadlines may coexist. The
    // shared_ptr keeps each Call alive while it is listed.
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Call>> deadlines;
    bool stopping = false;
    std::thread watch;

    explicit Impl(ApiServer& s) : server(s) {}

    // Resumes a suspended call once, whoever gets there first (its job or its deadline).
    static void Resume(const std::shared_ptr<Call>& call) {
        // exchange returns the previous value, so only the first caller sees false and resumes.
        // Later callers do nothing.
        if (!call->resumed.exchange(true)) MHD_resume_connection(call->connection);
    }

    // Runs on its own thread while the server lives. Under m it resumes every call whose deadline
    // has passed, then sleeps until the next deadline or until sale or stop notifies cv. A wakeup
    // for any reason simply rechecks.
    void watchDeadlines() {
        std::unique_lock lock(m);
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            while (!deadlines.empty() && deadlines.begin()->first <= now) {
                auto call = deadlines.begin()->second;
                deadlines.erase(deadlines.begin());
                Resume(call);
            }
            if (deadlines.empty())
                cv.wait(lock);
            else
                cv.wait_until(lock, deadlines.begin()->first);
        }
        // Stopping: every call still waiting is answered now.
        for (auto& [at, call] : deadlines) Resume(call);
        deadlines.clear();
    }

    bool authorised(MHD_Connection* c) const {
        // With no token configured, every call passes. start allows that only on a loopback
        // address.
        if (tokenHash.empty()) return true;
        const char* given = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        // Compared as digests of equal length, in constant time.
        const std::string theirs = Sha256Raw(given ? given : "");
        // Example: for token "abc" the stored digest is of "Bearer abc", so only that exact header
        // matches. A missing header hashes the empty text and does not match.
        return sodium_memcmp(theirs.data(), tokenHash.data(), tokenHash.size()) == 0;
    }

    // MUST_COPY makes the library keep its own copy of the body, so the Reply may be freed on
    // return. Destroying the response after queueing drops only this function's reference.
    // retryLater adds Retry-After: 1 to replies the client should repeat.
    static MHD_Result Send(MHD_Connection* c, const Reply& r, bool retryLater = false) {
        MHD_Response* resp =
            MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!resp) return MHD_NO;
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json; charset=utf-8");
        if (r.status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(resp, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
        if (retryLater) MHD_add_response_header(resp, MHD_HTTP_HEADER_RETRY_AFTER, "1");
        const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
        MHD_destroy_response(resp);
        return ok;
    }

    MHD_Result status(MHD_Connection* c) {
        // deviceAnswers is optional; an unset hook reports the device as not answering.
        const bool device = server.hooks_.deviceAnswers && server.hooks_.deviceAnswers();
        const std::string body = "{\"version\":\"" + server.hooks_.version + "\",\"device\":" +
                                 (device ? "true" : "false") + ",\"queue\":" +
                                 std::to_string(server.queue_.waiting()) + "}";
        return Send(c, {200, body});
    }

    // GET for one id. A malformed id gets 400, and one still unfinished in the queue gets pending
    // with 200. Otherwise the record decides: unreadable gives 503 with Retry-After, absent gives
    // 404, and any entry goes to StateReply.
    MHD_Result state(MHD_Connection* c, const std::string& requestId) {
        if (device::RequestIdProblem(requestId)) return Send(c, ErrorReply(400, device::msg::kBadRequestId));
        // The queue and the record are keyed by the device form of the id, while replies echo the
        // id as the client sent it.
        const std::string reqId = device::DeviceClient::ReqID(requestId);
        if (server.queue_.unfinished(reqId)) return Send(c, [&] {
                Reply r = PendingReply(requestId, texts::kQueued);
                r.status = 200;
                return r;
            }());
        std::optional<device::LedgerEntry> entry;
        try {
            if (server.hooks_.lookup) entry = server.hooks_.lookup(reqId);
        } catch (const std::exception&) {
            return Send(c, ErrorReply(503, texts::kRecordUnavailable), true);
        }
        if (!entry) return Send(c, ErrorReply(404, texts::kUnknownId));
        return Send(c, StateReply(requestId, *entry));
    }

    // A sale whose body has arrived: checked here, answered from the record
    // when it knows it, else handed to the fiscal queue and the call suspended.
    MHD_Result sale(MHD_Connection* c, const std::shared_ptr<Call>& call) {
        // The id comes from the RequestId header, not the body. An absent header becomes empty
        // text, which RequestIdProblem then judges.
        const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "RequestId");
        call->requestId = header ? header : "";
        if (device::RequestIdProblem(call->requestId)) return Send(c, ErrorReply(400, device::msg::kBadRequestId));
        auto read = ReadSaleBody(call->body, call->requestId);
        if (!read.sale) return Send(c, ErrorReply(400, read.problem));

        auto job = std::make_shared<ApiJob>();
        job->requestId = call->requestId;
        job->reqId = device::DeviceClient::ReqID(call->requestId);
        // Built here the way the fiscal thread will build it, so a body
        // that cannot be taken is refused before it waits in the queue.
        thread_local device::InvoiceModel model;
        try {
            inbox::FillInvoiceModel(*read.sale, model, platform::DecimalSeparator());
        } catch (const std::exception& e) {
            return Send(c, ErrorReply(400, e.what()));
        }
        // The invoice types Last and ByRequestId are refused here as not being sales.
        const auto type = model.Invoice.field("invoiceType").asInteger();
        if (type == static_cast<int64_t>(device::InvoiceType::Last) ||
            type == static_cast<int64_t>(device::InvoiceType::ByRequestId))
            return Send(c, ErrorReply(400, texts::kNotASale));
        // The record compares this digest to tell a repeat of the same sale from a different sale
        // sent under a reused id.
        job->digest = device::SaleDigest(model);
        job->sale = std::move(*read.sale);

        // What the record knows already is answered without the queue.
        try {
            if (server.hooks_.lookup) {
                if (auto entry = server.hooks_.lookup(job->reqId)) {
                    using State = device::LedgerEntry::State;
                    // If the same sale is already signed, the kept answer is returned at once. A
                    // different sale under an id whose entry was not refused gets 409. Every other
                    // case goes on to the queue, such as the same sale not yet signed or a refused
                    // entry.
                    if (entry->digest == job->digest && entry->state == State::Signed)
                        return Send(c, SignedReply(call->requestId, *entry));
                    if (entry->digest != job->digest && entry->state != State::Refused)
                        return Send(c, ErrorReply(409, device::msg::kRequestIdReused));
                }
            }
        } catch (const std::exception&) {
            // The fiscal queue asks the record again.
        }

        // Queued and Joined both leave a job to wait for. Full and Closed answer 503 with
        // Retry-After. Conflict is the queue's own finding that the id is reused.
        switch (server.queue_.submit(job)) {
            case ApiQueue::Submit::Queued:
            case ApiQueue::Submit::Joined: break;
            case ApiQueue::Submit::Full: return Send(c, ErrorReply(503, texts::kBusy), true);
            case ApiQueue::Submit::Conflict: return Send(c, ErrorReply(409, device::msg::kRequestIdReused));
            case ApiQueue::Submit::Closed: return Send(c, ErrorReply(503, texts::kStopping), true);
        }
        call->job = job;
        // settings_.wait is how long a client is held before getting 202; by default this is 10000
        // ms.
        call->deadline = std::chrono::steady_clock::now() + server.settings_.wait;
        {
            // stopping is read under m, the same lock the watch holds while it drains deadlines at
            // stop. So no call can be suspended after that drain and then never be resumed.
            std::lock_guard lock(m);
            if (stopping) return Send(c, PendingReply(call->requestId, texts::kStopping));
            // The connection is suspended before its deadline is listed and before the job
            // callback is set, so every Resume finds it suspended.
            MHD_suspend_connection(c);
            deadlines.emplace(call->deadline, call);
        }
        // Wakes the watch so it can shorten its sleep if this deadline is earlier than the one it
        // waits for.
        cv.notify_one();
        // The callback holds only a weak pointer. Once the call is done and its slot freed, a late
        // job finish finds nothing to resume.
        std::weak_ptr<Call> weak = call;
        job->whenFinished([weak] {
            if (auto c2 = weak.lock()) Resume(c2);
        });
        return MHD_YES;
    }

    // A call resumed: its job's reply, or 202 when the deadline came first.
    MHD_Result resumed(MHD_Connection* c, const std::shared_ptr<Call>& call) {
        // No reply yet means the deadline came first, so the client gets 202 and asks again. The
        // job is not withdrawn from the queue here.
        if (auto reply = call->job->reply()) return Send(c, *reply, reply->status == 503);
        return Send(c, PendingReply(call->requestId, texts::kQueued));
    }

    MHD_Result handle(MHD_Connection* c, const char* url, const char* method, const char* upload, size_t* uploadSize,
                      void** slot) {
        // The slot is null on the first invocation for a request. A heap shared_ptr<Call> is then
        // stored there, and Completed deletes it.
        auto* held = static_cast<std::shared_ptr<Call>*>(*slot);
        if (!held) {
            // Headers are in: route and authorise before any body is read.
            const std::string_view path(url);
            const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
            const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
            const bool invoices = path == kInvoices;
            // one matches only a non-empty id after the prefix, so "/api/v1/invoices/" alone gets
            // 404.
            const bool one = path.size() > kInvoicePrefix.size() && path.substr(0, kInvoicePrefix.size()) == kInvoicePrefix;
            const bool status = path == kStatus;
            // Unknown paths get 404 before the token is checked, and methods are checked only
            // after it, so an unauthorised client learns only whether a path exists.
            if (!invoices && !one && !status) return Send(c, ErrorReply(404, texts::kNotFound));
            if (!authorised(c)) return Send(c, ErrorReply(401, texts::kUnauthorized));
            if ((invoices && !post) || ((one || status) && !get)) return Send(c, ErrorReply(405, texts::kMethod));
            if (status) return this->status(c);
            if (one) return state(c, std::string(path.substr(kInvoicePrefix.size())));
            // A declared Content-Length over the limit, or one strtoull cannot hold (errno set),
            // is refused before any body arrives. A body without this header is bounded as it is
            // read.
            if (const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
                char* end = nullptr;
                errno = 0;
                const unsigned long long n = std::strtoull(len, &end, 10);
                if (errno != 0 || n > kMaxBodyBytes)
                    return Send(c, ErrorReply(413, texts::kTooLarge));
            }
            auto call = std::make_shared<Call>();
            call->connection = c;
            *slot = new std::shared_ptr<Call>(std::move(call));
            // Returning MHD_YES without queuing a reply lets the library go on delivering the body
            // to the invocations below.
            return MHD_YES;
        }
        const auto& call = *held;
        // Each chunk is consumed whole by setting uploadSize to 0. Example, were the limit 1000
        // bytes: two chunks of 600 make the second cross it. The 600 already kept are then freed
        // and nothing more is stored.
        if (*uploadSize != 0) {
            if (!call->tooLarge) {
                if (call->body.size() + *uploadSize > kMaxBodyBytes) {
                    call->tooLarge = true;
                    call->body.clear();
                    call->body.shrink_to_fit();
                } else {
                    call->body.append(upload, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        // A call with a job was suspended and has now been resumed, so this invocation answers it.
        // Otherwise the body is complete and the sale is read.
        if (call->job) return resumed(c, call);
        if (call->tooLarge) return Send(c, ErrorReply(413, texts::kTooLarge));
        return sale(c, call);
    }
};

namespace {

MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char* upload,
                  size_t* uploadSize, void** slot) {
    try {
        // An exception escaping handle becomes MHD_NO instead of unwinding into the C library.
        return static_cast<ApiServer::Impl*>(cls)->handle(c, url, method, upload, uploadSize, slot);
    } catch (const std::exception&) {
        return MHD_NO;  // the connection is closed; the client asks again
    }
}

void Completed(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    // Runs when the library is done with a request, including ones that never got a slot, where
    // *slot is null and delete does nothing.
    delete static_cast<std::shared_ptr<Call>*>(*slot);
    *slot = nullptr;
}

// The library's own messages are not printed: what matters reaches the caller.
void Quiet(void*, const char*, va_list) {}

}  // namespace

ApiServer::ApiServer(ApiSettings settings, ApiQueue& queue, Hooks hooks)
    : settings_(std::move(settings)), queue_(queue), hooks_(std::move(hooks)) {}

ApiServer::~ApiServer() { stop(); }

// Checks run in order: the address must be an IP address, a non-loopback one needs a token, the
// port must be in 0..65535, and libsodium must start. Each failure returns one line that begins
// with the address and port.
std::optional<std::string> ApiServer::start() {
    const std::string where = "Api: " + settings_.address + ":" + std::to_string(settings_.port);
    const auto loopback = IsLoopback(settings_.address);
    if (!loopback) return where + ": Address is not an IP address";
    if (!*loopback && settings_.token.empty())
        return where + ": only a loopback address may be bound without a Token";
    if (settings_.port < 0 || settings_.port > 65535) return where + ": Port is not a port number";
    if (sodium_init() < 0) return where + ": libsodium cannot start";

    // The socket is bound here, so that a port that cannot be had is told plainly.
    sockaddr_storage addr{};
    socklen_t len = 0;
    // An address containing a colon is taken as IPv6. IsLoopback has already shown that it parses
    // in one of the two families.
    const bool v6 = settings_.address.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(settings_.port));
        ::inet_pton(AF_INET6, settings_.address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(settings_.port));
        ::inet_pton(AF_INET, settings_.address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return where + ": cannot listen (" + std::strerror(errno) + ")";
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return where + ": cannot listen (" + why + ")";
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    // With port 0 the kernel picks a free port, and getsockname reports it, so port() gives the
    // real one.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    impl_ = std::make_unique<Impl>(*this);
    impl_->listenFd = fd;
    if (!settings_.token.empty()) impl_->tokenHash = Sha256Raw("Bearer " + settings_.token);
    // MHD_ALLOW_SUSPEND_RESUME is needed for MHD_suspend_connection in sale.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (v6) flags |= MHD_USE_IPv6;
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Access, impl_.get(),
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, kThreads,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, &Quiet, nullptr,
        MHD_OPTION_END);
    // No daemon owns the socket when start fails, so it is closed here.
    if (!impl_->daemon) {
        ::close(fd);
        impl_.reset();
        return where + ": the HTTP server cannot start";
    }
    // The watch starts only after the daemon, so none of the failure returns above leaves a thread
    // to join.
    impl_->watch = std::thread([this] { impl_->watchDeadlines(); });
    return std::nullopt;
}

void ApiServer::stop() {
    // impl_ is null before start, after a failed start and after stop, so stop and the destructor
    // may both run.
    if (!impl_) return;
    // Jobs not yet taken are answered "ask again"; calls still waiting get
    // their reply or 202 before the server goes.
    queue_.close(ErrorReply(503, texts::kStopping));
    {
        std::lock_guard lock(impl_->m);
        // Set under m so that sale sees it before suspending. The watch, once woken, resumes every
        // call still listed.
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    // Joined before the daemon stops, so every suspended call has been resumed and can still be
    // answered.
    if (impl_->watch.joinable()) impl_->watch.join();
    MHD_stop_daemon(impl_->daemon);  // closes the listening socket too
    impl_.reset();
}

}  // namespace kv::api

#pragma once
// The one fiscal queue of HTTP calls. The invoice model, the fiscalisation
// run and the watcher live on one thread (the service's loop, or the
// window's); the server's threads never touch them. A call hands its sale
// over as a job, the owning thread takes the jobs in arrival order, one
// device request at a time, beside the input folder's files, and each call
// waits for its job's reply with a deadline of its own.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <deque>

#include "core/inbox/KvrFile.h"

namespace kv::api {

// What a call is answered with: an HTTP status and a JSON body.
struct Reply {
    int status = 0;
    std::string body;
};

// One sale handed over by a call.
class ApiJob {
public:
    std::string requestId;  // as the client sent it
    std::string reqId;      // as the device and the request record know it
    std::string digest;     // of the sale (SaleDigest)
    inbox::KeyedSale sale;

    // The reply, once the owning thread has one.
    std::optional<Reply> reply() const;
    bool finished() const;
    // `fn` runs once, when the reply is set (on the thread that sets it), or
    // at once when it is set already.
    void whenFinished(std::function<void()> fn);
    // Sets the reply (the first one counts) and tells every waiter.
    void finish(Reply reply);

private:
    mutable std::mutex m_;
    std::optional<Reply> reply_;
    std::vector<std::function<void()>> waiters_;
};

class ApiQueue {
public:
    // At most `capacity` jobs wait at once; more are refused.
    explicit ApiQueue(std::size_t capacity = kDefaultCapacity);
    ~ApiQueue();
    ApiQueue(const ApiQueue&) = delete;
    ApiQueue& operator=(const ApiQueue&) = delete;
    static constexpr std::size_t kDefaultCapacity = 256;

    enum class Submit {
        Queued,    // `job` waits in the queue
        Joined,    // the same id and sale is queued or running: `job` is now that one
        Full,      // too many waiting
        Conflict,  // the same id is queued or running for another sale
        Closed,    // the queue no longer takes jobs
    };
    Submit submit(std::shared_ptr<ApiJob>& job);

    // The owning thread: the next job in arrival order, taken off the queue
    // (null when none waits). It stays known by its id until finished.
    std::shared_ptr<ApiJob> next();
    // The owning thread: sets the job's reply and forgets its id.
    void complete(const std::shared_ptr<ApiJob>& job, Reply reply);

    std::size_t waiting() const;
    // The unfinished job of this id (queued or running), if any.
    std::shared_ptr<ApiJob> unfinished(const std::string& reqId) const;

    // Every waiting job is answered with `reply`; later jobs are refused.
    void close(const Reply& reply);

    // Readable while jobs may be waiting (an eventfd): the service sleeps
    // on it beside the input folder's events. clearWake() empties it; jobs
    // that arrive later make it readable again.
    int wakeFd() const { return wakeFd_; }
    void clearWake();
    // Told on the submitting thread after a job was queued (the window
    // posts itself a call on its own thread).
    std::function<void()> onArrival;

private:
    mutable std::mutex m_;
    std::size_t capacity_;
    std::deque<std::shared_ptr<ApiJob>> jobs_;
    std::map<std::string, std::shared_ptr<ApiJob>> open_;  // reqId -> queued or running
    bool closed_ = false;
    int wakeFd_ = -1;
};

}  // namespace kv::api

/*
 * A job queue shared by the server's threads and the owning thread. One mutex guards the deque of
 * waiting jobs, kept in arrival order, and a map by reqId of jobs that are queued or running. A
 * job leaves the deque at next() but stays in the map until complete(), so a repeated call can
 * join it. An eventfd counter is bumped on each arrival. Replies are set once, and waiters run
 * outside the locks.
 */
#include "core/api/ApiQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kv::api {

std::optional<Reply> ApiJob::reply() const {
    std::lock_guard lock(m_);
    return reply_;
}

bool ApiJob::finished() const {
    std::lock_guard lock(m_);
    return reply_.has_value();
}

// fn runs after the lock is released, so it may call reply() without locking the mutex twice.
void ApiJob::whenFinished(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        if (!reply_) {
            waiters_.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

// Waiters are swapped out and run after unlocking, on the thread that finishes the job.
void ApiJob::finish(Reply reply) {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_);
        if (reply_) return;
        reply_ = std::move(reply);
        waiters.swap(waiters_);
    }
    for (auto& w : waiters) w();
}

ApiQueue::ApiQueue(std::size_t capacity) : capacity_(capacity) {
    // If this fails, wakeFd_ stays -1 and every wake operation is skipped. Non-blocking, so
    // clearWake on an empty counter returns at once.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ApiQueue::~ApiQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Capacity counts only waiting jobs; a running job sits in open_ but not in jobs_. A closed queue
// refuses jobs before any id is compared.
ApiQueue::Submit ApiQueue::submit(std::shared_ptr<ApiJob>& job) {
    {
        std::lock_guard lock(m_);
        if (closed_) return Submit::Closed;
        if (auto it = open_.find(job->reqId); it != open_.end()) {
            if (it->second->digest != job->digest) return Submit::Conflict;
            job = it->second;
            return Submit::Joined;
        }
        if (jobs_.size() >= capacity_) return Submit::Full;
        jobs_.push_back(job);
        open_[job->reqId] = job;
    }
    // The wake and onArrival happen after unlocking, so onArrival may call back into the queue.
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
    if (onArrival) onArrival();
    return Submit::Queued;
}

std::shared_ptr<ApiJob> ApiQueue::next() {
    std::lock_guard lock(m_);
    if (jobs_.empty()) return nullptr;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ApiQueue::complete(const std::shared_ptr<ApiJob>& job, Reply reply) {
    {
        std::lock_guard lock(m_);
        // The entry is erased only when it is this very job, so a stale job cannot drop a newer
        // one under the same id.
        if (auto it = open_.find(job->reqId); it != open_.end() && it->second == job) open_.erase(it);
    }
    job->finish(std::move(reply));
}

std::size_t ApiQueue::waiting() const {
    std::lock_guard lock(m_);
    return jobs_.size();
}

std::shared_ptr<ApiJob> ApiQueue::unfinished(const std::string& reqId) const {
    std::lock_guard lock(m_);
    auto it = open_.find(reqId);
    return it == open_.end() ? nullptr : it->second;
}

// Jobs already taken by next() stay in open_ and are not answered here.
void ApiQueue::close(const Reply& reply) {
    std::deque<std::shared_ptr<ApiJob>> jobs;
    {
        std::lock_guard lock(m_);
        closed_ = true;
        jobs.swap(jobs_);
        for (const auto& j : jobs) open_.erase(j->reqId);
    }
    for (auto& j : jobs) j->finish(reply);
}

void ApiQueue::clearWake() {
    std::uint64_t n = 0;
    if (wakeFd_ >= 0) [[maybe_unused]] auto r = ::read(wakeFd_, &n, sizeof n);
}

}  // namespace kv::api

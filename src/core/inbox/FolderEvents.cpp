/*
 * Wraps one inotify descriptor watching a single folder; only whether events arrived matters,
 * never which file. A failed setup leaves the descriptor at -1, and each call then degrades: drain
 * reports nothing, and wait only sleeps or watches the other descriptor alone.
 */
#include "core/inbox/FolderEvents.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kv::inbox {

FolderEvents::FolderEvents(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::string("inotify: ") + std::strerror(errno);
        return;
    }
    if (::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
        error_ = "Cannot watch " + folder + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

FolderEvents::~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderEvents::drain() {
    if (fd_ < 0) return false;
    bool any = false;
    alignas(inotify_event) char buf[8192];
    // Event contents are read and thrown away; the loop ends when the non-blocking read returns
    // EAGAIN or nothing.
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;  // EAGAIN: nothing more
    }
}

bool FolderEvents::wait(std::chrono::milliseconds timeout) {
    // poll treats a negative timeout as waiting forever, so it is clamped to an immediate check.
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    if (fd_ < 0) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    return r > 0 && drain();
}

bool FolderEvents::wait(std::chrono::milliseconds timeout, int otherFd) {
    if (otherFd < 0) return wait(timeout);
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    // otherFd comes first so that, without a watch, poll with a count of 1 looks at it alone.
    pollfd p[2] = {{otherFd, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int r = ::poll(p, fd_ >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (r <= 0) return false;
    const bool other = (p[0].revents & POLLIN) != 0;
    const bool files = fd_ >= 0 && p[1].revents != 0 && drain();
    return other || files;
}

}  // namespace kv::inbox

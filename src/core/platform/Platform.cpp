#include "core/platform/Platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kv::platform {

std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.string();
}

std::string ExecutableFolder() {
    return std::filesystem::path(ExecutablePath()).parent_path().string();
}

std::string SettingsPathFor(const std::string& executablePath) {
    std::filesystem::path p(executablePath);
    p.replace_extension(".ini");
    return p.string();
}

std::string InstanceMutexName(const std::string& inputFolder) {
    std::string name = "Kovira_" + inputFolder;
    for (char& c : name)
        if (c == '\\') c = '_';
    return name;
}

namespace {
uint64_t Fnv1a64(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}
}  // namespace

std::string InstanceLockFileName(const std::string& mutexName) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(mutexName.size() + 16);
    for (unsigned char c : mutexName) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        // A leading dot would hide the file; encode it like any other byte.
        if (plain && !(out.empty() && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // File names stop at 255 bytes; keep a readable head and make the rest a
    // hash of the whole name so that distinct names stay distinct.
    constexpr size_t kMax = 200;
    if (out.size() > kMax) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv1a64(mutexName)));
        out = out.substr(0, kMax - 17) + "~" + buf;
    }
    return out + ".lock";
}

std::string LockFolder() {
    if (const char* dir = std::getenv("KOVIRA_LOCK_DIR"); dir && *dir) return dir;
    // Shared by every user (sticky, world-writable) and emptied at boot.
    struct stat st {};
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/run/lock", W_OK | X_OK) == 0)
        return "/run/lock";
    return "/tmp";
}

namespace {
// Opens a lock file another user may have made, or makes it. An existing
// file is opened without O_CREAT, which sticky folders refuse for files of
// other users (fs.protected_regular); a new one is made writable for every
// user who can reach the folder. Never follows a link planted in its place.
// Returns the descriptor, or -1 with errno set.
int OpenLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        // Made by another user without write permission for us: a local
        // flock() needs none.
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                errno = EINVAL;
                return -1;
            }
            return fd;
        }
        if (errno != ENOENT) return -1;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);  // whatever the umask
            return fd;
        }
        if (errno != EEXIST) return -1;  // else made by another process just now: open that one
    }
    errno = EAGAIN;
    return -1;
}
}  // namespace

InstanceLock::~InstanceLock() {
    if (fd_ < 0) return;
    // Removed while still held: whoever opens the name next makes a new file
    // and finds it unlocked; acquire() below never trusts an unlinked one.
    // (In the shared folder only its maker may remove it; a file left there
    // by another user is simply used again.)
    ::unlink(path_.c_str());
    ::close(fd_);
}

bool InstanceLock::acquire(const std::string& mutexName, const std::string& lockFolder) {
    if (fd_ >= 0) return true;
    error_.clear();
    std::error_code ec;
    // A folder made here is shared like /run/lock: every user may add a lock.
    if (std::filesystem::create_directories(lockFolder, ec)) ::chmod(lockFolder.c_str(), 01777);
    if (ec) {
        error_ = "Cannot create the lock folder " + lockFolder + ": " + ec.message();
        return false;
    }
    path_ = lockFolder + "/" + InstanceLockFileName(mutexName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = OpenLockFile(path_);
        if (fd < 0) {
            error_ = "Cannot create the lock file " + path_ + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return false;  // another instance holds it
            error_ = "Cannot lock " + path_ + ": " + std::strerror(err);
            return false;
        }
        // The holder before us may have removed the file between our open and
        // our lock: a lock on a file that is no longer under the name counts for nothing.
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) != 0 || ::lstat(path_.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // The full name inside the file lets an operator see who holds it.
        if (::ftruncate(fd, 0) == 0) {
            std::string line = mutexName + "\n" + std::to_string(getpid()) + "\n";
            [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
        }
        fd_ = fd;
        return true;
    }
    error_ = "Cannot lock " + path_ + ": the file keeps being replaced";
    return false;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(other.fd_), folder_(std::move(other.folder_)), error_(std::move(other.error_)) {
    other.fd_ = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        folder_ = std::move(other.folder_);
        error_ = std::move(other.error_);
        other.fd_ = -1;
    }
    return *this;
}

void FolderLock::release() {
    // The file stays: removing it would let a process that opened it a
    // moment ago lock a file no longer in the folder.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FolderLock::Result FolderLock::acquire(const std::string& folder) {
    release();
    folder_ = folder;
    error_.clear();
    const std::string path = folder + "/" + kFileName;
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error_ = "Cannot lock the folder " + folder + ": it is not an existing folder";
        return Result::Unavailable;
    }
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        error_ = "Cannot lock the folder " + folder + " (" + path + "): " + std::strerror(errno);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Result::Busy;
        // A network folder whose file system keeps no locks, or one that
        // wants the file writable for them.
        error_ = "Cannot lock the folder " + folder + " (" + path + "): " + std::strerror(err);
        return Result::Unavailable;
    }
    fd_ = fd;
    return Result::Held;
}

std::string NewGuid() {
    std::array<unsigned char, 16> b{};
    size_t got = 0;
    while (got < b.size()) {
        ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char out[39];
    std::snprintf(out, sizeof out,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

namespace {
std::optional<char> g_decimalSep, g_groupSep;
std::optional<std::string> g_codePage;

char OtherSeparator(char decimal) { return decimal == ',' ? '.' : ','; }

// The decimal and thousands separators of the user's numeric locale.
std::pair<char, char> LocaleSeparators() {
    const char* names[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    for (const char* var : names) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        locale_t loc = ::newlocale(LC_NUMERIC_MASK, v, nullptr);
        if (!loc) break;
        const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
        const char* thousands = ::nl_langinfo_l(THOUSEP, loc);
        const char sep = (radix && *radix) ? radix[0] : '.';
        char group = OtherSeparator(sep);
        // Only a one-byte separator that differs from the decimal one is taken
        // (a locale's narrow no-break space is more than one byte).
        if (thousands && thousands[0] && !thousands[1] && thousands[0] != sep) group = thousands[0];
        ::freelocale(loc);
        return {sep, group};
    }
    return {'.', ','};
}

void ReadLocale() {
    if (g_decimalSep) return;
    const auto [sep, group] = LocaleSeparators();
    g_decimalSep = sep;
    g_groupSep = group;
}
}  // namespace

char DecimalSeparator() {
    ReadLocale();
    return *g_decimalSep;
}

char GroupSeparator() {
    ReadLocale();
    return *g_groupSep;
}

void SetDecimalSeparator(char sep) {
    g_decimalSep = sep;
    g_groupSep = OtherSeparator(sep);
}

std::string FileCodePage() {
    if (!g_codePage) {
        const char* v = std::getenv("KOVIRA_CODEPAGE");
        g_codePage = (v && *v) ? std::string(v) : std::string("windows-1250");
    }
    return *g_codePage;
}

void SetFileCodePage(const std::string& codePage) { g_codePage = codePage; }

}  // namespace kv::platform

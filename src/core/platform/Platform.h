#pragma once
// What Kovira needs from the operating system, in one small place: where the
// executable lives, the single-instance lock, GUIDs, the user's decimal
// separator and the code page of the files exchanged with other programs.
#include <string>

namespace kv::platform {

// Full path of the running executable (symlinks resolved).
std::string ExecutablePath();
// Folder of the running executable, without a trailing slash.
std::string ExecutableFolder();
// The executable's path with its extension replaced by ".ini"; a name without
// an extension simply gets ".ini" appended ("/opt/kasa/kovira" -> "/opt/kasa/kovira.ini").
std::string SettingsPathFor(const std::string& executablePath);

// "Kovira_" + the input folder with every "\" replaced by "_". Exact and
// case-sensitive: one folder written in two letter cases gives two names.
std::string InstanceMutexName(const std::string& inputFolder);
// A file name that stands for exactly one mutex name: bytes outside
// [A-Za-z0-9._-] are written as %XX (so "/" never splits it and letter case is
// kept); very long names are shortened with a hash of the full name.
std::string InstanceLockFileName(const std::string& mutexName);
// Folder holding the locks by name, one place for every user of the
// machine whatever their environment: /run/lock (the system's folder for
// lock files), else /tmp. KOVIRA_LOCK_DIR names another one (tests, and
// demo set-ups kept apart from a shop's real Kovira).
std::string LockFolder();

// A named, machine-wide lock held as an flock()ed file in `lockFolder`, the
// same for every user and process. The lock lives as long as this object
// (and so, in the application, as long as the process) and dies with it.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now owns the name; false when another process
    // holds it (error() empty) or the lock file could not be made (error()
    // says why). The lock file is removed when the lock is released.
    bool acquire(const std::string& mutexName, const std::string& lockFolder = LockFolder());
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// The lock of one input folder, held on the file ".kovira.lock" in that
// folder: every process that reaches the folder meets it, whatever its
// user, environment or kind (a service as its own system user, a desktop
// user's window), and on a network folder whose file system carries locks,
// whatever its machine. An flock() lock: it dies with its process, so no
// file left behind ever blocks a start. The file itself stays in the folder,
// writable for everyone who may use the folder.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    enum class Result {
        Held,         // this process holds it now
        Busy,         // another process holds it
        Unavailable,  // no lock can be had there (error() says why: no such folder, no lock support, ...)
    };
    Result acquire(const std::string& folder);
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string& folder() const { return folder_; }
    const std::string& error() const { return error_; }

    static constexpr const char* kFileName = ".kovira.lock";

private:
    int fd_ = -1;
    std::string folder_;
    std::string error_;
};

// RFC 4122 version 4 GUID from the kernel's CSPRNG, braced upper-case text:
// "{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}".
std::string NewGuid();

// The user's decimal separator (from LC_NUMERIC / LC_ALL / LANG), unless
// pinned with SetDecimalSeparator (tests pin it to ',' as in a shop's locale).
char DecimalSeparator();
void SetDecimalSeparator(char sep);
// The user's thousands separator, when the locale has a one-byte one other
// than the decimal separator; else the other of '.' and ','. Pinning the
// decimal separator pins this to the other of '.' and ',' too.
char GroupSeparator();

// Code page of input and result files; windows-1250 unless configured with
// KOVIRA_CODEPAGE or SetFileCodePage.
std::string FileCodePage();
void SetFileCodePage(const std::string& codePage);

}  // namespace kv::platform

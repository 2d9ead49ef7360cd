// One Kovira per input folder between real processes, whatever their user,
// environment (runtime and lock folders) or kind: the service as its own
// user and a desktop user's window meet on the folder itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "service_process.h"
#include "sim_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* kRefusal = "Program je već aktivan za isti folder!";

struct Launch {
    std::string mode;       // "--service", or "" for the window
    fs::path env;           // its own runtime and lock folder
    std::optional<uid_t> uid;
    gid_t gid = 0;
};

pid_t Spawn(const fs::path& exe, const fs::path& log, const Launch& r) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(out, 1);
        dup2(out, 2);
        if (r.uid && (setgroups(0, nullptr) != 0 || setgid(r.gid) != 0 || setuid(*r.uid) != 0)) _exit(126);
        setenv("XDG_RUNTIME_DIR", r.env.c_str(), 1);
        setenv("KOVIRA_LOCK_DIR", r.env.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KOVIRA_PROMPTER", "log", 1);
        if (r.mode.empty()) execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        else execl(exe.c_str(), exe.c_str(), r.mode.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Exit code of a process that should end by itself.
int Finish(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(OneKoviraPerFolder, ASecondProcessRefusesWhateverItsUserEnvironmentOrKind) {
    kv::test::ScratchFolder dirs("kv_onefolder_");
    // Everyone may use the folders, as the shop's group may.
    for (const auto& f : {dirs.root, dirs.in, dirs.out}) fs::permissions(f, fs::perms::all);
    const fs::path exe = dirs.root / "kovira";
    fs::copy_file(KOVIRA_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    dirs.writeIni(kv::test::InboxSettings(9, dirs.in, dirs.out, 500));  // no device needed
    fs::permissions(dirs.ini(), fs::perms::all);

    // Another user where the machine lets the test be one (root); the same
    // user otherwise, with everything else its own.
    Launch other{"", dirs.root / "env-other"};
    if (::geteuid() == 0) {
        if (const passwd* pw = getpwnam("nobody")) {
            other.uid = pw->pw_uid;
            other.gid = pw->pw_gid;
        }
    }
    for (const auto& env : {dirs.root / "env-service", other.env}) {
        fs::create_directories(env);
        fs::permissions(env, fs::perms::all);
    }

    const fs::path serviceLog = dirs.root / "service.log";
    const pid_t service = Spawn(exe, serviceLog, Launch{"--service", dirs.root / "env-service"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (kv::test::ReadAll(serviceLog).find("service on") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(kv::test::ReadAll(serviceLog).find("service on"), std::string::npos) << kv::test::ReadAll(serviceLog);

    for (const char* mode : {"", "--service"}) {
        SCOPED_TRACE(*mode ? mode : "the window");
        Launch second = other;
        second.mode = mode;
        const fs::path log = dirs.root / "second.log";
        const int code = Finish(Spawn(exe, log, second), 20s);
        const std::string text = kv::test::ReadAll(log);
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find(kRefusal), std::string::npos) << text;
        EXPECT_EQ(text.find("service on"), std::string::npos) << "its watcher never started\n" << text;
    }

    kill(service, SIGTERM);
    EXPECT_EQ(Finish(service, 20s), 0) << kv::test::ReadAll(serviceLog);

    // Once the first has gone, the other one starts: the lock died with it.
    Launch later = other;
    later.mode = "--service";
    const fs::path log = dirs.root / "later.log";
    const pid_t next = Spawn(exe, log, later);
    while (kv::test::ReadAll(log).find("service on") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(kv::test::ReadAll(log).find("service on"), std::string::npos) << kv::test::ReadAll(log);
    kill(next, SIGTERM);
    EXPECT_EQ(Finish(next, 20s), 0) << kv::test::ReadAll(log);
}

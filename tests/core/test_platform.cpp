/*
 * Checks the platform helpers: the settings path and instance lock names derived from paths,
 * process locks that turn away a second holder, and GUID text. The InstanceLock and FolderLock
 * tests hold locks in nested scopes to show that destroying a holder frees its lock. The
 * AppContext test runs several contexts side by side over shared temporary folders, each with its
 * own lock folder, and reads the refusal message from a ScriptedPrompter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "core/app/AppContext.h"
#include "core/app/AppTexts.h"
#include "core/util/ScriptedPrompter.h"
#include "test_dirs.h"
#include "core/platform/Platform.h"

namespace fs = std::filesystem;
using namespace kv::platform;

TEST(Platform, SettingsPathReplacesOrAddsTheExtension) {
    // The settings file sits next to the executable, with its extension, if there is one, replaced
    // by ".ini".
    EXPECT_EQ(SettingsPathFor("/opt/kasa/kovira"), "/opt/kasa/kovira.ini");
    EXPECT_EQ(SettingsPathFor("/opt/kasa/Kovira.exe"), "/opt/kasa/Kovira.ini");
    // Ties the rule to the running test binary itself.
    EXPECT_EQ(SettingsPathFor(ExecutablePath()), ExecutableFolder() + "/core_tests.ini");
}

TEST(Platform, MutexNamesAndTheirLockFilesAreExactAndFlat) {
    // The name is a fixed prefix plus the folder text: backslashes become underscores, while
    // forward slashes and case are kept, so the name alone is not usable as a file name.
    EXPECT_EQ(InstanceMutexName("C:\\Ulaz"), "Kovira_C:_Ulaz");
    EXPECT_EQ(InstanceMutexName(""), "Kovira_");
    EXPECT_EQ(InstanceMutexName("/srv/ulaz"), "Kovira_/srv/ulaz");

    // Lock file names must be flat (no "/") and not hidden (no leading dot), yet must stay
    // distinct for folders that differ only in case or in characters the flattening could merge,
    // such as "/srv/ulaz" against "/srv_ulaz" or "/srv%2Fulaz".
    std::set<std::string> files;
    for (const char* folder : {"/srv/ulaz", "/srv/Ulaz", "/srv_ulaz", "/srv%2Fulaz", "", ".", "C:\\Ulaz"}) {
        std::string f = InstanceLockFileName(InstanceMutexName(folder));
        EXPECT_EQ(f.find('/'), std::string::npos) << f;
        EXPECT_NE(f[0], '.') << f;
        files.insert(f);
    }
    EXPECT_EQ(files.size(), 7u) << "each distinct name gets its own lock file";

    // Very long names must still fit a 255-byte file name, and two names that differ only at the
    // end must still get different files.
    std::string longA = InstanceLockFileName(InstanceMutexName("/" + std::string(1000, 'a') + "1"));
    std::string longB = InstanceLockFileName(InstanceMutexName("/" + std::string(1000, 'a') + "2"));
    EXPECT_LE(longA.size(), 255u);
    EXPECT_NE(longA, longB);
}

TEST(Platform, InstanceLockRefusesASecondHolderUntilTheFirstEnds) {
    // The process id in the folder name keeps concurrent test runs from meeting on the same lock.
    fs::path dir = fs::temp_directory_path() / ("kv_lock_" + std::to_string(::getpid()));
    {
        InstanceLock a;
        ASSERT_TRUE(a.acquire("Kovira_/x", dir.string()));
        InstanceLock b, c;
        // b is refused even though it is in the same process as a; c succeeds because names
        // differing only in case are different locks.
        EXPECT_FALSE(b.acquire("Kovira_/x", dir.string()));
        EXPECT_TRUE(c.acquire("Kovira_/X", dir.string()));
    }
    InstanceLock d;
    // Once a has left its scope, the name is free again.
    EXPECT_TRUE(d.acquire("Kovira_/x", dir.string()));
    fs::remove_all(dir);
}

// The lock of an input folder lives in the folder itself: whatever path or
// lock folder a process uses, it meets every other process on that folder.
TEST(Platform, AFolderLockIsMetByEveryPathToTheFolder) {
    const fs::path dir = kv::test::FreshDir("kv_folderlock", "meet");
    fs::create_directories(dir / "ulaz");
    fs::create_directory_symlink(dir / "ulaz", dir / "link");
    {
        FolderLock a, b, c;
        // Busy means another holder has the folder; Unavailable, checked below, comes with a
        // non-empty error().
        ASSERT_EQ(a.acquire((dir / "ulaz").string()), FolderLock::Result::Held) << a.error();
        EXPECT_EQ(b.acquire((dir / "ulaz").string()), FolderLock::Result::Busy);
        // c reaches the same folder through a symlink and still meets a's lock.
        EXPECT_EQ(c.acquire((dir / "link").string()), FolderLock::Result::Busy);
        // Every user who may use the folder may take it after this one.
        const auto perms = fs::status(dir / "ulaz" / FolderLock::kFileName).permissions();
        // The lock file is readable and writable by every user, 0666 after masking to the
        // permission bits.
        EXPECT_EQ(perms & fs::perms::all, fs::perms(0666));
        // Moving hands over the hold: the folder stays taken while moved exists and is freed only
        // when it leaves the scope.
        FolderLock moved = std::move(a);
        EXPECT_EQ(b.acquire((dir / "ulaz").string()), FolderLock::Result::Busy) << "moved, still held";
    }
    FolderLock again;
    EXPECT_EQ(again.acquire((dir / "link").string()), FolderLock::Result::Held) << "free once its holder is gone";
    again.release();

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string folder;
    } cases[] = {
        {"no such folder", [] {}, (dir / "none").string()},
        {"a link planted as the lock file",
         [&] {
             fs::create_directories(dir / "trap");
             // The planted symlink points at a path that does not exist; the check after the loop
             // shows acquire neither followed it nor created the target.
             fs::create_symlink(dir / "elsewhere", dir / "trap" / FolderLock::kFileName);
         },
         (dir / "trap").string()},
    };
    for (const auto& c : cases) {
        c.arrange();
        FolderLock l;
        EXPECT_EQ(l.acquire(c.folder), FolderLock::Result::Unavailable) << c.what;
        EXPECT_FALSE(l.error().empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    fs::remove_all(dir);
}

// One Kovira per input folder, however each is set up: different lock
// folders meet on the folder; instances without a folder share one name; a
// window that moves to another folder frees the first one.
TEST(Platform, OneKoviraPerInputFolderWhateverItsLockFolder) {
    const fs::path dir = kv::test::FreshDir("kv_folderlock", "contexts");
    fs::create_directories(dir / "ulaz");
    fs::create_directories(dir / "druga");
    // Writes a settings file whose only entry is the input folder and returns its path.
    auto ini = [&](const std::string& name, const std::string& folder) {
        std::ofstream((dir / name).string()) << "[Global]\nInputFolder=" << folder << "\n";
        return (dir / name).string();
    };
    kv::ScriptedPrompter p;
    auto context = [&](const std::string& name, const std::string& folder, const std::string& locks) {
        // Each context gets its lock folder from the caller, so a and b, with different lock
        // folders, can meet only through the lock inside the input folder.
        return std::make_unique<kv::AppContext>(ini(name, folder), p, (dir / locks).string());
    };
    auto a = context("a.ini", (dir / "ulaz").string(), "locks-a");
    ASSERT_EQ(a->Start(), kv::AppContext::StartResult::Ok);
    auto b = context("b.ini", (dir / "ulaz").string(), "locks-b");
    EXPECT_EQ(b->Start(), kv::AppContext::StartResult::Refused);
    EXPECT_EQ(p.texts().back(), kv::texts::kAlreadyRunning);

    // Without an input folder, e1 and e2 share locks-a and meet on the same lock name there.
    auto e1 = context("e1.ini", "", "locks-a");
    auto e2 = context("e2.ini", "", "locks-a");
    EXPECT_EQ(e1->Start(), kv::AppContext::StartResult::Ok);
    EXPECT_EQ(e2->Start(), kv::AppContext::StartResult::Refused) << "an empty folder is one shared name";

    // The same folder written another way is still its own.
    EXPECT_FALSE(a->ClaimInputFolder((dir / "ulaz").string() + "/"));
    // The window's input folder changed: it takes the new one and leaves the old.
    EXPECT_FALSE(a->ClaimInputFolder((dir / "druga").string()));
    // c can start on ulaz only because a released it when it claimed druga.
    auto c = context("c.ini", (dir / "ulaz").string(), "locks-c");
    EXPECT_EQ(c->Start(), kv::AppContext::StartResult::Ok);
    // A true result reports that the folder is held by another context.
    EXPECT_TRUE(c->ClaimInputFolder((dir / "druga").string())) << "held by the first one now";
    // Contexts are destroyed before remove_all so their locks are released first.
    a.reset();
    b.reset();
    c.reset();
    e1.reset();
    e2.reset();
    fs::remove_all(dir);
}

TEST(Platform, GuidIsVersion4InBracedUpperCase) {
    // Version 4 form: the third group starts with 4 and the fourth with 8, 9, A or B, all in
    // upper-case hex inside braces.
    std::regex form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string g = NewGuid();
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    // A hundred draws with no repeat.
    EXPECT_EQ(seen.size(), 100u);
}

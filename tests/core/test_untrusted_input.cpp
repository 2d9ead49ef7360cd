// What arrives from outside (device answers, producers' files and names,
// settings files an administrator edited) is bounded and never reaches a
// log line or a result file with control characters in it.
#include <gtest/gtest.h>

#include "test_dirs.h"
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/app/IniFile.h"
#include "core/device/DeviceClient.h"
#include "core/device/InvoiceModel.h"
#include "core/device/JsonFlatten.h"
#include "core/device/ResponseTable.h"
#include "core/inbox/KvrFile.h"
#include "core/inbox/Watcher.h"
#include "core/platform/Platform.h"
#include "core/util/SafeText.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {
// Each test builds its folder through FreshDir from the shared "kv_untrusted" prefix and its own
// tag, so tests do not share files.
fs::path TestDir(const std::string& tag) { return kv::test::FreshDir("kv_untrusted", tag); }

// Builds an answer whose value sits depth levels deep: one object level plus depth - 1 arrays
// around inner. For example, Nested(3) gives {"a":[[1]]}. Callers pass a depth of at least 1.
std::string Nested(std::size_t depth, const std::string& inner = "1") {
    return "{\"a\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
}
}  // namespace

// 20,000 nested arrays in 40 KB once took the process past 1.5 GB.
TEST(UntrustedInput, AnswersNestedDeeperThanAnyDeviceWritesAreNotExpanded) {
    // At 20,000 levels the answer is far past kMaxJsonDepth, so every reader below must refuse it
    // whole instead of descending into it.
    const std::string deep = Nested(20000);
    // IndentJson reports input it will not indent by returning an empty string.
    EXPECT_EQ(device::IndentJson(deep), "");
    device::FlatJson flat;
    // The flattened lines stay empty, so nothing is kept from the levels read before the limit was
    // hit.
    device::OpenJSONFile(deep, "", flat);
    EXPECT_TRUE(flat.lines.empty());
    device::ResponseTable table;
    // The response table takes the over-deep answer but then reports it as not JSON.
    table.setAnswer(deep);
    EXPECT_FALSE(table.isJson());

    // Up to the limit everything still reads.
    const std::string deepest = Nested(device::kMaxJsonDepth);
    EXPECT_NE(device::IndentJson(deepest), "");
    // flat is emptied so that the check below sees only the lines of the deepest answer.
    flat.clear();
    device::OpenJSONFile(deepest, "", flat);
    EXPECT_FALSE(flat.lines.empty());
    // One level more is refused, which pins the limit to exactly kMaxJsonDepth.
    EXPECT_EQ(device::IndentJson(Nested(device::kMaxJsonDepth + 1)), "");
}

TEST(UntrustedInput, LogLinesAreOneLineWithoutControlCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain Račun", "plain Račun"},
        {"a\r\nfile: forged line", "a\\r\\nfile: forged line"},
        {std::string("nul\0esc\x1b[2J", 11), "nul\\x00esc\\x1B[2J"},
        {"tab\tback\\slash", "tab\\tback\\\\slash"},
    };
    // CR, LF, TAB, NUL and ESC become visible escapes, and the backslash is doubled, so a forged
    // "file:" part stays on the same log line and an escape in the input cannot be mistaken for
    // one LogSafe made.
    for (const auto& c : cases) EXPECT_EQ(LogSafe(c.in), c.out);
    // max limits the bytes kept before the "..." marker. Ten x's take 10 bytes, and the two-byte č
    // would make 12, more than 11, so č is dropped whole.
    const std::string cut = LogSafe(std::string(10, 'x') + "č", 11);
    EXPECT_EQ(cut, std::string(10, 'x') + "...") << "never half a character";
    // Cut to the limit in whole characters and whole escapes: what fits stays.
    const struct {
        std::string in;
        // max counts the bytes of the kept text after escaping; the "..." marker comes on top of
        // it.
        std::size_t max;
        std::string out;
    } cuts[] = {
        {std::string(9, 'x') + "čy", 11, std::string(9, 'x') + "č..."},
        {std::string(9, 'x') + "\n", 10, std::string(9, 'x') + "..."},
        {"ab\x01", 5, "ab..."},
        {"ab\x01", 6, "ab\\x01"},
        {"😀😀", 7, "😀..."},
    };
    // Tracing the cases: "\n" becomes the two-byte "\\n", and 9 + 2 = 11 is more than 10, so it is
    // dropped. "\x01" becomes the four-byte "\\x01", so it fits at 6 but not at 5. A text that
    // fits whole gets no "...".
    for (const auto& c : cuts) EXPECT_EQ(LogSafe(c.in, c.max), c.out) << c.in;
    // LineSafe does not escape: it puts one space in place of each control byte. The 8 input bytes
    // N, NUL, U, M, ESC, CR, LF, 1 come out as 8 characters.
    EXPECT_EQ(LineSafe(std::string("N\0UM\x1b\r\n1", 8)), "N UM   1");
}

TEST(UntrustedInput, ResultFilesCarryNoControlCharactersFromTheDevice) {
    device::InvoiceModel m;
    m.Invoice.append();
    // The length 6 is given explicitly so that the NUL stays inside the string and the ESC after
    // it is kept too.
    m.Invoice.field("PFRnumber").setValue(Value(std::string("AB\0CD\x1b", 6)));
    m.Invoice.field("PFRvrijeme").setValue(Value(std::string("2024\r\n\n")));
    m.Invoice.post();
    // Each control byte from the device comes out as a space: "AB\0CD\x1b" gives "AB CD " and
    // "2024\r\n\n" gives "2024   ". The only CR LF pairs left are the ones that end the lines, so
    // a value cannot add lines of its own.
    EXPECT_EQ(inbox::ResultFileText(m, "", false, "", ','), "AB CD \r\n2024   \r\n\r\n");
}

TEST(UntrustedInput, SettingsFilesThatAreNoSettingsFilesAreRefusedWithTheReason) {
    const fs::path dir = TestDir("ini");
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"utf16.ini", std::string("\xFF\xFE[\0G\0", 6), "UTF-16"},
        {"nul.ini", std::string("[Global]\nA=1\0\0\0", 15), "NUL"},
        {"latin2.ini", "[Global]\nInputFolder=C:\\Ra\xE8un\n", "not UTF-8"},
        {"huge.ini", std::string(kMaxIniBytes + 1, ' '), "larger than"},
    };
    // A case passes only when load throws std::runtime_error and its message contains the reason
    // text; a load that returns is reported as a failure.
    for (const auto& c : cases) {
        // Binary mode writes the bytes exactly as given, including the NULs and the FF FE at the
        // start.
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        IniFile ini((dir / c.name).string());
        try {
            ini.load();
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // A pipe (or a device) under the name is never read to its end.
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    EXPECT_THROW(IniFile((dir / "fifo.ini").string()).load(), std::runtime_error);
    // A good file with a byte-order mark still reads.
    std::ofstream(dir / "ok.ini", std::ios::binary) << "\xEF\xBB\xBF[Global]\nPort=7000\n";
    // The UTF-8 byte-order mark EF BB BF before [Global] is skipped, so the section is found and
    // Port reads 7000.
    IniFile ok((dir / "ok.ini").string());
    ok.load();
    EXPECT_EQ(ok.read("Global", "Port").value_or(""), "7000");
}

TEST(UntrustedInput, KeyedAndTextFilesAreKnownInAnyLetterCase) {
    // The extension is matched in any letter case, but there must be a name before ".kvr" and
    // ".kvr" must end the name. That is why ".kvr", "a.kvr.tmp", "akvr" and "a.kv" are refused.
    for (const char* n : {"a.kvr", "A.KVR", "x.Kvr"}) EXPECT_TRUE(inbox::Watcher::IsKvr(n)) << n;
    for (const char* n : {".kvr", "a.kvr.tmp", "akvr", "a.kv"}) EXPECT_FALSE(inbox::Watcher::IsKvr(n)) << n;
    // IsInp folds letter case in the same way.
    EXPECT_TRUE(inbox::Watcher::IsInp("B.INP"));
}

TEST(UntrustedInput, TheLockSaysWhyItCouldNotBeMadeAndLeavesNoFileBehind) {
    const fs::path dir = TestDir("lock");
    // A plain file sits where the lock folder's parent would have to be, so the folder
    // "file/locks" cannot be made.
    std::ofstream(dir / "file") << "x";
    platform::InstanceLock blocked;
    EXPECT_FALSE(blocked.acquire("Kovira_/x", (dir / "file" / "locks").string()));
    EXPECT_NE(blocked.error().find("lock folder"), std::string::npos) << blocked.error();

    std::string path;
    {
        // Two locks on the same name and folder: the second fails with an empty error(), which is
        // how a lock held by another instance is told apart from a lock that could not be made.
        platform::InstanceLock a, b;
        ASSERT_TRUE(a.acquire("Kovira_/x", (dir / "locks").string()));
        EXPECT_FALSE(b.acquire("Kovira_/x", (dir / "locks").string()));
        EXPECT_EQ(b.error(), "") << "held by another instance is no error";
        // The path is kept beyond the scope so that its removal can be checked after both locks
        // are destroyed.
        path = a.path();
        EXPECT_TRUE(fs::exists(path));
    }
    // Leaving the scope destroys a, and its lock file goes with it.
    EXPECT_FALSE(fs::exists(path)) << "lock files do not pile up";
    platform::InstanceLock c;
    // Once released, the same name can be taken again in the same folder.
    EXPECT_TRUE(c.acquire("Kovira_/x", (dir / "locks").string()));
}

TEST(UntrustedInput, FoldersThatCannotAnswerFilesAreNamedBeforeAnythingIsRead) {
    const fs::path dir = TestDir("folders");
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    // Joins every problem FolderProblems reports for the two folders, each followed by "|", so a
    // test can search for one message or for two in a row.
    auto problems = [&](const std::string& in, const std::string& out) {
        std::string all;
        for (const auto& p : inbox::FolderProblems({in, out, false}, true)) all += p + "|";
        return all;
    };
    EXPECT_EQ(problems((dir / "in").string(), (dir / "out").string()), "");
    // The good pair reports no problems, and the output folder is still empty after the
    // writability check.
    EXPECT_EQ(fs::directory_iterator(dir / "out"), fs::directory_iterator()) << "the test write leaves nothing";
    EXPECT_NE(problems((dir / "in").string(), (dir / "in").string()).find("is the InputFolder"), std::string::npos);
    // in/../in names the input folder by another path and is still caught, so the folders are not
    // compared by their text alone.
    EXPECT_NE(problems((dir / "in").string(), (dir / "in" / ".." / "in").string()).find("is the InputFolder"),
              std::string::npos);
    EXPECT_NE(problems((dir / "in").string(), (dir / "gone").string()).find("not an existing folder"),
              std::string::npos);
    // With both folders empty, both problems are reported, the input folder first.
    EXPECT_NE(problems("", "").find("InputFolder is not set|OutputFolder is not set"), std::string::npos);
    // root is not held back by permission bits, so the case of a folder that is not writable is
    // only tried for other users.
    if (::geteuid() != 0) {
        // Owner read and exec only, with no write permission; full owner rights are given back
        // right after the check.
        fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(problems((dir / "in").string(), (dir / "out").string()).find("not writable"), std::string::npos);
        fs::permissions(dir / "out", fs::perms::owner_all);
    }
}

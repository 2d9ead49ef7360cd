// The end of a device search: what is stored and what the user is told,
// also when the settings file cannot take the address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app/DeviceSearch.h"
#include "core/app/Settings.h"
#include "core/util/ScriptedPrompter.h"
#include "test_dirs.h"

using namespace kv;
using device::ScanResult;

namespace {

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SearchEnd {
    const char* name;
    ScanResult result;
    bool readOnlyFile;
    std::string told;       // what FinishDeviceSearch answers
    bool storedInFile;      // BaseURL=http://127.0.0.37 in the file afterwards
    std::size_t errorsShown;
};

void PrintTo(const SearchEnd& c, std::ostream* os) { *os << c.name; }

class DeviceSearchEnd : public ::testing::TestWithParam<SearchEnd> {};

TEST_P(DeviceSearchEnd, StoresTheAddressAndTellsOnlyWhatHappened) {
    const auto& c = GetParam();
    const auto dir = test::FreshDir("device_search_end", c.name);
    const auto ini = dir / "kovira.ini";
    ScriptedPrompter prompter;
    AppSettings s(ini.string(), prompter);
    ASSERT_TRUE(s.StartUp());
    s.FillRecords({});
    if (c.readOnlyFile) ::chmod(ini.c_str(), 0444);

    EXPECT_EQ(FinishDeviceSearch(s, c.result), c.told);
    EXPECT_EQ(ReadAll(ini).find("BaseURL=http://127.0.0.37") != std::string::npos, c.storedInFile);
    EXPECT_EQ(prompter.texts().size(), c.errorsShown);  // the settings' own report of a failed write
    ::chmod(ini.c_str(), 0644);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSearchEnd,
    ::testing::Values(
        SearchEnd{"Found", {ScanResult::Kind::Found, "127.0.0.37"}, false, "Adresa uredjaja je:127.0.0.37", true, 0},
        // The write failed and the user was told: no word of success follows.
        SearchEnd{"FoundButTheFileIsReadOnly", {ScanResult::Kind::Found, "127.0.0.37"}, true, "", false, 1},
        SearchEnd{"NotFound", {ScanResult::Kind::NotFound, ""}, false, device::scanmsg::kUnknown, false, 0},
        SearchEnd{"NoAddress", {ScanResult::Kind::NoAddress, ""}, false, device::scanmsg::kNoAddress, false, 0},
        SearchEnd{"Cancelled", {ScanResult::Kind::Cancelled, ""}, false, "", false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

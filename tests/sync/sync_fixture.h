/*
 * Gives each sync test a register database in a fresh folder and a server database of its own;
 * both are made in SetUp and dropped in TearDown. Recorder takes the window's place as the report
 * sink and keeps every line, message and progress call for comparison. Params fixes the dates, so
 * results do not depend on the day the tests run.
 */
#pragma once
// A register of the test's own (a fresh "Kovira.sdb") and a central database
// of its own, copied from the demo chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/register/uDMGlavni.h"
#include "core/sync/ServerSync.h"
#include "core/sync/SyncTexts.h"
#include "pg_support.h"
#include "register_fixture.h"

namespace kv::test {

// The log, progress and messages as the window would show them.
struct Recorder : sync::SyncReport {
    std::vector<std::string> lines, messages;
    // Range resets position. positions counts every Position call, so tests can check how many
    // progress steps came, not only the last one.
    long range = -1, position = 0, positions = 0;
    void Clear() override { lines.clear(); }
    void Line(const std::string& t) override { lines.push_back(t); }
    void Range(long max) override { range = max, position = 0; }
    void Position(long pos) override { position = pos, ++positions; }
    void Message(const std::string& t) override { messages.push_back(t); }
};

inline std::string TestTag() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->name());
}

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = RegisterTestDir();
        dm = std::make_unique<reg::TDMGlavni>((dir / "Kovira.sdb").string());
        server = std::make_unique<ServerDb>(TestTag());
    }
    // The register's database object is released before its folder is removed, so nothing holds
    // the files being deleted.
    void TearDown() override {
        dm.reset();
        server.reset();
        std::filesystem::remove_all(dir);
    }

    sync::SyncParams Params(const std::string& kasa = "001") const {
        sync::SyncParams p;
        p.server = server->Register(kasa);
        // Register 001 takes stock from MP1 and any other register from MP2. The work date is the
        // day before today.
        p.skladiste = kasa == "001" ? "MP1" : "MP2";
        p.kasaSifra = kasa;
        p.datum = DateTime::fromParts(2024, 5, 2);
        p.godina = 2024;
        p.today = DateTime::fromParts(2024, 5, 3);
        return p;
    }
    std::int64_t Count(const std::string& table) {
        auto st = dm->Baza().prepare("SELECT count(*) FROM " + table);
        st.executeStep();
        return st.getColumn(0).getInt64();
    }
    std::string Local(const std::string& sql) {
        auto st = dm->Baza().prepare(sql);
        if (!st.executeStep() || st.getColumn(0).isNull()) return {};
        return st.getColumn(0).getString();
    }

    std::filesystem::path dir;
    std::unique_ptr<reg::TDMGlavni> dm;
    std::unique_ptr<ServerDb> server;
};

}  // namespace kv::test

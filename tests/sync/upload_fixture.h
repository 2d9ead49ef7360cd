/*
 * Test fixture that builds completed 2024 invoices through the register's own records, seeds the
 * server's last number for a register, runs the upload with a recording log, and renders local
 * marks as a compact string. Invoice, Upload and Marks all work on the fixture's dm database, and
 * log keeps every line the upload reported within one test, so tests read log.lines.back() for the
 * latest outcome.
 */
#pragma once
// Completed invoices in the register, for the upload tests.
#include "core/platform/Platform.h"
#include "sync_fixture.h"

namespace kv::test {

// One invoice line: the amount text serves as both price and line total, with tax rate and
// quantity defaulting to "17" and "1".
struct LineSpec {
    const char* iznos;
    const char* stopa = "17";
    const char* kol = "1";
};

class UploadTest : public SyncTest {
protected:
    // kasa selects the register whose settings the upload uses; the default is 001.
    sync::SyncResult Upload(const std::string& kasa = "001") { return sync::Slanje(*dm, Params(kasa), log); }

    // A completed invoice `broj` of 2024 with its lines; returns its request id.
    std::string Invoice(std::int64_t broj, std::vector<LineSpec> lines = {{"11.70"}}, const char* datum = "2024-05-02",
                        int storno = 0, const char* partner = "", const char* pfrtime = "2024-05-02T10:11:12.345+02:00") {
        // Lines are numbered Stavka 1, 2, ... in the given order. Barcode, buyer code and PFR
        // number (ABCD-1234-broj) are fixed, which is what the upload tests expect on the server.
        auto d = reg::TDMGlavni::NewRecord("Doku");
        const std::string id = platform::NewGuid();
        d.set("Godina", std::int64_t(2024)).set("UI", std::int64_t(1)).set("Broj", broj).set("Status", std::int64_t(1));
        d.set("Storno", std::int64_t(storno)).set("Datum", datum).set("SysTime", "2024-05-02 10:11:00");
        d.set("Cashier", "ana").set("NacinPL", "1").set("PartnerSifra", partner).set("PFRTIME", pfrtime);
        d.set("PFRBROJ", "ABCD-1234-" + std::to_string(broj)).set("ID", id).set("Kupac", "4400000000001");
        EXPECT_TRUE(dm->Save(d));
        std::int64_t stavka = 1;
        for (const auto& l : lines) {
            auto p = reg::TDMGlavni::NewRecord("Prom");
            p.set("DokuGodina", std::int64_t(2024)).set("DokuUI", std::int64_t(1)).set("DokuBroj", broj).set("Stavka", stavka++);
            p.set("Artikl", "1001").set("Opis", "Voda").set("KolIzlaz", l.kol).set("Cijena", l.iznos).set("Iznos", l.iznos);
            p.set("Tarifa", "E").set("Stopa", l.stopa).set("Rabat", "0").set("BarKod", "3870000000011");
            EXPECT_TRUE(dm->Save(p));
        }
        return id;
    }
    // The register's last number on the server before the test.
    void ServerLast(int broj, const char* kasa = "001") {
        // The seeded header has a random rowid and no lines, so it counts as one header on the
        // server but never matches a local invoice.
        server->Sql("INSERT INTO kovira.parg (pargfirma, parggodi, pargkasa, pargbroj, rowid) VALUES ('01', 2024, '" +
                    std::string(kasa) + "', " + std::to_string(broj) + ", gen_random_uuid())");
    }
    // "Broj:PargBroj" of every local invoice, in order ("3:-" when unmarked).
    std::string Marks() {
        std::string s;
        // Unmarked columns read as '-'. A mark by register 001 or none adds nothing, while any
        // other register adds "@code", as in "1:5@002".
        auto st = dm->Baza().prepare("SELECT Broj, IFNULL(PargKasa, '-'), IFNULL(PargBroj, '-') FROM Doku ORDER BY Broj");
        while (st.executeStep())
            s += (s.empty() ? "" : " ") + st.getColumn(0).getString() + ":" + st.getColumn(2).getString() +
                 (st.getColumn(1).getString() == "001" || st.getColumn(1).getString() == "-" ? "" : "@" + st.getColumn(1).getString());
        return s;
    }
    // Collects the upload's log lines and messages across all Upload calls in one test.
    Recorder log;
};

}  // namespace kv::test

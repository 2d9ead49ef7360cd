#include "core/register/Lookups.h"

#include <algorithm>
#include <map>

#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"

namespace kv::reg {

std::vector<SpisakRow> SpisakRacuna(TDMGlavni& db, int godina) {
    // Two cursors walked side by side, both newest first: the year's headers
    // by their key, and the sums of their lines' amounts read from the index
    // of the lines' amounts. A sub-query per header would seek that index
    // once per invoice. Payment types are few: their names come from memory.
    static const char* const kHeaders =
        "SELECT Godina, Broj, Storno, Status, Datum, SysTime, Cashier, PartnerSifra, PFRBROJ, PFRTIME, NacinPL, "
        "PargBroj FROM Doku WHERE Godina = ? AND UI = 1 ORDER BY Broj DESC";
    static const char* const kAmounts =
        "SELECT DokuBroj, SUM(CAST(ROUND(Iznos * 100) AS INTEGER)) FROM Prom "
        "WHERE DokuGodina = ? AND DokuUI = 1 GROUP BY DokuBroj ORDER BY DokuBroj DESC";
    const Table& doku = TableDef("Doku");
    const Column& datum = doku.columns[doku.index("Datum")];
    const Column& sysTime = doku.columns[doku.index("SysTime")];
    std::vector<SpisakRow> out;
    try {
        std::map<std::string, std::string> payNames;
        for (const Record& p : db.NacPl()) payNames.emplace(p.text("Sifra"), p.text("Opis"));  // the first of a code
        auto st = db.Baza().prepare(kHeaders);
        st.bind(1, godina);
        auto sums = db.Baza().prepare(kAmounts);
        sums.bind(1, godina);
        bool sumsLeft = sums.executeStep();
        auto text = [&](int i, std::string& to) {
            const SQLite::Column c = st.getColumn(i);
            to.assign(c.getText(), c.getBytes());
        };
        auto date = [&](int i, const Column& c) -> std::optional<DateTime> {
            const Value v = Read(st, i, c);
            if (auto* d = std::get_if<DateTime>(&v)) return *d;
            return std::nullopt;
        };
        while (st.executeStep()) {
            SpisakRow& r = out.emplace_back();
            r.Godina = st.getColumn(0).getInt64();
            r.Broj = st.getColumn(1).getInt64();
            r.Storno = st.getColumn(2).getInt64();
            r.Status = st.getColumn(3).getInt64();
            r.Datum = date(4, datum);
            r.SysTime = date(5, sysTime);
            text(6, r.Cashier);
            text(7, r.PartnerSifra);
            text(8, r.PFRBROJ);
            text(9, r.PFRTIME);
            text(10, r.NacinPL);
            if (!st.getColumn(11).isNull()) r.PargBroj = st.getColumn(11).getInt64();
            // Lines of numbers no header has (none in a sound file) are passed by.
            while (sumsLeft && sums.getColumn(0).getInt64() > r.Broj) sumsLeft = sums.executeStep();
            if (sumsLeft && sums.getColumn(0).getInt64() == r.Broj)  // else no lines: 0
                r.iznos = Currency::fromRaw(sums.getColumn(1).getInt64() * 100);
            if (auto n = payNames.find(r.NacinPL); n != payNames.end()) r.nacPlOpis = n->second;
        }
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "SpisakRacuna");
    }
    return out;
}

bool LinkReferent(InvoiceEntry& entry, const SpisakRow& invoice) {
    if (!entry.header()) return false;
    // The referent fields stay free on a confirmed invoice.
    if (!entry.EditHeader(HeaderField::RefDN)) return false;
    if (!entry.SetHeader(HeaderField::RefDN, invoice.PFRBROJ) || !entry.SetHeader(HeaderField::RefDT, invoice.PFRTIME)) {
        entry.CancelHeader();
        return false;
    }
    return entry.PostHeader();
}

bool LinkPartner(InvoiceEntry& entry, const Record& partner) {
    if (!entry.header()) return false;
    if (!entry.EditHeader(HeaderField::PartnerSifra)) return false;
    if (!entry.SetHeader(HeaderField::PartnerSifra, partner.text("PARTNERSIFRA")) ||
        !entry.SetHeader(HeaderField::Kupac, partner.text("PARTNERIJIB"))) {
        entry.CancelHeader();
        return false;
    }
    return entry.PostHeader();
}

bool PartnerMatches(const Record& partner, const std::string& filter) {
    return partner.text("PARTNERNAZIV").find(filter) != std::string::npos;
}

}  // namespace kv::reg

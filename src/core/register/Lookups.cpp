#include "core/register/Lookups.h"

#include <algorithm>

#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"

namespace kv::reg {

std::vector<SpisakRow> SpisakRacuna(TDMGlavni& db, int godina) {
    // One query for the whole list: each header with its amount (the sum of
    // its lines, read from the index of the lines' amounts) and its payment
    // type's name.
    static const char* const kSql =
        "SELECT Doku.Godina, Doku.Broj, Doku.Storno, Doku.Status, Doku.Datum, Doku.SysTime, Doku.Cashier, "
        "Doku.PartnerSifra, Doku.PFRBROJ, Doku.PFRTIME, Doku.NacinPL, Doku.PargBroj, "
        "(SELECT SUM(CAST(ROUND(Prom.Iznos * 100) AS INTEGER)) FROM Prom "
        "WHERE Prom.DokuGodina = Doku.Godina AND Prom.DokuUI = Doku.UI AND Prom.DokuBroj = Doku.Broj), "
        "(SELECT PaymentType.Opis FROM PaymentType WHERE PaymentType.Sifra = Doku.NacinPL LIMIT 1) "
        "FROM Doku WHERE Doku.Godina = ? AND Doku.UI = 1 ORDER BY Doku.Broj DESC";
    const Table& doku = TableDef("Doku");
    const Column& datum = doku.columns[doku.index("Datum")];
    const Column& sysTime = doku.columns[doku.index("SysTime")];
    std::vector<SpisakRow> out;
    try {
        auto st = db.Baza().prepare(kSql);
        st.bind(1, godina);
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
            r.iznos = Currency::fromRaw(st.getColumn(12).getInt64() * 100);  // NULL without lines: 0
            text(13, r.nacPlOpis);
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

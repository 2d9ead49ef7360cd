// The upload of completed invoices to the central server, exactly once.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/register/uDMGlavni.h"
#include "core/sync/ServerSync.h"
#include "core/sync/SyncTexts.h"
#include "core/util/Digest.h"
#include "core/util/Utf8.h"

namespace kv::sync {

namespace {

using Field = std::optional<std::string>;

// Parameters are sent as text with an explicit type OID; timestamps go in ISO form with a space
// between date and time.
PgParam Text(const std::string& s) { return {s, kTextOid}; }
PgParam Timestamp(DateTime d) { return {d.toIso(' '), kTimestampOid}; }

// Also strips CR and LF, not only spaces and tabs.
std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A value a field of the outgoing records cannot hold: the record is refused
// and left out, as an outgoing dataset refuses a post.
struct Refused {};

// Text cut to the field's size in characters; text that is not UTF-8 or holds
// a NUL cannot travel and refuses the record.
Field Str(const std::string& s, size_t size) {
    // Example: a 60-character name sent to a size-50 field keeps its first 50 characters, while
    // one invalid byte anywhere refuses the whole record instead of being cut away.
    if (!IsUtf8(s) || s.find('\0') != std::string::npos) throw Refused{};
    return FirstChars(s, size);
}
Field Int(std::int64_t v) {
    // Values outside the signed 32-bit range refuse the record.
    if (v < INT32_MIN || v > INT32_MAX) throw Refused{};
    return std::to_string(v);
}
// A decimal of precision.scale: rounded to the scale, refused when it does
// not fit in the digits before the point.
Field Dec(Currency v, int precision, int scale) {
    // A scale of four or more leaves the value unrounded.
    Currency r = scale >= 4 ? v : RoundCurr(-scale, v);
    // The limit is 10^(precision-scale) whole units in Currency's raw form. Example for 12,3: nine
    // integer digits, so an amount of one thousand million or more, of either sign, refuses the
    // record.
    std::int64_t limit = Currency::kScale;
    for (int i = 0; i < precision - scale; ++i) {
        // Once the next multiplication would overflow, no raw int64 can reach the limit, so the
        // value is returned unchecked.
        if (limit > INT64_MAX / 10) return NumberText(r);
        limit *= 10;
    }
    if (r.raw() >= limit || r.raw() <= -limit) throw Refused{};
    return NumberText(r);
}
Field Dec(const std::optional<Currency>& v, int precision, int scale) {
    // An absent value travels as NULL rather than zero.
    return v ? Dec(*v, precision, scale) : Field{};
}
Field Stamp(const std::optional<DateTime>& d) { return d ? Field(d->toIso(' ')) : Field{}; }

struct LocalHeader {
    // rowid pins the local row for marking; refused keeps the invoice and all its lines out of
    // both COPYs and out of marking.
    std::int64_t rowid = 0;
    int godina = 0;
    std::int64_t broj = 0;
    std::string requestId;
    std::vector<Field> fields;  // the outgoing header, in the server's column order
    bool refused = false;
};

// The cast keeps bytes above 127 valid arguments for isxdigit.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::int64_t NumberingOffset(std::int64_t first, std::optional<std::int64_t> last) {
    // Example: unsent local numbers start at 1 and the server's last is 40, so the offset is 40
    // and local 1 goes up as 41. When the local numbers already lie above the server's last, or
    // the register is new, they go up unchanged.
    if (last && first <= *last) return *last - first + 1;
    return 0;
}

std::optional<DateTime> ParsePositionalDateTime(const std::string& text) {
    // Separators are not checked; only the six digit groups are.
    if (text.size() < 19) return std::nullopt;
    auto part = [&](size_t pos, size_t len) -> std::optional<int> {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2), s = part(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    try {
        // fromParts throws for an impossible date such as month 13, which becomes nullopt and so a
        // NULL field.
        return DateTime::fromParts(*y, *mo, *d, *h, *mi, *s);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Currency ContainedTax(Currency iznos, Currency stopa) {
    // Example: 100.00 at 20 percent gives factor 1.2, net 83.33 after rounding to two decimals,
    // and tax 16.67.
    const Currency factor = Currency(1) + stopa / std::int64_t(100);
    const Currency net = RoundCurr(-2, iznos / factor);
    return iznos - net;
}

std::string UploadRequestId(const std::string& dokuId, const std::string& kasa, int godina, std::int64_t broj) {
    std::string id = Trimmed(dokuId);
    // A braced GUID of 38 characters loses its braces before the check.
    if (id.size() == 38 && id.front() == '{' && id.back() == '}') id = id.substr(1, 36);
    bool guid = id.size() == 36;
    for (size_t i = 0; guid && i < id.size(); ++i)
        guid = (i == 8 || i == 13 || i == 18 || i == 23) ? id[i] == '-' : IsHex(id[i]);
    if (guid) {
        // Lowercased, so the same GUID written in either case yields one request id.
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return id;
    }
    // No GUID of its own: one made from what names the invoice at this
    // register, so every upload of it carries the same one.
    std::string h = Sha256Hex("kovira-invoice:" + kasa + ":" + std::to_string(godina) + ":" + std::to_string(broj));
    // Sets the version digit to 5 and the variant digit to one of 8, 9, a or b, so the hash reads
    // as a name-based UUID; the rest of the first 32 hex digits stays as hashed.
    h[12] = '5';
    h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

SyncResult Slanje(reg::TDMGlavni& dm, const SyncParams& p, SyncReport& r) {
    namespace t = texts;
    SyncResult result;
    // Logs the text, makes it the error and returns a copy with ok still false.
    auto fail = [&](const char* line) {
        r.Line(line);
        result.error = line;
        return result;
    };
    auto conn = ConnectToServer(p.server, r, &result.error);
    // ConnectToServer has already logged and filled result.error.
    if (!conn) return result;
    PgConnection& c = *conn;

    // The default company, the register's record and its last number.
    auto firmaRes = c.query("SELECT firmasifra FROM kovira.dskasafirma()");
    // Only the first row's company code is used.
    if (firmaRes.rows() == 0) return fail(t::kNemaFirme);
    const std::string firma(firmaRes.row(0).text(0));
    auto setup = c.query("SELECT kasasifra, kasavaluta, kasapartner, skladvrcijene FROM kovira.dskasasetup($1, $2)",
                         {Text(p.kasaSifra), Timestamp(p.datum)});
    if (setup.rows() == 0) return fail(t::kNemaKase);
    const std::string kasaSifra(setup.row(0).text(0)), valuta(setup.row(0).text(1)), kasaPartner(setup.row(0).text(2)),
        vrCijene(setup.row(0).text(3));
    auto lastRes = c.query("SELECT pargbroj FROM kovira.dslastpargbroj($1, $2)", {Text(p.kasaSifra), Timestamp(p.datum)});
    std::optional<std::int64_t> last;
    // No row or a NULL means a new register: last stays empty and the offset is zero.
    if (lastRes.rows() > 0 && !lastRes.row(0).isNull(0)) last = std::stoll(std::string(lastRes.row(0).text(0)));

    // The work year's completed invoices not sent yet, and their lines.
    const reg::Table& doku = reg::TableDef("Doku");
    const reg::Table& prom = reg::TableDef("Prom");
    std::vector<LocalHeader> heads;
    // Maps an invoice number to its index in heads, so each line can be attached to its header.
    std::map<std::int64_t, size_t> byBroj;
    std::vector<std::pair<size_t, reg::Record>> lines;  // header index, line
    {
        // Builds "alias.col, ..." in the table definition's column order, so reg::Read can index
        // the result by position.
        auto cols = [](const reg::Table& tb, const char* alias) {
            std::string s;
            for (const auto& col : tb.columns) s += std::string(s.empty() ? "" : ", ") + alias + "." + col.name;
            return s;
        };
        // Ordered by Broj, so heads.front() holds the smallest unsent number that NumberingOffset
        // needs; rowid is selected last, after the table's columns.
        auto st = dm.Baza().prepare("SELECT " + cols(doku, "d") +
                                    ", d.rowid FROM Doku d WHERE d.Godina = ? AND d.UI = 1 AND d.PargKasa IS NULL "
                                    "AND d.PargBroj IS NULL AND d.Status = 1 ORDER BY d.Broj");
        st.bind(1, p.godina);
        std::vector<reg::Record> docs;
        while (st.executeStep()) {
            reg::Record d(doku);
            for (size_t i = 0; i < doku.columns.size(); ++i) d.values[i] = reg::Read(st, static_cast<int>(i), doku.columns[i]);
            d.rowid = st.getColumn(static_cast<int>(doku.columns.size())).getInt64();
            byBroj[*d.integer("Broj")] = heads.size();
            LocalHeader h;
            h.rowid = d.rowid;
            h.godina = p.godina;
            h.broj = *d.integer("Broj");
            heads.push_back(std::move(h));
            docs.push_back(std::move(d));
        }
        // Nothing to send counts as success, and no server transaction is opened.
        if (heads.empty()) {
            r.Line(t::kNemaRacuna);
            result.ok = true;
            return result;
        }
        // Uses the same filter as the headers, so every line's DokuBroj is found in byBroj;
        // ordering by number and item keeps each invoice's lines together.
        auto ls = dm.Baza().prepare("SELECT " + cols(prom, "l") +
                                    " FROM Prom l JOIN Doku d ON l.DokuGodina = d.Godina AND l.DokuUI = d.UI AND "
                                    "l.DokuBroj = d.Broj WHERE d.Godina = ? AND d.UI = 1 AND d.PargKasa IS NULL AND "
                                    "d.PargBroj IS NULL AND d.Status = 1 ORDER BY l.DokuBroj, l.Stavka");
        ls.bind(1, p.godina);
        while (ls.executeStep()) {
            reg::Record l(prom);
            for (size_t i = 0; i < prom.columns.size(); ++i) l.values[i] = reg::Read(ls, static_cast<int>(i), prom.columns[i]);
            lines.emplace_back(byBroj.at(*l.integer("DokuBroj")), std::move(l));
        }
        r.Line(std::string(t::kZaSlanje) + std::to_string(heads.size()) + t::kRacunaSa + std::to_string(lines.size()) +
               t::kStavki);

        // Numbering continues the server's sequence for this register.
        const std::int64_t offset = NumberingOffset(heads.front().broj, last);

        // Headers.
        std::set<std::string> ids;
        for (size_t i = 0; i < heads.size(); ++i) {
            // docs and heads were filled together, so index i names the same invoice in both.
            const reg::Record& d = docs[i];
            LocalHeader& h = heads[i];
            h.requestId = UploadRequestId(d.text("ID"), p.kasaSifra, p.godina, h.broj);
            try {
                // Two local invoices under one request id would be one sale
                // on the server: the later one stays behind.
                if (!ids.insert(h.requestId).second) throw Refused{};
                // A blank partner code falls back to the register's partner from the server's
                // setup.
                const std::string partner = Trimmed(d.text("PartnerSifra")).empty() ? kasaPartner : d.text("PartnerSifra");
                // Field 3 carries the offset number. A storno invoice is sent with "3" in its
                // column and any other with "2", and the request id and the original local number
                // travel along.
                h.fields = {Str(firma, 2), Int(p.godina), Str(p.kasaSifra, 3), Int(h.broj + offset),
                            Stamp(d.date("Datum")), Str(partner, 5), Field("0"), Field(d.integer("Storno") == 1 ? "3" : "2"),
                            Field("1"), Str(d.text("Cashier"), 50), Str(d.text("NacinPL"), 2), Field("0"), Field{},
                            Str(valuta, 3), Stamp(d.date("SysTime")), Field{}, Str(d.text("KupacOrgj"), 50), Field{},
                            Field{}, Field{}, Field{}, Field(h.requestId), Field{}, Field(std::to_string(h.broj)),
                            Str(d.text("PFRBROJ"), 50), Stamp(ParsePositionalDateTime(d.text("PFRTIME"))), Field{},
                            Field{}, Field{}, Field{}, Field{}, Field{}, Field{}, Field{}, Field{}, Field{},
                            Str(d.text("KarticaKupca"), 30), Field{}, Str(d.text("RefDN"), 50),
                            Stamp(ParsePositionalDateTime(d.text("RefDT"))), Str(d.text("Kupac"), 50)};
            } catch (const Refused&) {
                h.refused = true;
            }
        }

        // Lines, each dated with its own invoice's date. A line the outgoing
        // record cannot hold keeps its whole invoice back: an invoice goes
        // whole or not at all.
        std::vector<std::vector<Field>> lineFields(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            auto& [hi, l] = lines[i];
            LocalHeader& h = heads[hi];
            // Lines of an invoice that is already refused are skipped.
            if (h.refused) continue;
            const reg::Record& d = docs[hi];
            try {
                std::optional<Currency> porez;
                // Tax is computed only when the line has an amount; a missing rate counts as zero.
                if (auto iznos = l.decimal("Iznos")) {
                    try {
                        porez = ContainedTax(*iznos, l.decimal("Stopa").value_or(Currency()));
                    } catch (const std::exception&) {
                        // Any failure of the tax arithmetic refuses the line and, through its
                        // header, the whole invoice.
                        throw Refused{};
                    }
                }
                // Field 3 holds the offset number only as a placeholder; it is replaced with the
                // server's number before the COPY.
                lineFields[i] = {Str(firma, 2), Int(p.godina), Str(p.kasaSifra, 3), Int(h.broj + offset),
                                 Int(*l.integer("Stavka")), Str(l.text("Artikl"), 20), Dec(l.decimal("KolIzlaz"), 12, 3),
                                 Str(vrCijene, 2), Stamp(d.date("Datum")), Dec(l.decimal("Cijena"), 18, 4),
                                 Dec(l.decimal("Rabat"), 7, 4), Str(l.text("Tarifa"), 4), Dec(l.decimal("Stopa"), 5, 2),
                                 Field("0"), Field("0"), Field("0"), Dec(porez, 12, 3), Dec(l.decimal("Iznos"), 12, 3),
                                 Field{}, Field("0"), Field("0"), Field{}, Field{}, Str(l.text("BarKod"), 20), Field{},
                                 Field{}, Field{}, Str(l.text("Opis"), 20), Field(h.requestId)};
            } catch (const Refused&) {
                // The header loop has already run, but its COPY runs later, so marking the header
                // refused here still keeps it out of that COPY.
                h.refused = true;
            }
        }

        // One server transaction: staged with COPY, applied, committed.
        std::map<std::string, std::int64_t> serverNumber;
        std::set<std::string> fresh;  // headers stored by this upload: their lines follow
        // Shows the server's error in a message box, logs the step's line, rolls back and keeps
        // the server's text as the result's error; a failing ROLLBACK is only logged.
        auto abort = [&](const char* line, const PgError& e) {
            r.Message(std::string(t::kReconcileError) + e.what());
            r.Line(line);
            try {
                c.exec("ROLLBACK");
            } catch (const PgError& re) {
                r.Line(std::string(t::kRollbackError) + re.what());
            }
            result.error = e.what();
        };
        // Feeds COPY in batches: each callback call appends rows until the buffer passes 256 KiB,
        // and returns true while rows remain. Null rows are skipped, fields are tab-separated and
        // each row ends in a newline.
        auto copyRows = [&](const std::string& sql, size_t count, const std::function<const std::vector<Field>*(size_t)>& rowAt) {
            size_t next = 0;
            c.copyIn(sql, [&](std::string& buf) {
                while (next < count && buf.size() < 256 * 1024) {
                    const std::vector<Field>* f = rowAt(next++);
                    if (!f) continue;
                    for (size_t k = 0; k < f->size(); ++k) {
                        if (k) buf += '\t';
                        AppendCopyField(buf, (*f)[k]);
                    }
                    buf += '\n';
                }
                return next < count;
            });
        };
        try {
            c.exec("BEGIN");
            // ON COMMIT DROP removes the staging tables at commit; a rollback drops them too,
            // since they were created inside the transaction.
            c.exec("CREATE TEMP TABLE kv_parg (LIKE kovira.parg_rec) ON COMMIT DROP");
            c.exec("CREATE TEMP TABLE kv_pasg (LIKE kovira.pasg_rec) ON COMMIT DROP");
            copyRows("COPY kv_parg FROM STDIN", heads.size(),
                     [&](size_t i) { return heads[i].refused ? nullptr : &heads[i].fields; });
            // The server stores the staged headers and answers per request id with its number and
            // whether the header was stored now.
            auto numbers = c.query(
                "SELECT request_id, pargbroj, fresh FROM kovira.upload_headers($1, "
                "ARRAY(SELECT ROW(h.*)::kovira.parg_rec FROM pg_temp.kv_parg h))",
                {Text(p.kasaSifra)});
            for (int i = 0; i < numbers.rows(); ++i) {
                const std::string id(numbers.row(i).text(0));
                serverNumber[id] = std::stoll(std::string(numbers.row(i).text(1)));
                // "t" is PostgreSQL's text form of true.
                if (numbers.row(i).text(2) == "t") fresh.insert(id);
            }
        } catch (const PgError& e) {
            abort(t::kGreskaRacuna, e);
            return result;
        }
        try {
            // The lines of the headers stored now, under the numbers the
            // server gave them; a header it held already has its lines.
            copyRows("COPY kv_pasg FROM STDIN", lines.size(), [&](size_t i) -> const std::vector<Field>* {
                const LocalHeader& h = heads[lines[i].first];
                // A header the server already held gets no lines here, so its lines are not sent a
                // second time.
                if (h.refused || !fresh.count(h.requestId)) return nullptr;
                // Replaces the placeholder number with the server's own.
                lineFields[i][3] = std::to_string(serverNumber.at(h.requestId));
                return &lineFields[i];
            });
            c.query("SELECT kovira.upload_lines($1, ARRAY(SELECT ROW(l.*)::kovira.pasg_rec FROM pg_temp.kv_pasg l))",
                    {Text(p.kasaSifra)});
            // Headers and lines become visible on the server together or not at all.
            c.exec("COMMIT");
        } catch (const PgError& e) {
            abort(t::kGreskaStavki, e);
            return result;
        }

        // Every invoice the server holds now is marked with its number there,
        // all in one local transaction.
        r.Line(t::kMarkiranje);
        // Marking runs in one local transaction, and only after the server commit. A header the
        // server held already is marked too, since it also has a number in serverNumber.
        dm.Baza().immediate([&] {
            // The extra conditions leave a row alone if it changed or was marked in the meantime.
            auto mark = dm.Baza().prepare(
                "UPDATE Doku SET PargKasa = ?, PargBroj = ? WHERE rowid = ? AND Godina = ? AND UI = 1 AND Broj = ? "
                "AND PargKasa IS NULL AND PargBroj IS NULL");
            for (const auto& h : heads) {
                if (h.refused) continue;
                auto it = serverNumber.find(h.requestId);
                if (it == serverNumber.end()) continue;
                // Resetting before rebinding reuses one prepared statement for every header.
                mark.reset();
                mark.bind(1, kasaSifra);
                mark.bind(2, static_cast<int64_t>(it->second));
                mark.bind(3, static_cast<int64_t>(h.rowid));
                mark.bind(4, h.godina);
                mark.bind(5, static_cast<int64_t>(h.broj));
                mark.exec();
            }
        });
        r.Line(t::kGotovo);
        result.ok = true;
    }
    return result;
}

}  // namespace kv::sync

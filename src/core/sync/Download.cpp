// The download of the code lists into the register's "Kovira.sdb".
#include <cctype>

#include "core/register/Passwords.h"
#include "core/register/uDMGlavni.h"
#include "core/sync/ServerSync.h"
#include "core/sync/SyncTexts.h"

namespace kv::sync {

namespace {

// Lowers ASCII letters one byte at a time; the cast to unsigned char keeps bytes above 127 a valid
// argument for tolower. CallProvider uses it so that QuoteIdent turns "DSKasaArtikli" into
// "dskasaartikli", the name PostgreSQL gives an identifier written without quotes.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Drops leading and trailing spaces, tabs, CR and LF, so " 12 \r" gives "12". Text that is only
// whitespace gives an empty string. When a is npos, b is npos too; otherwise b >= a.
std::string Trimmed(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// Each parameter carries its server type's OID, so the server does not have to infer the types of
// $1, $2 from the provider's signature.
PgParam Text(const std::string& s) { return {s, kTextOid}; }
PgParam Timestamp(DateTime d) { return {d.toIso(' '), kTimestampOid}; }

// A provider's column by name; a provider that lacks one of the fields the
// register reads is a server of another kind.
int Col(const PgRow& row, const char* name) {
    // Column numbers are looked up by name, so the order of the provider's columns does not
    // matter.
    const int c = row.column(name);
    if (c < 0) throw PgError(std::string("server ne vraća polje ") + name);
    return c;
}

// Reads the server's text as the register's value of `column`: text as it
// stands (NULL as empty text), numbers as decimals at the column's scale.
Value Field(const PgRow& row, int c, const reg::Column& column) {
    // A NULL becomes empty text for a text column and null for any other column. A decimal is read
    // with '.' as its separator, so "12.50" becomes 12.50 before ToColumnType fits it to the
    // column. Text that does not parse throws invalid_argument, and that ends the whole download.
    if (row.isNull(c)) return column.type == reg::ColType::Text ? Value(std::string()) : Value(std::monostate{});
    const std::string_view t = row.text(c);
    switch (column.type) {
        case reg::ColType::Text: return std::string(t);
        case reg::ColType::Integer: return reg::ToColumnType(column, Value(std::string(t)));
        default: {
            auto v = ParseCurrency(t, '.');
            if (!v) throw std::invalid_argument(std::string(column.name) + ": '" + std::string(t) + "' nije broj");
            return reg::ToColumnType(column, Value(*v));
        }
    }
}

// A prepared local insert into `table` of the named columns, reused per row.
class LocalInsert {
public:
    // table_ is declared before st_, so it is bound first. cols_ keeps the columns in the order
    // they were given, which is also the order of the "?" marks, so values[i] is bound to
    // parameter i + 1.
    LocalInsert(reg::TDMGlavni& dm, const char* table, std::initializer_list<const char*> columns, bool orIgnore)
        : table_(reg::TableDef(table)), st_(Prepare(dm, table, columns, orIgnore)) {
        for (const char* c : columns) cols_.push_back(&table_.columns[table_.index(c)]);
    }
    // Inserts one row; with "or ignore" a row the table refuses (a key it
    // holds already, a missing required value) is dropped silently.
    void Row(const std::vector<Value>& values) {
        // The prepared statement is reused for every row: reset rewinds it, and clearBindings
        // leaves nothing from the previous row. values must hold one entry per column, because
        // values[i] is read without a check.
        st_.reset();
        st_.clearBindings();
        for (size_t i = 0; i < cols_.size(); ++i) reg::Bind(st_, static_cast<int>(i) + 1, *cols_[i], values[i]);
        st_.exec();
    }
    const reg::Column& column(size_t i) const { return *cols_[i]; }

private:
    static SQLite::Statement Prepare(reg::TDMGlavni& dm, const char* table, std::initializer_list<const char*> columns,
                                     bool orIgnore) {
        // Only the constant table and column names written in this file enter the SQL; values go
        // in as "?" marks. For example {"Sifra", "Artikl"} with orIgnore gives "INSERT OR IGNORE
        // INTO Barkod (Sifra, Artikl) VALUES (?, ?)".
        std::string cols, marks;
        for (const char* c : columns) {
            cols += std::string(cols.empty() ? "" : ", ") + c;
            marks += marks.empty() ? "?" : ", ?";
        }
        return dm.Baza().prepare(std::string(orIgnore ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + table + " (" +
                                 cols + ") VALUES (" + marks + ")");
    }
    const reg::Table& table_;
    SQLite::Statement st_;
    std::vector<const reg::Column*> cols_;
};

// Runs constant SQL directly on the local file's database handle.
void Exec(reg::TDMGlavni& dm, const char* sql) { dm.Baza().db().exec(sql); }

}  // namespace

std::unique_ptr<PgConnection> ConnectToServer(const ServerSettings& s, SyncReport& r, std::string* error) {
    // The report starts empty for every attempt. The reachability probe runs only when a host is
    // set. Only PgError is turned into a null result with its message; any other exception
    // propagates to the caller.
    r.Clear();
    r.Line(texts::kProvjera);
    if (!s.host.empty() && !Reachable(s.host, s.port)) {
        r.Line(texts::kNemaInterneta);
        if (error) *error = texts::kNemaInterneta;
        return nullptr;
    }
    r.Line(texts::kKonektovanje);
    try {
        auto c = std::make_unique<PgConnection>(ConnectParams(s));
        r.Line(texts::kKonektovan);
        return c;
    } catch (const PgError& e) {
        r.Line(texts::kNemaKonekcije);
        if (error) *error = e.what();
        return nullptr;
    }
}

void CallProvider(PgConnection& c, const std::string& provider, const std::vector<PgParam>& params,
                  const std::function<void(long rows)>& onFirst, const std::function<void(const PgRow&)>& onRow) {
    // The window count(*) OVER () adds the result's total row count as the last column of every
    // row, so the first row can size the progress range before any row is handled. onFirst runs
    // exactly once: with that count from the first row, or with 0 after an empty result. If the
    // server fails before the first row, stream throws first and onFirst never runs.
    long n = 0;
    std::string marks;
    // Makes one placeholder per parameter: two parameters give "$1, $2".
    for (size_t i = 0; i < params.size(); ++i) marks += (i ? ", $" : "$") + std::to_string(i + 1);
    c.stream("SELECT p.*, count(*) OVER () AS kv_rows FROM kovira." + QuoteIdent(Lower(provider)) + "(" + marks + ") p",
             params, [&](const PgRow& row) {
                 if (n++ == 0 && onFirst) onFirst(std::stol(std::string(row.text(row.columns() - 1))));
                 onRow(row);
             });
    if (n == 0 && onFirst) onFirst(0);
}

SyncResult Preuzimanje(reg::TDMGlavni& dm, const SyncParams& p, SyncReport& r, const std::function<void()>& reopen) {
    // The whole download runs inside one immediate transaction of the local file. Every clearing
    // and every refill of the code lists belongs to it, and any exception leaves the lambda and is
    // reported below.
    SyncResult result;
    auto conn = ConnectToServer(p.server, r, &result.error);
    if (!conn) return result;
    PgConnection& c = *conn;
    namespace t = texts;
    using V = std::vector<Value>;
    // Wraps CallProvider so each handled row moves the report's position; n counts the rows of
    // this section only.
    auto section = [&](const char* provider, const std::vector<PgParam>& params, const std::function<void(long)>& before,
                       const std::function<void(const PgRow&)>& each) {
        long n = 0;
        CallProvider(c, provider, params, before, [&](const PgRow& row) {
            each(row);
            r.Position(++n);
        });
    };
    try {
        // The clearing of each table sits in its section's onFirst callback. A table is therefore
        // emptied only once its provider has answered, and an empty answer leaves it empty.
        dm.Baza().immediate([&] {
            // Articles, with their groups, tariffs and main barcodes.
            r.Line(t::kArtikliDownload);
            // The article insert is plain: an article code the table already holds, or a missing
            // required value, throws and fails the download. The other tables use OR IGNORE
            // because one group, tariff or barcode repeats on many article rows. For example, two
            // articles in group "01" store the group once, from the first row.
            LocalInsert artikl(dm, "Artikl", {"Sifra", "Naziv", "Grupa", "Tarifa", "Cijena"}, false);
            LocalInsert barkod(dm, "Barkod", {"Sifra", "Artikl"}, true);
            LocalInsert tarifa(dm, "Tarifa", {"SIFRA", "STOPA", "FiskTax"}, true);
            LocalInsert grupa(dm, "Grupa", {"Sifra", "Naziv"}, true);
            // cs = -1 means the column numbers are not yet resolved. They are read once from the
            // first row, since every row of a result has the same columns. The other numbers are
            // read only after cs is set.
            int cs = -1, cn, cb, cg, cgn, cc, cst, ct, ctf;
            section("DSKasaArtikli", {Text(p.skladiste), Timestamp(p.datum)},
                    [&](long rows) {
                        r.Line(t::kArtikliBrisanje);
                        r.Range(rows);
                        for (const char* sql : {"DELETE FROM Artikl", "DELETE FROM Grupa", "DELETE FROM BarKod", "DELETE FROM Tarifa"})
                            Exec(dm, sql);
                        r.Line(t::kArtikliImport);
                    },
                    [&](const PgRow& row) {
                        if (cs < 0) {
                            cs = Col(row, "Sifra"), cn = Col(row, "Naziv"), cb = Col(row, "BarKod"), cg = Col(row, "Grupa");
                            cgn = Col(row, "GrupaNaziv"), cc = Col(row, "Cijena"), cst = Col(row, "Stopa");
                            ct = Col(row, "Tarifa"), ctf = Col(row, "TARIFAFISK");
                        }
                        const Value sifra = Field(row, cs, artikl.column(0));
                        artikl.Row({sifra, Field(row, cn, artikl.column(1)), Field(row, cg, artikl.column(2)),
                                    Field(row, ct, artikl.column(3)), Field(row, cc, artikl.column(4))});
                        // A barcode, tariff or group row is written only when the server's text is
                        // non-empty after trimming; a NULL reads as "" and is skipped too.
                        if (!Trimmed(row.text(cb)).empty())
                            barkod.Row({Field(row, cb, barkod.column(0)), sifra});
                        if (!Trimmed(row.text(ct)).empty())
                            tarifa.Row({Field(row, ct, tarifa.column(0)), Field(row, cst, tarifa.column(1)),
                                        Field(row, ctf, tarifa.column(2))});
                        if (!Trimmed(row.text(cg)).empty())
                            grupa.Row({Field(row, cg, grupa.column(0)), Field(row, cgn, grupa.column(1))});
                    });

            // Further barcodes; the table keeps the articles' main ones.
            r.Line(t::kBarkodDownload);
            // This section clears nothing. The articles section has already emptied Barkod, and OR
            // IGNORE keeps an article's main barcode when the same code arrives here again.
            int b1 = -1, b2 = -1;
            section("DSKasaBarkod", {Timestamp(p.today)},
                    [&](long rows) {
                        r.Line(t::kBarkodUpdate);
                        r.Range(rows);
                    },
                    [&](const PgRow& row) {
                        if (b1 < 0) b1 = Col(row, "BARKODSIFRA"), b2 = Col(row, "BARKODARTIKL");
                        barkod.Row({Field(row, b1, barkod.column(0)), Field(row, b2, barkod.column(1))});
                    });

            // Payment types.
            r.Line(t::kNacplDownload);
            LocalInsert nacpl(dm, "PaymentType", {"Sifra", "Opis", "FiskPayType"}, true);
            int n1 = -1, n2 = -1, n3 = -1;
            section("DSKasaNacpl", {},
                    [&](long rows) {
                        r.Line(t::kNacplUpdate);
                        r.Range(rows);
                        Exec(dm, "DELETE FROM PaymentType");
                    },
                    [&](const PgRow& row) {
                        if (n1 < 0) n1 = Col(row, "NACPLSIFRA"), n2 = Col(row, "NACPLNAZIV"), n3 = Col(row, "NACPLFISK");
                        // The fiscal payment type's code; text that is no
                        // number fails the download.
                        const std::string fisk = Trimmed(row.text(n3));
                        // An empty or NULL fiscal code stores 0. The whole text must be a number:
                        // "12" gives 12, while "12a" (2 of 3 characters used), "abc" and a value
                        // out of range (stoll throws, so used is 0) all throw.
                        Value code = std::int64_t(0);
                        if (!fisk.empty()) {
                            size_t used = 0;
                            long long v = 0;
                            try {
                                v = std::stoll(fisk, &used);
                            } catch (const std::exception&) {
                                used = 0;
                            }
                            if (used != fisk.size()) throw std::invalid_argument("'" + fisk + "' is not a valid integer value");
                            code = std::int64_t(v);
                        }
                        nacpl.Row({Field(row, n1, nacpl.column(0)), Field(row, n2, nacpl.column(1)), code});
                    });

            // Cashiers: a password arrives as typed or as a hash, and is
            // kept only as a hash.
            r.Line(t::kKorisniciDownload);
            LocalInsert radnik(dm, "Radnik", {"Username", "PrezimeIme", "Pass"}, true);
            int u1 = -1, u2 = -1, u3 = -1;
            section("DSKasaUser", {},
                    [&](long rows) {
                        r.Line(t::kKorisniciUpdate);
                        r.Range(rows);
                        Exec(dm, "DELETE FROM Radnik");
                    },
                    [&](const PgRow& row) {
                        if (u1 < 0) u1 = Col(row, "IME"), u2 = Col(row, "PREZIME_IME"), u3 = Col(row, "SIFRA");
                        // A NULL password leaves pass default-constructed. Any other text is
                        // stored as it came when it is already a hash, and hashed otherwise.
                        Value pass;
                        if (!row.isNull(u3)) {
                            std::string typed(row.text(u3));
                            pass = reg::IsPasswordHash(typed) ? typed : reg::HashPassword(typed);
                        }
                        radnik.Row({Field(row, u1, radnik.column(0)), Field(row, u2, radnik.column(1)), pass});
                    });

            // Partners.
            r.Line(t::kPartneriDownload);
            LocalInsert partner(dm, "Partner",
                                {"PARTNERSIFRA", "PARTNERNAZIV", "PARTNERADRESA", "PARTNERMJESTO", "PARTNERIJIB", "PARTNERPIB"},
                                true);
            // The server's names (PARTNERI…) differ from the local ones (PARTNER…). The two lists
            // are in the same order, so pc[i] feeds partner.column(i).
            std::vector<int> pc;
            section("DSKasaPartner", {Timestamp(p.today)},
                    [&](long rows) {
                        r.Line(t::kPartneriUpdate);
                        r.Range(rows);
                        Exec(dm, "DELETE FROM Partner");
                    },
                    [&](const PgRow& row) {
                        if (pc.empty())
                            for (const char* f : {"PARTNERISIFRA", "PARTNERINAZIV", "PARTNERIADRESA", "PARTNERIMJESTO",
                                                  "PARTNERIJIB", "PARTNERIPIB"})
                                pc.push_back(Col(row, f));
                        V v;
                        for (size_t i = 0; i < pc.size(); ++i) v.push_back(Field(row, pc[i], partner.column(i)));
                        partner.Row(v);
                    });

            // Discount cards and their discounts.
            r.Line(t::kRabatiDownload);
            LocalInsert kart(dm, "Kart", {"KARTSIFRA", "KARTNAZIV"}, true);
            LocalInsert rabat(dm, "Rabat", {"RABATKART", "RABATTIP", "RABATSIFRA", "RABATPROC"}, true);
            std::vector<int> rc;
            section("DSKasaRabat", {},
                    [&](long rows) {
                        r.Line(t::kRabatiUpdate);
                        r.Range(rows);
                        // Rabat is emptied before Kart, the table its rows refer to by card code.
                        Exec(dm, "DELETE FROM Rabat");
                        Exec(dm, "DELETE FROM Kart");
                    },
                    [&](const PgRow& row) {
                        if (rc.empty())
                            for (const char* f : {"KARTSIFRA", "KARTNAZIV", "RABATPARTNERTIP", "RABATPARTNERSIFRA",
                                                  "RABATPARTNERPROC"})
                                rc.push_back(Col(row, f));
                        // Each server row holds one card and one discount. A card with several
                        // discounts repeats on several rows and is stored once, through OR IGNORE.
                        // The discount's values start at rabat.column(1), because column 0 is the
                        // card.
                        const Value card = Field(row, rc[0], kart.column(0));
                        kart.Row({card, Field(row, rc[1], kart.column(1))});
                        rabat.Row({card, Field(row, rc[2], rabat.column(1)), Field(row, rc[3], rabat.column(2)),
                                   Field(row, rc[4], rabat.column(3))});
                    });
        });
        // Set only when every section has run and the transaction lambda has returned.
        result.ok = true;
    } catch (const std::exception& e) {
        // Catches server errors, parse errors and local database errors alike. The report shows
        // the fixed text and the error's message separated by "\r".
        result.error = e.what();
        r.Message(std::string(t::kAzuriranjeNijeUspjelo) + "\r" + e.what());
    }
    // reopen runs after success and after failure alike; the server connection is closed when conn
    // goes out of scope on return.
    if (reopen) reopen();
    r.Line(t::kGotovo);
    return result;
}

}  // namespace kv::sync

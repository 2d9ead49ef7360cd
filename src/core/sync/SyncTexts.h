/*
 * Collects the fixed log lines, message texts and questions of the synchronisation as constants,
 * so every step and caller shows identical wording. In Upload.cpp the upload's texts are logged as
 * its steps pass. The count line is assembled from three pieces, and the two error prefixes are
 * followed by the server's own error text.
 */
#pragma once
// Every fixed text of the server synchronisation, as the log and the message
// boxes show it.
namespace kv::sync::texts {

inline constexpr const char* kProvjera = "Provjera internet konekcije...";
inline constexpr const char* kNemaInterneta = "Nema internet konekcije!!!";
inline constexpr const char* kKonektovanje = "Konektovanje na server...";
inline constexpr const char* kKonektovan = "Konektovan!";
inline constexpr const char* kNemaKonekcije = "Nema konekcije na server!!!";

inline constexpr const char* kArtikliDownload = "Artikli download...";
inline constexpr const char* kArtikliBrisanje = "Artikli brisanje starih...";
inline constexpr const char* kArtikliImport = "Artikli import novih...";
inline constexpr const char* kBarkodDownload = "Barkod download...";
inline constexpr const char* kBarkodUpdate = "Barkod update...";
inline constexpr const char* kNacplDownload = "Način plaćanja download...";
inline constexpr const char* kNacplUpdate = "Način plaćanja update...";
inline constexpr const char* kKorisniciDownload = "Korisnici download...";
inline constexpr const char* kKorisniciUpdate = "Korisnici update...";
inline constexpr const char* kPartneriDownload = "Partneri download...";
inline constexpr const char* kPartneriUpdate = "Partneri update...";
inline constexpr const char* kRabatiDownload = "Rabati download...";
inline constexpr const char* kRabatiUpdate = "Rabati update...";
inline constexpr const char* kGotovo = "Gotovo";
// Followed by a carriage return and the error's text.
inline constexpr const char* kAzuriranjeNijeUspjelo = "Ažuriranje lokalne baze nije uspjelo!";

// Logged, and made the upload's error, when the server returns no default company row.
inline constexpr const char* kNemaFirme = "Nije definisana default firma!!!";
// Used when the server returns no setup row for this register's code on the work date.
inline constexpr const char* kNemaKase = "Ne postoji šifra kase na serveru!!!";
// Logged when no invoice waits; the upload still counts as done.
inline constexpr const char* kNemaRacuna = "Nema računa za slanje!";
// Example: 3 invoices with 7 lines log this piece, "3", kRacunaSa, "7" and kStavki joined as one
// line.
inline constexpr const char* kZaSlanje = "Za slanje ";         // + count + kRacunaSa + count + kStavki
inline constexpr const char* kRacunaSa = " računa sa ";
inline constexpr const char* kStavki = " stavki...";
// Logged when staging or storing the headers fails; the whole server transaction is rolled back.
inline constexpr const char* kGreskaRacuna = "Greška kod slanja računa!";
// Logged for a failure while the lines are staged or stored, or at the commit.
inline constexpr const char* kGreskaStavki = "Greška kod slanja stavki!";
// Prefixes the server's error when the ROLLBACK after a failure fails as well.
inline constexpr const char* kRollbackError = "Rollback error: ";
// Prefixes the server's error in the message box shown for either failure.
inline constexpr const char* kReconcileError = "Reconcile Error: ";
inline constexpr const char* kMarkiranje = "Markiranje poslatih računa...";

// The questions of the "Server" tab.
inline constexpr const char* kPitanjePreuzimanje = "Preuzimanje podataka?";
inline constexpr const char* kPitanjeSlanje = "Slanje podataka?";

}  // namespace kv::sync::texts

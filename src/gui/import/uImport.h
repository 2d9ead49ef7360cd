#pragma once
// The "Import" tab of the cash register: the spreadsheet reader in use and
// the list of readers, "Set office driver", "Otvori fajl", "Import", the
// instructions, the open sheet in a grid and the import log below it. The
// reading and the import are the core's (kv::import); the tab shows them.
#include <QWidget>
#include <functional>

#include "core/import/ImportSession.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace kv {
class Prompter;
}
namespace kv::reg {
class TDMGlavni;
}

namespace kv::gui {

class SheetModel;

class TImport : public QWidget {
    Q_OBJECT
public:
    // `db` may be null (no register): the tab then reads sheets but imports nothing.
    TImport(kv::reg::TDMGlavni* db, kv::Prompter& prompter, QWidget* parent = nullptr);

    // Start-up: the reader list, sorted, and the reader in use shown.
    void FillDrivers();
    // "Set office driver": the reader chosen in the list is used from now on.
    void Button12Click();
    // "Otvori fajl".
    void BtOpenXlsFileClick();
    // "Import".
    void BtImportXlsFileClick();

    // Chooses the file for "Otvori fajl"; empty for a cancel. A file dialog
    // unless set (the tests answer it themselves).
    std::function<QString()> chooseFile;
    // How the import groups its commits.
    kv::import::ImportOptions options;
    // Sheets with more rows than this import under the progress dialog.
    static constexpr std::size_t kProgressRows = 2000;

    const kv::import::ImportSession& session() const { return session_; }

private:
    kv::reg::TDMGlavni* db_;
    kv::Prompter& prompter_;
    kv::import::ImportSession session_;
    QLineEdit* EditOfficeDriver_ = nullptr;
    QComboBox* CBOfficeDriver_ = nullptr;
    QPushButton *Button12_ = nullptr, *BtOpenXlsFile_ = nullptr, *BtImportXlsFile_ = nullptr;
    QPlainTextEdit *MemoUputstvo_ = nullptr, *MemoLogImport_ = nullptr;
    QTableView* DBGridXls_ = nullptr;
    SheetModel* model_ = nullptr;
};

}  // namespace kv::gui

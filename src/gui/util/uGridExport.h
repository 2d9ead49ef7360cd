#pragma once
// The grid tool window's "Export": a save dialog with the export's format
// entries, then the export of the grid's visible columns with its progress
// ("Export...", a bar and "Prekini") over the grid's window.
#include <QString>

#include "core/util/ExportGrid.h"

class QTableView;

namespace kv::gui {

// Asks for the file and its format, then exports. A cancelled dialog does nothing.
void ExportGridDialog(QTableView* grid);

// Exports the grid to `chosen` as `format` (what the dialog does once a file
// is chosen). Messages go to the grid tools' prompter (GridViewData.h).
kv::ExportOutcome ExportGridTo(QTableView* grid, kv::ExportFormat format, const QString& chosen);

// The dialog's filter entries in order, as Qt name filters.
QStringList ExportNameFilters();

}  // namespace kv::gui

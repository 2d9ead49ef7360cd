#include "gui/util/uGridExport.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QStringList>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <memory>

#include "core/util/ExportTexts.h"
#include "gui/util/GridViewData.h"
#include "gui/util/QtPrompter.h"
#include "gui/util/uProgress.h"

namespace kv::gui {

namespace {

// The export's progress in the owner's progress dialog. The bar and the
// record number move at most every few tens of milliseconds: repainting the
// dialog for every record of a large grid would cost more than the export.
class DialogProgress : public kv::ExportProgress {
public:
    explicit DialogProgress(QWidget* owner) : owner_(owner) {}

    void start(std::size_t records) override {
        total_ = records;
        ShowProgress(owner_, QString::fromUtf8(texts::kExportCaption), QString::number(records), QString(), true, true,
                     0, Position(records));
    }

    bool step(std::size_t recordNo) override {
        if (!shown_.isValid() || shown_.elapsed() >= kStepMs || recordNo == total_) {
            StepProgress(owner_, std::nullopt, QString::number(recordNo), Position(recordNo));
            shown_.start();
        }
        return !ProgressCancelled;
    }

    void end(std::size_t leftOut) override {
        if (leftOut)
            EndProgress(owner_, true, QString::fromUtf8(texts::kRecordsLeftOut) + QString::number(leftOut));
        else
            EndProgress(owner_, true);
    }

private:
    static constexpr qint64 kStepMs = 40;
    static int Position(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

    QWidget* owner_;
    std::size_t total_ = 0;
    QElapsedTimer shown_;
};

}  // namespace

QStringList ExportNameFilters() {
    QStringList filters;
    for (const auto& f : kv::ExportFormats())
        filters << QString::fromUtf8(f.entry) + QStringLiteral(" (") + QString::fromUtf8(f.pattern) + QLatin1Char(')');
    return filters;
}

kv::ExportOutcome ExportGridTo(QTableView* grid, kv::ExportFormat format, const QString& chosen) {
    QWidget* owner = grid->window();
    QtPrompter fallback(owner, QString::fromUtf8(texts::kExportCaption));
    kv::Prompter& prompter = GridToolsPrompter() ? *GridToolsPrompter() : fallback;
    DialogProgress progress(owner);
    try {
        const GridViewData data(grid);
        return kv::ExportGrid(data, format, chosen.toStdString(), progress, prompter, {kv::LocalNow()});
    } catch (const std::exception& e) {
        // An unexpected failure must not cross the event loop: close the
        // progress, say what happened.
        EndProgress(owner, false);
        prompter.message(e.what(), MsgKind::Error);
        return {};
    }
}

void ExportGridDialog(QTableView* grid) {
    if (!grid || !grid->model()) return;
    QFileDialog dialog(grid->window(), QStringLiteral("Export"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The entries read as the export names them; the patterns stay behind.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = ExportNameFilters();
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The dialog names the chosen entry without its pattern.
    const QString selected = dialog.selectedNameFilter();
    const auto& formats = kv::ExportFormats();
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (selected == filters[static_cast<int>(i)] || selected == QString::fromUtf8(formats[i].entry)) {
            ExportGridTo(grid, formats[i].format, dialog.selectedFiles().constFirst());
            return;
        }
}

}  // namespace kv::gui

/*
 * Adapts a QTableView to the export's GridData. The constructor walks the horizontal header once,
 * in on-screen order, and records each visible column's label and field alongside the model column
 * behind it. Cell reads then map an export column through modelColumns_ to that model column. A
 * KvGridModel gives its stored value, and any other model gives its display text. The module also
 * holds the one prompter that the grid tools share.
 */
#include "gui/util/GridViewData.h"

#include <QHeaderView>
#include <QTableView>

#include "gui/util/KvGridModel.h"

namespace kv::gui {

namespace {
kv::Prompter* g_prompter = nullptr;
}

void SetGridToolsPrompter(kv::Prompter* prompter) { g_prompter = prompter; }
kv::Prompter* GridToolsPrompter() { return g_prompter; }

GridViewData::GridViewData(QTableView* grid)
    : grid_(grid), model_(grid->model()), kvModel_(qobject_cast<KvGridModel*>(grid->model())) {
    if (!model_) return;
    const QHeaderView* header = grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Hidden sections are skipped, so modelColumns_ stays parallel to columns_. gridIndex
        // keeps the header's visual position, which counts hidden sections, so its numbers can
        // have gaps.
        if (logical < 0 || header->isSectionHidden(logical)) continue;
        kv::ExportColumn c;
        c.label = model_->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        if (kvModel_) c.field = kvModel_->columnField(logical);
        // An unbound column is known by its title.
        if (c.field.name.empty()) c.field.name = c.label;
        c.gridIndex = visual;
        columns_.push_back(std::move(c));
        modelColumns_.push_back(logical);
    }
}

std::size_t GridViewData::rowCount() const { return model_ ? static_cast<std::size_t>(model_->rowCount()) : 0; }

kv::Value GridViewData::value(std::size_t row, std::size_t column) const {
    const int r = static_cast<int>(row), c = modelColumns_[column];
    if (kvModel_) return kvModel_->cellValue(r, c);
    const QVariant v = model_->data(model_->index(r, c), Qt::DisplayRole);
    if (!v.isValid() || v.isNull()) return kv::Value();
    return kv::Value(v.toString().toStdString());
}

QString GridViewData::displayText(std::size_t row, std::size_t column) const {
    return model_->data(model_->index(static_cast<int>(row), modelColumns_[column]), Qt::DisplayRole).toString();
}

}  // namespace kv::gui

/*
 * Exposes a MemTable as an editable, filterable grid model. The constructor registers a change
 * listener, which the destructor removes. onTableChange handles the table's changes: on row
 * changes it resets and refilters, on cursor moves it re-reports the cursor, and on field changes
 * it repaints the current row. Reads map shown rows to records through recordOfRow, with one extra
 * last row while the table is inserting. An edit moves the table's cursor to the record, then
 * edits, assigns and posts. attach ties a view's current row to the table's cursor, and moving_
 * stops each side from echoing the other.
 */
#include "gui/util/MemTableModel.h"

#include <QItemSelectionModel>
#include <QTableView>

#include "core/util/MemTable.h"
#include "core/util/Prompter.h"

namespace kv::gui {

MemTableModel::MemTableModel(kv::MemTable& table, std::vector<std::string> columns, kv::Prompter* prompter,
                             QObject* parent)
    : KvGridToolsModel(parent), table_(table), columns_(std::move(columns)), prompter_(prompter) {
    // The lambda captures this; removing the listener in the destructor stops the table from
    // calling into a destroyed model.
    listener_ = table_.addChangeListener(
        [this](kv::MemTable&, kv::TableChange c) { onTableChange(static_cast<int>(c)); });
}

MemTableModel::~MemTableModel() { table_.removeChangeListener(listener_); }

void MemTableModel::setColumns(std::vector<std::string> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    // Title looks are indexed by column position, so they are reset along with the columns.
    // refilter runs inside the reset because the filter was compiled for the old columns.
    resetTitleLooks();
    refilter();
    endResetModel();
}

std::vector<std::string> MemTableModel::shownColumns() const {
    if (!columns_.empty()) return columns_;
    std::vector<std::string> all;
    for (const auto& d : table_.fieldDefs()) all.push_back(d.name);
    return all;
}

int MemTableModel::recordCount() const { return table_.active() ? static_cast<int>(table_.recordCount()) : 0; }

// The base count is the filtered shown rows, so the insert row comes right after them: with 5
// shown rows, the new record is row 5.
int MemTableModel::insertRow() const { return KvGridToolsModel::rowCount(); }

int MemTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !table_.active()) return 0;
    const int n = KvGridToolsModel::rowCount();
    return table_.state() == kv::DatasetState::Insert ? n + 1 : n;
}

int MemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shownColumns().size());
}

QString MemTableModel::fieldName(int column) const {
    auto cols = shownColumns();
    return column >= 0 && column < static_cast<int>(cols.size()) ? QString::fromStdString(cols[column]) : QString();
}

std::optional<std::size_t> MemTableModel::fieldOf(int column) const {
    return table_.fieldIndex(fieldName(column).toStdString());
}

FieldDef MemTableModel::columnField(int column) const {
    const auto fi = fieldOf(column);
    // A column that names no table field reads as the base text column.
    if (!fi) return KvGridModel::columnField(column);
    return table_.fieldDefs()[*fi];
}

kv::Value MemTableModel::recordValue(int record, int column) const {
    const auto fi = fieldOf(column);
    if (!fi || !table_.active() || record < 0 || record >= static_cast<int>(table_.recordCount())) return {};
    return table_.valueAt(static_cast<std::size_t>(record), *fi);
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole) || !table_.active()) return {};
    auto fi = fieldOf(index.column());
    if (!fi) return {};
    const bool inserting = table_.state() == kv::DatasetState::Insert;
    const int record = recordOfRow(index.row());
    // The record being edited or inserted shows its pending values.
    const bool pending = (inserting && index.row() == insertRow()) ||
                         (table_.state() == kv::DatasetState::Edit && record == static_cast<int>(table_.recordIndex()));
    // Pending values come from the table's current field buffer as plain strings, not through
    // FieldText as stored values do.
    if (pending) return QString::fromStdString(table_.field(*fi).asString());
    // A row with no record behind it shows nothing.
    if (record < 0) return {};
    return QString::fromStdString(kv::FieldText(table_.fieldDefs()[*fi], table_.valueAt(record, *fi)));
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = KvGridModel::flags(index);
    if (!index.isValid()) return f;
    auto fi = table_.fieldIndex(fieldName(index.column()).toStdString());
    if (fi && table_.fieldDefs()[*fi].kind == kv::FieldKind::Data) f |= Qt::ItemIsEditable;
    return f;
}

bool MemTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    try {
        // The insert row has no stored record yet, so it is edited in place without moving the
        // cursor.
        const bool inserting = table_.state() == kv::DatasetState::Insert && index.row() == insertRow();
        const int record = recordOfRow(index.row());
        if (!inserting && record < 0) return false;
        // Moving first makes edit() and the field assignment act on the record that was clicked.
        if (!inserting && record != static_cast<int>(table_.recordIndex())) table_.moveTo(static_cast<std::size_t>(record));
        table_.edit();
        table_.field(fieldName(index.column()).toStdString()).setValue(kv::Value(value.toString().toStdString()));
        table_.post();
        return true;
    } catch (const std::exception& e) {
        // Any failure cancels the pending change and is reported through the prompter when one was
        // given; returning false tells the view the edit did not take.
        table_.cancel();
        if (prompter_) prompter_->message(e.what(), kv::MsgKind::Error);
        return false;
    }
}

kv::SortableDataset* MemTableModel::sortable() { return &table_; }
bool MemTableModel::isOpen() const { return table_.active(); }
int MemTableModel::currentRow() const {
    // While inserting, the cursor stands on the extra insert row; otherwise the result is -1 when
    // the current record is filtered out.
    if (table_.state() == kv::DatasetState::Insert) return insertRow();
    return rowOfRecord(static_cast<int>(table_.recordIndex()));
}

void MemTableModel::setCurrentRow(int row) {
    const int record = recordOfRow(row);
    if (!table_.active() || record < 0) return;
    // On the current record, moveTo is still called while editing, because only then is there
    // anything for it to post.
    if (record == static_cast<int>(table_.recordIndex()) && !table_.isEditing()) return;
    try {
        table_.moveTo(static_cast<std::size_t>(record));  // posts a pending edit first
    } catch (const std::exception& e) {
        if (prompter_) prompter_->message(e.what(), kv::MsgKind::Error);
    }
}

void MemTableModel::onTableChange(int change) {
    switch (static_cast<kv::TableChange>(change)) {
        case kv::TableChange::Rows:
            beginResetModel();
            refilter();
            endResetModel();
            // cursorMoved comes after the reset so the view re-selects the cursor row, since a
            // model reset clears the view's current index.
            emit cursorMoved(currentRow());
            break;
        case kv::TableChange::Cursor:
            emit cursorMoved(currentRow());
            break;
        case kv::TableChange::Field: {
            const int row = currentRow();
            // Only the current row can have changed. The bounds check covers a cursor whose record
            // is filtered out (-1).
            if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            break;
        }
    }
}

void MemTableModel::attach(QTableView* view) {
    view->setModel(this);
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // moving_ blocks re-entry: setCurrentRow moves the table, and the table's cursor
                // change emits cursorMoved back toward the view.
                if (moving_ || !current.isValid()) return;
                moving_ = true;
                setCurrentRow(current.row());
                moving_ = false;
            });
    connect(this, &MemTableModel::cursorMoved, view, [this, view](int row) {
        if (moving_ || row < 0 || row >= rowCount()) return;
        moving_ = true;
        // The view keeps its current column, or uses column 0 when none is current.
        int col = std::max(0, view->currentIndex().column());
        view->setCurrentIndex(index(row, col));
        moving_ = false;
    });
}

}  // namespace kv::gui

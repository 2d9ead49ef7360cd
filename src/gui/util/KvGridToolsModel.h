#pragma once
// A grid model that the grid tool window can filter: it keeps all of its
// records and shows those the filter passes, in its own order. Derived
// models count and read records ("record" = position in the model's full,
// current order) and map every row they are given through recordOfRow();
// KvGridModel's cellValue() then reads the shown rows, so whoever walks the
// grid (export, printing) sees exactly what it shows.
//
// It also tells the tool window the key field behind a lookup column and
// whether its dataset lives in memory.
#include <QString>
#include <vector>

#include "core/util/RowFilter.h"
#include "gui/util/KvGridModel.h"

namespace kv::gui {

class KvGridToolsModel : public KvGridModel {
    Q_OBJECT
public:
    using KvGridModel::KvGridModel;

    // The dataset's filter and whether filtering is on.
    QString filterText() const { return QString::fromStdString(filter_.text()); }
    bool filtered() const { return filter_.active(); }
    // Takes `text` as the filter and switches filtering on. Throws FilterError
    // for text that does not compile; filtering is then off.
    void setFilter(const QString& text);
    // Filtering off; the text stays.
    void disableFilter();

    // The field holding the key of a lookup column; empty for other columns.
    virtual QString lookupKeyField(int column) const;
    // Datasets held in memory lose their sort order on "Resetuj kolone".
    virtual bool inMemory() const { return false; }

    // Every record, and one record's value (the typed value the filter tests).
    virtual int recordCount() const = 0;
    virtual Value recordValue(int record, int column) const = 0;

    // Rows shown <-> records. recordOfRow gives -1 past the last shown row,
    // rowOfRecord -1 for a record the filter leaves out.
    int recordOfRow(int row) const;
    int rowOfRecord(int record) const;

    // Shown rows: the records that pass.
    int rowCount(const QModelIndex& parent = {}) const override;
    Value cellValue(int row, int column) const override;

protected:
    // Records shown whatever the filter says (a row being inserted).
    virtual bool keepShown(int record) const;
    // Tests the records again; derived models call it inside their model
    // reset whenever their records, their order or their columns changed.
    void refilter();

private:
    std::vector<FieldDef> fields() const;
    RowFilter::ValueAt values() const;
    RowFilter::Keep keep() const;

    RowFilter filter_;
    std::vector<FieldDef> compiledFor_;  // the columns the filter was compiled against
};

}  // namespace kv::gui

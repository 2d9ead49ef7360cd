/*
 * Keeps one table's rows in memory with a cursor and a three-state edit (Browse, Insert, Edit).
 * Changes land in rows_ and reach the database only through TDMGlavni::Save in Post and
 * TDMGlavni::Delete in Delete. Moving, inserting and reordering post any pending edit first, and a
 * refused post stops them. backup_ holds the row as it was before an edit, so Cancel or a refused
 * save can put it back. Each change ends in onChanged.
 */
#include "core/register/CodeLists.h"

#include <algorithm>

#include "core/register/uDMGlavni.h"
#include "core/util/Prompter.h"

namespace kv::reg {

CodeList::CodeList(TDMGlavni& db, std::string table, Prompter& prompter)
    : db_(db), table_(std::move(table)), prompter_(prompter) {}

void CodeList::changed() {
    if (onChanged) onChanged();
}

// A pending edit is dropped, not saved. A table name none of the branches match leaves rows_ as it
// was.
void CodeList::Load() {
    state_ = State::Browse;
    backup_.reset();
    if (table_ == "Barkod")
        rows_ = db_.Barkod(master_);
    else if (table_ == "Rabat")
        rows_ = db_.Rabat(master_);
    else if (table_ == "Artikl")
        rows_ = db_.Artikl();
    else if (table_ == "Grupa")
        rows_ = db_.Grupa();
    else if (table_ == "Radnik")
        rows_ = db_.Radnik();
    else if (table_ == "Tarifa")
        rows_ = db_.Tarifa();
    else if (table_ == "PaymentType")
        rows_ = db_.NacPl();
    else if (table_ == "Partner")
        rows_ = db_.Partner();
    else if (table_ == "Kart")
        rows_ = db_.Kart();
    sortRows();
    // The old position is clamped: cur_ 7 with 5 rows becomes 4, and -1 becomes 0 once there are
    // rows.
    cur_ = rows_.empty() ? -1 : std::min(std::max(cur_, 0), static_cast<int>(rows_.size()) - 1);
    changed();
}

void CodeList::sortRows() { SortRecords(rows_, order_); }

// The current row is found again by rowid after sorting. If no row matches, cur_ stays where
// Load's clamp left it. An empty order reloads in stored order.
void CodeList::SetOrder(const std::string& order) {
    if (state_ != State::Browse && !Post()) return;
    const Record* now = currentRow();
    const std::int64_t rowid = now ? now->rowid : 0;
    order_ = order;
    if (order_.empty()) {
        Load();  // the stored order again
    } else {
        sortRows();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].rowid == rowid) cur_ = static_cast<int>(i);
    changed();
}

void CodeList::SetMaster(const std::string& key) {
    // A pending edit is cancelled, not posted, because it belongs to the old master.
    if (state_ != State::Browse) Cancel();
    master_ = key;
    cur_ = 0;
    Load();
}

bool CodeList::GoTo(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
    // Staying on the same row keeps the edit open without posting it.
    if (row == cur_) return true;
    if (state_ != State::Browse && !Post()) return false;
    cur_ = row;
    changed();
    return true;
}

bool CodeList::Insert() {
    if (state_ != State::Browse && !Post()) return false;
    Record r = TDMGlavni::NewRecord(table_);
    if (table_ == "Artikl")
        r = TDMGlavni::NewArtikl(currentGrupa ? currentGrupa() : std::nullopt,
                                 currentTarifa ? currentTarifa() : std::nullopt);
    else if (table_ == "Barkod")
        r = TDMGlavni::NewBarkod(master_.empty() ? std::nullopt : std::optional<std::string>(master_));
    else if (table_ == "Rabat" && !master_.empty())
        r.set("RABATKART", master_);
    // The new row goes after the current one, or at position 0 in an empty list.
    const int at = cur_ < 0 ? 0 : cur_ + 1;
    rows_.insert(rows_.begin() + at, std::move(r));
    cur_ = at;
    state_ = State::Insert;
    changed();
    return true;
}

bool CodeList::SetField(const std::string& column, const std::string& text) {
    if (cur_ < 0) return false;
    if (state_ == State::Browse) {
        // The backup is taken only at the first change, so it holds the row as it was before the
        // edit. An inserted row has no backup.
        backup_ = rows_[cur_];
        state_ = State::Edit;
    }
    // A refused value leaves the row in Edit state with the fields set so far.
    try {
        rows_[cur_].set(column, Value(text));
    } catch (const std::exception&) {
        return false;
    }
    changed();
    return true;
}

bool CodeList::Post() {
    if (state_ == State::Browse) return true;
    Record& r = rows_[cur_];
    try {
        // A save that returns false restores the backup for an edit, but an inserted row stays as
        // entered. Either way the row returns to Browse.
        if (!db_.Save(r)) {
            // Kept by the central server: the stored row comes back.
            if (backup_) r = *backup_;
        }
    } catch (const std::exception& e) {
        // On an exception the state is left untouched, so the row stays in edit and the caller's
        // move is stopped.
        prompter_.message(e.what(), MsgKind::Error);
        return false;
    }
    state_ = State::Browse;
    backup_.reset();
    changed();
    return true;
}

void CodeList::Cancel() {
    if (state_ == State::Insert) {
        // A cancelled insert removes its row. The cursor moves to the new last row, or to -1 when
        // the list is empty.
        rows_.erase(rows_.begin() + cur_);
        if (cur_ >= static_cast<int>(rows_.size())) cur_ = static_cast<int>(rows_.size()) - 1;
    } else if (state_ == State::Edit && backup_) {
        rows_[cur_] = *backup_;
    }
    state_ = State::Browse;
    backup_.reset();
    changed();
}

bool CodeList::Delete() {
    if (cur_ < 0) return false;
    if (state_ == State::Insert) {
        Cancel();
        return true;
    }
    // The edited values are reverted first, so the delete sees the row as stored.
    if (state_ == State::Edit) Cancel();
    try {
        // A false result leaves the row in the list and shows no message.
        if (!db_.Delete(rows_[cur_])) return false;
    } catch (const std::exception& e) {
        prompter_.message(e.what(), MsgKind::Error);
        return false;
    }
    rows_.erase(rows_.begin() + cur_);
    if (cur_ >= static_cast<int>(rows_.size())) cur_ = static_cast<int>(rows_.size()) - 1;
    changed();
    return true;
}

}  // namespace kv::reg

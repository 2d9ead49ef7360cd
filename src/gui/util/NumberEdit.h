#pragma once
// A line edit that holds a number, not its text: a window sets the value and
// reads the value back. Without the focus it shows the value in its display
// form (groups, fixed decimals); with the focus, in the exact form the user
// edits. What the user types is read as a number at once and becomes the
// value; the text the edit displayed is never read back.
#include <QLineEdit>
#include <optional>

#include "core/util/Currency.h"
#include "core/util/DisplayFormat.h"

namespace kv::gui {

class TNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    TNumberEdit(kv::NumberForm display, QWidget* parent = nullptr);

    std::optional<kv::Currency> value() const { return value_; }
    // Shows `v`. While the user is typing a text that reads as `v`, the text
    // stays as typed ("1," while "1,5" is on its way).
    void setValue(std::optional<kv::Currency> v);
    // Whole numbers only (a line number): typed text with decimals is no number.
    void setWhole(bool whole) { whole_ = whole; }
    // False while the typed text is no number; the value stays what it was.
    bool readable() const { return readable_; }

signals:
    // The user typed: value() and readable() say what it came to.
    void valueEdited();

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void typed(const QString& text);
    void show(bool editing);

    kv::NumberForm display_;
    std::optional<kv::Currency> value_;
    bool readable_ = true;
    bool whole_ = false;
};

}  // namespace kv::gui

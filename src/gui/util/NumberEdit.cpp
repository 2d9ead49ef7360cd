/*
 * Keeps a TNumberEdit's number in step with its text. Typed text is parsed into value_ at once.
 * setValue and focus changes redraw the text from value_: general form while focused, the display
 * form otherwise.
 */
#include "gui/util/NumberEdit.h"

namespace kv::gui {

TNumberEdit::TNumberEdit(kv::NumberForm display, QWidget* parent) : QLineEdit(parent), display_(display) {
    connect(this, &QLineEdit::textEdited, this, &TNumberEdit::typed);
}

void TNumberEdit::typed(const QString& text) {
    if (text.trimmed().isEmpty()) {
        value_.reset();
        readable_ = true;
    } else if (auto v = kv::ReadTypedNumber(text.toStdString());
               v && (!whole_ || v->raw() % kv::Currency::kScale == 0)) {
        value_ = *v;
        readable_ = true;
    } else {
        readable_ = false;
    }
    emit valueEdited();
}

void TNumberEdit::setValue(std::optional<kv::Currency> v) {
    if (hasFocus() && readable_ && v == value_ && isModified()) return;  // what is being typed stays
    value_ = v;
    readable_ = true;
    show(hasFocus());
}

void TNumberEdit::show(bool editing) {
    const QString text =
        value_ ? QString::fromStdString(kv::FormatNumber(*value_, editing ? kv::NumberForm::General : display_))
               : QString();
    if (this->text() != text) setText(text);  // also ends "modified": the value is shown again
    setModified(false);
}

void TNumberEdit::focusInEvent(QFocusEvent* e) {
    // Text that is no number is left as typed when the focus returns.
    if (readable_) show(true);
    QLineEdit::focusInEvent(e);
}

void TNumberEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    readable_ = true;  // text that was no number gives way to the value
    show(false);
}

}  // namespace kv::gui

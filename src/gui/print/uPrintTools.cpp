/*
 * Builds the print tools page and keeps it in step with the fiscal answer: a "Data" button over a
 * three-pane splitter with the journal text, the verification URL and base64 PNG text, and the
 * receipt picture. The constructor wraps the context's onAnswerStored callback, so each stored
 * answer refreshes the panes through showCarriers. BtDataClick loads the text answerText supplies
 * into the fiscal module and then refreshes the panes itself. The picture comes from the context's
 * receipt printing state, not from the PNG text shown.
 */
#include "gui/print/uPrintTools.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "gui/print/uReceiptPrint.h"
#include "gui/util/FormBuilders.h"

namespace kv::gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TPrintTools::TPrintTools(kv::AppContext& ctx, QWidget* page) : QObject(page), ctx_(ctx) {
    setObjectName("PrintTools");
    auto* v = new QVBoxLayout(page);
    auto* bar = new QHBoxLayout();
    auto* data = new QPushButton("Data", page);
    data->setObjectName("BtData");
    connect(data, &QPushButton::clicked, this, &TPrintTools::BtDataClick);
    bar->addWidget(data);
    bar->addStretch();
    v->addLayout(bar);
    auto* split = new QSplitter(Qt::Horizontal, page);
    MemoJournal_ = LogMemo(split, "MemoJournal");
    auto* rightSide = new QWidget(split);
    auto* rv = new QVBoxLayout(rightSide);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->addWidget(new QLabel("URL", rightSide));
    MemoURL_ = LogMemo(rightSide, "MemoURL");
    MemoURL_->setMaximumHeight(60);
    MemoURL_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    rv->addWidget(MemoURL_);
    rv->addWidget(new QLabel("PNG (base64)", rightSide));
    MemoPng_ = LogMemo(rightSide, "MemoPng");
    MemoPng_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    rv->addWidget(MemoPng_, 1);
    // The decoded receipt picture, as it would print.
    auto* scroll = new QScrollArea(split);
    scroll->setObjectName("ScrollReceipt");
    scroll->setBackgroundRole(QPalette::Dark);
    ImgReceipt_ = new QLabel(scroll);
    ImgReceipt_->setObjectName("ImgReceipt");
    ImgReceipt_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(ImgReceipt_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(320);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 3);
    v->addWidget(split, 1);

    auto& fisk = ctx_.fisk();
    // The earlier handler is kept and called after showCarriers, so whoever was notified before
    // still is; showCarriers sees the receipt picture as that state holds it when this wrapper
    // runs.
    auto previousStored = fisk.onAnswerStored;
    fisk.onAnswerStored = [this, previousStored] {
        showCarriers();
        if (previousStored) previousStored();
    };
}

void TPrintTools::showCarriers() {
    auto& fisk = ctx_.fisk();
    MemoJournal_->setPlainText(Q(fisk.answer().journal));
    MemoURL_->setPlainText(Q(fisk.answer().verificationUrl));
    MemoPng_->setPlainText(Q(fisk.answer().receiptPngBase64));
    const QImage& picture = ReceiptPrinting(ctx_).picture;
    // A roll picture is tall and narrow: shown at most as wide as a receipt on screen.
    ImgReceipt_->setPixmap(picture.isNull() ? QPixmap()
                                            : QPixmap::fromImage(picture.width() > 300
                                                                     ? picture.scaledToWidth(300, Qt::SmoothTransformation)
                                                                     : picture));
}

void TPrintTools::BtDataClick() {
    // With no answerText set, an empty string is loaded.
    ctx_.fisk().LoadAnswer(answerText ? answerText().toStdString() : std::string());
    showCarriers();
}

}  // namespace kv::gui

/*
 * Builds the "Zadnji račun" page on `page`: a tool bar, the invoice header form, grids over the
 * items, payments and the device's tax items, the totals and "Fiskalizuj". Every widget works on
 * the tables of `ctx_.invoice`: the header and payment fields through two RecordBinders, the grids
 * through MemTableModels. The four tool bar actions find their table at click time from a property
 * that MarkTable puts on the group boxes and grids. Row changes in the items, payments or tax
 * items refresh the totals labels. A start-up hook brings back the saved invoice.
 */
#include "gui/device/uZadnjiRacun.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <ctime>
#include <functional>

#include "core/app/AppContext.h"
#include "core/device/DeviceWords.h"
#include "core/util/DisplayFormat.h"
#include "core/util/Prompter.h"
#include "gui/app/RecordBinder.h"
#include "gui/util/FormBuilders.h"
#include "gui/util/MemTableModel.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace {
// Name of the dynamic property holding a MemTable address, read back by TableOf.
const char* kTableProperty = "kvTable";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The tool bar acts on the dataset of the control that has the focus.
void MarkTable(QWidget* w, kv::MemTable& t) {
    // The table's address is stored as an integer in a QVariant, so the table must outlive the
    // widget's use of it.
    w->setProperty(kTableProperty, QVariant::fromValue(reinterpret_cast<quintptr>(&t)));
}

// Looks at the widget and at most two of its ancestors, three levels in all, and returns the first
// marked table. For example, focus in a header edit that has a button beside it goes edit, then
// the cell widget, then the "Invoice" box, which is found at depth 2.
kv::MemTable* TableOf(QWidget* w) {
    for (int depth = 0; w && depth < 3; w = w->parentWidget(), ++depth) {
        QVariant v = w->property(kTableProperty);
        if (v.isValid()) return reinterpret_cast<kv::MemTable*>(v.value<quintptr>());
    }
    return nullptr;
}

// The values the device knows, packed tight.
QButtonGroup* Radios(QGroupBox* box, const std::vector<RadioChoice>& choices, int columns) {
    // Each group box uses the same small margins; only the number of columns varies.
    return RadioGroup(box, choices, {.columns = columns, .margins = QMargins(6, 2, 6, 2)});
}
}  // namespace

// Both binders and all three models are parented to this object, so they live as long as the page.
TZadnjiRacun::TZadnjiRacun(kv::AppContext& ctx, QWidget* page) : QObject(page), ctx_(ctx) {
    setObjectName("ZadnjiRacun");
    auto& model = ctx_.invoice;
    invoiceBinder_ = new RecordBinder(model.Invoice, ctx_.prompter, this);
    paymentBinder_ = new RecordBinder(model.Payment, ctx_.prompter, this);

    auto* v = new QVBoxLayout(page);
    auto* bar = new QToolBar(page);
    bar->setObjectName("TbRacun");
    // Each action is named, labelled and iconed, and applies its function to whichever table has
    // the focus.
    struct A {
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
        std::function<void(kv::MemTable&)> act;
    } actions[] = {
        {"AcInsert", "Dodaj", QStyle::SP_FileDialogNewFolder, [](kv::MemTable& t) { t.append(); }},
        {"AcPost", "Snimi", QStyle::SP_DialogApplyButton, [](kv::MemTable& t) { if (t.isEditing()) t.post(); }},
        {"AcCancel", "Odustani", QStyle::SP_DialogCancelButton, [](kv::MemTable& t) { t.cancel(); }},
        {"AcDelete", "Briši", QStyle::SP_TrashIcon, [](kv::MemTable& t) { if (!t.isEmpty() || t.isEditing()) t.deleteRecord(); }},
    };
    // `fn` is copied into the slot because `actions` is a local array that is gone once the
    // constructor returns.
    for (auto& a : actions) {
        QAction* act = bar->addAction(page->style()->standardIcon(a.icon), QString::fromUtf8(a.caption));
        act->setObjectName(a.name);
        auto fn = a.act;
        connect(act, &QAction::triggered, this, [this, fn] {
            // The dataset of the control that has the focus; the header by default.
            kv::MemTable* t = TableOf(QApplication::focusWidget());
            // With no marked widget near the focus, the action falls back to the invoice header.
            if (!t) t = &ctx_.invoice.Invoice;
            // A table operation that throws is reported through the prompter rather than escaping
            // the Qt slot.
            try {
                fn(*t);
            } catch (const std::exception& e) {
                ctx_.prompter.message(e.what(), kv::MsgKind::Error);
            }
        });
    }
    // Without this, a click would give a tool button the focus, and TableOf would then always find
    // no table.
    for (auto* b : bar->findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
    v->addWidget(bar);

    auto* body = new QHBoxLayout();
    v->addLayout(body, 1);

    // Left: the header and the lines.
    auto* left = new QVBoxLayout();
    auto* head = new QGroupBox("Invoice", page);
    head->setObjectName("GBInvoice");
    MarkTable(head, model.Invoice);
    auto* form = new QGridLayout(head);
    form->setVerticalSpacing(2);
    // Two columns of label and edit; "Now" and "New ID" sit beside the field they fill.
    auto* leftForm = new QFormLayout();
    auto* rightForm = new QFormLayout();
    struct F {
        const char* field;
        const char* caption;
        bool right;
    } fields[] = {{"dateAndTimeOfIssue", "dateAndTimeOfIssue", false}, {"invoiceNumber", "invoiceNumber", true},
                  {"cashier", "cashier", false},                       {"buyerId", "buyerId", true},
                  {"buyerCostCenterId", "buyerCostCenterId", false},   {"RequestId", "RequestId", false},
                  {"referentDocumentNumber", "referentDocumentNumber", true},
                  {"referentDocumentDT", "referentDocumentDT", true}, {"PFRnumber", "PFR broj", false},
                  {"PFRvrijeme", "PFR vrijeme", true}};
    auto* now = new QPushButton("Now", head);
    now->setObjectName("Button3");
    connect(now, &QPushButton::clicked, this, &TZadnjiRacun::Button3Click);
    auto* newId = new QPushButton("New ID", head);
    newId->setObjectName("BtNewId");
    connect(newId, &QPushButton::clicked, this, &TZadnjiRacun::BtNewIdClick);
    for (auto* b : {now, newId}) b->setFocusPolicy(Qt::NoFocus);  // they act on the header being edited
    // Each field gets a line edit named "DB" plus its column name, bound to the header through
    // invoiceBinder_.
    for (const auto& f : fields) {
        auto* e = new QLineEdit(head);
        e->setObjectName(QString("DB") + f.field);
        invoiceBinder_->bindLineEdit(e, f.field);
        QWidget* cell = e;
        // Only "dateAndTimeOfIssue" and "RequestId" get a button beside them, "Now" and "New ID";
        // every other field sits in its form row alone.
        QPushButton* beside = std::string(f.field) == "dateAndTimeOfIssue" ? now
                              : std::string(f.field) == "RequestId"       ? newId
                                                                          : nullptr;
        if (beside) {
            cell = new QWidget(head);
            auto* h = new QHBoxLayout(cell);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(e, 1);
            h->addWidget(beside);
        }
        (f.right ? rightForm : leftForm)->addRow(f.caption, cell);
    }
    // The left form spans grid columns 0–3 and the right form columns 4–5. Rows 1 and 2 below use
    // the same split.
    form->addLayout(leftForm, 0, 0, 1, 4);
    form->addLayout(rightForm, 0, 4, 1, 2);
    form->setColumnStretch(0, 1);
    form->setColumnStretch(4, 1);

    // The radio values follow the device's codes, so 5–7 have no button and 8 and 9 come after 4.
    auto* type = new QGroupBox("Invoice type", head);
    type->setObjectName("RGInvoiceType");
    invoiceBinder_->bindRadioGroup(Radios(type,
                                          {{0, "0 - Normal"}, {1, "1 - Proforma"}, {2, "2 - Copy"}, {3, "3 - Training"},
                                           {4, "4 - Advance"}, {8, "8 - Last"}, {9, "9 - Reprint"}},
                                          4),
                                   "invoiceType");
    form->addWidget(type, 1, 0, 1, 4);
    auto* trans = new QGroupBox("Transaction type", head);
    trans->setObjectName("RGTransactionType");
    invoiceBinder_->bindRadioGroup(Radios(trans, {{0, "0 - Normal"}, {1, "1 - Refund"}}, 1), "transactionType");
    form->addWidget(trans, 1, 4, 1, 2);
    // The fifth character tells the two apart: "omitQRCodeGen" has 'Q' there and goes under the
    // left form (columns 0–3), while "omitTextualRepresentation" goes under the right one (columns
    // 4–5).
    for (const char* f : {"omitQRCodeGen", "omitTextualRepresentation"}) {
        auto* c = new QCheckBox(f, head);
        c->setObjectName(QString("DB") + f);
        invoiceBinder_->bindCheckBox(c, f);
        form->addWidget(c, 2, f[4] == 'Q' ? 0 : 4, 1, f[4] == 'Q' ? 4 : 2);
    }
    left->addWidget(head);

    DBGItems_ = DataGrid(page, "DBGItems");
    auto* items = new MemTableModel(model.Items, {"gtin", "name", "quantity", "labels", "unitPrice", "totalAmount"},
                                    &ctx_.prompter, this);
    items->attach(DBGItems_);
    InstallTitleSort(DBGItems_);
    // Marking the grid sends tool bar actions to the items while the grid or its cell editor has
    // the focus.
    MarkTable(DBGItems_, model.Items);
    DBGItems_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    left->addWidget(DBGItems_, 1);
    auto* total = new QHBoxLayout();
    total->addStretch();
    total->addWidget(new QLabel("Ukupno račun:", page));
    LblUkupnoRacun_ = new QLabel(page);
    LblUkupnoRacun_->setObjectName("LblUkupnoRacun");
    LblUkupnoRacun_->setMinimumWidth(90);
    LblUkupnoRacun_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    total->addWidget(LblUkupnoRacun_);
    left->addLayout(total);
    body->addLayout(left, 5);

    // Right: payments, the button, totals and the device's tax items.
    auto* right = new QVBoxLayout();
    DBGPayment_ = DataGrid(page, "DBGPayment");
    auto* pay = new MemTableModel(model.Payment, {"amount", "paymentType", "kOpis"}, &ctx_.prompter, this);
    pay->attach(DBGPayment_);
    MarkTable(DBGPayment_, model.Payment);
    DBGPayment_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    DBGPayment_->setMaximumHeight(120);
    right->addWidget(DBGPayment_);
    auto* ptype = new QGroupBox("Payment type", page);
    ptype->setObjectName("RGPaymentType");
    // The payment type box is marked with the payments, like their grid, and its radios are bound
    // through paymentBinder_, not the header binder.
    MarkTable(ptype, model.Payment);
    paymentBinder_->bindRadioGroup(Radios(ptype,
                                          {{0, "0 - Other"}, {1, "1 - Cash"}, {2, "2 - Card"}, {3, "3 - Check"},
                                           {4, "4 - Wire Transfer"}, {5, "5 - Voucher"}, {6, "6 - Mobile Money"}},
                                          2),
                                   "paymentType");
    right->addWidget(ptype);
    auto* fisk = new QPushButton("Fiskalizuj", page);
    fisk->setObjectName("BtFiskalizuj");
    fisk->setMinimumHeight(40);
    QFont big = fisk->font();
    big.setBold(true);
    fisk->setFont(big);
    connect(fisk, &QPushButton::clicked, this, &TZadnjiRacun::BtFiskalizujClick);
    right->addWidget(fisk);
    LblFiskGreska_ = new QLabel(page);
    LblFiskGreska_->setObjectName("LblFiskGreska");
    LblFiskGreska_->setStyleSheet("color: #b00020;");
    LblFiskGreska_->setWordWrap(true);
    right->addWidget(LblFiskGreska_);
    auto* totals = new QFormLayout();
    LblUkupnoPlaceno_ = new QLabel(page);
    LblUkupnoPlaceno_->setObjectName("LblUkupnoPlaceno");
    LblPovrat_ = new QLabel(page);
    LblPovrat_->setObjectName("LblPovrat");
    totals->addRow("Ukupno plaćeno:", LblUkupnoPlaceno_);
    totals->addRow("Povrat:", LblPovrat_);
    right->addLayout(totals);
    DBGTaxItems_ = DataGrid(page, "DBGTaxItems");
    auto* tax = new MemTableModel(model.TaxItems, {"label", "categoryName", "kRate", "kAmount"}, &ctx_.prompter, this);
    tax->attach(DBGTaxItems_);
    // The tax items are shown read-only here, but the grid is still marked, so tool bar actions
    // reach that table while it has the focus.
    DBGTaxItems_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MarkTable(DBGTaxItems_, model.TaxItems);
    DBGTaxItems_->horizontalHeader()->setStretchLastSection(true);
    right->addWidget(DBGTaxItems_, 1);
    auto* taxTotal = new QFormLayout();
    LblPorez_ = new QLabel(page);
    LblPorez_->setObjectName("LblPorez");
    taxTotal->addRow("Ukupno porez:", LblPorez_);
    right->addLayout(taxTotal);
    body->addLayout(right, 3);

    // Only row changes refresh the totals. Other kinds of TableChange leave the labels as they
    // are.
    for (kv::MemTable* t : {&model.Items, &model.Payment, &model.TaxItems})
        t->addChangeListener([this](kv::MemTable&, kv::TableChange c) {
            if (c == kv::TableChange::Rows) showTotals();
        });
    // Fills the labels once, before any change has been reported.
    showTotals();

    // The invoice last worked on comes back at start-up.
    ctx_.hooks.restoreSavedInvoice.push_back([this] {
        // Restore returns a list of error texts, and each one is shown on its own.
        for (const auto& e : ctx_.invoice.Restore()) ctx_.prompter.message(e, kv::MsgKind::Error);
    });
}

void TZadnjiRacun::showTotals() {
    // A total that comes back empty shows as a blank label, not as a zero amount.
    auto text = [](std::optional<kv::Currency> c) { return c ? Q(kv::FormatMoney(*c)) : QString(); };
    LblUkupnoRacun_->setText(text(ctx_.invoice.ItemsTotal()));
    LblUkupnoPlaceno_->setText(text(ctx_.invoice.PaymentTotal()));
    // Povrat is shown even when empty, since it is a plain amount rather than an optional one.
    LblPovrat_->setText(Q(kv::FormatMoney(ctx_.invoice.Povrat())));
    LblPorez_->setText(text(ctx_.invoice.TaxTotal()));
}

void TZadnjiRacun::showFailure() {
    // The failure text is built from the fiscalization state together with the first device
    // client's own words.
    LblFiskGreska_->setText(Q(kv::device::FailureWithDeviceWords(ctx_.fisk(), ctx_.client1())));
}

void TZadnjiRacun::BtFiskalizujClick() {
    try {
        // When no run is started, the click does nothing at all, including the totals refresh.
        if (!ctx_.fisk().Fiscalize().started()) return;  // one run at a time
        showFailure();
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), kv::MsgKind::Error);
    }
    // The totals are refreshed after a finished run or a failed one, since a run can change the
    // tax items and payments.
    showTotals();
}

void TZadnjiRacun::BtNewIdClick() { ctx_.invoice.NewId(); }

// The current time in Unix seconds goes to the invoice's Now.
void TZadnjiRacun::Button3Click() { ctx_.invoice.Now(static_cast<long long>(std::time(nullptr))); }

}  // namespace kv::gui

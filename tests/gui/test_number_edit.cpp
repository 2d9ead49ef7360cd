// The number field that holds its value: display form without the focus,
// the exact form while edited, typed text read as a number at once.
#include <QtTest>

#include "core/platform/Platform.h"
#include "gui/util/NumberEdit.h"

using kv::Currency;
using kv::gui::TNumberEdit;

class NumberEditTest : public QObject {
    Q_OBJECT

    static Currency Cur(std::int64_t tenThousandths) { return Currency::fromRaw(tenThousandths); }

private slots:
    void init() { kv::platform::SetDecimalSeparator(','); }

    void showsTheValueAndHoldsWhatIsTyped() {
        QWidget window;
        auto* other = new QLineEdit(&window);
        auto* e = new TNumberEdit(kv::NumberForm::Quantity, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();

        e->setValue(Cur(12'345'000));  // 1234.5
        QCOMPARE(e->text(), QString("1.234,5"));
        e->setFocus();
        QCOMPARE(e->text(), QString("1234,5"));  // edited without groups

        int edits = 0;
        connect(e, &TNumberEdit::valueEdited, this, [&] { ++edits; });
        e->selectAll();
        QTest::keyClicks(e, "2,");
        QCOMPARE(edits, 2);
        QCOMPARE(e->value(), std::optional(Currency(2)));
        e->setValue(Currency(2));  // the same value back from the record: the typing stays
        QCOMPARE(e->text(), QString("2,"));
        QTest::keyClicks(e, "x");
        QVERIFY(!e->readable());
        QCOMPARE(e->value(), std::optional(Currency(2)));

        other->setFocus();  // leaving shows the value held, in its display form
        QVERIFY(e->readable());
        QCOMPARE(e->text(), QString("2"));
        e->setText("9.999");  // text put in by a program is no edit of the value
        QCOMPARE(e->value(), std::optional(Currency(2)));

        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QVERIFY(e->readable());
        QCOMPARE(e->value(), std::nullopt);
    }

    void wholeNumbersOnly() {
        TNumberEdit e(kv::NumberForm::General);
        e.setWhole(true);
        QTest::keyClicks(&e, "3");
        QCOMPARE(e.value(), std::optional(Currency(3)));
        QTest::keyClicks(&e, ",5");
        QVERIFY(!e.readable());
        QCOMPARE(e.value(), std::optional(Currency(3)));
    }
};

QTEST_MAIN(NumberEditTest)
#include "test_number_edit.moc"

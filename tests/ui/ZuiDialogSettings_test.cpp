/*
 * Drives the settings dialog with pages that count how often they are asked to accept, reject or
 * restore, and that answer as the test tells them. Most tests run the dialog modally through
 * ExecWith, click its buttons from inside, and compare the result and the counts afterwards. The
 * answers can be changed while the dialog is open, which is how a refused close is followed by one
 * that succeeds. The scroll area's size hint and the keys that turn pages are tested as well.
 */
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiScrollArea.h"
#include "ui/kit/ZuiWidgetSettings.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

namespace
{
// A page that counts the frame's requests and answers as told.
class CountingPage : public ZuiWidgetSettings
{
public:
    // Pages agree to everything unless told otherwise. The title matters, since the dialog uses it
    // for the tab or, with a single page, for its own window.
    explicit CountingPage(const QString& title, bool acceptAnswer = true, bool rejectAnswer = true)
        : acceptAnswer(acceptAnswer), rejectAnswer(rejectAnswer)
    {
        setWindowTitle(title);
    }
    bool pageAccept() override
    {
        // Counted before answering, so refused requests are in the total too.
        ++accepts;
        return acceptAnswer;
    }
    bool pageReject() override
    {
        ++rejects;
        return rejectAnswer;
    }
    void pageRestore() override { ++restores; }

    bool acceptAnswer;
    bool rejectAnswer;
    int accepts = 0;
    int rejects = 0;
    int restores = 0;
};

// Finds the button by its role and not by its text. The box gives null for a button it does not
// have, so Apply needs addApplyButton first.
QAbstractButton* StandardButton(ZuiDialogSettings& d, QDialogButtonBox::StandardButton which)
{
    return d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
}

// For custom buttons, which have no standard role to look them up by. The text must match exactly,
// and null comes back if none does.
QPushButton* ButtonWithText(ZuiDialogSettings& d, const QString& text)
{
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A dialog with two pages that stay reachable, so a test can change their answers in mid-run and
// read their counts after the dialog has closed.
struct TwoPages
{
    TwoPages(bool firstAccepts, bool secondAccepts)
        : first(new CountingPage(QStringLiteral("First"), firstAccepts)),
          second(new CountingPage(QStringLiteral("Second"), secondAccepts))
    {
        dialog.setPages({first, second});
    }
    ZuiDialogSettings dialog;
    CountingPage* first;
    CountingPage* second;
};
}

TEST(ZuiDialogSettings, OkAsksEveryPageEvenAfterARefusalAndStaysOpen)
{
    TwoPages t(false, true);
    bool openAfterOk = false;
    const int result = ExecWith(t.dialog, [&] {
        StandardButton(t.dialog, QDialogButtonBox::Ok)->click();
        // Noted while the dialog still runs, because after ExecWith returns it is closed in either
        // case.
        openAfterOk = t.dialog.isVisible();
        // Without this change the second Ok would be refused as well, and the modal run would not
        // end.
        t.first->acceptAnswer = true;
        StandardButton(t.dialog, QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(t.first->accepts, 2);
    // The second page was asked both times, though the first had already refused in the first
    // round.
    EXPECT_EQ(t.second->accepts, 2);
    EXPECT_FALSE(t.dialog.isCustomButtonClicked());
}

TEST(ZuiDialogSettings, CustomButtonAcceptsAndIsTold)
{
    TwoPages t(false, true);
    t.dialog.addCustomButton(QStringLiteral("Add to batch"));
    const int result = ExecWith(t.dialog, [&] {
        StandardButton(t.dialog, QDialogButtonBox::Ok)->click(); // refused by the first page
        // Neither a refused Ok nor restoring the defaults may count as the custom button; that
        // click comes last.
        StandardButton(t.dialog, QDialogButtonBox::RestoreDefaults)->click();
        t.first->acceptAnswer = true;
        ButtonWithText(t.dialog, QStringLiteral("Add to batch"))->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(t.dialog.isCustomButtonClicked());
}

TEST(ZuiDialogSettings, ApplyStoresAndEndsAsRejectedWithoutAskingToReject)
{
    TwoPages t(true, true);
    t.dialog.addApplyButton();
    const int result = ExecWith(t.dialog, [&] { StandardButton(t.dialog, QDialogButtonBox::Apply)->click(); });
    // Apply has the pages store their values and still ends as Rejected, so a caller cannot tell
    // it from Cancel by the result.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(t.first->accepts, 1);
    EXPECT_EQ(t.second->accepts, 1);
    // The pages have just stored their values, so closing must not ask them to reject.
    EXPECT_EQ(t.first->rejects + t.second->rejects, 0);
}

TEST(ZuiDialogSettings, EscapeAsksEveryPageToRejectAndARefusalKeepsItOpen)
{
    TwoPages t(true, true);
    // The last page refuses, so the first has already agreed when the dialog decides to stay open.
    t.second->rejectAnswer = false;
    bool openAfterEscape = false;
    const int result = ExecWith(t.dialog, [&] {
        QTest::keyClick(&t.dialog, Qt::Key_Escape);
        openAfterEscape = t.dialog.isVisible();
        t.second->rejectAnswer = true;
        // Cancel goes the same way as Escape and asks both pages again, which makes two requests
        // for each.
        StandardButton(t.dialog, QDialogButtonBox::Cancel)->click();
    });
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(t.first->rejects, 2);
    EXPECT_EQ(t.second->rejects, 2);
}

TEST(ZuiDialogSettings, RestoreDefaultsReachesOnlyTheCurrentTab)
{
    ZuiDialogSettings dialog;
    auto* a = new CountingPage(QStringLiteral("A"));
    auto* b = new CountingPage(QStringLiteral("B"));
    auto* c = new CountingPage(QStringLiteral("C"));
    dialog.setPages({a, b, c});
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("B"));
    // With several pages the window has a general title; the page titles go on the tabs.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings"));
    // The middle tab is chosen, so a restore that went to the first or the last page would show.
    tabs->setCurrentIndex(1);
    StandardButton(dialog, QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(a->restores, 0);
    EXPECT_EQ(b->restores, 1);
    EXPECT_EQ(c->restores, 0);
}

TEST(ZuiDialogSettings, OnePageHasNoTabsAndGivesItsTitle)
{
    ZuiDialogSettings dialog;
    auto* page = new CountingPage(QStringLiteral("Render"));
    dialog.setPages({page});
    // Has to be shown first: a widget does not count as visible while its window is hidden.
    dialog.show();
    EXPECT_FALSE(dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->isVisible());
    EXPECT_TRUE(dialog.findChild<ZuiScrollArea*>(QStringLiteral("scrollArea"))->isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Render"));
    // There is no tab to choose from here, yet the single page must still be reached.
    StandardButton(dialog, QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(page->restores, 1);
}

TEST(ZuiDialogSettings, NoPageClosesAtOnceAndRestoresNothing)
{
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply}) {
        ZuiDialogSettings dialog;
        dialog.setPages({});
        dialog.addApplyButton();
        // Restoring with no pages must simply do nothing, and the dialog is still usable
        // afterwards.
        StandardButton(dialog, QDialogButtonBox::RestoreDefaults)->click();
        const int result = ExecWith(dialog, [&] {
            EXPECT_FALSE(dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->isVisible());
            EXPECT_FALSE(dialog.findChild<ZuiScrollArea*>(QStringLiteral("scrollArea"))->isVisible());
            StandardButton(dialog, which)->click();
        });
        // No page can refuse, so each button closes the dialog at the first click. Apply gives
        // Rejected here as well, and Ok alone gives Accepted.
        EXPECT_EQ(result, which == QDialogButtonBox::Ok ? QDialog::Accepted : QDialog::Rejected) << which;
    }
}

TEST(ZuiDialogSettings, RestartLineFollowsTheApplicationName)
{
    // Without an application name there is nothing to put in the sentence, so the line stays
    // hidden.
    ZuiDialogSettings hidden;
    hidden.show();
    EXPECT_FALSE(hidden.findChild<QLabel*>(QStringLiteral("labelNeedRestart"))->isVisible());

    ZuiDialogSettings shown(nullptr, QStringLiteral("Quillis Video"));
    shown.show();
    auto* label = shown.findChild<QLabel*>(QStringLiteral("labelNeedRestart"));
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("* You need to restart Quillis Video for the changes to take effect."));
    EXPECT_EQ(shown.sizeHint(), QSize(100, 800));
    // Style sheets and lookups can select a widget by its object name, so a changed name could
    // break them unnoticed.
    EXPECT_EQ(shown.objectName(), QStringLiteral("ZuiDialogSettings"));
}

TEST(ZuiScrollArea, HintIsTheContentsBoundedByTheScreen)
{
    struct Case
    {
        QSize content;
        QSize hint;
    };
    // A side that is cut makes the other one grow by 16 if there is room: 300x2000 is cut to a
    // height of 880 and widened to 316. When both sides are cut, both stay at their limits and
    // nothing is added.
    const Case cases[] = {{{300, 300}, {300, 300}},
                          {{300, 2000}, {316, 880}},
                          {{2000, 300}, {1720, 316}},
                          {{2000, 2000}, {1720, 880}}};
    for (const Case& c : cases)
        EXPECT_EQ(ZuiScrollArea::BoundedHint(c.content, 1720, 880), c.hint) << c.content.width() << "x"
                                                                            << c.content.height();

    class Sized : public QWidget
    {
    public:
        // The same size as the second case above, so the area's own hint must come out as 316x880
        // too.
        QSize sizeHint() const override { return {300, 2000}; }
    };
    ZuiScrollArea area;
    area.setMaximumHint(1720, 880);
    EXPECT_FALSE(area.sizeHint().isValid()); // no widget: (-1, -1)
    area.setWidget(new Sized);
    EXPECT_EQ(area.sizeHint(), QSize(316, 880));
}

// Ctrl+PgDown and Ctrl+PgUp turn the pages from wherever the focus is, a spin box too,
// whose value stays; the Restore defaults button says so in the dialog's own words.
TEST(ZuiDialogSettingsKeys, CtrlPageKeysTurnThePagesEvenFromASpinBox)
{
    auto* first = new CountingPage(QStringLiteral("One"));
    auto* second = new CountingPage(QStringLiteral("Two"));
    auto* third = new CountingPage(QStringLiteral("Three"));
    auto* rate = new QSpinBox(first);
    rate->setRange(0, 100000);
    // Well inside the range, so a step up or down by the spin box itself would change the value;
    // at either end one direction would go unnoticed.
    rate->setValue(900);
    ZuiDialogSettings d(nullptr, QString());
    d.setPages({first, second, third});
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Keyboard focus belongs to the active window, so without this the spin box might not get it.
    QApplication::setActiveWindow(&d);
    auto* tabs = d.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    rate->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), rate);
    const struct
    {
        // Every step starts from the page the last one reached. The third goes on from page 2
        // round to 0, and the fourth goes back from 0 to 2.
        Qt::Key key;
        int page;
    } steps[] = {{Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 0}, {Qt::Key_PageUp, 2}};
    for (const auto& s : steps)
    {
        // The focus is looked up again for each key, because turning the page hides the widget
        // that had it.
        QTest::keyClick(QApplication::focusWidget(), s.key, Qt::ControlModifier);
        EXPECT_EQ(tabs->currentIndex(), s.page);
    }
    EXPECT_EQ(rate->value(), 900);
    EXPECT_EQ(StandardButton(d, QDialogButtonBox::RestoreDefaults)->text(), QStringLiteral("Restore defaults"));
}

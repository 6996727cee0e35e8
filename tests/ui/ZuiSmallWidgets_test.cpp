/*
 * Exercises the kit's small widgets one by one: a button with a menu strip, a group box that takes
 * dropped files, a picture frame and two tool panels. Input is simulated with mouse presses, key
 * clicks and hand-made drag events, and the outcome is read from signal spies, widget state or
 * single pixels of a grabbed picture. There is no shared fixture, so each test builds the widgets
 * and files it needs.
 */
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/kit/ZuiWidgetTool.h"
#include "ui/kit/ZuiWidgetToolHelp.h"

#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

TEST(ZuiPushButtonMenu, BodyRunsTheDefaultActionAndTheStripOpensTheMenu)
{
    QWidget window;
    auto* button = new ZuiPushButtonMenu(&window);
    button->setGeometry(0, 0, 200, 30);
    QMenu menu;
    QAction* other = menu.addAction(QStringLiteral("Other"));
    button->setMenu(&menu);
    QAction stitch(QStringLiteral("Stitch"));
    button->setDefaultAction(&stitch);
    window.show();
    QSignalSpy triggered(&stitch, &QAction::triggered);
    QSignalSpy otherTriggered(other, &QAction::triggered);

    const int strip = button->menuIndicatorWidth();
    ASSERT_GT(strip, 0);
    int menusSeen = 0;
    // Has to be armed before the press, because a menu that runs its own event loop holds up the
    // press until it is closed. It counts the pop-up it finds and does nothing when there is none.
    auto closeMenuSoon = [&] {
        QTimer::singleShot(50, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ++menusSeen;
                popup->close();
            }
        });
    };

    closeMenuSoon();
    // One pixel left of the strip. With a strip of 20, for example, the press lands at x 179 while
    // the strip begins at 180; the action runs on the press, with no release sent.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - strip - 1, 15));
    // Outlasts the 50 ms timer, so a menu opened by mistake would be counted before the check and
    // no timer is left for the next step.
    QTest::qWait(120);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(menusSeen, 0);
    EXPECT_FALSE(button->isDown());

    closeMenuSoon();
    // Just inside the strip: the menu opens and the default action's count stays at 1.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - strip + 1, 15));
    QTest::qWait(120);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(menusSeen, 1);
    // Closing the menu from outside must not count as choosing its entry.
    EXPECT_EQ(otherTriggered.count(), 0);
}

TEST(ZuiPushButtonMenu, ShowsTheActionAsItWasWhenSet)
{
    ZuiPushButtonMenu button;
    button.setText(QStringLiteral("own"));
    ZuiPushButtonMenu fromForm; // a form's button starts without text
    QAction action(QStringLiteral("Stitch as fisheye"));
    fromForm.setDefaultAction(&action);
    EXPECT_EQ(fromForm.text(), QStringLiteral("Stitch as fisheye"));
    // The button copied the text when the action was set, so a later change to the action does not
    // reach it.
    action.setText(QStringLiteral("renamed"));
    EXPECT_EQ(fromForm.text(), QStringLiteral("Stitch as fisheye"));
    // Setting the same action again is not skipped; it takes over the new text.
    fromForm.setDefaultAction(&action);
    EXPECT_EQ(fromForm.text(), QStringLiteral("renamed"));
    // A null action clears both the button's text and its stored action.
    fromForm.setDefaultAction(nullptr);
    EXPECT_EQ(fromForm.text(), QString());
    EXPECT_EQ(fromForm.defaultAction(), nullptr);
}

namespace
{
// The caller owns the returned data and must keep it alive while an event refers to it.
QMimeData* UrlData(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

bool DragEnterAccepted(ZuiGroupBoxDrop& box, QMimeData* data)
{
    QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Widgets declare event() protected, but it is public in QObject; since it is virtual, the
    // cast still reaches the box's own handling.
    static_cast<QObject&>(box).event(&e);
    return e.isAccepted();
}
}

TEST(ZuiGroupBoxDrop, AcceptsOnlyItsSuffixesAndExistingFiles)
{
    ScratchDir dir;
    auto touch = [&](const QString& name) {
        QFile f(dir.File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("b.mp4"));
    touch(QStringLiteral("a.mp4"));
    touch(QStringLiteral("Clip.MP4"));
    touch(QStringLiteral("notes.txt"));
    // A folder whose name ends like a video file, to tell the suffix check from the check for a
    // real file.
    QDir(dir.Path()).mkdir(QStringLiteral("clip.mp4"));

    ZuiGroupBoxDrop box;
    EXPECT_TRUE(box.acceptDrops());
    std::unique_ptr<QMimeData> clip(UrlData({dir.File(QStringLiteral("Clip.MP4"))}));
    EXPECT_FALSE(DragEnterAccepted(box, clip.get())) << "an empty suffix list refuses every drag";

    box.setExtensions({QStringLiteral("mp4"), QStringLiteral("mov")});
    // Clip.MP4 matches the suffix mp4, so case does not matter here.
    EXPECT_TRUE(DragEnterAccepted(box, clip.get()));
    std::unique_ptr<QMimeData> text(UrlData({dir.File(QStringLiteral("notes.txt"))}));
    EXPECT_FALSE(DragEnterAccepted(box, text.get()));
    std::unique_ptr<QMimeData> folder(UrlData({dir.File(QStringLiteral("clip.mp4"))}));
    // The drag is accepted by suffix; the folder is sorted out only when it is dropped.
    EXPECT_TRUE(DragEnterAccepted(box, folder.get())) << "accepted at drag time";

    QSignalSpy drops(&box, &ZuiGroupBoxDrop::acceptedDrops);
    auto drop = [&](QMimeData* data) {
        QDropEvent e(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject&>(box).event(&e); // straight to the widget, past the application's drag routing
        return e.isAccepted();
    };
    // Six entries, of which three remain: the folder, the text file and the missing file are
    // dropped from the list.
    std::unique_ptr<QMimeData> mixed(UrlData({dir.File(QStringLiteral("b.mp4")), dir.File(QStringLiteral("clip.mp4")),
                                              dir.File(QStringLiteral("notes.txt")), dir.File(QStringLiteral("a.mp4")),
                                              dir.File(QStringLiteral("missing.mp4")), dir.File(QStringLiteral("Clip.MP4"))}));
    EXPECT_TRUE(drop(mixed.get()));
    ASSERT_EQ(drops.count(), 1);
    // The paths come out sorted and not in drop order (b, a, Clip). The sort respects case, so the
    // capital C comes before a.
    EXPECT_EQ(drops.at(0).at(0).toStringList(),
              (QStringList{dir.File(QStringLiteral("Clip.MP4")), dir.File(QStringLiteral("a.mp4")),
                           dir.File(QStringLiteral("b.mp4"))}));

    // A drop with nothing usable is still accepted as an event, but no signal follows.
    EXPECT_TRUE(drop(folder.get()));
    EXPECT_TRUE(drop(text.get()));
    EXPECT_EQ(drops.count(), 1) << "folders and other suffixes emit nothing";
}

TEST(ZuiFramePixmap, ScaledPictureIsCentredStretchedFillsTheFrame)
{
    // Keeping proportions, 400 x 100 shrinks by half to 200 x 50, and the spare 150 rows are split
    // evenly, which puts the top at 75.
    EXPECT_EQ(ZuiFramePixmap::TargetRect({400, 100}, QRect(0, 0, 200, 200), true), QRect(0, 75, 200, 50));
    EXPECT_EQ(ZuiFramePixmap::TargetRect({400, 100}, QRect(0, 0, 200, 200), false), QRect(0, 0, 200, 200));
    // The frame's own offset is added: the picture becomes 50 x 200, so its left edge is 10 + 150
    // / 2 = 85.
    EXPECT_EQ(ZuiFramePixmap::TargetRect({100, 400}, QRect(10, 20, 200, 200), true), QRect(85, 20, 50, 200));

    ZuiFramePixmap frame;
    // Without a border the picture area is the full 200 x 200, so the rectangles computed above
    // also hold for the pixels below.
    frame.setFrameShape(QFrame::NoFrame);
    frame.resize(200, 200);
    frame.setAutoFillBackground(true);
    QPalette p = frame.palette();
    p.setColor(QPalette::Window, Qt::black);
    frame.setPalette(p);
    QPixmap red(400, 100);
    red.fill(Qt::red);
    frame.setPixmap(red);
    frame.setScaled(true);
    QImage shot = frame.grab().toImage();
    // The scaled band covers rows 75 to 124, so row 60 shows the black background and row 100 the
    // red picture.
    EXPECT_EQ(QColor(shot.pixel(100, 60)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(Qt::red));
    frame.setScaled(false);
    shot = frame.grab().toImage();
    // Row 10 was outside the scaled band; it turns red only if the picture now fills the frame.
    EXPECT_EQ(QColor(shot.pixel(100, 10)), QColor(Qt::red));
}

TEST(ZuiWidgetTool, ActionMirrorsThePanel)
{
    QWidget parent;
    parent.show();
    ZuiWidgetTool panel(&parent, Qt::Tool);
    panel.setWindowTitle(QStringLiteral("Tools"));
    QAction* action = panel.toggleAction();
    EXPECT_EQ(action->text(), QStringLiteral("Tools"));
    EXPECT_FALSE(action->isChecked());

    // Triggering a checkable action flips it to checked, and that must bring up the panel.
    action->trigger(); // on: shows the panel
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(action->isChecked());
    // Already visible: asking to show again does nothing.
    QMetaObject::invokeMethod(&panel, "OnShowHide", Q_ARG(bool, true));
    EXPECT_TRUE(panel.isVisible());

    QTest::keyClick(&panel, Qt::Key_A); // consumed without effect
    EXPECT_TRUE(panel.isVisible());
    // Escape hides the panel, and the action has to lose its check mark although nobody touched
    // it.
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(action->isChecked());
    QMetaObject::invokeMethod(&panel, "OnShowHide", Q_ARG(bool, false)); // hidden already: nothing
    EXPECT_FALSE(panel.isVisible());

    // Shown directly and not through the action, to check that the link also works from panel to
    // action.
    panel.show();
    EXPECT_TRUE(action->isChecked());
    parent.close(); // closing the parent window closes the panel
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(action->isChecked());
}

TEST(ZuiWidgetToolHelp, CloseButtonHidesThePopUp)
{
    ZuiWidgetToolHelp help;
    help.setTitle(QStringLiteral("File Format Limits"));
    help.setHelp(QStringLiteral("<table><tr><td>JPEG</td></tr></table>"));
    EXPECT_EQ(help.objectName(), QStringLiteral("ZuiWidgetToolHelp"));
    EXPECT_EQ(help.findChild<QLabel*>(QStringLiteral("labelTitle"))->text(), QStringLiteral("File Format Limits"));
    EXPECT_TRUE(help.findChild<QLabel*>(QStringLiteral("labelHelp"))->openExternalLinks());
    // The help pop-up carries the same toggle action as the plain tool panel, so showing it checks
    // the action and its Close button must clear it again.
    help.show();
    EXPECT_TRUE(help.toggleAction()->isChecked());
    help.findChild<QDialogButtonBox*>(QStringLiteral("dialogButtonBox"))->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(help.isVisible());
    EXPECT_FALSE(help.toggleAction()->isChecked());
}

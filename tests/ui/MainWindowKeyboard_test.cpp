// The window by keyboard alone: the reference panoramas chosen with the keys, the
// synchronisation dialog taking the keyboard when it opens, and a letter for every menu
// entry.
#include "../kernel/support/SyntheticRig.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "video/workflow/VideoProject.h"

#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "support/WindowModules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>

namespace
{
class MainWindowKeyboardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StartWindowModules(&rules); }
    static void TearDownTestSuite()
    {
        VideoOutputRules::SetGlobal(nullptr);
        EngineGlobals::Release();
    }
    void SetUp() override
    {
        ApplicationStore()->settings().clear();
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }

    QStringList Videos(const QStringList& names)
    {
        const QString folder = dir.File(QStringLiteral("rig"));
        QDir().mkpath(folder);
        QStringList out;
        for (const QString& n : names) {
            const QString path = folder + QLatin1Char('/') + n;
            if (!SyntheticVideo::Make(path, 25))
                return {};
            out << path;
        }
        out.sort();
        return out;
    }

    // Reference panoramas of the videos, named as given, beside them.
    QStringList Panos(const QStringList& videos, const QStringList& names)
    {
        const QString folder = QFileInfo(videos.first()).absolutePath();
        SyntheticRig::Rig rig(
            SyntheticRig::Rig::Ring(int(videos.size()), SyntheticRig::Lens::Rectilinear, 160, 120, 120.0));
        const QStringList written = rig.WritePictures(folder);
        QStringList frames;
        for (int i = 0; i < written.size(); ++i) {
            const QString frame =
                folder + QStringLiteral("/000000-") + QFileInfo(videos.at(i)).fileName() + QStringLiteral(".tif");
            EXPECT_TRUE(QFile::rename(written[i], frame));
            frames << frame;
        }
        auto doc = rig.Document(400, 200, frames);
        QStringList out;
        for (const QString& n : names) {
            QString error;
            EXPECT_TRUE(doc->pano.SaveProject(folder + QLatin1Char('/') + n, &error)) << error.toStdString();
            out << folder + QLatin1Char('/') + n;
        }
        return out;
    }

    static QString Selected(MainWindow& w)
    {
        const QList<QGraphicsItem*> s = w.panoScene->selectedItems();
        const auto* item = s.isEmpty() ? nullptr : dynamic_cast<const GraphicsItemPano*>(s.first());
        return item ? QFileInfo(item->path()).fileName() : QString();
    }

    static inline VideoOutputRules rules;
    ScratchDir dir;
};
} // namespace

// The strip takes the arrows, Home, End, Space and Return; a chosen panorama makes the
// render button usable, as a click does.
TEST_F(MainWindowKeyboardTest, TheReferenceStripIsChosenWithTheKeys)
{
    const QStringList rig = Videos({"a.mp4", "b.mp4"});
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    w.onDragVideo(rig);
    w.onDragPano(Panos(rig, {"p1.pano", "p2.pano", "p3.pano"}));
    ASSERT_EQ(w.project->GetPanos().size(), 3);
    QGraphicsView* strip = w.form().graphicsViewPanos;
    strip->setFocus();
    ASSERT_TRUE(WaitFor([&] { return strip->hasFocus(); }, 2000));
    ASSERT_FALSE(w.form().pushButtonProcessPanorama->isEnabled());

    const struct
    {
        Qt::Key key;
        const char* selected;
    } steps[] = {
        {Qt::Key_Space, "p1.pano"}, {Qt::Key_Right, "p2.pano"}, {Qt::Key_Down, "p3.pano"},
        {Qt::Key_Right, "p3.pano"}, {Qt::Key_Home, "p1.pano"},  {Qt::Key_Left, "p1.pano"},
        {Qt::Key_End, "p3.pano"},   {Qt::Key_Up, "p2.pano"},    {Qt::Key_Return, "p2.pano"},
    };
    for (const auto& step : steps) {
        QTest::keyClick(strip, step.key);
        EXPECT_EQ(Selected(w), QLatin1String(step.selected)) << step.key;
        EXPECT_EQ(w.panoScene->selectedItems().size(), 1) << step.key;
    }
    EXPECT_TRUE(w.form().pushButtonProcessPanorama->isEnabled());
    EXPECT_EQ(w.project->GetCurrentPano(), w.project->GetPanos().at(1));
    // The strip keeps no key it has no use for, and Tab still leaves it.
    QTest::keyClick(strip, Qt::Key_Tab);
    EXPECT_FALSE(strip->hasFocus());

    // Into a fresh window, Return on the strip chooses the first.
    MainWindow fresh;
    fresh.show();
    fresh.onDragVideo(rig);
    fresh.onDragPano(w.project->GetPanos());
    fresh.form().graphicsViewPanos->setFocus();
    QTest::keyClick(fresh.form().graphicsViewPanos, Qt::Key_Return);
    EXPECT_EQ(Selected(fresh), QStringLiteral("p1.pano"));
}

// The button pressed with the keyboard opens the dialog with the keyboard in it, on the
// sound synchronisation's button.
TEST_F(MainWindowKeyboardTest, TheSynchronisationDialogTakesTheKeyboard)
{
    const QStringList rig = Videos({"a.mp4", "b.mp4"});
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    w.onDragVideo(rig);
    QPushButton* sync = w.form().pushButtonAdjustSync;
    ASSERT_TRUE(sync->isEnabled());
    sync->setFocus();
    QTest::keyClick(sync, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return w.soundSync->isVisible(); }, 2000));
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == w.soundSync; }, 2000));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), QStringLiteral("pushButtonAudioSync"));
    // Escape closes it and gives the keyboard back to the window.
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(w.soundSync->isVisible());
}

// The letters: one a menu entry, the first free one that starts a word, a translation's
// own kept, a '&' of the text shown as it is.
TEST(MainWindowMnemonics, EveryEntryGetsALetterOfItsOwn)
{
    const struct
    {
        const char* what;
        QStringList texts;
        QStringList marked;
    } cases[] = {
        {"word starts", {"Open project", "Import videos", "Import panoramas"}, {"&Open project", "&Import videos", "Import &panoramas"}},
        {"then any letter", {"Save", "Save as", "Sav"}, {"&Save", "Save &as", "Sa&v"}},
        {"a given letter kept", {"Open", "&Other"}, {"O&pen", "&Other"}},
        {"an ampersand stays one", {"Cut & paste"}, {"&Cut && paste"}},
        {"no letter left", {"Ab", "Ba", "Ab"}, {"&Ab", "&Ba", "Ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu menu;
        for (const QString& t : c.texts)
            menu.addAction(t);
        menu.addSeparator();
        MainWindow::AssignMnemonics(&menu);
        QStringList marked;
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                marked.append(a->text());
        EXPECT_EQ(marked, c.marked);
    }
}

// In the window every entry of every menu has its letter, and Alt with the menu's letter,
// then the entry's, runs the command.
TEST_F(MainWindowKeyboardTest, MenusAreDrivenByTheirLetters)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.isActiveWindow(); }, 2000));
    const MainWindow::Form& f = w.form();
    for (QMenu* menu : {f.menuFile, f.menuEdition, f.menuHelp, f.pushButtonStitch->menu()}) {
        QStringList letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const qsizetype at = a->text().indexOf(QLatin1Char('&'));
            ASSERT_GE(at, 0) << a->text().toStdString();
            const QString letter = a->text().mid(at + 1, 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << a->text().toStdString();
            letters.append(letter);
        }
    }
    auto dialog = AnswerNextFileDialog(QString());
    QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) == f.menuFile; }, 2000));
    QTest::keyClick(f.menuFile, Qt::Key_I);
    ASSERT_TRUE(WaitFor([&] { return dialog->count == 1; }, 5000));
    EXPECT_EQ(dialog->title, QStringLiteral("Open video files"));
}

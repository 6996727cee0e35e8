/*
 * Drives the path field with its browse button and the table of folders as a user would, with real
 * files in a temporary folder. The fixture switches to Qt's own file dialog, which a test can find
 * and answer. Since a modal dialog blocks the call that opens it, each answer is armed before the
 * click or signal, and what the dialog showed is read from the returned record afterwards. The
 * path tests follow the text, the change signal and the completer's model; the table tests follow
 * the rows, the folder list and what exists on disk.
 */
#include "ui/browser/ZuiTableWidgetMultiDirSelector.h"
#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/kit/ZuiKit.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFileSystemModel>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace
{
class FileBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZuiKit::Init(nullptr);
        // The system's dialog is not made of Qt widgets, so the armed answers could not reach it
        // and the test would hang.
        ZuiKit::SetUseSystemFileBrowser(false);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { ZuiKit::Shutdown(); }

    // A name ending in a slash becomes a folder with its parents, any other an empty file whose
    // folder must already exist. The returned path has no trailing slash, so "sub/" compares equal
    // to what the widgets report.
    QString Make(const QString& name)
    {
        const QString path = dir.filePath(name);
        if (name.endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        return QDir::cleanPath(path);
    }

    // Names the completer's model lists under the folder, once it has read it.
    QStringList Listed(ZuiWidgetFileBrowser& w, const QString& folder, int expected)
    {
        QFileSystemModel* model = w.completionModel();
        const QModelIndex parent = model->index(folder);
        // The model reads folders in the background, so its rows arrive later. The expected number
        // is only a minimum to wait for; surplus rows still end up in the result and fail the
        // comparison.
        WaitFor([&] {
            model->fetchMore(parent);
            return model->rowCount(parent) >= expected;
        });
        QStringList names;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            // Hidden by the name filter, not only greyed.
            if (model->flags(i) & Qt::ItemIsEnabled)
                names.append(model->fileName(i));
        }
        // Sorted so that the comparison does not depend on the model's order.
        names.sort();
        return names;
    }

    QTemporaryDir dir;
};
}

TEST_F(FileBrowserTest, TypedPathIsTakenQuietlyAndCommittedOnceOnEditFinished)
{
    ZuiWidgetFileBrowser w;
    QSignalSpy changed(&w, &ZuiWidgetFileBrowser::pathHasChanged);
    w.lineEdit()->setText(QStringLiteral("/videos/typed.mp4"));
    EXPECT_EQ(w.path(), QStringLiteral("/videos/typed.mp4"));
    EXPECT_EQ(changed.count(), 0);
    // Typing alone changes path() but sends no signal; this call, made when editing ends,
    // announces it once.
    w.onEditFinished();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("/videos/typed.mp4"));

    // The same text again: signalled, but the field and the model are left alone.
    const QString rootBefore = w.completionModel()->rootPath();
    // The cursor serves as a probe: setting the text again would move it to the end, so finding it
    // at 3 proves that the field was not touched.
    w.lineEdit()->setCursorPosition(3);
    w.setPath(QStringLiteral("/videos/typed.mp4"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(w.lineEdit()->cursorPosition(), 3);
    EXPECT_EQ(w.completionModel()->rootPath(), rootBefore);

    w.setPath(dir.path());
    EXPECT_EQ(w.lineEdit()->text(), dir.path());
    EXPECT_EQ(w.completionModel()->rootPath(), dir.path());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(FileBrowserTest, CompleterHidesFilesTheFilterDoesNotName)
{
    Make(QStringLiteral("sub/"));
    Make(QStringLiteral("clip.mp4"));
    Make(QStringLiteral("notes.txt"));
    ZuiWidgetFileBrowser w;
    w.setMode(ZuiWidgetFileBrowser::SaveFile);
    w.setFilter(QStringLiteral("Video (*.mp4)"));
    w.setPath(dir.path());
    EXPECT_EQ(w.completionModel()->nameFilters(), QStringList{QStringLiteral("*.mp4")});
    EXPECT_FALSE(w.completionModel()->nameFilterDisables());
    // The folder stays listed although it does not match *.mp4, because the filter applies to
    // files and the user must be able to descend.
    EXPECT_EQ(Listed(w, dir.path(), 2), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("sub")}));

    ZuiWidgetFileBrowser all;
    all.setMode(ZuiWidgetFileBrowser::OpenFile);
    all.setPath(dir.path());
    // Without a filter the model is left in its greying mode, and no file is hidden.
    EXPECT_TRUE(all.completionModel()->nameFilterDisables());
    EXPECT_EQ(Listed(all, dir.path(), 3),
              (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("notes.txt"), QStringLiteral("sub")}));

    ZuiWidgetFileBrowser folders;
    folders.setMode(ZuiWidgetFileBrowser::Directory);
    // In folder mode the filter has no say: even clip.mp4, which matches it, is left out.
    folders.setFilter(QStringLiteral("Video (*.mp4)"));
    folders.setPath(dir.path());
    EXPECT_EQ(Listed(folders, dir.path(), 1), QStringList{QStringLiteral("sub")});
}

TEST_F(FileBrowserTest, BrowseStartsAtThePathOrTheLastChoiceAndCancelChangesNothing)
{
    const QString first = Make(QStringLiteral("a/")) + QStringLiteral("/first.mp4");
    ZuiWidgetFileBrowser w;
    w.setMode(ZuiWidgetFileBrowser::SaveFile);
    w.setFilter(QStringLiteral("Video (*.mp4)"));
    w.setCaption(QStringLiteral("Video output file"));
    QSignalSpy changed(&w, &ZuiWidgetFileBrowser::pathHasChanged);

    // A new widget has nothing to start from.
    auto seen = AnswerNextFileDialog(first);
    w.onBrowseClicked();
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Video output file"));
    // With neither a path nor an earlier choice, the dialog opens in the working directory.
    EXPECT_EQ(seen->directory, QDir::currentPath());
    EXPECT_EQ(w.path(), first);
    ASSERT_EQ(changed.count(), 1);

    // Emptied field: the dialog opens where the last choice was.
    w.setPath(QString());
    // Emptying the path sends a signal too; it is dropped here so that the count below belongs to
    // the dialog alone.
    changed.clear();
    // An empty answer stands for Cancel.
    seen = AnswerNextFileDialog(QString());
    w.onBrowseClicked();
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->directory, dir.filePath(QStringLiteral("a")));
    // The earlier file is also preselected, although the field is empty by now; the widget
    // remembers its last choice apart from the path.
    EXPECT_EQ(seen->selected, QStringList{first});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.path(), QString());
}

TEST_F(FileBrowserTest, DoubleClickIntoTheFieldOpensTheFolderDialog)
{
    const QString folder = Make(QStringLiteral("chosen/"));
    ZuiWidgetFileBrowser w;
    w.setMode(ZuiWidgetFileBrowser::Directory);
    w.show();
    auto seen = AnswerNextModal<QFileDialog>([&](QFileDialog* d, ModalSeen& s) {
        s.text = d->fileMode() == QFileDialog::Directory ? QStringLiteral("folders") : QStringLiteral("files");
        d->setDirectory(folder);
        d->selectFile(folder);
        // QFileDialog declares accept as protected, while it is public in QDialog. The cast only
        // opens the access; the call is virtual and still runs the file dialog's version.
        static_cast<QDialog*>(d)->accept();
    });
    QTest::mouseDClick(w.lineEdit(), Qt::LeftButton);
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->text, QStringLiteral("folders"));
    EXPECT_EQ(w.path(), folder);
}

TEST_F(FileBrowserTest, FolderListAlwaysEndsWithAnEmptyRow)
{
    ZuiTableWidgetMultiDirSelector t;
    EXPECT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.folders(), QStringList());
    t.setFolders({QStringLiteral("/one"), QString(), QStringLiteral("/two")});
    // Three entries and the closing empty row make four. The blank entry keeps its row, but
    // folders() leaves it out.
    EXPECT_EQ(t.rowCount(), 4);
    EXPECT_EQ(t.rowEdit(3)->text(), QString());
    EXPECT_EQ(t.rowButton(3)->text(), QStringLiteral("..."));
    EXPECT_EQ(t.folders(), (QStringList{QStringLiteral("/one"), QStringLiteral("/two")}));
    EXPECT_TRUE(t.horizontalHeader()->isHidden());
    EXPECT_EQ(t.columnWidth(1), 40);

    // Characters no path may hold cannot be typed.
    for (const char* bad : {"?", "*", "\"", "<", ">", "|"}) {
        t.rowEdit(3)->clear();
        // Sent as key presses, because setText would bypass the checks made on typed characters.
        // Only the "a" before the forbidden character may remain.
        QTest::keyClicks(t.rowEdit(3), QStringLiteral("a") + QLatin1String(bad));
        EXPECT_EQ(t.rowEdit(3)->text(), QStringLiteral("a")) << bad;
    }
}

TEST_F(FileBrowserTest, FolderRowsAreAddedChangedAndRemovedOnlyWhenTheFolderExists)
{
    const QString existing = Make(QStringLiteral("existing/"));
    const QString other = Make(QStringLiteral("other/"));
    ZuiTableWidgetMultiDirSelector t;

    // An existing folder in the new row is taken without a question and a new row appears.
    t.rowEdit(0)->setText(existing);
    // setText does not send editingFinished, so the signal that makes the table take the row is
    // sent by hand, here and below.
    Q_EMIT t.rowEdit(0)->editingFinished();
    EXPECT_EQ(t.folders(), QStringList{existing});
    EXPECT_EQ(t.rowCount(), 2);

    // A missing one is asked for; Cancel empties the new row again.
    const QString missing = dir.filePath(QStringLiteral("missing/deeper"));
    auto seen = AnswerNextMessageBox(QMessageBox::Cancel);
    t.rowEdit(1)->setText(missing);
    Q_EMIT t.rowEdit(1)->editingFinished();
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Folder"));
    // The question is compared to the letter, with no blank between the closing quote and the
    // words after it.
    EXPECT_EQ(seen->text, QLatin1Char('"') + missing + QStringLiteral("\"doesn't exist. Create it?"));
    EXPECT_EQ(t.rowEdit(1)->text(), QString());
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(t.rowCount(), 2);

    // Changing a row to a missing folder and cancelling shows the old folder again.
    seen = AnswerNextMessageBox(QMessageBox::Cancel);
    t.rowEdit(0)->setText(missing);
    Q_EMIT t.rowEdit(0)->editingFinished();
    EXPECT_EQ(seen->count, 1);
    // A row that already held a folder goes back to it on Cancel, unlike the new row above, which
    // goes back to empty.
    EXPECT_EQ(t.rowEdit(0)->text(), existing);
    EXPECT_EQ(t.folders(), QStringList{existing});

    // Changing it to another existing folder is taken at once.
    t.rowEdit(0)->setText(other);
    Q_EMIT t.rowEdit(0)->editingFinished();
    EXPECT_EQ(t.folders(), QStringList{other});

    // Agreeing creates the folder with its parents.
    seen = AnswerNextMessageBox(QMessageBox::Ok);
    t.rowEdit(1)->setText(missing);
    Q_EMIT t.rowEdit(1)->editingFinished();
    EXPECT_EQ(seen->count, 1);
    // Both missing and deeper had to be created, since neither existed.
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_EQ(t.folders(), (QStringList{other, missing}));
    EXPECT_EQ(t.rowCount(), 3);

    // Clearing a row removes it and the rows below move up.
    t.rowEdit(0)->clear();
    Q_EMIT t.rowEdit(0)->editingFinished();
    EXPECT_EQ(t.folders(), QStringList{missing});
    EXPECT_EQ(t.rowCount(), 2);
    // The second folder has moved to row 0, so a row number kept from before a removal may point
    // to another folder.
    EXPECT_EQ(t.rowEdit(0)->text(), missing);
}

TEST_F(FileBrowserTest, MissingRelativeFolderIsCreatedWhereTheQuestionSaysAndAskedOnlyOnce)
{
    // The working directory belongs to the whole process, so it is put back once the question has
    // been answered.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ZuiTableWidgetMultiDirSelector t;
    t.show();
    // Focus can only move between the field and the question when the window is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    // Typed and finished with Return while the field has the focus: the question takes the
    // focus, which must not ask a second time.
    t.rowEdit(0)->setFocus();
    QTest::keyClicks(t.rowEdit(0), QStringLiteral("rel/cache"));
    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    QTest::keyClick(t.rowEdit(0), Qt::Key_Return);
    // Leaves time for a second question, which would come with the loss of focus, to turn up
    // before the count is checked.
    QTest::qWait(50);
    QDir::setCurrent(before);
    EXPECT_EQ(seen->count, 1);
    // The question names the full path, so the user sees where the folder will be made, while the
    // list keeps the relative text as typed.
    EXPECT_EQ(seen->text, QLatin1Char('"') + dir.filePath(QStringLiteral("rel/cache")) +
                              QStringLiteral("\"doesn't exist. Create it?"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("rel/cache"))).isDir());
    EXPECT_EQ(t.folders(), QStringList{QStringLiteral("rel/cache")});
}

TEST_F(FileBrowserTest, BrowsingARowTakesTheChosenFolder)
{
    const QString chosen = Make(QStringLiteral("picked/"));
    ZuiTableWidgetMultiDirSelector t;
    t.setFolders({QStringLiteral("/first")});
    // Cancelling in the empty row adds nothing: the list still holds only the first folder.
    auto seen = AnswerNextFileDialog(QString());
    t.rowButton(1)->click();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Choose a folder"));
    EXPECT_EQ(t.folders(), QStringList{QStringLiteral("/first")});

    seen = AnswerNextModal<QFileDialog>([&](QFileDialog* d, ModalSeen&) {
        d->setDirectory(chosen);
        d->selectFile(chosen);
        static_cast<QDialog*>(d)->accept();
    });
    t.rowButton(1)->click();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(t.folders(), (QStringList{QStringLiteral("/first"), chosen}));
    // The chosen folder filled the empty row, so a new one was added below it: two folders and one
    // empty row.
    EXPECT_EQ(t.rowCount(), 3);
}

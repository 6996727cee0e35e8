/*
 * Drives the help, third-party notices and update dialogs through their child widgets, which are
 * looked up by object name. Tests that follow links create a UrlRecorder before the dialog, so
 * each click lands in a list, in click order, and no browser starts. ExecWith runs a dialog
 * modally, calls the given lambda while it is open and hands back the dialog's result code. The
 * kit is started once for the whole suite and shut down after its last test.
 */
#include "ui/kit/ZuiDeployment.h"
#include "ui/kit/ZuiDialogAboutThirdParty.h"
#include "ui/kit/ZuiDialogAppUpdate.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiKit.h"
#include "ui/shell/Application.h"

#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolBox>
#include <QtWidgets/QToolButton>

namespace
{
// Takes the addresses the dialogs hand to the desktop instead of a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // The slot is given by name and found through the meta-object, so the class needs Q_OBJECT and
    // the moc include at the end. Handlers are registered per scheme for the whole process, hence
    // the two calls.
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // Without this, the desktop services would go on naming a destroyed object as the handler for
    // later tests.
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Keeps call order and duplicates, so comparing the whole list also shows how often an address
    // was opened.
    QStringList opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

class InfoDialogs : public ::testing::Test
{
protected:
    // Runs once for the suite, not per test, so the tests share one started kit. The null argument
    // means there is no host state and the kit uses its own flag.
    static void SetUpTestSuite()
    {
        ZuiKit::Init(nullptr);
    }
    static void TearDownTestSuite() { ZuiKit::Shutdown(); }
};
}

TEST_F(InfoDialogs, HelpShowsItsEightLinksAndOpensEachOnce)
{
    UrlRecorder urls;
    ZuiDialogHelp dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ZuiDialogHelp"));
    const QString site = ZuiDeployment::WebsiteUrl();
    EXPECT_TRUE(site.contains(QStringLiteral(".example")));
    // Pairs a button's object name with the address it must open. The table's order is also the
    // click order, and the expected list is built from it below.
    const QList<std::pair<const char*, QString>> visible = {
        {"toolButtonDocumentation", ZuiDeployment::DocumentationUrl() + QStringLiteral("wiki-en/Technical_Support")},
        {"toolButtonForum", site + QStringLiteral("forum/")},
        {"toolButtonWebsite", site},
        {"toolButtonBlog", site + QStringLiteral("blog-en/")},
        {"toolButtonFacebook", ZuiDeployment::FacebookUrl()},
        {"toolButtonTwitter", ZuiDeployment::TwitterUrl()},
        {"toolButtonGoogle", ZuiDeployment::GooglePlusUrl()},
        {"toolButtonYouTube", ZuiDeployment::YouTubeUrl()},
    };
    // The checks run while the dialog is shown, because isVisible() is false for every child of a
    // hidden window and the test for hidden buttons would then prove nothing.
    const int result = ExecWith(dialog, [&] {
        EXPECT_EQ(dialog.size(), dialog.sizeHint()) << "sized to what is visible";
        for (const char* hidden : {"toolButtonTutorials", "toolButtonVideo", "toolButtonFacebook2", "toolButtonFlickr",
                                   "labelTutorials2", "labelVideo2", "labelFlickr"})
            EXPECT_FALSE(dialog.findChild<QWidget*>(QString::fromLatin1(hidden))->isVisible()) << hidden;
        for (const auto& [name, url] : visible) {
            auto* b = dialog.findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_TRUE(b->isVisible()) << name;
            EXPECT_FALSE(b->icon().isNull()) << name;
            b->click();
        }
        EXPECT_TRUE(dialog.isVisible()) << "links leave the dialog open";
        // Escape rejects a QDialog, which gives the Rejected result checked below.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    QStringList expected;
    for (const auto& v : visible)
        expected.append(v.second);
    // Comparing complete lists catches a missing address, a wrong order and a button that opens
    // its address twice.
    EXPECT_EQ(urls.opened, expected);
    EXPECT_TRUE(ZuiDeployment::TwitterUrl().contains(QStringLiteral("/intent/user?screen_name=")));
}

// The Help dialog shows all of its texts, under each theme and also when made smaller:
// its wrapped texts once cut off its bottom.
TEST_F(InfoDialogs, HelpShowsAllItsTextsAtAnySize)
{
    for (const char* theme : {"", "style_sheet.qss", "style_sheet2.qss"})
    {
        SCOPED_TRACE(theme);
        // The style sheet belongs to the application, so it is set before the dialog is built and
        // cleared again after the loop; otherwise later tests would inherit the last theme.
        qApp->setStyleSheet(*theme ? Application::StyleSheet(QString::fromLatin1(theme)) : QString());
        ZuiDialogHelp dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // QSize() is invalid, so the first round keeps the size the dialog chose itself. The
        // others ask for a small and a very wide, low window.
        for (const QSize asked : {QSize(), QSize(300, 120), QSize(2000, 150)})
        {
            if (asked.isValid())
                dialog.resize(asked);
            // Lets the pending resize and layout events run before any label is measured.
            QApplication::processEvents();
            // Prints the size actually reached, since a minimum size can make it larger than the
            // one asked for.
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(dialog.width()).arg(dialog.height()).toStdString());
            for (QLabel* label : dialog.findChildren<QLabel*>())
            {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                // Labels may sit inside nested containers, so their corner is first mapped to
                // dialog coordinates.
                const QRect inDialog(label->mapTo(&dialog, QPoint()), label->size());
                EXPECT_TRUE(dialog.rect().contains(inDialog)) << label->objectName().toStdString();
                // The height a wrapped label needs depends on its present width, while an
                // unwrapped one is cut off when it is too narrow.
                if (label->wordWrap())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
                else
                    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->objectName().toStdString();
            }
        }
    }
    qApp->setStyleSheet(QString());
}

TEST_F(InfoDialogs, NoticesHaveOnePagePerLibraryInOrder)
{
    ZuiDialogAboutThirdParty dialog;
    auto* box = dialog.findChild<QToolBox*>(QStringLiteral("toolBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 0);
    EXPECT_EQ(box->currentIndex(), -1);
    // Both calls append to the same tool box, so their order decides the order of the titles
    // compared below.
    dialog.addImageLibraryLicenses();
    dialog.addAlgorithmLicenses();
    const QStringList titles = {"Qt",      "OpenImageIO", "exiv2",  "lcms2",  "FFmpeg",   "x264",   "OpenCV",
                                "lensfun", "maxflow",     "Eigen", "oneTBB", "OpenBLAS", "LAPACK", "LZO"};
    // Has to stop the test on a mismatch, because the loop uses the page index to read the title
    // list.
    ASSERT_EQ(box->count(), titles.size());
    for (int i = 0; i < box->count(); ++i) {
        EXPECT_EQ(box->itemText(i), titles[i]);
        // The page widget is itself the label; the cast gives null for another type.
        auto* label = qobject_cast<QLabel*>(box->widget(i));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(QStringLiteral("Copyright"), Qt::CaseInsensitive)) << titles[i].toStdString();
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
}

TEST_F(InfoDialogs, NoticeStopsAtAZeroByteAndAMissingFileGivesAnEmptyPage)
{
    ScratchDir dir;
    QFile f(dir.File(QStringLiteral("odd.name.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because a plain C string would end at the zero byte: 9 characters before
    // it, the byte itself and 5 after it make 15.
    f.write(QByteArray("before<b>\0after", 15));
    f.close();
    ZuiDialogAboutThirdParty dialog;
    dialog.addNoticePage(f.fileName());
    dialog.addNoticePage(dir.File(QStringLiteral("missing.txt")));
    auto* box = dialog.findChild<QToolBox*>(QStringLiteral("toolBox"));
    ASSERT_EQ(box->count(), 2);
    // The page title is the file name up to its first dot, so odd.name.txt becomes odd.
    EXPECT_EQ(box->itemText(0), QStringLiteral("odd"));
    // The text ends before the zero byte, and the tag comes back as it was written.
    EXPECT_EQ(qobject_cast<QLabel*>(box->widget(0))->text(), QStringLiteral("before<b>"));
    // A file that can't be read still gets its page, which keeps the page count in step with the
    // calls.
    EXPECT_EQ(qobject_cast<QLabel*>(box->widget(1))->text(), QString());
}

TEST_F(InfoDialogs, UpdateNoticeShowsTheVersionAndOpensItsAddresses)
{
    UrlRecorder urls;
    ZuiDialogAppUpdate dialog;
    dialog.setUpdateInfo(QStringLiteral("1.1.0.205"), QDate(2013, 9, 20), QStringLiteral("<p>New <b>blender</b></p>"),
                         QStringLiteral("https://u.example/qsd/beta/x64"), QStringLiteral("https://www.example/"),
                         QStringLiteral("https://u.example/qsd/beta/history?src=qsd/1.0.0.400"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New version 1.1.0 Beta 5 available"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelTitle"))->text(),
              QStringLiteral("A new version of this product has been released ( 20 September 2013 )"));
    // The change log is read as HTML, so its plain text has lost the tags.
    EXPECT_EQ(dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowserChangeLog"))->toPlainText(),
              QStringLiteral("New blender"));

    auto* history = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonOpenHistory"));
    auto* installer = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonDownloadInstaller"));
    // The history button leaves the dialog open and may be used repeatedly; the installer button
    // opens its address and then accepts the dialog.
    const int result = ExecWith(dialog, [&] {
        history->click();
        history->click();
        QTest::keyClick(&dialog, Qt::Key_Return); // the default button
        EXPECT_TRUE(dialog.isVisible());
        installer->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    const QString h = QStringLiteral("https://u.example/qsd/beta/history?src=qsd/1.0.0.400");
    // Two clicks and the Return key give three history entries, followed by one for the installer.
    EXPECT_EQ(urls.opened, (QStringList{h, h, h, QStringLiteral("https://u.example/qsd/beta/x64")}));

    // A second dialog with empty notes and addresses covers the other way out: Close rejects.
    ZuiDialogAppUpdate closing;
    closing.setUpdateInfo(QStringLiteral("1.0.1.400"), QDate(2013, 9, 20), QString(), QString(), QString(), QString());
    EXPECT_EQ(closing.windowTitle(), QStringLiteral("New version 1.0.1 available"));
    const int closed = ExecWith(closing, [&] {
        closing.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    });
    EXPECT_EQ(closed, QDialog::Rejected);
}

#include "ZuiInfoDialogs_test.moc"

/*
 * Checks the group boxes of the general settings page one at a time, then the page as a whole,
 * then the dialog that reports on the graphics card. The group tests drive a box through its
 * setters or its child widgets and compare what the getters return. The page tests share a fixture
 * that publishes an AppSettings record: a page shows that record, accepting writes the widgets
 * back into it, and a separate Save carries it to the settings store. The record must therefore be
 * published before a page is built.
 */
#include "DAzido/TempFileManager.h"
#include "DAzido/ZSettingsManager.h"
#include "DAzido/ZSystemInfo.h"
#include "ui/browser/ZuiTableWidgetMultiDirSelector.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/AppSettings.h"
#include "ui/settings/UIGeneralSettings.h"
#include "ui/settings/UIGpuSettings.h"
#include "ui/settings/ZuiGroupBoxSettings.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextDocumentFragment>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextEdit>

#include <memory>

namespace
{
// Looks a widget up by object name in the whole tree below the parent. A missing name, or one that
// belongs to another type, fails the test with that name in the message but does not stop it. The
// names passed must exist, because callers use the pointer at once.
template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Reads one role of every entry in list order. The language tests use it twice: the default role
// gives the visible names, Qt::UserRole the locale names stored behind them.
QStringList Items(QComboBox* box, int role = Qt::DisplayRole)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemData(i, role).toString());
    return out;
}

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}
}

// Theme group

TEST(ZuiGroupBoxSettingsThemes, OnlyThePickOfTheUserIsReported)
{
    ZuiGroupBoxSettingsThemes g;
    EXPECT_EQ(g.title(), QStringLiteral("Theme"));
    QSignalSpy changed(&g, &ZuiGroupBoxSettingsThemes::uiThemeChanged);
    g.setThemes({QStringLiteral("Light theme"), QStringLiteral("Dark theme")});
    auto* box = Child<QComboBox>(g, "comboBoxThemes");
    EXPECT_EQ(Items(box), (QStringList{QStringLiteral("Dark theme"), QStringLiteral("Light theme")}));
    g.setCurrentTheme(QStringLiteral("Light theme"));
    EXPECT_EQ(g.currentTheme(), QStringLiteral("Light theme"));
    // The match is case sensitive: the lower-case name finds no entry and leaves no theme current,
    // rather than keeping Light theme.
    g.setCurrentTheme(QStringLiteral("dark theme"));
    EXPECT_EQ(g.currentTheme(), QString());
    EXPECT_EQ(changed.count(), 0);

    // Moving the box itself stands for a pick by the user. QComboBox signals only a real change of
    // index, so the box must be away from index 0 here, as the unmatched name left it. The count
    // of 1 shows that the three setter calls before it added nothing.
    box->setCurrentIndex(0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("Dark theme"));

    g.setUseSystemFileBrowser(true);
    EXPECT_TRUE(Child<QCheckBox>(g, "m_OptimizedFileBrowserCheckbox")->isChecked());
    EXPECT_TRUE(g.useSystemFileBrowser());
}

// Language group

TEST(ZuiGroupBoxSettingsLanguages, OffersTheTranslationsFoundAndEnglishOnce)
{
    QTemporaryDir with;
    // The files are empty, so their names alone decide. Only the first two have both the prefix
    // and the .qm ending; the other two must not produce an entry.
    for (const char* name : {"QuillisVideo_de.qm", "QuillisVideo_fr.qm", "ZUI_it.qm", "notes.txt"})
        Touch(with.filePath(QString::fromLatin1(name)));
    QTemporaryDir english;
    Touch(english.filePath(QStringLiteral("QuillisVideo_en.qm")));
    QTemporaryDir none;

    // The last folder already holds an English catalogue. It and the English entry that is offered
    // anyway must merge, so en_US is listed once.
    const struct
    {
        const char* what;
        QString folder;
        QStringList locales; // in the order of the sorted display names
    } cases[] = {
        {"German and French", with.path(), {"en_US", "de_DE", "fr_FR"}},
        {"nothing matching", none.path(), {"en_US"}},
        {"an English catalogue", english.path(), {"en_US"}},
    };
    for (const auto& c : cases) {
        ZuiGroupBoxSettingsLanguages g;
        g.setTranslations(c.folder, QStringLiteral("QuillisVideo_"));
        auto* box = Child<QComboBox>(g, "comboBoxLanguage");
        EXPECT_EQ(Items(box, Qt::UserRole), c.locales) << c.what;
        QStringList names = Items(box);
        QStringList sorted = names;
        sorted.sort();
        EXPECT_EQ(names, sorted) << c.what;
        // English shows until a language is chosen, also after a language without an item.
        EXPECT_EQ(g.currentLanguage(), QStringLiteral("en_US")) << c.what;
        g.setCurrentLanguage(QStringLiteral("pt_BR"));
        EXPECT_EQ(g.currentLanguage(), QStringLiteral("en_US")) << c.what;
    }
}

TEST(ZuiGroupBoxSettingsLanguages, SelectsByFullLocaleNameOnly)
{
    QTemporaryDir folder;
    Touch(folder.filePath(QStringLiteral("QuillisVideo_de.qm")));
    ZuiGroupBoxSettingsLanguages g;
    g.setTranslations(folder.path(), QStringLiteral("QuillisVideo_"));
    g.setCurrentLanguage(QStringLiteral("de_DE"));
    EXPECT_EQ(g.currentLanguage(), QStringLiteral("de_DE"));
    // A bare language code matches no entry, although de_DE came from a file named with just that
    // code. The selection stays where it was.
    g.setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(g.currentLanguage(), QStringLiteral("de_DE"));
    g.setCurrentLanguage(QStringLiteral("en_US"));
    EXPECT_EQ(g.currentLanguage(), QStringLiteral("en_US"));

    Child<QComboBox>(g, "comboBoxLanguage")->setCurrentIndex(-1);
    EXPECT_EQ(g.currentLanguage(), QStringLiteral("en_US"));
}

// Temporary folders group

TEST(ZuiGroupBoxSettingsTempFolders, FreeSpaceLinesSkipDrivesWithoutFreeBytes)
{
    using Drive = ZuiGroupBoxSettingsTempFolders::DriveSpace;
    const uint64_t gib = uint64_t(1) << 30;
    // Each drive is given as name, free bytes and total bytes. Units step by 1024, so 1536 of 4096
    // bytes reads as 1.5 KB of 4 KB, and gib + gib / 2 as 1.5 GB. A drive with 0 free bytes gets
    // no line, and when no line is left the text says NA.
    const struct
    {
        const char* what;
        QList<Drive> drives;
        QString text;
    } cases[] = {
        {"no drive", {}, "Space free NA"},
        {"all full", {{"C:/", 0, 100 * gib}, {"D:/", 0, 0}}, "Space free NA"},
        {"one of two", {{"C:/", 0, gib}, {"D:/", gib + gib / 2, 2 * gib}}, "D:/ -> 1.5 GB space free of 2 GB"},
        {"two", {{"/", 1536, 4096}, {"/data", gib, 2 * gib}},
         "/ -> 1.5 KB space free of 4 KB\n/data -> 1 GB space free of 2 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZuiGroupBoxSettingsTempFolders::FreeSpaceText(c.drives), c.text) << c.what;
}

TEST(ZuiGroupBoxSettingsTempFolders, ShowsTheFolderTableAndTheMachinesFreeSpace)
{
    ZuiGroupBoxSettingsTempFolders g;
    // The text depends on the drives of the machine that runs the test, so only its presence is
    // checked.
    EXPECT_FALSE(Child<QLabel>(g, "labelDiskFree")->text().isEmpty());
    auto* table = Child<ZuiTableWidgetMultiDirSelector>(g, "tableWidgetTempFolders");
    EXPECT_EQ(table->maximumHeight(), 69);
    g.setFolders({QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")});
    // Two folders fill three rows: the table keeps one row beyond the folders set, and folders()
    // must leave it out.
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(g.folders(), (QStringList{QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")}));
}

// Processor group

TEST(ZuiGroupBoxSettingsCpu, OffersEveryProductOfCoresAndThreadsButOne)
{
    // The entries are 1 to cores, each multiplied by 1 up to threads, without the 1. For 4 cores
    // and 2 threads that is 1, 2, 3, 4 together with 2, 4, 6, 8. Duplicates merge, which leaves 2,
    // 3, 4, 6, 8, so 5 and 7 are not on offer.
    const struct
    {
        int cores, threads;
        QStringList items;
    } cases[] = {
        {4, 2, {"2", "3", "4", "6", "8"}},
        {6, 2, {"2", "3", "4", "5", "6", "8", "10", "12"}},
        {1, 2, {"2"}},
        {3, 1, {"2", "3"}},
    };
    for (const auto& c : cases) {
        ZuiGroupBoxSettingsCpu g;
        g.setProcessor(c.cores, c.threads);
        EXPECT_EQ(Items(Child<QComboBox>(g, "comboBoxMultiCore")), c.items) << c.cores << "x" << c.threads;
    }
    ZuiGroupBoxSettingsCpu machine;
    EXPECT_EQ(Child<QLabel>(machine, "labelCPUName")->text(), ZSystemInfo::ProcessorName());
}

TEST(ZuiGroupBoxSettingsCpu, ThreadCountRoundTripsAndFallsBackToAllThreads)
{
    ZuiGroupBoxSettingsCpu g;
    g.setProcessor(4, 2);
    auto* combo = Child<QComboBox>(g, "comboBoxMultiCore");
    auto* mono = Child<QRadioButton>(g, "radioButtonMonoCore");
    auto* multi = Child<QRadioButton>(g, "radioButtonMultiCore");

    // The columns are the count set, the state of the single-core button, the text of the list and
    // the count read back. 0 asks for all threads, which is 8 here. 1 checks the single-core
    // button while the list still shows 8. 7 is no product of the 4 cores and 2 threads, so
    // nothing is selected and the count reads as 8. The rows run on one box, so each starts from
    // the state the row before left.
    const struct
    {
        int set;
        bool mono;
        QString shown;
        int read;
    } cases[] = {
        {0, false, "8", 8}, {1, true, "8", 1}, {6, false, "6", 6}, {2, false, "2", 2}, {7, false, "", 8},
    };
    for (const auto& c : cases) {
        g.setThreadCount(c.set);
        EXPECT_EQ(mono->isChecked(), c.mono) << c.set;
        EXPECT_EQ(multi->isChecked(), !c.mono) << c.set;
        EXPECT_EQ(combo->isEnabled(), !c.mono) << c.set;
        EXPECT_EQ(combo->currentIndex() < 0 ? QString() : combo->currentText(), c.shown) << c.set;
        EXPECT_EQ(g.threadCount(), c.read) << c.set;
    }

    // The buttons are switched directly here, without setThreadCount, so the list has to follow
    // the buttons themselves.
    mono->setChecked(true);
    EXPECT_FALSE(combo->isEnabled());
    multi->setChecked(true);
    EXPECT_TRUE(combo->isEnabled());
}

TEST(ZuiGroupBoxSettingsCpu, OneCoreWithOneThreadOffersNothing)
{
    ZuiGroupBoxSettingsCpu g;
    // The only product is 1, which is not offered. The multi-core button stays checked although it
    // is disabled, yet the count must still read as 1.
    g.setProcessor(1, 1);
    EXPECT_FALSE(Child<QComboBox>(g, "comboBoxMultiCore")->isEnabled());
    EXPECT_FALSE(Child<QRadioButton>(g, "radioButtonMultiCore")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(g, "radioButtonMultiCore")->isChecked());
    g.setThreadCount(0);
    EXPECT_EQ(g.threadCount(), 1);
}

// General page

namespace
{
// Gives each test a fresh record published as the current settings, two existing folders named old
// and new, and an emptied store. The fixture owns the record, so a test can change it before
// building a page and inspect it after an accept.
class UIGeneralSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZuiKit::Init(nullptr);
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("UIGeneralSettingsTest"));
        // Settings in user scope outlive the process, so values left by an earlier run are wiped
        // first.
        store->settings().clear();
        ASSERT_TRUE(folders.isValid());
        QDir(folders.path()).mkpath(QStringLiteral("old"));
        QDir(folders.path()).mkpath(QStringLiteral("new"));
        record.tempFolders = {folders.filePath(QStringLiteral("old"))};
        record.language = QStringLiteral("en_US");
        record.cpu = 1;
        // Theme, file dialog and GPU choice are the opposite of the defaults, which are the dark
        // theme, true and false. A page that showed defaults instead of this record would be
        // noticed.
        record.theme = QStringLiteral("style_sheet2.qss");
        record.systemDialog = false;
        record.gpuEnabled = true;
        AppSettings::SetInstance(&record);
    }
    void TearDown() override
    {
        // The record is destroyed with the fixture after this method, so it is withdrawn first.
        AppSettings::SetInstance(nullptr);
        ZuiKit::Shutdown();
    }

    QTemporaryDir folders;
    std::unique_ptr<ZSettingsManager> store;
    AppSettings record;
};
}

TEST_F(UIGeneralSettingsTest, ShowsTheRecordWithMarkedGroups)
{
    UIGeneralSettings page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("General"));
    // The star ties a title to the restart note checked below. The GPU group carries none, so its
    // choice is not announced as needing a restart.
    EXPECT_EQ(Child<ZuiGroupBoxSettingsCpu>(page, "groupBoxCpu")->title(), QStringLiteral("Number of CPU *"));
    EXPECT_EQ(Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")->title(),
              QStringLiteral("Temporary folders *"));
    EXPECT_EQ(Child<ZuiGroupBoxSettingsLanguages>(page, "groupBoxLanguages")->title(), QStringLiteral("Language *"));
    EXPECT_EQ(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->title(), QStringLiteral("Theme *"));
    EXPECT_EQ(Child<QGroupBox>(page, "groupBoxGpu")->title(), QStringLiteral("GPU processing"));
    EXPECT_EQ(Child<QLabel>(page, "m_lbRestart")->text(),
              QStringLiteral("* You need to restart the application for the changes to take effect."));

    EXPECT_EQ(Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")->folders(), record.tempFolders);
    EXPECT_EQ(Child<ZuiGroupBoxSettingsCpu>(page, "groupBoxCpu")->threadCount(), 1);
    EXPECT_EQ(Child<ZuiGroupBoxSettingsLanguages>(page, "groupBoxLanguages")->currentLanguage(), QStringLiteral("en_US"));
    // The record stores a file name and the box shows a display name: style_sheet2.qss stands for
    // Light theme, style_sheet.qss for Dark theme.
    EXPECT_EQ(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->currentTheme(), QStringLiteral("Light theme"));
    EXPECT_FALSE(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->useSystemFileBrowser());
    EXPECT_TRUE(Child<QCheckBox>(page, "checkBoxGpu")->isChecked());
}

TEST_F(UIGeneralSettingsTest, AcceptWritesTheRecordAndRejectShowsItAgain)
{
    UIGeneralSettings page;
    auto* themes = Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme");
    Child<QComboBox>(*themes, "comboBoxThemes")->setCurrentIndex(0); // "Dark theme"
    Child<QCheckBox>(*themes, "m_OptimizedFileBrowserCheckbox")->setChecked(true);
    // This edit is not repeated after the reject. That record.cpu is still 1 after the accept
    // shows that the reject put the processor group back too.
    Child<ZuiGroupBoxSettingsCpu>(page, "groupBoxCpu")->setThreadCount(0);
    Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")
        ->setFolders({folders.filePath(QStringLiteral("new"))});

    EXPECT_TRUE(page.pageReject());
    EXPECT_EQ(themes->currentTheme(), QStringLiteral("Light theme"));
    EXPECT_EQ(Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")->folders(), record.tempFolders);
    EXPECT_EQ(record.theme, QStringLiteral("style_sheet2.qss"));

    // The reject filled the widgets from the record again, so the edits have to be made a second
    // time before they can be accepted.
    Child<QComboBox>(*themes, "comboBoxThemes")->setCurrentIndex(0);
    Child<QCheckBox>(*themes, "m_OptimizedFileBrowserCheckbox")->setChecked(true);
    Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")
        ->setFolders({folders.filePath(QStringLiteral("new"))});
    EXPECT_TRUE(page.pageAccept());
    EXPECT_EQ(record.theme, QStringLiteral("style_sheet.qss"));
    EXPECT_TRUE(record.systemDialog);
    EXPECT_EQ(record.cpu, 1);
    EXPECT_EQ(record.tempFolders, QStringList{folders.filePath(QStringLiteral("new"))});
    EXPECT_TRUE(record.gpuEnabled);
}

TEST_F(UIGeneralSettingsTest, ChangingTheTemporaryFoldersLeavesTheirContentAlone)
{
    const QString old = folders.filePath(QStringLiteral("old"));
    Touch(old + QStringLiteral("/other-program.tmp"));
    QDir(old).mkpath(QStringLiteral("QSD-private"));
    Touch(old + QStringLiteral("/QSD-private/block"));
    // The manager starts on the old folder, as in a running program, so that the test can see
    // whether accepting reaches it. The instance is shared by the whole process and is released at
    // the end.
    TempFileManager::InitInstance(nullptr);
    TempFileManager::instance()->SetFolders(record.tempFolders);

    UIGeneralSettings page;
    Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")
        ->setFolders({folders.filePath(QStringLiteral("new"))});
    ASSERT_TRUE(page.pageAccept());
    EXPECT_TRUE(QFile::exists(old + QStringLiteral("/other-program.tmp")));
    EXPECT_TRUE(QFile::exists(old + QStringLiteral("/QSD-private/block")));
    // The running program keeps its folders until the next start.
    EXPECT_EQ(TempFileManager::instance()->Folders(), QStringList{old});
    TempFileManager::ReleaseInstance();
}

TEST_F(UIGeneralSettingsTest, UnknownStyleSheetShowsWhatTheListLeftAndAcceptTakesIt)
{
    record.theme = QStringLiteral("custom.qss");
    UIGeneralSettings page;
    auto* themes = Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme");
    // Which theme an unknown file leaves selected is not fixed here. The test reads it first and
    // then requires the accept to agree: no name keeps custom.qss, and a shown theme stores the
    // file that belongs to it.
    const QString shown = themes->currentTheme();
    page.pageAccept();
    if (shown.isEmpty())
        EXPECT_EQ(record.theme, QStringLiteral("custom.qss"));
    else
        EXPECT_EQ(record.theme, shown == QStringLiteral("Dark theme") ? QStringLiteral("style_sheet.qss")
                                                                      : QStringLiteral("style_sheet2.qss"));

    // No name selected at all keeps the stored file.
    record.theme = QStringLiteral("custom.qss");
    Child<QComboBox>(*themes, "comboBoxThemes")->setCurrentIndex(-1);
    page.pageAccept();
    EXPECT_EQ(record.theme, QStringLiteral("custom.qss"));
}

TEST_F(UIGeneralSettingsTest, RestoreShowsTheDefaultsWithoutStoringThem)
{
    UIGeneralSettings page;
    // Restoring fills the widgets only. The record checks below must still find the fixture's
    // values, and the reject afterwards has to return to those, not to the defaults.
    page.pageRestore();
    const AppSettings defaults;
    EXPECT_EQ(Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")->folders(), defaults.tempFolders);
    EXPECT_EQ(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->currentTheme(), QStringLiteral("Dark theme"));
    EXPECT_TRUE(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->useSystemFileBrowser());
    EXPECT_FALSE(Child<QCheckBox>(page, "checkBoxGpu")->isChecked());
    EXPECT_EQ(record.theme, QStringLiteral("style_sheet2.qss"));
    EXPECT_EQ(record.tempFolders, QStringList{folders.filePath(QStringLiteral("old"))});

    page.pageReject();
    EXPECT_EQ(Child<ZuiGroupBoxSettingsThemes>(page, "groupBoxTheme")->currentTheme(), QStringLiteral("Light theme"));
    EXPECT_TRUE(Child<QCheckBox>(page, "checkBoxGpu")->isChecked());
}

TEST_F(UIGeneralSettingsTest, WithoutGpuProcessingTheChoiceIsUnusableButKept)
{
    // This build reports the missing GPU processing in every new record.
    EXPECT_FALSE(AppSettings().gpuMissingFeatures.isEmpty());
    // A text in this field marks GPU processing as unavailable. The box is then disabled but goes
    // on showing the stored choice, and accepting has to write that choice back as true.
    record.gpuMissingFeatures = QStringLiteral("No GPU processing.");
    UIGeneralSettings page;
    auto* gpu = Child<QCheckBox>(page, "checkBoxGpu");
    EXPECT_FALSE(gpu->isEnabled());
    EXPECT_TRUE(gpu->isChecked());
    // The report stays reachable when the processing is missing, since it is what tells the user
    // the reason.
    EXPECT_TRUE(Child<QPushButton>(page, "pushButtonGpuCheck")->isEnabled());
    page.pageAccept();
    EXPECT_TRUE(record.gpuEnabled);

    record.gpuMissingFeatures.clear();
    UIGeneralSettings usable;
    EXPECT_TRUE(Child<QCheckBox>(usable, "checkBoxGpu")->isEnabled());
}

TEST_F(UIGeneralSettingsTest, CheckOpensTheGpuReport)
{
    record.gpuMissingFeatures = QStringLiteral("<b>No GPU processing.</b>");
    UIGeneralSettings page;
    // The answer is armed before the click because a modal dialog runs its own event loop, and
    // click() returns only once it is closed. The callback copies the text and presses Ok while
    // the dialog still exists; the copies are checked afterwards.
    auto seen = AnswerNextModal<UIGpuSettings>([](UIGpuSettings* d, ModalSeen& s) {
        s.text = d->findChild<QTextEdit*>(QStringLiteral("textEditFeatures"))->toPlainText();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Child<QPushButton>(page, "pushButtonGpuCheck")->click();
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("GPU settings"));
    EXPECT_EQ(seen->text, QStringLiteral("No GPU processing."));
    // No dialog may stay behind as a child of the page, or one more would pile up with each press
    // of the button.
    EXPECT_EQ(page.findChildren<UIGpuSettings*>().size(), 0);
}

TEST_F(UIGeneralSettingsTest, AcceptedValuesAreReadBackAtTheNextStart)
{
    {
        UIGeneralSettings page;
        Child<ZuiGroupBoxSettingsCpu>(page, "groupBoxCpu")->setThreadCount(0);
        Child<ZuiGroupBoxSettingsTempFolders>(page, "groupBoxTempFolders")
            ->setFolders({folders.filePath(QStringLiteral("new")), folders.filePath(QStringLiteral("old"))});
        Child<QCheckBox>(page, "checkBoxGpu")->setChecked(false);
        ZuiDialogSettings dialog;
        dialog.setPages({&page});
        ExecWith(dialog, [&] { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
        // The page lives on the stack, and the dialog, declared later, is destroyed before it. A
        // QObject deletes its children, so the page must have no parent by then.
        page.setParent(nullptr);
    }
    // Pressing Ok only filled the record; this step writes it to the store that the second manager
    // below reads.
    record.Save(*store);

    // The next start: a fresh record published, then loaded from the store.
    AppSettings next;
    AppSettings::SetInstance(&next);
    ZSettingsManager reopened(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("UIGeneralSettingsTest"));
    next.Load(reopened);
    EXPECT_EQ(next.tempFolders,
              (QStringList{folders.filePath(QStringLiteral("new")), folders.filePath(QStringLiteral("old"))}));
    EXPECT_EQ(next.theme, QStringLiteral("style_sheet2.qss"));
    EXPECT_FALSE(next.systemDialog);
    EXPECT_FALSE(next.gpuEnabled);
    // 0 (all threads) was shown as the largest count on offer, which is what is stored.
    ZuiGroupBoxSettingsCpu largest;
    // The largest count depends on the machine, so a new group box supplies the expected value
    // instead of a fixed number.
    largest.setThreadCount(0);
    EXPECT_EQ(next.cpu, largest.threadCount());
    UIGeneralSettings shown;
    EXPECT_EQ(Child<ZuiGroupBoxSettingsTempFolders>(shown, "groupBoxTempFolders")->folders(), next.tempFolders);
    EXPECT_EQ(Child<ZuiGroupBoxSettingsThemes>(shown, "groupBoxTheme")->currentTheme(), QStringLiteral("Light theme"));
}

// GPU report

TEST(UIGpuSettings, ShowsTheTwoReportTextsOnTheFirstTab)
{
    AppSettings record;
    AppSettings::SetInstance(&record);
    // The first row shows that an empty list of missing features is replaced by a sentence, while
    // empty properties stay empty. The second shows that a given text appears as it is.
    const struct
    {
        const char* properties;
        const char* missing;
        const char* featuresShown;
    } cases[] = {
        {"", "", "All needed features are supported."},
        {"<i>Card</i> 2 GB", "Double precision", "Double precision"},
    };
    for (const auto& c : cases) {
        record.gpuProperties = QString::fromLatin1(c.properties);
        record.gpuMissingFeatures = QString::fromLatin1(c.missing);
        UIGpuSettings d;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("GPU settings"));
        auto* tabs = d.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->currentIndex(), 0);
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("Graphic properties"));
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("Missing features"));
        // The properties may hold markup, so the expected text goes through the same HTML
        // conversion: the second row reads Card 2 GB in plain text.
        EXPECT_EQ(d.findChild<QTextEdit*>(QStringLiteral("textEditProperties"))->toPlainText(),
                  QTextDocumentFragment::fromHtml(QString::fromLatin1(c.properties)).toPlainText());
        EXPECT_TRUE(d.findChild<QTextEdit*>(QStringLiteral("textEditProperties"))->isReadOnly());
        EXPECT_EQ(d.findChild<QTextEdit*>(QStringLiteral("textEditFeatures"))->toPlainText(),
                  QString::fromLatin1(c.featuresShown));
    }
    // The default record of this build tells that there is no GPU processing.
    record = AppSettings();
    UIGpuSettings d;
    EXPECT_EQ(d.findChild<QTextEdit*>(QStringLiteral("textEditFeatures"))->toPlainText(),
              QStringLiteral("This build has no GPU processing."));
    AppSettings::SetInstance(nullptr);
}

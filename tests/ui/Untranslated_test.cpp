// The user's task in German and French (import, synchronise, stitch, render, batch, save):
// every page and dialog on the way is walked once in English and once in the language,
// and a text that stays English is listed, with where it is. Installs translators for this
// whole program.
//
// To add a page or dialog: a row in Surfaces() that opens it and walks it. A text that is
// rightly the same in a language (a name, a unit) goes into SameInLanguage; a text the
// program fills in (file names, times) into the ignored object names.
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UIBlendSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTranslator>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <functional>
#include <map>

namespace
{
// Texts that are the same word in the language.
const std::map<QString, QStringList> SameInLanguage = {
    {QStringLiteral("de"),
     {"Panorama", "Video", "Format", "Standard", "Fusion", "Linear", "Mp4", "Blog", "Facebook", "Twitter", "Google+",
      "YouTube", "Flickr", "Zelvan 2013-2026", "OK", "NTSC", "PAL"}},
    {QStringLiteral("fr"),
     {"Panorama", "Format", "Standard", "Fusion", "Mp4", "Documentation", "Forums", "Blog", "Facebook", "Twitter",
      "Google+", "YouTube", "Flickr", "Zelvan 2013-2026", "OK", "Compression :", "Max", "NTSC", "PAL"}},
};

// Widgets whose text the program fills in: the processor; the program's name as the title;
// the languages, each by its own name.
const QStringList IgnoredObjects = {"MainWindow", "labelCPUName", "comboBoxLanguage"};
// Names that are not words of a language: the encoding presets', the picture formats' and
// the files'.
const QRegularExpression Names(QStringLiteral("^(BD )?H\\.264 |\\(\\*\\.[a-z]+|\\.(mp4|mov|pano|qvid|tif)$"));

// Everything the user can read in a window, by where it is.
using Texts = QMap<QString, QString>;

// Tests the widget and each parent below top, so a label in a hidden panel counts as hidden too.
// It asks isHidden and not isVisible, because a widget on a page that is not in front is invisible
// without being hidden itself. A stack hides all its pages but one, so hidden children of a
// QStackedWidget pass; QTabWidget keeps its pages in such a stack, which covers tabs as well. The
// state of top does not matter.
bool Shown(const QWidget* w, const QWidget* top)
{
    // Pages of a stack or of tabs are reached by choosing them; other hidden parts are not.
    for (const QWidget* p = w; p && p != top; p = p->parentWidget())
        if (p->isHidden() && !qobject_cast<const QStackedWidget*>(p->parentWidget()))
            return false;
    return true;
}

// Builds a path of object names from the outermost parent down, for instance
// MainWindow/groupBox/label. Unnamed objects and Qt's internal ones are left out, so different
// widgets can share a path, and Walk adds a number to tell them apart.
QString Place(const QObject* o)
{
    QStringList names;
    for (; o; o = o->parent())
        if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_")))
            names.prepend(o->objectName());
    return names.join(QLatin1Char('/'));
}

// Keeps a text only if it has something to translate. Markup is removed first, so that tag names
// do not count as letters. Fewer than two Latin letters means a number, a sign or a single-letter
// label. Names then drops file names such as ref.pano and presets that begin with H.264, whereas
// "Best of H.264" is kept, as its first words need a translation.
void Add(Texts& texts, const QString& place, QString text)
{
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text = text.trimmed();
    if (text.count(QRegularExpression(QStringLiteral("[A-Za-z]"))) >= 2 && !Names.match(text).hasMatch())
        texts.insert(place, text);
}

// Collects the texts of one window under keys that do not depend on the language, so that two
// walks can be compared entry by entry. The running number is raised only for widgets that are
// walked, so the keys agree as long as both walks meet the same widgets in the same order.
Texts Walk(QWidget* top)
{
    Texts texts;
    if (!IgnoredObjects.contains(top->objectName()))
        Add(texts, Place(top) + QStringLiteral("#title"), top->windowTitle());
    QList<QWidget*> all = top->findChildren<QWidget*>();
    // findChildren does not return the window itself, so it is added by hand.
    all.prepend(top);
    int n = 0;
    for (QWidget* w : all)
    {
        if (!Shown(w, top) || IgnoredObjects.contains(w->objectName()))
            continue;
        const QString at = Place(w) + QStringLiteral("#%1").arg(n++);
        if (auto* l = qobject_cast<QLabel*>(w))
            Add(texts, at, l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            Add(texts, at, b->text());
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            Add(texts, at, g->title());
        else if (auto* c = qobject_cast<QComboBox*>(w))
        {
            // Every item is taken, not just the chosen one, since the user reads the others when
            // the list opens.
            for (int i = 0; i < c->count(); ++i)
                Add(texts, at + QStringLiteral("/item%1").arg(i), c->itemText(i));
        }
        else if (auto* t = qobject_cast<QTabWidget*>(w))
        {
            for (int i = 0; i < t->count(); ++i)
                Add(texts, at + QStringLiteral("/tab%1").arg(i), t->tabText(i));
        }
        else if (auto* table = qobject_cast<QTableWidget*>(w))
        {
            for (int i = 0; i < table->columnCount(); ++i)
                if (QTableWidgetItem* h = table->horizontalHeaderItem(i))
                    Add(texts, at + QStringLiteral("/column%1").arg(i), h->text());
        }
        else if (auto* bar = qobject_cast<QMenuBar*>(w))
        {
            for (QAction* m : bar->actions())
            {
                // The key contains the menu's own text. A translated menu therefore lies under
                // another key and is not found in the comparison, which counts as translated; one
                // left in English keeps its key and its value and is listed.
                Add(texts, at + QLatin1Char('/') + m->text(), m->text());
                if (QMenu* menu = m->menu())
                    for (QAction* a : menu->actions())
                        Add(texts, at + QLatin1Char('/') + Place(a), a->text());
            }
        }
    }
    return texts;
}

// A reference panorama of the two videos' first frames, named as stitching names them.
QString SavePano(const ScratchDir& dir)
{
    // The names are those of the test videos with a frame number in front and .tif behind, which
    // is how the panorama is matched to cam_a.mp4 and cam_b.mp4. The format is given to save()
    // explicitly, because it would otherwise be chosen from the .tif ending.
    for (const char* name : {"000000-cam_a.mp4.tif", "000000-cam_b.mp4.tif"})
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(40, 90, 200));
        picture.save(dir.File(QLatin1String(name)), "PNG");
    }
    // Both paths go in through a single arg() call, which replaces the two markers in one pass, so
    // a percent sign in the scratch path is not taken for a marker.
    const QString text =
        QStringLiteral("<Version><FileModel> 1.31 </FileModel></Version>\n"
                       "<FinalRender><FileType> jpg </FileType><FileCompression> 12 </FileCompression>"
                       "<FileDepth> 8 </FileDepth><DPI> 72 </DPI><BlendMode> 2 </BlendMode>"
                       "<MultibandLevel> -2 </MultibandLevel><Graphcut> 1 </Graphcut>"
                       "<OutputPercent> 100 </OutputPercent><NCols> 2000 </NCols><NRows> 1000 </NRows>"
                       "</FinalRender>\n"
                       "<Image><FullFilename> %1 </FullFilename></Image>"
                       "<Camera><Model> 0 </Model><Yaw> 0 </Yaw><F> 60 </F></Camera><Color/>\n"
                       "<Image><FullFilename> %2 </FullFilename></Image>"
                       "<Camera><Model> 0 </Model><Yaw> 0.5 </Yaw><F> 60 </F></Camera><Color/>\n"
                       "<Thumbnail></Thumbnail>\r\n\r\n")
            .arg(dir.File(QStringLiteral("000000-cam_a.mp4.tif")), dir.File(QStringLiteral("000000-cam_b.mp4.tif")));
    QFile f(dir.File(QStringLiteral("ref.pano")));
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
    // The file is closed when f goes out of scope, so its content is complete once the caller has
    // the path.
    return f.fileName();
}

// Opens the advanced panels, so that what they hold is walked too.
void OpenAdvanced(QWidget* top)
{
    // Shown() skips hidden panels, so this has to run before Walk.
    for (UIBlendSettings* g : top->findChildren<UIBlendSettings*>())
        g->setAdvancedVisible(true);
}

// One window or dialog to read. The name is the key under which the English and the translated
// walk are matched, and it appears in the failure text. The function gets the main window left by
// the rows before it, so it has to close what it opened.
struct Surface
{
    const char* name;
    std::function<Texts(MainWindow&)> walk;
};

// The rows run in this order on one main window. The panorama's path is captured by value, so the
// returned functions do not depend on the caller's string.
std::vector<Surface> Surfaces(const QString& pano)
{
    return {
        {"main window", [](MainWindow& w) { return Walk(&w); }},
        {"synchronisation",
         [](MainWindow& w) {
             w.form().pushButtonAdjustSync->click();
             Texts t = Walk(w.soundSync);
             // Headings whole in every language.
             auto* table = w.soundSync->findChild<QTableWidget*>();
             // Runs in each language, because a translated heading may be wider than the English
             // one. The width of a column has to be at least the width of its text in the header's
             // font.
             for (int i = 0; table && i < table->columnCount(); ++i)
                 if (QTableWidgetItem* h = table->horizontalHeaderItem(i))
                     EXPECT_GE(table->horizontalHeader()->sectionSize(i),
                               table->horizontalHeader()->fontMetrics().horizontalAdvance(h->text()))
                         << "heading cut: " << h->text().toStdString();
             w.soundSync->hide();
             return t;
         }},
        {"settings dialog",
         [](MainWindow& w) {
             OpenAdvanced(w.settingsDialog);
             w.settingsDialog->show();
             Texts t = Walk(w.settingsDialog);
             w.settingsDialog->hide();
             return t;
         }},
        {"render dialog",
         [pano](MainWindow& w) {
             // Filled from inside the modal dialog through a reference. That works because the
             // click below returns only after the dialog is closed, while this variable still
             // exists.
             Texts t;
             // Importing the videos left out the panorama made from others: back it comes.
             if (!w.project->GetPanos().contains(pano))
             {
                 auto answers = AnswerEveryMessageBox({QMessageBox::No, QMessageBox::Ok}, 3000);
                 w.onDragPano({pano});
             }
             // The render button needs a selected panorama, so the scene item is looked up by its
             // path and selected as a user's click would do.
             for (QGraphicsItem* i : w.panoScene->items())
                 if (auto* p = dynamic_cast<GraphicsItemPano*>(i); p && p->path() == pano)
                     p->setSelected(true);
             // Armed before the click, since the modal dialog blocks it. Rejecting the dialog
             // after the walk closes it without starting a render.
             auto seen = AnswerNextModal<ZuiDialogSettings>([&t](ZuiDialogSettings* d, ModalSeen&) {
                 OpenAdvanced(d);
                 t = Walk(d);
                 d->reject();
             });
             w.form().pushButtonProcessPanorama->click();
             // If no dialog came, the texts would merely be empty; this count names the reason.
             EXPECT_EQ(seen->count, 1) << "no render dialog";
             return t;
         }},
        {"help dialog",
         [](MainWindow& w) {
             ZuiDialogHelp help(&w);
             help.show();
             return Walk(&help);
         }},
    };
}

// Messages of the task that come in message boxes and in the progress line.
struct Message
{
    const char* context;
    const char* text;
};
// These texts appear only in situations the walk does not produce, so they are looked up in the
// catalogues directly. Context and text have to match the program's source strings exactly: a
// lookup that finds nothing returns the text itself, and the entry is then reported as left in
// English.
const Message Messages[] = {
    {"MainWindow", "The project %1 cannot be opened."},
    {"MainWindow", "Video files of the project cannot be found:"},
    {"MainWindow", "Look in a folder..."},
    {"MainWindow", "The folder the videos are in now"},
    {"MainWindow", "The reference panorama %1 is now made from other videos and has been removed."},
    {"MainWindow", "These reference panoramas were made from other videos and are left out:"},
    {"MainWindow", "These reference panoramas cannot be rendered until the videos are back:"},
    {"MainWindow", "The project has been modified. Save the changes?"},
    {"MainWindow", "The prepared batch jobs have not been rendered. Close anyway?"},
    {"MainWindow", "These batch jobs are lost: %1. Cancel keeps them; render them first with the batch button."},
    {"MainWindow", "A task is running. Abort it?"},
    {"MainWindow", "The batch jobs not yet rendered are lost with it: %1"},
    {"MainWindow", "A prepared batch job already renders to %1. Replace that job?"},
    {"MainWindow", "%1 already exists. Replace it?"},
    {"MainWindow", "Batch job %1 of %2: %3"},
    {"MainWindow", "The new videos replace the project's videos. This goes:"},
    {"MainWindow", "The reference panorama %1 brings its own videos (%2), which replace the project's videos. This goes:"},
    {"MainWindow", "Synchronisation offsets: %1"},
    {"MainWindow", "In and Out: %1 s to %2 s"},
    {"MainWindow", "Reference panoramas: %1"},
    {"MainWindow", "The project has unsaved changes."},
    {"MainWindow", "Replace the videos"},
    {"MainWindow", "Save, then replace"},
    {"MainWindow", "These files are not of a video type that can be read and are left out:"},
    {"MainWindow", "The picture %1 could not be written."},
    {"MainWindow", "Render finished: %1"},
    {"MainWindow", "Render stopped: the frames written so far are in %1."},
    {"MainWindow", "Creating some references panoramas"},
    {"MainWindow", "Stitching videos like reference panorama"},
    {"MainWindow", "Prepare batch rendering task"},
    {"MainWindow", "Error message"},
    {"PanoVideo", "Elapsed time:"},
    {"PanoVideo", "Remaining time:"},
    {"PanoVideo", "The videos have no frame in common at their offsets"},
    {"UIPanoSettings", "%1 is more than the largest width, %2 pixels."},
    {"UIPanoSettings", "The width can be %1 to %2 pixels."},
};

class Untranslated : public ::testing::Test
{
protected:
    // Set up once for all tests of the suite. The rules object is static because this function is,
    // and because its address stays registered between tests. The tear-down undoes the steps in
    // reverse order.
    static void SetUpTestSuite()
    {
        ZuiKit::Init(nullptr);
        EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
        VideoModule::Init();
        VideoOutputRules::SetGlobal(&rules);
        Application::SetSearchPaths();
    }
    static void TearDownTestSuite()
    {
        VideoOutputRules::SetGlobal(nullptr);
        VideoModule::Shutdown();
        EngineGlobals::Release();
        ZuiKit::Shutdown();
    }
    void SetUp() override
    {
        // The store is emptied before the date is written, or the date would be wiped with the
        // rest.
        ApplicationStore()->settings().clear();
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
        videos = {dir.File(QStringLiteral("cam_a.mp4")), dir.File(QStringLiteral("cam_b.mp4"))};
        // False if either video could not be made. WalkIn then leaves out the import of the videos
        // and still walks the surfaces.
        withVideos = SyntheticVideo::Make(videos[0], 10) && SyntheticVideo::Make(videos[1], 10);
        pano = SavePano(dir);
    }
    void TearDown() override
    {
        DropPendingModalAnswers();
        // Asking for English removes the installed catalogues from the application, so the next
        // test starts without them.
        Speak(QStringLiteral("en"));
    }

    // The program's, the kit's and Qt's catalogues of a language, as start-up loads them;
    // none for English.
    void Speak(const QString& code)
    {
        // The old catalogues are taken out before the new ones go in; otherwise a text missing in
        // French could be answered by the German catalogue and pass as translated.
        for (auto& t : translators)
            QCoreApplication::removeTranslator(t.get());
        translators.clear();
        if (code == QLatin1String("en"))
            return;
        // Qt asks the translator installed last first, so the program's own catalogue is asked
        // after the others. A catalogue that does not load is skipped, and only a language without
        // any fails.
        for (const char* base : {"QuillisVideo", "ZUI", "DAzido", "qtbase", "qt"})
        {
            auto t = std::make_unique<QTranslator>();
            if (t->load(QStringLiteral("%1_%2").arg(QLatin1String(base), code), QStringLiteral(":/Translation")))
            {
                QCoreApplication::installTranslator(t.get());
                // installTranslator does not take ownership, so the list keeps the translators
                // alive while they are in use.
                translators.push_back(std::move(t));
            }
        }
        ASSERT_FALSE(translators.empty()) << "no catalogue for " << code.toStdString();
    }

    // Each surface's texts in the language.
    std::map<std::string, Texts> WalkIn(const QString& code)
    {
        // The language is set before the main window is built, so that texts assigned during
        // construction are already translated. Each walk gets a new window for the same reason.
        Speak(code);
        std::map<std::string, Texts> all;
        MainWindow w;
        w.show();
        if (withVideos)
            w.onDragVideo(videos);
        auto answers = AnswerEveryMessageBox({QMessageBox::Yes, QMessageBox::Ok}, 3000);
        w.onDragPano({pano});
        for (const Surface& s : Surfaces(pano))
            all[s.name] = s.walk(w);
        // Answers that no box asked for are dropped, so they cannot reply to a box of the next
        // walk.
        DropPendingModalAnswers();
        // The imports changed the project. The flag is cleared before the window is destroyed at
        // the end of this function, when no answer is waiting for a question about saving.
        w.projectModified = false;
        return all;
    }

    static inline VideoOutputRules rules;
    std::vector<std::unique_ptr<QTranslator>> translators;
    ScratchDir dir;
    QStringList videos;
    bool withVideos = false;
    QString pano;
};
} // namespace

TEST_F(Untranslated, NoEnglishIsLeftOnThePagesOfTheTaskInGermanAndFrench)
{
    const std::map<std::string, Texts> english = WalkIn(QStringLiteral("en"));
    // A surface without texts would leave nothing to compare and pass unnoticed, so emptiness is a
    // failure of its own.
    for (const auto& [surface, texts] : english)
        EXPECT_FALSE(texts.isEmpty()) << surface << ": nothing walked";
    for (const QString code : {QStringLiteral("de"), QStringLiteral("fr")})
    {
        SCOPED_TRACE(code.toStdString());
        const std::map<std::string, Texts> translated = WalkIn(code);
        // at() throws for a language without an entry, so a language added to the loop also needs
        // a row in SameInLanguage, even an empty one.
        const QStringList& same = SameInLanguage.at(code);
        QStringList left;
        for (const auto& [surface, texts] : english)
        {
            const Texts& there = translated.at(surface);
            // A key missing in the other walk gives an empty string, which never equals an English
            // text because Add stores none without letters. So an entry is listed only if the same
            // place shows the same words and they are not excused for this language.
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                if (there.value(it.key()) == it.value() && !same.contains(it.value()))
                    left << QStringLiteral("%1: %2 \"%3\"").arg(QString::fromStdString(surface), it.key(), it.value());
        }
        for (const Message& m : Messages)
        {
            const QString source = QString::fromUtf8(m.text);
            // translate() returns the source text when no catalogue has an entry. SameInLanguage
            // is not consulted here, so a message translated by the identical words would be
            // listed too.
            if (QCoreApplication::translate(m.context, m.text) == source)
                left << QStringLiteral("message %1: \"%2\"").arg(QLatin1String(m.context), source);
        }
        // The findings are gathered first and reported in a single failure per language, so one
        // run shows the whole list of places to translate.
        EXPECT_TRUE(left.isEmpty()) << left.size() << " texts left in English:\n"
                                    << left.join(QLatin1Char('\n')).toStdString();
    }
}

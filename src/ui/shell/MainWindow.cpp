// The main window's frame: its widgets, start-up and end, layout, settings and the help menu.
#include "ui/shell/MainWindow.h"

#include "DAzido/Version.h"
#include "DAzido/ZSettingsManager.h"
#include "ui/kit/ZuiDeployment.h"
#include "ui/kit/ZuiDialogAboutThirdParty.h"
#include "ui/kit/ZuiDialogAppUpdate.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiStatusBar.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UIBlendSettings.h"
#include "ui/settings/UIGeneralSettings.h"
#include "ui/settings/UIPresetsSettings.h"
#include "ui/settings/UIVideoSettings.h"
#include "ui/settings/UIPanoSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/CrashReporting.h"
#include "ui/shell/MainWindowDetail.h"
#include "ui/shell/ZAppIdentity.h"
#include "ui/shell/ZUpdateManager.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoStitcherPreview.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QGraphicsWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace MainWindowDetail
{
// The spacer asks for no width of its own but may expand, so in a row it takes the width the
// buttons before it leave and keeps them at the left. The layout that receives it through addItem
// owns it.
QSpacerItem* HorizontalSpacer()
{
    return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The object name is more than a label: setupForm ends with connectSlotsByName, which ties a slot
// such as on_actionExit_triggered to the child of exactly that name. The parent owns the action.
QAction* NewAction(QObject* parent, const char* name, const QString& text)
{
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setText(text);
    return action;
}

// The letter after a single '&' (an "&&" is a plain '&'); a null character without one.
QChar MnemonicOf(const QString& text)
{
    // The loop stops one short of the end, so at(i + 1) is valid and a lone '&' in last place
    // counts for nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
    {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        // Returned in lower case, because AssignMnemonics compares letters without regard to case.
        if (text.at(i + 1).isLetterOrNumber())
            return text.at(i + 1).toLower();
        // Steps over the second half of the pair, so that its '&' is not taken for a marker: in
        // "A&&B &C" the pair at 1 and 2 is passed over and the '&' at 5 gives 'c'.
        if (text.at(i + 1) == QLatin1Char('&'))
            ++i;
    }
    return QChar();
}
}

// Works in two walks over the menu's entries, first collecting the letters already given, then
// marking the entries that have none. Letters are kept apart within one menu, not between menus,
// and the menu must hold its entries before the call.
void MainWindow::AssignMnemonics(QMenu* menu)
{
    using namespace MainWindowDetail;
    // Worked out from the texts as translated, so that every language has its own: the
    // ones a translation gives are kept, the others take the first free letter that
    // starts a word, else any free letter.
    QList<QChar> used;
    // This walk has to finish before a letter is handed out; otherwise an early entry could take
    // the letter that a later entry brings with its own text.
    for (QAction* a : menu->actions())
        if (const QChar m = MnemonicOf(a->text()); !m.isNull())
            used.append(m);
    for (QAction* a : menu->actions())
    {
        const QString text = a->text();
        if (a->isSeparator() || text.isEmpty() || !MnemonicOf(text).isNull())
            continue;
        // Stays -1 while no letter is found, which also ends both loops as soon as one is.
        qsizetype at = -1;
        // Pass 0 accepts letters that start a word, pass 1 any letter or digit. In the File menu's
        // untranslated texts "Import videos" takes 'i', so "Import panoramas" gets 'p'; "Save
        // project" takes 's', and "Save project as..." finds 's' and 'p' gone and gets 'a'.
        for (int pass = 0; pass < 2 && at < 0; ++pass)
            for (qsizetype i = 0; i < text.size() && at < 0; ++i)
            {
                const QChar c = text.at(i);
                // A word starts at the first character or after one that is neither letter nor
                // digit, so a bracket or a hyphen separates words as a space does.
                const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
                if (c.isLetterOrNumber() && (pass == 1 || wordStart) && !used.contains(c.toLower()))
                    at = i;
            }
        QString marked = text;
        marked.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The position was found in the undoubled text and must be shifted for the marked one. In
        // "R & D" with 'r' already used, the letter is at 4 with one '&' before it, so the marker
        // goes in at 5 and gives "R && &D". Without a free letter the entry stays unmarked.
        if (at >= 0)
        {
            used.append(text.at(at).toLower());
            // Each '&' before it became two.
            marked.insert(at + text.left(at).count(QLatin1Char('&')), QLatin1Char('&'));
        }
        a->setText(marked);
    }
}

// The form is built first, then the project objects, pages, scenes and connections, then the
// stored state is applied, since each step uses what the earlier ones made. updateManager is built
// from store, and members are initialised in the order of their declaration, so store must stay
// declared before it.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      labelDropVideos(this),
      store(ApplicationStore()),
      splash(QPixmap(QStringLiteral(":/UI/splash-qvis.png")), Qt::WindowStaysOnTopHint),
      updateManager(std::make_unique<ZUpdateManager>(store, ZuiDeployment::UpdateBaseUrl()))
{
    using namespace MainWindowDetail;
    // The blending groups of the settings and render dialogs keep their advanced panel's
    // state in the program's store.
    UIBlendSettings::SetStore(store);
    settingsDialog = new ZuiDialogSettings(this, QString());
    soundSync = new UISoundSync(this);
    // Nothing may touch a member of ui above this call: it creates the widgets and actions and
    // connects the slots that are named after them.
    setupForm();
    setAcceptDrops(true);

    // Both objects are deleted by hand in the destructor, panoVideo first, because it was built on
    // project.
    project = new VideoProject;
    panoVideo = new PanoVideo(project, nullptr);

    ui.actionOpenProject->setIcon(QIcon(QStringLiteral("UI:qvid_open.png")));
    ui.actionSaveProject->setIcon(QIcon(QStringLiteral("UI:qvid_save.png")));
    ui.actionOpenPanoramas->setIcon(QIcon(QStringLiteral("UI:import_pano.png")));
    ui.actionOpenVideos->setIcon(QIcon(QStringLiteral("UI:import_video.png")));

    settingsDialog->setPages({new UIGeneralSettings(this), new UIPresetsSettings(this), new UIVideoSettings(this),
                              new UIPanoSettings(QString(), this)});
    // Qt does not go below a widget's minimum size, so asking for nothing gives the smallest size
    // the dialog allows.
    settingsDialog->resize(0, 0);

    soundSync->setWindowFlags(Qt::Tool);
    ui.widgetTimeLine->setEnabled(false);

    auto* stitchMenu = new QMenu(this);
    stitchMenu->addAction(ui.actionStitchAsActionCam);
    stitchMenu->addAction(ui.actionStitchAsPano);
    stitchMenu->addAction(ui.actionStitchAs);
    ui.pushButtonStitch->setMenu(stitchMenu);
    // The menus must be filled by now. The stitch menu gets its letters here too, independently of
    // those in the menu bar.
    for (QMenu* menu : {ui.menuFile, ui.menuEdition, ui.menuHelp, stitchMenu})
        AssignMnemonics(menu);
    // Reads the number the destructor writes: 2, 1 or 0 for the three stitch actions. The two
    // mappings must change together; a missing or unknown number falls back to the ActionCam
    // action.
    switch (store->readInt(QStringLiteral("application/stitchAction"), 0))
    {
    case 2: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAs); break;
    case 1: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsPano); break;
    default: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsActionCam); break;
    }
    ui.pushButtonStitch->setEnabled(false);

    // waitAnimation is a member that gets a Qt parent. That does not delete it twice: members are
    // destroyed before the QWidget base deletes its children, and a destroyed child first leaves
    // its parent.
    waitAnimation.setParent(ui.framePixmap);
    waitAnimation.move(10, 10);
    waitAnimation.scaleFrames(0.5f);
    waitAnimation.hide();
    connectPreview();
    ui.framePixmap->setScaled(true);

    videoScene = new QGraphicsScene(this);
    panoScene = new QGraphicsScene(this);
    ui.graphicsViewVideos->setScene(videoScene);
    // The tiles are scaled to the view instead of scrolled in it.
    ui.graphicsViewVideos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.graphicsViewVideos->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.graphicsViewVideos->setRenderHint(QPainter::SmoothPixmapTransform);
    // The filter on this view serves eventFilter, which refits the tiles and hints when it is
    // resized and lets Tab leave the strip.
    ui.graphicsViewVideos->installEventFilter(this);
    ui.graphicsViewPanos->setScene(panoScene);
    ui.graphicsViewPanos->installEventFilter(this);
    ui.framePixmap->installEventFilter(this);
    // A focused control takes Enter as it takes Space: the task can be done by keyboard.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);
    // Check boxes have no autoDefault property, so eventFilter turns Enter into a click for these
    // two.
    ui.checkBoxSourcesSeeking->installEventFilter(this);
    ui.checkBoxPreviewSeeking->installEventFilter(this);
    // A dialog of ours that closes leaves the keyboard nowhere when no window manager
    // hands it on: the window takes it back (see eventFilter).
    qApp->installEventFilter(this);
    // The destructor cuts this connection before it clears the scene, since deleting selected
    // items would otherwise call the slot while the window is being taken down.
    connect(panoScene, &QGraphicsScene::selectionChanged, this, &MainWindow::onPanoSelectionChanged);
    connect(&panoWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onPanoUpdated);

    ui.groupBoxVideo->setExtensions(MainWindowDetail::VideoExtensions());
    ui.groupBoxPano->setExtensions({QStringLiteral("pano")});
    connect(ui.groupBoxVideo, &ZuiGroupBoxDrop::droppedFiles, this, &MainWindow::importVideos);
    connect(ui.groupBoxPano, &ZuiGroupBoxDrop::acceptedDrops, this, &MainWindow::onDragPano);

    // Their room stays when they are hidden: the layout does not jump at a task's start.
    for (QWidget* w : {static_cast<QWidget*>(ui.progressBar), static_cast<QWidget*>(ui.pushButtonAbort)})
    {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    ui.progressBar->hide();
    ui.pushButtonAbort->hide();

    // PanoVideo is a QThread, while these slots belong to a window living in the GUI thread. With
    // Qt's default connection type a signal emitted from the worker thread is queued to the GUI
    // thread, which is what lets the slots touch widgets; a direct connection would run them in
    // the worker.
    connect(panoVideo, &PanoVideo::startProgress, this, &MainWindow::startProgress);
    connect(panoVideo, &PanoVideo::endProgress, this, &MainWindow::endProgress);
    connect(panoVideo, &QThread::finished, this, &MainWindow::onWorkerFinished);
    connect(panoVideo, &PanoVideo::progress, this, &MainWindow::progress);
    connect(panoVideo, &PanoVideo::progressMessage, this, &MainWindow::progressMessage);
    connect(panoVideo, &PanoVideo::panoCreated, this, &MainWindow::onPanoCreated);
    connect(panoVideo, &PanoVideo::dtComputed, this, &MainWindow::onDtComputed);
    connect(panoVideo, &PanoVideo::batchJobCreated, this, &MainWindow::onBatchJobCreated);
    connect(panoVideo, &PanoVideo::statusMsg, this, &MainWindow::statusMsg);
    connect(panoVideo, &PanoVideo::renderEnded, this, &MainWindow::onRenderEnded);
    panoVideo->Connector()->ConnectErrors(this, &MainWindow::onErrorMessage);
    connect(soundSync, &UISoundSync::needAudioSync, this, &MainWindow::onSoundSync_clicked);
    connect(soundSync, &UISoundSync::needVisualSync, this, &MainWindow::onVisualSync_clicked);
    connect(soundSync, &QDialog::accepted, this, &MainWindow::onSoundSyncValidation);
    connect(soundSync, &QDialog::rejected, this, &MainWindow::onSoundSyncReject);
    connect(soundSync, &UISoundSync::needPreview, this, &MainWindow::onSoundSyncPreview);
    soundSync->setPreviewEnabled(false);

    setTitleBase(ZAppIdentity::ProductName() + QStringLiteral(" 64bits ") +
                 Version(ZAppIdentity::VersionText()).toString());

    // Made without a parent, and setMenu does not take ownership, so the destructor deletes this
    // menu itself after reading its entries.
    auto* recent = new QMenu;
    ui.actionRecentFiles->setMenu(recent);
    const QStringList stored = store->readStringList(QStringLiteral("application/recentFiles"), QStringList());
    for (const QString& file : stored)
        recent->addAction(newRecentEntry(file));
    // With no stored file the entry is hidden rather than opening an empty submenu.
    ui.actionRecentFiles->setVisible(!stored.isEmpty());

    // Both answers are connected before CheckIfDue starts, so that a result cannot arrive with
    // nobody listening.
    connect(updateManager.get(), &ZUpdateManager::NewVersionAvailable, this, &MainWindow::OnNewVersionAvailable);
    connect(updateManager.get(), &ZUpdateManager::AlreadyLatestVersion, this, &MainWindow::OnAlreadyLatestVersion);
    updateManager->CheckIfDue(QStringLiteral("qsd"), ZAppIdentity::VersionText(), QString());

    // This action is in no menu or toolbar. An action's shortcut works only once it has been added
    // to some widget, so the window itself takes it.
    addAction(ui.actionMiniDump);

    // On a first start the stored arrays are empty; the restore calls then fail and leave the
    // sizes set by setupForm. restoreState needs the toolbar to exist under its object name, and
    // its version number 0 must equal the one given to saveState.
    restoreGeometry(store->readByteArray(QStringLiteral("application/geometry"), QByteArray()));
    restoreState(store->readByteArray(QStringLiteral("application/windowState"), QByteArray()), 0);
    // Equal halves are set first as the fallback, because restoreState leaves the splitter alone
    // when it has no valid data.
    ui.splitter->setSizes({100, 100});
    ui.splitter->restoreState(store->readByteArray(QStringLiteral("application/splitterState"), QByteArray()));

    QFont font = labelDropVideos.font();
    font.setBold(true);
    font.setPointSize(18);
    // Each hint is paired with the view it lies on. The texts below follow the same order and are
    // matched by index, so a new hint needs an entry in both arrays.
    const std::pair<QLabel*, QWidget*> hints[] = {{&labelDropVideos, ui.graphicsViewVideos},
                                                  {&labelDropPanos, ui.graphicsViewPanos},
                                                  {&labelSelectPano, ui.framePixmap}};
    // QT_TRANSLATE_NOOP only marks the strings for the translation tools; the lookup happens
    // through Tr in the loop.
    const char* texts[] = {QT_TRANSLATE_NOOP("MainWindow", "Drag'n'drop videos here"),
                           QT_TRANSLATE_NOOP("MainWindow", "Use Stitch button or drag'n'drop a .pano here"),
                           QT_TRANSLATE_NOOP("MainWindow", "Select a reference panorama to see the preview")};
    for (int i = 0; i < 3; ++i)
    {
        QLabel* label = hints[i].first;
        // The view becomes the parent, so the label is drawn over it and layoutHints can take its
        // size from parentWidget(). The labels are members, destroyed before Qt deletes the views,
        // so they are not deleted twice.
        label->setParent(hints[i].second);
        label->setObjectName(QStringLiteral("biglabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(font);
        label->setText(Tr(texts[i]));
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        label->setWordWrap(true);
        // The label covers the whole view, so without this it would catch the mouse events meant
        // for the view beneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->resize(hints[i].second->size());
    }

    // Both default to true, so a first start seeks in the sources and in the preview.
    const bool sources = store->readBool(QStringLiteral("application/timelineSources"), true);
    const bool previewSeek = store->readBool(QStringLiteral("application/timelinePreview"), true);
    ui.checkBoxSourcesSeeking->setChecked(sources);
    ui.checkBoxPreviewSeeking->setChecked(previewSeek);
}

// The order matters: the worker is stopped first, the state is stored while its widgets still
// exist, then the preview, the scenes' contents and the batch jobs go, and last the two project
// objects that the others may refer to.
MainWindow::~MainWindow()
{
    stopWorker();
    store->setValue(QStringLiteral("application/geometry"), saveGeometry());
    store->setValue(QStringLiteral("application/windowState"), saveState(0));
    store->setValue(QStringLiteral("application/splitterState"), ui.splitter->saveState());
    QAction* def = ui.pushButtonStitch->defaultAction();
    // The inverse of the switch in the constructor; any default action other than the two tested
    // is stored as 0.
    store->setValue(QStringLiteral("application/stitchAction"),
                    def == ui.actionStitchAs ? 2 : def == ui.actionStitchAsPano ? 1 : 0);
    store->setValue(QStringLiteral("application/timelineSources"), ui.checkBoxSourcesSeeking->isChecked());
    store->setValue(QStringLiteral("application/timelinePreview"), ui.checkBoxPreviewSeeking->isChecked());
    // The value kept in each entry's data is stored, not its visible text, and in menu order, so
    // the next start builds the same list.
    QStringList recent;
    for (QAction* a : ui.actionRecentFiles->menu()->actions())
        recent.append(a->data().toString());
    store->setValue(QStringLiteral("application/recentFiles"), recent);
    store->settings().sync();
    // Only now, since the loop above still read the entries.
    delete ui.actionRecentFiles->menu();

    // Its last frame must not reach a widget that is going.
    if (preview)
        preview->disconnect();
    preview.reset();
    // The scenes go before the widgets they report to.
    panoScene->disconnect(this);
    panoScene->clear();
    players.clear();
    // The list is emptied before videoScene->clear() deletes the tiles, so that it never holds
    // pointers to deleted items.
    videoTiles.clear();
    videoScene->clear();
    qDeleteAll(batchJobs);
    batchJobs.clear();
    // Before project, on which it was built.
    delete panoVideo;
    delete project;
}

// Creates the actions first, then the widgets from top to bottom, then the menus that share those
// actions, and only then connects slots by name. The size limits and the tab order come last
// because they need the finished widgets. The object names are part of the behaviour: slots are
// found by them, and saveState identifies the toolbar by its name.
void MainWindow::setupForm()
{
    using namespace MainWindowDetail;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    resize(1234, 594);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    ui.actionAbout = NewAction(this, "actionAbout", Tr("About"));
    ui.actionSettings = NewAction(this, "actionSettings", Tr("Settings"));
    ui.actionOpenVideos = NewAction(this, "actionOpenVideos", Tr("Import videos"));
    ui.actionOpenPanoramas = NewAction(this, "actionOpenPanoramas", Tr("Import panoramas"));
    ui.actionOpenProject = NewAction(this, "actionOpenProject", Tr("Open project"));
    ui.actionSaveProject = NewAction(this, "actionSaveProject", Tr("Save project"));
    ui.actionStitchAsActionCam = NewAction(this, "actionStitchAsActionCam", Tr("Stitch as ActionCam"));
    // Taken from the text while it is still plain; AssignMnemonics later puts an '&' into it.
    ui.actionStitchAsActionCam->setToolTip(ui.actionStitchAsActionCam->text());
    ui.actionStitchAsPano = NewAction(this, "actionStitchAsPano", Tr("Stitch as pano"));
    ui.actionStitchAs = NewAction(this, "actionStitchAs", Tr("Stitch as ..."));
    ui.actionStitchAs->setToolTip(ui.actionStitchAs->text());
    ui.actionExit = NewAction(this, "actionExit", Tr("Exit"));
    ui.actionRecentFiles = NewAction(this, "actionRecentFiles", Tr("Recent files"));
    ui.actionAboutThirdPartyLicenses =
        NewAction(this, "actionAboutThirdPartyLicenses", Tr("About third party licenses.."));
    // On macOS Qt guesses a role from an action's text, and one that begins with "About" may be
    // taken for the program's About item. The explicit role prevents the guess.
    ui.actionAboutThirdPartyLicenses->setMenuRole(QAction::ApplicationSpecificRole);
    ui.actionCheckForUpdates = NewAction(this, "actionCheckForUpdates", Tr("Check for updates..."));
    ui.actionHelp = NewAction(this, "actionHelp", Tr("Help"));
    ui.actionMiniDump = NewAction(this, "actionMiniDump", Tr("MiniDump"));
    // A sequence of two strokes: both must be typed, one after the other, before the action fires.
    ui.actionMiniDump->setShortcut(QKeySequence(Tr("Ctrl+Shift+C, Ctrl+Shift+H")));
    ui.actionSaveProjectAs = NewAction(this, "actionSaveProjectAs", Tr("Save project as..."));
    ui.actionCloseProject = NewAction(this, "actionCloseProject", Tr("Close project"));
    // The standard keys follow the platform's own bindings instead of fixed letters.
    ui.actionOpenProject->setShortcut(QKeySequence::Open);
    ui.actionSaveProject->setShortcut(QKeySequence::Save);
    ui.actionSaveProjectAs->setShortcut(QKeySequence::SaveAs);
    ui.actionExit->setShortcut(QKeySequence::Quit);

    ui.centralWidget = new QWidget(this);
    ui.centralWidget->setObjectName(QStringLiteral("centralWidget"));
    auto* vl4 = new QVBoxLayout(ui.centralWidget);
    vl4->setObjectName(QStringLiteral("verticalLayout_4"));
    vl4->setSpacing(6);
    vl4->setContentsMargins(6, 6, 6, 6);

    ui.splitter = new QSplitter(Qt::Horizontal, ui.centralWidget);
    ui.splitter->setObjectName(QStringLiteral("splitter"));
    ui.splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // A widget created as a child of a splitter becomes one of its panes in order of creation, so
    // this group is on the left and the preview group, made later, on the right.
    ui.groupBoxVideo = new ZuiGroupBoxDrop(ui.splitter);
    ui.groupBoxVideo->setObjectName(QStringLiteral("groupBoxVideo"));
    ui.groupBoxVideo->setTitle(Tr("Input source videos"));
    ui.groupBoxVideo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* vl = new QVBoxLayout(ui.groupBoxVideo);
    vl->setObjectName(QStringLiteral("verticalLayout"));
    vl->setSpacing(6);
    vl->setContentsMargins(11, 11, 11, 11);
    ui.graphicsViewVideos = new QGraphicsView(ui.groupBoxVideo);
    ui.graphicsViewVideos->setObjectName(QStringLiteral("graphicsViewVideos"));
    // A graphics view would otherwise take part in drags itself; refused here, they pass up to the
    // group box, whose droppedFiles signal leads to importVideos.
    ui.graphicsViewVideos->setAcceptDrops(false);
    vl->addWidget(ui.graphicsViewVideos);
    auto* hl5 = new QHBoxLayout;
    hl5->setObjectName(QStringLiteral("horizontalLayout_5"));
    hl5->setSpacing(6);
    ui.pushButtonAdjustSync = new QPushButton(Tr("Synchronization"), ui.groupBoxVideo);
    ui.pushButtonAdjustSync->setObjectName(QStringLiteral("pushButtonAdjustSync"));
    ui.pushButtonAdjustSync->setEnabled(false);
    ui.pushButtonStitch = new ZuiPushButtonMenu(ui.groupBoxVideo);
    ui.pushButtonStitch->setObjectName(QStringLiteral("pushButtonStitch"));
    ui.pushButtonStitch->setText(Tr("Stitch"));
    ui.checkBoxSourcesSeeking = new QCheckBox(Tr("Seek on timeline update"), ui.groupBoxVideo);
    ui.checkBoxSourcesSeeking->setObjectName(QStringLiteral("checkBoxSourcesSeeking"));
    ui.checkBoxSourcesSeeking->setChecked(true);
    // The check box under the buttons: side by side they do not fit a small window whole.
    hl5->addWidget(ui.pushButtonAdjustSync);
    hl5->addWidget(ui.pushButtonStitch);
    hl5->addItem(HorizontalSpacer());
    vl->addLayout(hl5);
    vl->addWidget(ui.checkBoxSourcesSeeking);

    auto* groupBoxPreview = new QGroupBox(Tr("Realtime preview"), ui.splitter);
    groupBoxPreview->setObjectName(QStringLiteral("groupBoxPreview"));
    groupBoxPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* vl3 = new QVBoxLayout(groupBoxPreview);
    vl3->setObjectName(QStringLiteral("verticalLayout_3"));
    vl3->setSpacing(6);
    vl3->setContentsMargins(11, 11, 11, 11);
    ui.framePixmap = new ZuiFramePixmap(groupBoxPreview);
    ui.framePixmap->setObjectName(QStringLiteral("framePixmap"));
    ui.framePixmap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.framePixmap->setFrameShape(QFrame::Box);
    ui.framePixmap->setFrameShadow(QFrame::Plain);
    vl3->addWidget(ui.framePixmap);
    auto* hl3 = new QHBoxLayout;
    hl3->setObjectName(QStringLiteral("horizontalLayout_3"));
    hl3->setSpacing(6);
    ui.pushButtonProcessPanorama = new QPushButton(Tr("Render"), groupBoxPreview);
    ui.pushButtonProcessPanorama->setObjectName(QStringLiteral("pushButtonProcessPanorama"));
    ui.pushButtonProcessPanorama->setEnabled(false);
    ui.pushButtonRunBatch = new QPushButton(Tr("No batch job"), groupBoxPreview);
    ui.pushButtonRunBatch->setObjectName(QStringLiteral("pushButtonRunBatch"));
    ui.pushButtonRunBatch->setEnabled(false);
    ui.checkBoxPreviewSeeking = new QCheckBox(Tr("Seek on timeline update"), groupBoxPreview);
    ui.checkBoxPreviewSeeking->setObjectName(QStringLiteral("checkBoxPreviewSeeking"));
    ui.checkBoxPreviewSeeking->setChecked(true);
    hl3->addWidget(ui.pushButtonProcessPanorama);
    hl3->addWidget(ui.pushButtonRunBatch);
    hl3->addItem(HorizontalSpacer());
    vl3->addLayout(hl3);
    vl3->addWidget(ui.checkBoxPreviewSeeking);
    // The splitter and the panorama group both have stretch 1, while the time line between them
    // has none. Since the group's height is capped, the splitter gets what remains in a tall
    // window.
    vl4->addWidget(ui.splitter, 1);

    ui.widgetTimeLine = new ZuiWidgetTimeLineSeeker(ui.centralWidget);
    ui.widgetTimeLine->setObjectName(QStringLiteral("widgetTimeLine"));
    vl4->addWidget(ui.widgetTimeLine);

    ui.groupBoxPano = new ZuiGroupBoxDrop(ui.centralWidget);
    ui.groupBoxPano->setObjectName(QStringLiteral("groupBoxPano"));
    ui.groupBoxPano->setTitle(Tr("Reference panoramas"));
    // No higher than its strip: the videos take the height left.
    ui.groupBoxPano->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The buttons beside the strip, not under it: the window keeps its height for the videos.
    auto* vl2 = new QHBoxLayout(ui.groupBoxPano);
    vl2->setObjectName(QStringLiteral("verticalLayout_2"));
    vl2->setSpacing(6);
    vl2->setContentsMargins(11, 11, 11, 11);
    ui.graphicsViewPanos = new QGraphicsView(ui.groupBoxPano);
    ui.graphicsViewPanos->setObjectName(QStringLiteral("graphicsViewPanos"));
    // Lower than its thumbnails in a small window: they are scaled down to it then.
    ui.graphicsViewPanos->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The group's height limit further down is computed from this minimum and from
    // PanoStripHeight, so changing either constant moves that limit as well.
    ui.graphicsViewPanos->setMinimumSize(0, PanoStripMinHeight);
    // 16777215 is Qt's own largest widget size, so the width is unlimited and just the height is
    // capped.
    ui.graphicsViewPanos->setMaximumSize(16777215, PanoStripHeight);
    // As with the video view, drags are left to the group box, whose acceptedDrops signal leads to
    // onDragPano.
    ui.graphicsViewPanos->setAcceptDrops(false);
    ui.graphicsViewPanos->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    vl2->addWidget(ui.graphicsViewPanos);
    auto* hl = new QVBoxLayout;
    hl->setObjectName(QStringLiteral("horizontalLayout"));
    hl->setSpacing(6);
    hl->setContentsMargins(0, 0, 0, 0);
    ui.pushButtonEditPanorama = new QPushButton(Tr("Edit"), ui.groupBoxPano);
    ui.pushButtonEditPanorama->setObjectName(QStringLiteral("pushButtonEditPanorama"));
    ui.pushButtonEditPanorama->setEnabled(false);
    ui.pushButtonRemovePanorama = new QPushButton(Tr("Remove"), ui.groupBoxPano);
    ui.pushButtonRemovePanorama->setObjectName(QStringLiteral("pushButtonRemovePanorama"));
    ui.pushButtonRemovePanorama->setEnabled(false);
    hl->addWidget(ui.pushButtonEditPanorama);
    hl->addWidget(ui.pushButtonRemovePanorama);
    // The stretch takes the spare height below, so the two buttons stay together at the top.
    hl->addStretch(1);
    vl2->addLayout(hl);
    vl4->addWidget(ui.groupBoxPano, 1);

    ui.progressBar = new QProgressBar(ui.centralWidget);
    ui.progressBar->setObjectName(QStringLiteral("progressBar"));
    ui.progressBar->setValue(24);
    ui.progressBar->setTextVisible(true);
    ui.pushButtonAbort = new QPushButton(Tr("Abort"), ui.centralWidget);
    ui.pushButtonAbort->setObjectName(QStringLiteral("pushButtonAbort"));
    setCentralWidget(ui.centralWidget);

    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setGeometry(0, 0, 1234, 21);
    ui.menuFile = bar->addMenu(Tr("&File"));
    ui.menuFile->setObjectName(QStringLiteral("menuFile"));
    ui.menuEdition = bar->addMenu(Tr("&Edition"));
    ui.menuEdition->setObjectName(QStringLiteral("menuEdition"));
    ui.menuHelp = bar->addMenu(Tr("&Help"));
    ui.menuHelp->setObjectName(QStringLiteral("menuHelp"));
    setMenuBar(bar);
    auto* status = new ZuiStatusBar(this);
    status->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status);
    // The progress in the status bar, beside its messages: a row of its own would take
    // the height a small window needs for the videos.
    ui.progressBar->setMinimumWidth(160);
    ui.progressBar->setMaximumWidth(640);
    // The status bar becomes the parent of both widgets in place of the central widget. Stretch 1
    // lets the bar grow from 160 up to 640 pixels, while the Abort button keeps its natural width.
    status->addPermanentWidget(ui.progressBar, 1);
    status->addPermanentWidget(ui.pushButtonAbort);
    ui.MainToolBar = new QToolBar(this);
    // saveState and restoreState recognise a toolbar by this name; renaming it makes its stored
    // position unusable.
    ui.MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    ui.MainToolBar->setWindowTitle(Tr("toolBar"));
    ui.MainToolBar->setMovable(false);
    ui.MainToolBar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, ui.MainToolBar);

    ui.menuFile->addAction(ui.actionOpenProject);
    ui.menuFile->addSeparator();
    ui.menuFile->addAction(ui.actionOpenVideos);
    ui.menuFile->addAction(ui.actionOpenPanoramas);
    ui.menuFile->addSeparator();
    ui.menuFile->addAction(ui.actionSaveProject);
    ui.menuFile->addAction(ui.actionSaveProjectAs);
    ui.menuFile->addAction(ui.actionCloseProject);
    ui.menuFile->addSeparator();
    ui.menuFile->addAction(ui.actionRecentFiles);
    ui.menuFile->addSeparator();
    ui.menuFile->addAction(ui.actionExit);
    ui.menuEdition->addAction(ui.actionSettings);
    ui.menuHelp->addAction(ui.actionHelp);
    ui.menuHelp->addSeparator();
    ui.menuHelp->addAction(ui.actionCheckForUpdates);
    ui.menuHelp->addSeparator();
    ui.menuHelp->addAction(ui.actionAboutThirdPartyLicenses);
    ui.menuHelp->addAction(ui.actionAbout);
    // The same action objects as in the File menu, so an icon, a text or an enabled state set once
    // shows in both places.
    ui.MainToolBar->addAction(ui.actionOpenProject);
    ui.MainToolBar->addAction(ui.actionSaveProject);

    // Stands only until the constructor calls setTitleBase.
    setWindowTitle(Tr("MainWindow"));
    // Looks for slots named on_<object>_<signal> and connects them to the children that exist at
    // this moment, so it must follow the creation of the named objects. A renamed object gives no
    // compile error, just a runtime warning and a slot that is no longer called.
    QMetaObject::connectSlotsByName(this);

    // The videos and the preview take the height the panorama strip leaves: their views'
    // own wishes (the tiles' size) do not squeeze the strip, which gives up height only in
    // a small window.
    for (QWidget* view : {static_cast<QWidget*>(ui.graphicsViewVideos), static_cast<QWidget*>(ui.framePixmap)})
    {
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        // With the Ignored policy the view's own size hint counts for nothing, so this minimum is
        // what keeps it from being squeezed away.
        view->setMinimumHeight(VideoViewMinHeight);
    }
    // The strip's group grows with its strip, up to the thumbnails' height.
    ui.groupBoxPano->setMaximumHeight(PanoStripHeight + ui.groupBoxPano->minimumSizeHint().height() - PanoStripMinHeight);

    // Tab goes through the controls as they are read: the videos' group left to right,
    // the preview's, the time line (its own order, as made), the panoramas' group, then
    // Abort.
    const QList<QList<QWidget*>> chains{
        {ui.graphicsViewVideos, ui.pushButtonAdjustSync, ui.pushButtonStitch, ui.checkBoxSourcesSeeking,
         ui.pushButtonProcessPanorama, ui.pushButtonRunBatch, ui.checkBoxPreviewSeeking},
        {ui.graphicsViewPanos, ui.pushButtonEditPanorama, ui.pushButtonRemovePanorama, ui.pushButtonAbort}};
    // Each call places one widget directly after its predecessor, so the pairs must be linked from
    // front to back: seven widgets take six calls. The two lists are not joined, which leaves the
    // time line, created between them, in its place.
    for (const QList<QWidget*>& chain : chains)
        for (int i = 1; i < chain.size(); ++i)
            setTabOrder(chain.at(i - 1), chain.at(i));
}

void MainWindow::showSplash(int holdMs)
{
    splash.show(holdMs);
}

// QWidget::show is not virtual, so this version runs only when called on a MainWindow; a call
// through a QWidget pointer would skip the raising and the hints.
void MainWindow::show()
{
    QMainWindow::show();
    // Without a window manager nothing else gives the window the keyboard.
    raise();
    activateWindow();
    // Once the window is shown its layout has given the views their real sizes, which the hints
    // are fitted to.
    layoutHints();
}

void MainWindow::layoutHints()
{
    // Each hint covers its view, in the largest size up to its own at which the whole
    // text fits there.
    for (QLabel* label : {&labelDropVideos, &labelDropPanos, &labelSelectPano})
    {
        // The parent is the view the constructor attached the label to.
        const QSize area = label->parentWidget()->size();
        label->resize(area);
        QFont font = label->font();
        // Starts from 18 again on each call, whatever the current size is, so the text grows back
        // when the view does. If not even 7 fits, the loop runs out and 7 is used.
        for (int points = 18; points >= 7; --points)
        {
            font.setPointSize(points);
            // The margins are 4 at each side and 2 above and below, so a view of 200 by 100 leaves
            // 192 by 96 for the text. The result can be larger than the rectangle given, for
            // example with one long word, and that is what the test below catches.
            const QRect need = QFontMetrics(font).boundingRect(QRect(QPoint(), area).adjusted(4, 2, -4, -2),
                                                               Qt::AlignCenter | Qt::TextWordWrap, label->text());
            if (need.width() <= area.width() - 8 && need.height() <= area.height() - 4)
                break;
        }
        // Setting an unchanged font again would cause needless layout and repainting at each
        // resize step.
        if (font != label->font())
            label->setFont(font);
    }
}

// Tries each number of columns, keeps the one that allows the largest tiles, moves the tiles only
// if that number changed, and then scales the view so that they are all visible. It only reads the
// current state and can be called again at any time; refitVideoTiles gathers several requests into
// one call.
void MainWindow::fitVideoTiles()
{
    using namespace MainWindowDetail;
    QGraphicsView* view = ui.graphicsViewVideos;
    const QSize area = view->viewport()->size();
    // Without tiles or without a visible area there is nothing to divide by, so the view goes back
    // to its natural scale.
    if (videoTiles.isEmpty() || area.isEmpty())
    {
        view->resetTransform();
        return;
    }
    const int n = int(videoTiles.size());
    int columns = 1;
    double best = 0.0;
    for (int c = 1; c <= n; ++c)
    {
        // Rounds up, so a partly filled row counts: 3 tiles in 2 columns give (3 + 2 - 1) / 2 = 2
        // rows.
        const int rows = (n + c - 1) / c;
        const double s = std::min(double(area.width()) / (c * VideoCellWidth), double(area.height()) / (rows * VideoCellHeight));
        // On a tie the smaller number of columns stays, and the tiny margin keeps rounding noise
        // from deciding. Supposing cells of 200 by 150, 4 tiles in an 800 by 300 area reach scale
        // 0.5 in one column and 1.0 in two; three and four columns also reach 1.0, so it stays at
        // two.
        if (s > best + 1e-9)
        {
            best = s;
            columns = c;
        }
    }
    // Tiles the user moved stay where they are until another arrangement suits the view better.
    if (columns != videoColumns)
    {
        // Tiles are laid out row by row: with 3 columns, tile 4 goes to column 1 of row 1, counted
        // from 0. While the number of columns stays the same nothing is moved here, so an added
        // tile keeps the position it came with.
        videoColumns = columns;
        for (int i = 0; i < n; ++i)
            videoTiles.at(i)->setPos((i % columns) * VideoCellWidth, (i / columns) * VideoCellHeight);
    }
    // Unites the tiles where they really are, in scene coordinates, so a tile the user dragged
    // away is still brought into view.
    QRectF shown;
    for (QGraphicsWidget* tile : videoTiles)
        shown |= tile->mapRectToScene(tile->boundingRect());
    shown.adjust(-4, -4, 4, 4);
    videoScene->setSceneRect(shown);
    // Not larger than twice their own size: a single tile need not fill a maximised window.
    const double scale = std::min({2.0, area.width() / shown.width(), area.height() / shown.height()});
    // setTransform replaces the former scale instead of multiplying it, so repeated fits do not
    // add up. If the tiles span 1000 in an 800 wide view and the height allows it, the scale is
    // 0.8; tiles spanning 200 stop at 2.
    view->setTransform(QTransform::fromScale(scale, scale));
    view->centerOn(shown.center());
}

void MainWindow::refitVideoTiles()
{
    // Once for all the changes of a moment, after them.
    if (videoFitPending)
        return;
    // A zero timer fires when control returns to the event loop; until then further calls return
    // at the test above. With the window as context, the call is dropped if the window is
    // destroyed first.
    videoFitPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that a change made during it can ask for another one.
        videoFitPending = false;
        fitVideoTiles();
    });
}

// Returning true ends an event here; otherwise the base class decides. As the filter sits on the
// application as well as on some widgets, it sees events of other windows too, and the
// application's filter runs first. An event of a separately filtered widget that is not consumed
// therefore passes through twice, so the work done here must bear repetition.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType())
    {
        auto* closed = static_cast<QWidget*>(watched);
        // Only top-level windows matter, as a hidden child does not take the keyboard away from
        // its window. Menus, tooltips and the splash come and go without being a dialog that
        // closed.
        if (closed->isWindow() && !(closed->windowType() == Qt::Popup || closed->windowType() == Qt::ToolTip ||
                                    closed->windowType() == Qt::SplashScreen))
            // Twice: the first request may carry a time older than the server's own move
            // of the keyboard and be ignored; what it changes on the window brings a newer one.
            for (int ms : {50, 200})
                QTimer::singleShot(ms, this, [this] {
                    // Unless another window of ours has it, or the user went to another program.
                    const QWidget* active = QApplication::activeWindow();
                    // Checked when the timer fires, 50 or 200 ms after the hiding, because another
                    // dialog may have opened or the window been minimised in between. The second
                    // timer does no harm if the first one succeeded.
                    if (isVisible() && !isMinimized() && (!active || active == this) &&
                        !QApplication::activeModalWidget())
                        activateWindow();
                });
    }
    if (event->type() == QEvent::KeyPress &&
        (watched == ui.checkBoxSourcesSeeking || watched == ui.checkBoxPreviewSeeking))
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier)
        {
            // click() acts like the mouse: it toggles the box and emits its signals, which
            // setChecked would do only in part.
            static_cast<QCheckBox*>(watched)->click();
            return true;
        }
    }
    // The scenes would keep Tab among the tiles' own controls, which are too small to show
    // their focus: Tab leaves a strip for the next control of the window.
    if (event->type() == QEvent::KeyPress && (watched == ui.graphicsViewVideos || watched == ui.graphicsViewPanos))
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not among the excluded modifiers because Backtab is what Shift+Tab arrives as.
        // Combinations with Ctrl or Alt are left to their usual handling.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        {
            // Called on the window, so the focus moves along the order set up in setupForm instead
            // of among the items of the scene; false goes backwards.
            focusNextPrevChild(key->key() == Qt::Key_Tab);
            return true;
        }
        // Other keys in the panorama strip are offered to panoStripKey, and its true marks the key
        // as used.
        if (watched == ui.graphicsViewPanos && panoStripKey(key))
            return true;
    }
    if (event->type() == QEvent::Resize)
    {
        // Resizes can come in quick succession, so the fit is queued. By the time it runs the
        // viewport has its new size, which fitVideoTiles reads.
        if (watched == ui.graphicsViewVideos)
            refitVideoTiles();
        if (watched == ui.graphicsViewPanos)
        {
            // A strip lower than its thumbnails shows them smaller, never larger.
            using namespace MainWindowDetail;
            // From the strip's new size: its viewport follows only after this event.
            const int frame = 2 * ui.graphicsViewPanos->frameWidth();
            const int shown = static_cast<QResizeEvent*>(event)->size().height() - frame;
            // Supposing PanoStripHeight were 130 and the frame 2 in all, a strip 66 high would
            // give (66 - 2) / (130 - 2) = 0.5. Both heights are taken without the frame, so a
            // full-height strip gives exactly 1.
            const double scale = std::min(1.0, double(shown) / (PanoStripHeight - frame));
            ui.graphicsViewPanos->setTransform(QTransform::fromScale(scale, scale));
        }
        if (watched == ui.graphicsViewVideos || watched == ui.graphicsViewPanos || watched == ui.framePixmap)
            layoutHints();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutHints();
}

// Dragging the splitter changes the widths of both panes while the window keeps its size, so the
// window's own resizeEvent does not run. Connected by name to the object "splitter".
void MainWindow::on_splitter_splitterMoved(int, int)
{
    layoutHints();
}

void MainWindow::setTitleBase(const QString& title)
{
    titleBase = title;
    updateTitle();
}

// Must be called after a change to titleBase, projectFile or projectModified, as nothing here
// watches them. For a project file /a/b.prj the title becomes "b.prj[*] - " followed by the base;
// the folder is left out.
void MainWindow::updateTitle()
{
    // "[*]" shows the modified mark, an untitled project's too.
    if (projectFile.isEmpty())
        setWindowTitle(titleBase + QStringLiteral("[*]"));
    else
        setWindowTitle(QFileInfo(projectFile).fileName() + QStringLiteral("[*] - ") + titleBase);
    // Qt shows or hides the mark at the "[*]" placeholder, so the flag is set once a title that
    // contains it is in place.
    setWindowModified(projectModified);
}

void MainWindow::on_actionSettings_triggered()
{
    // Blocks until the dialog closes. The records are saved whatever the result, because Apply may
    // have stored something before a Cancel.
    const int result = settingsDialog->exec();
    // What Ok or Apply stored lasts even when the program does not end on its own.
    Application::SaveRecords(store);
    if (result == QDialog::Accepted)
    {
        // Without global rules the project keeps the ones it has.
        if (const VideoOutputRules* rules = VideoOutputRules::Global())
        {
            // Only a project's own change marks it modified: not the defaults changed with
            // no project open, nor rules it already has.
            const bool open = !projectFile.isEmpty() || !videos.isEmpty() || !project->GetPanos().isEmpty();
            if (open && !(project->rules == *rules))
                setModified(true);
            // Assigned after the comparison, since the other way round the two would always be
            // equal. With no project open the rules are still taken over, so the next work starts
            // from the new defaults.
            project->rules = *rules;
        }
    }
}

void MainWindow::on_actionMiniDump_triggered()
{
    CrashReporting::WriteDumpNow();
}

void MainWindow::on_actionExit_triggered()
{
    // Goes through the window's close event, like the title bar's button, so a handler that
    // refuses to close is respected.
    close();
}

void MainWindow::on_actionAbout_triggered()
{
    // The About entry reuses the start-up picture, with 0 as its hold time.
    splash.show(0);
}

void MainWindow::on_actionHelp_triggered()
{
    ZuiDialogHelp dialog(this);
    dialog.exec();
}

void MainWindow::on_actionAboutThirdPartyLicenses_triggered()
{
    ZuiDialogAboutThirdParty dialog(this);
    dialog.addImageLibraryLicenses();
    dialog.addAlgorithmLicenses();
    dialog.exec();
}

void MainWindow::on_actionCheckForUpdates_triggered()
{
    // The answer comes back through the two signals connected in the constructor, so a check asked
    // for here and the one at start-up end in the same slots.
    updateManager->CheckNow(true);
}

void MainWindow::OnAlreadyLatestVersion()
{
    // Without a parent the box is modal to the whole program, and this slot returns only when it
    // has been closed.
    QMessageBox::information(nullptr, MainWindowDetail::Tr("Check for updates"),
                             MainWindowDetail::Tr("There is no update for this product.") + QStringLiteral("\n") +
                                 MainWindowDetail::Tr("You are already running the most up to date version."),
                             QMessageBox::Ok);
}

void MainWindow::OnNewVersionAvailable()
{
    ZuiDialogAppUpdate dialog(this);
    // The details are read from the manager's fields, not passed with the signal, so they must be
    // filled in before NewVersionAvailable is emitted.
    dialog.setUpdateInfo(updateManager->latestVersion.toString(), updateManager->releaseDate,
                         updateManager->changeLog, updateManager->downloadUrl, ZuiDeployment::WebsiteUrl(),
                         updateManager->historyUrl);
    dialog.exec();
}

#include "ui/shell/MainWindow.h"

#include "DAzido/Version.h"
#include "DAzido/ZSettingsManager.h"
#include "ui/kit/ZuiDeployment.h"
#include "ui/kit/ZuiDialogAboutThirdParty.h"
#include "ui/kit/ZuiDialogAppUpdate.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "ui/settings/UICameraSettings.h"
#include "ui/settings/UIGeneralSettings.h"
#include "ui/settings/UIPresetsSettings.h"
#include "ui/settings/UIRenderSettings.h"
#include "ui/settings/UIVideoSettings.h"
#include "ui/settings/UIPanoSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/CrashReporting.h"
#include "ui/shell/ZAppIdentity.h"
#include "ui/shell/ZUpdateManager.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiMediaObject.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/VideoReader.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoStitcherPreview.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QIcon>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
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
#include <unistd.h>
#include <cmath>
#include <limits>

namespace MainWindowDetail
{
constexpr int VideoCellWidth = 270;
constexpr int VideoCellHeight = 290;
constexpr int PanoStep = 210;
constexpr int RecentFilesKept = 10;

QString Tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString DesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString MoviesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

QSpacerItem* HorizontalSpacer()
{
    return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QAction* NewAction(QObject* parent, const char* name, const char* text)
{
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setText(Tr(text));
    return action;
}
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      labelDropVideos(this),
      store(ApplicationStore()),
      splash(QPixmap(QStringLiteral(":/UI/splash-qvis.png")), Qt::WindowStaysOnTopHint),
      updateManager(std::make_unique<ZUpdateManager>(store, ZuiDeployment::UpdateBaseUrl()))
{
    using namespace MainWindowDetail;
    settingsDialog = new ZuiDialogSettings(this, QString());
    soundSync = new UISoundSync(this);
    setupForm();
    setAcceptDrops(true);

    project = new VideoProject;
    panoVideo = new PanoVideo(project, nullptr);

    ui.actionOpenProject->setIcon(QIcon(QStringLiteral("UI:qvid_open.png")));
    ui.actionSaveProject->setIcon(QIcon(QStringLiteral("UI:qvid_save.png")));
    ui.actionOpenPanoramas->setIcon(QIcon(QStringLiteral("UI:import_pano.png")));
    ui.actionOpenVideos->setIcon(QIcon(QStringLiteral("UI:import_video.png")));

    settingsDialog->setPages({new UIGeneralSettings(this), new UIPresetsSettings(this), new UIVideoSettings(this),
                              new UIPanoSettings(QString(), this)});
    settingsDialog->resize(0, 0);

    soundSync->setWindowFlags(Qt::Tool);
    ui.widgetTimeLine->setEnabled(false);

    auto* stitchMenu = new QMenu(this);
    stitchMenu->addAction(ui.actionStitchAsActionCam);
    stitchMenu->addAction(ui.actionStitchAsPano);
    stitchMenu->addAction(ui.actionStitchAs);
    ui.pushButtonStitch->setMenu(stitchMenu);
    switch (store->readInt(QStringLiteral("application/stitchAction"), 0))
    {
    case 2: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAs); break;
    case 1: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsPano); break;
    default: ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsActionCam); break;
    }
    ui.pushButtonStitch->setEnabled(false);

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
    ui.graphicsViewVideos->installEventFilter(this);
    ui.graphicsViewPanos->setScene(panoScene);
    connect(panoScene, &QGraphicsScene::selectionChanged, this, &MainWindow::onPanoSelectionChanged);
    connect(&panoWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onPanoUpdated);

    ui.groupBoxVideo->setExtensions(
        {QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mpg")});
    ui.groupBoxPano->setExtensions({QStringLiteral("pano")});
    connect(ui.groupBoxVideo, &ZuiGroupBoxDrop::acceptedDrops, this, &MainWindow::onDragVideo);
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

    connect(panoVideo, &PanoVideo::startProgress, this, &MainWindow::startProgress);
    connect(panoVideo, &PanoVideo::endProgress, this, &MainWindow::endProgress);
    connect(panoVideo, &QThread::finished, this, &MainWindow::onWorkerFinished);
    connect(panoVideo, &PanoVideo::progress, this, &MainWindow::progress);
    connect(panoVideo, &PanoVideo::progressMessage, this, &MainWindow::progressMessage);
    connect(panoVideo, &PanoVideo::panoCreated, this, &MainWindow::onPanoCreated);
    connect(panoVideo, &PanoVideo::dtComputed, this, &MainWindow::onDtComputed);
    connect(panoVideo, &PanoVideo::batchJobCreated, this, &MainWindow::onBatchJobCreated);
    connect(panoVideo, &PanoVideo::statusMsg, this, &MainWindow::statusMsg);
    panoVideo->Connector()->ConnectErrors(this, &MainWindow::onErrorMessage);
    connect(soundSync, &UISoundSync::needAudioSync, this, &MainWindow::onSoundSync_clicked);
    connect(soundSync, &UISoundSync::needVisualSync, this, &MainWindow::onVisualSync_clicked);
    connect(soundSync, &QDialog::accepted, this, &MainWindow::onSoundSyncValidation);
    connect(soundSync, &QDialog::rejected, this, &MainWindow::onSoundSyncReject);
    connect(soundSync, &UISoundSync::needPreview, this, &MainWindow::onSoundSyncPreview);
    soundSync->setPreviewEnabled(false);

    setTitleBase(ZAppIdentity::ProductName() + QStringLiteral(" 64bits ") +
                 Version(ZAppIdentity::VersionText()).toString());

    auto* recent = new QMenu;
    ui.actionRecentFiles->setMenu(recent);
    const QStringList stored = store->readStringList(QStringLiteral("application/recentFiles"), QStringList());
    for (const QString& file : stored)
        recent->addAction(newRecentEntry(file));
    ui.actionRecentFiles->setVisible(!stored.isEmpty());

    connect(updateManager.get(), &ZUpdateManager::NewVersionAvailable, this, &MainWindow::OnNewVersionAvailable);
    connect(updateManager.get(), &ZUpdateManager::AlreadyLatestVersion, this, &MainWindow::OnAlreadyLatestVersion);
    updateManager->CheckIfDue(QStringLiteral("qsd"), ZAppIdentity::VersionText(), QString());

    addAction(ui.actionMiniDump);

    restoreGeometry(store->readByteArray(QStringLiteral("application/geometry"), QByteArray()));
    restoreState(store->readByteArray(QStringLiteral("application/windowState"), QByteArray()), 0);
    ui.splitter->setSizes({100, 100});
    ui.splitter->restoreState(store->readByteArray(QStringLiteral("application/splitterState"), QByteArray()));

    QFont font = labelDropVideos.font();
    font.setBold(true);
    font.setPointSize(18);
    const std::pair<QLabel*, QWidget*> hints[] = {{&labelDropVideos, ui.graphicsViewVideos},
                                                  {&labelDropPanos, ui.graphicsViewPanos},
                                                  {&labelSelectPano, ui.framePixmap}};
    const char* texts[] = {"Drag'n'drop videos here", "Use Stitch button or drag'n'drop a .pano here",
                           "Select a reference panorama to see the preview"};
    for (int i = 0; i < 3; ++i)
    {
        QLabel* label = hints[i].first;
        label->setParent(hints[i].second);
        label->setObjectName(QStringLiteral("biglabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(font);
        label->setText(Tr(texts[i]));
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->resize(hints[i].second->size());
    }

    const bool sources = store->readBool(QStringLiteral("application/timelineSources"), true);
    const bool previewSeek = store->readBool(QStringLiteral("application/timelinePreview"), true);
    ui.checkBoxSourcesSeeking->setChecked(sources);
    ui.checkBoxPreviewSeeking->setChecked(previewSeek);
}

MainWindow::~MainWindow()
{
    stopWorker();
    store->setValue(QStringLiteral("application/geometry"), saveGeometry());
    store->setValue(QStringLiteral("application/windowState"), saveState(0));
    store->setValue(QStringLiteral("application/splitterState"), ui.splitter->saveState());
    QAction* def = ui.pushButtonStitch->defaultAction();
    store->setValue(QStringLiteral("application/stitchAction"),
                    def == ui.actionStitchAs ? 2 : def == ui.actionStitchAsPano ? 1 : 0);
    store->setValue(QStringLiteral("application/timelineSources"), ui.checkBoxSourcesSeeking->isChecked());
    store->setValue(QStringLiteral("application/timelinePreview"), ui.checkBoxPreviewSeeking->isChecked());
    QStringList recent;
    for (QAction* a : ui.actionRecentFiles->menu()->actions())
        recent.append(a->data().toString());
    store->setValue(QStringLiteral("application/recentFiles"), recent);
    store->settings().sync();
    delete ui.actionRecentFiles->menu();

    // Its last frame must not reach a widget that is going.
    if (preview)
        preview->disconnect();
    preview.reset();
    // The scenes go before the widgets they report to.
    panoScene->disconnect(this);
    panoScene->clear();
    players.clear();
    videoTiles.clear();
    videoScene->clear();
    qDeleteAll(batchJobs);
    batchJobs.clear();
    delete panoVideo;
    delete project;
}

void MainWindow::setupForm()
{
    using namespace MainWindowDetail;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    resize(1234, 594);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    ui.actionAbout = NewAction(this, "actionAbout", "About");
    ui.actionSettings = NewAction(this, "actionSettings", "Settings");
    ui.actionOpenVideos = NewAction(this, "actionOpenVideos", "Import videos");
    ui.actionOpenPanoramas = NewAction(this, "actionOpenPanoramas", "Import panoramas");
    ui.actionOpenProject = NewAction(this, "actionOpenProject", "Open project");
    ui.actionSaveProject = NewAction(this, "actionSaveProject", "Save project");
    ui.actionStitchAsActionCam = NewAction(this, "actionStitchAsActionCam", "Stitch  as ActionCam");
    ui.actionStitchAsActionCam->setToolTip(ui.actionStitchAsActionCam->text());
    ui.actionStitchAsPano = NewAction(this, "actionStitchAsPano", "Stitch as pano");
    ui.actionStitchAs = NewAction(this, "actionStitchAs", "Stitch as ...");
    ui.actionStitchAs->setToolTip(ui.actionStitchAs->text());
    ui.actionExit = NewAction(this, "actionExit", "Exit");
    ui.actionRecentFiles = NewAction(this, "actionRecentFiles", "Recent files");
    ui.actionAboutThirdPartyLicenses =
        NewAction(this, "actionAboutThirdPartyLicenses", "About third party licenses..");
    ui.actionAboutThirdPartyLicenses->setMenuRole(QAction::ApplicationSpecificRole);
    ui.actionCheckForUpdates = NewAction(this, "actionCheckForUpdates", "Check for updates...");
    ui.actionHelp = NewAction(this, "actionHelp", "Help");
    ui.actionMiniDump = NewAction(this, "actionMiniDump", "MiniDump");
    ui.actionMiniDump->setShortcut(QKeySequence(Tr("Ctrl+Shift+C, Ctrl+Shift+H")));
    ui.actionSaveProjectAs = NewAction(this, "actionSaveProjectAs", "Save project as...");
    ui.actionCloseProject = NewAction(this, "actionCloseProject", "Close project");
    ui.actionOpenProject->setShortcut(QKeySequence::Open);
    ui.actionSaveProject->setShortcut(QKeySequence::Save);
    ui.actionSaveProjectAs->setShortcut(QKeySequence::SaveAs);
    ui.actionExit->setShortcut(QKeySequence::Quit);

    ui.centralWidget = new QWidget(this);
    ui.centralWidget->setObjectName(QStringLiteral("centralWidget"));
    auto* vl4 = new QVBoxLayout(ui.centralWidget);
    vl4->setObjectName(QStringLiteral("verticalLayout_4"));
    vl4->setSpacing(6);
    vl4->setContentsMargins(11, 11, 11, 11);

    ui.splitter = new QSplitter(Qt::Horizontal, ui.centralWidget);
    ui.splitter->setObjectName(QStringLiteral("splitter"));
    ui.splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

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
    hl5->addWidget(ui.pushButtonAdjustSync);
    hl5->addWidget(ui.pushButtonStitch);
    hl5->addItem(HorizontalSpacer());
    hl5->addWidget(ui.checkBoxSourcesSeeking);
    vl->addLayout(hl5);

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
    hl3->addWidget(ui.checkBoxPreviewSeeking);
    vl3->addLayout(hl3);
    vl4->addWidget(ui.splitter);

    ui.widgetTimeLine = new ZuiWidgetTimeLineSeeker(ui.centralWidget);
    ui.widgetTimeLine->setObjectName(QStringLiteral("widgetTimeLine"));
    vl4->addWidget(ui.widgetTimeLine);

    ui.groupBoxPano = new ZuiGroupBoxDrop(ui.centralWidget);
    ui.groupBoxPano->setObjectName(QStringLiteral("groupBoxPano"));
    ui.groupBoxPano->setTitle(Tr("Reference panoramas"));
    ui.groupBoxPano->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* vl2 = new QVBoxLayout(ui.groupBoxPano);
    vl2->setObjectName(QStringLiteral("verticalLayout_2"));
    vl2->setSpacing(6);
    vl2->setContentsMargins(11, 11, 11, 11);
    ui.graphicsViewPanos = new QGraphicsView(ui.groupBoxPano);
    ui.graphicsViewPanos->setObjectName(QStringLiteral("graphicsViewPanos"));
    ui.graphicsViewPanos->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui.graphicsViewPanos->setMinimumSize(0, 144);
    ui.graphicsViewPanos->setMaximumSize(16777215, 144);
    ui.graphicsViewPanos->setAcceptDrops(false);
    ui.graphicsViewPanos->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    vl2->addWidget(ui.graphicsViewPanos);
    auto* hl = new QHBoxLayout;
    hl->setObjectName(QStringLiteral("horizontalLayout"));
    hl->setSpacing(6);
    hl->setContentsMargins(-1, 0, -1, -1);
    ui.pushButtonEditPanorama = new QPushButton(Tr("Edit"), ui.groupBoxPano);
    ui.pushButtonEditPanorama->setObjectName(QStringLiteral("pushButtonEditPanorama"));
    ui.pushButtonEditPanorama->setEnabled(false);
    ui.pushButtonRemovePanorama = new QPushButton(Tr("Remove"), ui.groupBoxPano);
    ui.pushButtonRemovePanorama->setObjectName(QStringLiteral("pushButtonRemovePanorama"));
    ui.pushButtonRemovePanorama->setEnabled(false);
    hl->addWidget(ui.pushButtonEditPanorama);
    hl->addWidget(ui.pushButtonRemovePanorama);
    hl->addItem(HorizontalSpacer());
    vl2->addLayout(hl);
    vl4->addWidget(ui.groupBoxPano);

    auto* hl4 = new QHBoxLayout;
    hl4->setObjectName(QStringLiteral("horizontalLayout_4"));
    hl4->setSpacing(6);
    ui.progressBar = new QProgressBar(ui.centralWidget);
    ui.progressBar->setObjectName(QStringLiteral("progressBar"));
    ui.progressBar->setValue(24);
    ui.progressBar->setTextVisible(true);
    ui.pushButtonAbort = new QPushButton(Tr("Abort"), ui.centralWidget);
    ui.pushButtonAbort->setObjectName(QStringLiteral("pushButtonAbort"));
    hl4->addWidget(ui.progressBar);
    hl4->addWidget(ui.pushButtonAbort);
    vl4->addLayout(hl4);
    setCentralWidget(ui.centralWidget);

    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setGeometry(0, 0, 1234, 21);
    ui.menuFile = bar->addMenu(Tr("File"));
    ui.menuFile->setObjectName(QStringLiteral("menuFile"));
    ui.menuEdition = bar->addMenu(Tr("Edition"));
    ui.menuEdition->setObjectName(QStringLiteral("menuEdition"));
    ui.menuHelp = bar->addMenu(Tr("Help"));
    ui.menuHelp->setObjectName(QStringLiteral("menuHelp"));
    setMenuBar(bar);
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status);
    ui.MainToolBar = new QToolBar(this);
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
    ui.MainToolBar->addAction(ui.actionOpenProject);
    ui.MainToolBar->addAction(ui.actionSaveProject);

    setWindowTitle(Tr("MainWindow"));
    QMetaObject::connectSlotsByName(this);
}

void MainWindow::showSplash(int holdMs)
{
    splash.show(holdMs);
}

void MainWindow::show()
{
    QMainWindow::show();
    layoutHints();
}

void MainWindow::layoutHints()
{
    labelDropVideos.resize(ui.graphicsViewVideos->size());
    labelDropPanos.resize(ui.graphicsViewPanos->size());
    labelSelectPano.resize(ui.framePixmap->size());
}

void MainWindow::fitVideoTiles()
{
    using namespace MainWindowDetail;
    QGraphicsView* view = ui.graphicsViewVideos;
    const QSize area = view->viewport()->size();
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
        const int rows = (n + c - 1) / c;
        const double s = std::min(double(area.width()) / (c * VideoCellWidth), double(area.height()) / (rows * VideoCellHeight));
        if (s > best + 1e-9)
        {
            best = s;
            columns = c;
        }
    }
    // Tiles the user moved stay where they are until another arrangement suits the view better.
    if (columns != videoColumns)
    {
        videoColumns = columns;
        for (int i = 0; i < n; ++i)
            videoTiles.at(i)->setPos((i % columns) * VideoCellWidth, (i / columns) * VideoCellHeight);
    }
    QRectF shown;
    for (QGraphicsWidget* tile : videoTiles)
        shown |= tile->mapRectToScene(tile->boundingRect());
    shown.adjust(-4, -4, 4, 4);
    videoScene->setSceneRect(shown);
    // Not larger than twice their own size: a single tile need not fill a maximised window.
    const double scale = std::min({2.0, area.width() / shown.width(), area.height() / shown.height()});
    view->setTransform(QTransform::fromScale(scale, scale));
    view->centerOn(shown.center());
}

void MainWindow::refitVideoTiles()
{
    // Once for all the changes of a moment, after them.
    if (videoFitPending)
        return;
    videoFitPending = true;
    QTimer::singleShot(0, this, [this] {
        videoFitPending = false;
        fitVideoTiles();
    });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.graphicsViewVideos && event->type() == QEvent::Resize)
        refitVideoTiles();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutHints();
}

void MainWindow::on_splitter_splitterMoved(int, int)
{
    layoutHints();
}

QAction* MainWindow::newRecentEntry(const QString& file)
{
    auto* action = new QAction(this);
    action->setText(file);
    action->setData(file);
    connect(action, &QAction::triggered, this, &MainWindow::openRecentFile);
    return action;
}

bool MainWindow::workerRunning() const
{
    return panoVideo && panoVideo->isRunning();
}

void MainWindow::stopWorker()
{
    if (panoVideo && panoVideo->isRunning())
    {
        panoVideo->Abort();
        panoVideo->wait();
    }
}

// ---------------------------------------------------------------------------------
// Media import and project loading

void MainWindow::connectPlayer(ZuiWidgetVideoPlayer* player, bool on)
{
    ZuiWidgetTimeLineSeeker* t = ui.widgetTimeLine;
    if (on)
    {
        connect(t, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek), player, qOverload<int>(&ZuiWidgetVideoPlayer::seek));
        connect(t, &ZuiWidgetTimeLineSeeker::play, player, &ZuiWidgetVideoPlayer::play);
        connect(t, &ZuiWidgetTimeLineSeeker::pause, player, &ZuiWidgetVideoPlayer::pause);
        connect(t, &ZuiWidgetTimeLineSeeker::setPlayable, player, &ZuiWidgetVideoPlayer::setPlayable);
    }
    else
    {
        disconnect(t, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek), player,
                   qOverload<int>(&ZuiWidgetVideoPlayer::seek));
        disconnect(t, &ZuiWidgetTimeLineSeeker::play, player, &ZuiWidgetVideoPlayer::play);
        disconnect(t, &ZuiWidgetTimeLineSeeker::pause, player, &ZuiWidgetVideoPlayer::pause);
        disconnect(t, &ZuiWidgetTimeLineSeeker::setPlayable, player, &ZuiWidgetVideoPlayer::setPlayable);
    }
}

void MainWindow::onDragVideo(QStringList files)
{
    using namespace MainWindowDetail;
    if (files == videos)
        return;

    // A rejected import leaves the videos that were there.
    if (!files.isEmpty())
    {
        QList<double> rates;
        QStringList unreadable;
        for (const QString& file : files)
        {
            const double rate = QFileInfo(file).isFile() ? ProbeVideoFramerate(file, 0) : 0.0;
            rates.append(rate);
            if (!(rate > 0.0))
                unreadable.append(QDir::toNativeSeparators(file));
        }
        if (!unreadable.isEmpty())
        {
            onErrorMessage(Tr("Not a video file that can be read:") + QLatin1Char('\n') +
                           unreadable.join(QLatin1Char('\n')));
            return;
        }
        if (std::any_of(rates.begin(), rates.end(), [&](double r) { return r != rates.first(); }))
        {
            QStringList lines;
            for (int i = 0; i < files.size(); ++i)
                lines.append(Tr("%1: %2 fps").arg(QDir::toNativeSeparators(files.at(i))).arg(rates.at(i)));
            onErrorMessage(Tr("All video files must have same framerate.") + QLatin1Char('\n') +
                           lines.join(QLatin1Char('\n')));
            return;
        }
        soundSync->setFramerate(rates.first());
    }

    soundSync->hide();
    players.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (tickConnection)
        disconnect(tickConnection);
    videoTiles.clear();
    videoColumns = 0;
    videoScene->clear();
    firstPlayer = nullptr;

    for (int i = 0; i < files.size(); ++i)
    {
        auto* item = new GraphicsItemVideo(videoScene, files.at(i));
        item->setPreferredSize(250, 250);
        videoTiles.append(item);
        // A tile takes its size once its player knows the video, and the user may move it.
        connect(item, &QGraphicsWidget::geometryChanged, this, &MainWindow::refitVideoTiles);
        ZuiWidgetVideoPlayer* player = item->player();
        connect(player->mediaObject(), &ZuiMediaObject::totalTimeChanged, this, &MainWindow::onPlayerTotal);
        if (ui.checkBoxSourcesSeeking->isChecked())
            connectPlayer(player, true);
        connect(player, &ZuiWidgetVideoPlayer::onSeek, ui.widgetTimeLine, &ZuiWidgetTimeLineSeeker::setCurrentTime);
        if (!firstPlayer)
            firstPlayer = player;
        players.insert(files.at(i), player);
    }
    fitVideoTiles();

    // In the project's own order, so that the same set keeps its offsets.
    QStringList sorted = files;
    sorted.sort();
    project->SetVideos(sorted);
    videos = project->GetVideos();
    for (auto it = players.cbegin(); it != players.cend(); ++it)
        it.value()->setSeekOffset(project->GetVideoOffsets().value(it.key(), 0));
    setModified(true);
    previewSetOffsets(project->GetVideoOffsets(), false);
    // A media backend may report the length while the player is being made, before
    // the connection above exists.
    onPlayerTotal(0);

    ui.pushButtonStitch->setEnabled(videos.size() > 1 && !workerRunning());
    ui.pushButtonAdjustSync->setEnabled(videos.size() > 1);
    ui.widgetTimeLine->setEnabled(!videos.isEmpty());

    // Panoramas made from other videos leave with the old videos.
    int k = 0;
    for (QGraphicsItem* sceneItem : panoScene->items())
    {
        auto* item = dynamic_cast<GraphicsItemPano*>(sceneItem);
        if (!item)
            continue;
        const QString path = item->path();
        // A panorama whose pictures name no video that exists stays with any videos.
        QStringList made = item->videos();
        made.sort();
        if (made.isEmpty() || made == videos)
        {
            item->setPos(k * PanoStep, 0);
            ++k;
        }
        else
        {
            panoItems.remove(path);
            project->RemovePano(path);
            panoScene->removeItem(item);
            delete item;
        }
    }

    QApplication::restoreOverrideCursor();
    labelDropVideos.setVisible(videos.isEmpty());
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
}

void MainWindow::onDragPano(QStringList files)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QString& f : files)
        onPanoCreated(f);
    QApplication::restoreOverrideCursor();
}

void MainWindow::onPanoCreated(QString file)
{
    using namespace MainWindowDetail;
    if (QFileInfo::exists(file))
        panoWatcher.addPath(file);
    if (panoItems.contains(file))
        return;
    const QColor caption = ui.groupBoxPano->palette().color(QPalette::Text);
    auto* item = new GraphicsItemPano(panoScene, file, caption);
    item->setPos(panoItems.size() * PanoStep, 0);
    panoItems.insert(file, item);
    project->AddPano(file);
    setModified(true);
    // The panorama brings the videos its pictures were taken from; the same videos in
    // another order are no new import (their offsets stay).
    QStringList made = item->videos();
    made.sort();
    if (!made.isEmpty() && made != videos)
        onDragVideo(made);
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
}

void MainWindow::loadFileToOpen()
{
    if (fileToOpen.isEmpty())
        return;
    const QString file = fileToOpen;
    fileToOpen.clear();
    openProject(file);
}

bool MainWindow::loadProject(QString filename)
{
    VideoProject read;
    if (!read.Read(filename))
        return false;
    resetProject();
    *project = read;
    projectFile = filename;
    const QStringList panos = project->GetPanos();
    const QStringList projectVideos = project->GetVideos();
    const QMap<QString, int> offsets = project->GetVideoOffsets();
    const qint64 start = project->GetStartTime();
    const qint64 end = project->GetEndTime();
    const qint64 current = project->GetCurrentTime();
    const QString currentPano = project->GetCurrentPano();
    // A video that has gone is named; the others are shown and every offset is kept.
    QStringList present;
    QStringList missing;
    for (const QString& v : projectVideos)
        (QFileInfo(v).isFile() ? present : missing).append(v);
    if (!missing.isEmpty())
    {
        QStringList names;
        for (const QString& v : std::as_const(missing))
            names.append(QDir::toNativeSeparators(v));
        onErrorMessage(MainWindowDetail::Tr("Video files of the project cannot be found:") + QLatin1Char('\n') +
                       names.join(QLatin1Char('\n')));
    }
    onDragPano(panos);
    onDragVideo(present);
    // The import reset the offsets of a changed video set: the file's are the ones.
    project->SetVideoOffsets(offsets);
    previewSetOffsets(offsets, false);

    ZuiWidgetTimeLineSeeker* t = ui.widgetTimeLine;
    t->setTotalTime(int(std::max<qint64>({qint64(t->totalTime()), end + 1, current + 1})));
    t->setRangeTime(start, end);
    t->setCurrentTime(current);
    project->SetStartTime(start);
    project->SetEndTime(end);
    project->SetCurrentTime(current);
    if (!currentPano.isEmpty() && panoItems.contains(currentPano))
    {
        project->SetCurrentPano(currentPano);
        panoItems.value(currentPano)->setSelected(true);
    }
    else if (currentPano.isEmpty())
    {
        previewSetPano(QString(), 0);
    }

    for (const QString& v : std::as_const(videos))
    {
        if (ZuiWidgetVideoPlayer* p = players.value(v))
        {
            p->setSeekOffset(offsets.value(v, 0));
            p->seek(current);
        }
    }

    QMenu* menu = ui.actionRecentFiles->menu();
    QList<QAction*> list{newRecentEntry(filename)};
    for (QAction* a : menu->actions())
    {
        if (list.size() < MainWindowDetail::RecentFilesKept && a->data().toString() != filename)
            list.append(a);
        else
            a->deleteLater();
    }
    for (QAction* a : menu->actions())
        menu->removeAction(a);
    menu->addActions(list);
    ui.actionRecentFiles->setVisible(true);
    setModified(false);
    updateTitle();
    return true;
}

// ---------------------------------------------------------------------------------
// Project commands

void MainWindow::on_actionSettings_triggered()
{
    if (settingsDialog->exec() == QDialog::Accepted)
    {
        if (const VideoOutputRules* rules = VideoOutputRules::Global())
        {
            project->rules = *rules;
            setModified(true);
        }
    }
}

void MainWindow::onWakeUp(const QString& argv)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    const QStringList parts = argv.split(QLatin1Char('"'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        openProject(parts.first());
}

void MainWindow::on_actionOpenVideos_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/video");
    const QString name = Tr("Video files") + QStringLiteral(" (*.mp4  *.mov *.avi)");
    QString selected = name;
    const QStringList files = QFileDialog::getOpenFileNames(
        this, Tr("Open video files"), store->readString(key, MoviesFolder()),
        name + QStringLiteral(";;") + Tr("All files") + QStringLiteral("(*.*)"), &selected, ZuiKit::FileDialogOptions());
    if (files.isEmpty())
        return;
    store->setValue(key, QFileInfo(files.first()).absolutePath());
    onDragVideo(files);
}

void MainWindow::on_actionOpenPanoramas_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/pano");
    const QString name = Tr("Panorama files") + QStringLiteral(" (*.pano)");
    QString selected = name;
    const QStringList files = QFileDialog::getOpenFileNames(this, Tr("Open panorama files"),
                                                            store->readString(key, DesktopFolder()), name, &selected,
                                                            ZuiKit::FileDialogOptions());
    if (files.isEmpty())
        return;
    store->setValue(key, QFileInfo(files.first()).absolutePath());
    onDragPano(files);
}

void MainWindow::on_actionOpenProject_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/project");
    const QString name = Tr("Project file") + QStringLiteral(" (*.qvid)");
    QString selected = name;
    const QString file = QFileDialog::getOpenFileName(this, Tr("Open project file"),
                                                      store->readString(key, DesktopFolder()), name, &selected,
                                                      ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    store->setValue(key, QFileInfo(file).absolutePath());
    openProject(file);
}

bool MainWindow::writeProject(const QString& file)
{
    QString error;
    if (!project->Write(file, &error))
    {
        setModified(true);
        onErrorMessage(MainWindowDetail::Tr("Can't write project file %1").arg(QDir::toNativeSeparators(file)) +
                       (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
        return false;
    }
    setModified(false);
    return true;
}

void MainWindow::on_actionSaveProject_triggered()
{
    if (projectFile.isEmpty())
        on_actionSaveProjectAs_triggered();
    else
        writeProject(projectFile);
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/project");
    QString start = projectFile;
    if (start.isEmpty())
    {
        const QStringList v = project->GetVideos();
        start = v.isEmpty() ? store->readString(key, DesktopFolder()) : QFileInfo(v.first()).absolutePath();
    }
    const QString name = Tr("Project file") + QStringLiteral(" (*.qvid)");
    QString selected = name;
    const QString file =
        QFileDialog::getSaveFileName(this, Tr("Save project file"), start, name, &selected, ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    store->setValue(key, QFileInfo(file).absolutePath());
    projectFile = file;
    writeProject(file);
    updateTitle();
}

void MainWindow::resetProject()
{
    onDragVideo(QStringList());
    panoScene->clear();
    panoItems.clear();
    *project = VideoProject();
    projectFile.clear();
    // A shorter next import must not inherit this project's out point.
    ui.widgetTimeLine->setTotalTime(0);
    ui.widgetTimeLine->setRangeTime(0, 0);
    ui.widgetTimeLine->setCurrentTime(0);
    ui.framePixmap->setPixmap(QPixmap());
    labelDropVideos.setVisible(true);
    labelDropPanos.setVisible(true);
    setModified(false);
    updateTitle();
}

void MainWindow::on_actionCloseProject_triggered()
{
    if (!mayDiscardProject())
        return;
    // Nothing of the closed project stays: panoramas, times, rules and file name go too.
    resetProject();
}

void MainWindow::openRecentFile()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !mayDiscardProject())
        return;
    if (!loadProject(action->data().toString()))
    {
        QMenu* menu = ui.actionRecentFiles->menu();
        menu->removeAction(action);
        action->deleteLater();
        if (menu->actions().isEmpty())
            ui.actionRecentFiles->setVisible(false);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data->hasUrls() && QFileInfo(data->urls().first().toLocalFile()).suffix().toLower() == QLatin1String("qvid"))
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data->hasUrls() && QFileInfo(data->urls().first().toLocalFile()).suffix().toLower() == QLatin1String("qvid"))
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* e)
{
    QMainWindow::dragLeaveEvent(e);
}

void MainWindow::dropEvent(QDropEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (!data->hasUrls())
        return;
    const QString file = data->urls().first().toLocalFile();
    if (QFileInfo(file).suffix().toLower() != QLatin1String("qvid"))
        return;
    e->setDropAction(Qt::CopyAction);
    e->accept();
    openProject(file);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    if (!mayDiscardProject())
    {
        e->ignore();
        return;
    }
    stopWorker();
    QMainWindow::closeEvent(e);
}

bool MainWindow::mayDiscardProject()
{
    using namespace MainWindowDetail;
    if (workerRunning())
    {
        const auto answer = QMessageBox::question(
            this, Tr("Task running"), Tr("A task is running. Abort it?"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
        stopWorker();
    }
    const bool jobsWaiting = !batchJobs.isEmpty();
    if (!projectModified && !jobsWaiting)
        return true;
    const QString text = projectModified ? Tr("The project has been modified. Save the changes?")
                                         : Tr("The prepared batch jobs have not been rendered. Close anyway?");
    const auto buttons = projectModified ? QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel
                                         : QMessageBox::Discard | QMessageBox::Cancel;
    const auto answer = QMessageBox::question(this, Tr("Unsaved changes"), text, buttons,
                                              projectModified ? QMessageBox::Save : QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Save)
    {
        on_actionSaveProject_triggered();
        // A cancelled file dialog or a failed write keeps the project.
        return !projectModified;
    }
    return true;
}

void MainWindow::openProject(const QString& file)
{
    if (mayDiscardProject())
        loadProject(file);
}

void MainWindow::setModified(bool modified)
{
    projectModified = modified;
    setWindowModified(modified && !projectFile.isEmpty());
}

void MainWindow::setTitleBase(const QString& title)
{
    titleBase = title;
    updateTitle();
}

void MainWindow::updateTitle()
{
    if (projectFile.isEmpty())
    {
        setWindowTitle(titleBase);
        return;
    }
    // "[*]" shows the modified mark.
    setWindowTitle(QFileInfo(projectFile).fileName() + QStringLiteral("[*] - ") + titleBase);
    setWindowModified(projectModified);
}

// ---------------------------------------------------------------------------------
// Time line

void MainWindow::on_widgetTimeLine_play()
{
    if (!firstPlayer)
        return;
    ui.widgetTimeLine->setSeekOffset(firstPlayer->getSeekOffset());
    tickConnection = connect(firstPlayer->mediaObject(), &ZuiMediaObject::tick, ui.widgetTimeLine,
                             &ZuiWidgetTimeLineSeeker::setCurrentTime);
}

void MainWindow::on_widgetTimeLine_pause()
{
    ui.widgetTimeLine->setSeekOffset(0);
    disconnect(tickConnection);
}

void MainWindow::on_widgetTimeLine_lowerValueChanged(int lower)
{
    project->SetStartTime(lower);
}

void MainWindow::on_widgetTimeLine_upperValueChanged(int upper)
{
    project->SetEndTime(upper);
}

void MainWindow::on_widgetTimeLine_valueChanged(int value)
{
    project->SetCurrentTime(value);
}

void MainWindow::on_checkBoxSourcesSeeking_toggled(bool checked)
{
    for (ZuiWidgetVideoPlayer* p : std::as_const(players))
    {
        connectPlayer(p, checked);
        if (checked)
            p->seek(ui.widgetTimeLine->value());
    }
}

void MainWindow::on_checkBoxPreviewSeeking_toggled(bool checked)
{
    disconnect(previewSeekConnection);
    if (checked)
    {
        previewSeekConnection = connect(ui.widgetTimeLine, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek),
                                        preview.get(), &VideoStitcherPreview::needTime);
        previewNeedTime(ui.widgetTimeLine->value());
    }
}

void MainWindow::onPlayerTotal(qint64)
{
    const int t = ui.widgetTimeLine->value();
    qint64 total = std::numeric_limits<qint64>::max();
    for (QGraphicsItem* item : videoScene->items())
    {
        auto* video = dynamic_cast<GraphicsItemVideo*>(item);
        if (!video)
            continue;
        const qint64 d = video->player()->totalTime();
        if (d > 0)
            total = std::min(total, d);
        video->player()->seek(qint64(t));
    }
    if (total == std::numeric_limits<qint64>::max())
        return;
    ui.widgetTimeLine->setTotalTime(int(std::min<qint64>(total, std::numeric_limits<int>::max())));
    qint64 start = 0, end = 0;
    ui.widgetTimeLine->getRangeTime(start, end);
    project->SetCurrentTime(ui.widgetTimeLine->value());
    project->SetStartTime(start);
    project->SetEndTime(end);
}

// ---------------------------------------------------------------------------------
// Synchronisation, panoramas, rendering and batch

void MainWindow::on_pushButtonAdjustSync_clicked()
{
    soundSync->setVideos(project->GetVideoOffsets());
    // Just above the button, at the dialog's own size.
    const QPoint corner = ui.pushButtonAdjustSync->pos() - QPoint(0, 10);
    const QPoint global = ui.pushButtonAdjustSync->parentWidget()->mapToGlobal(corner);
    QRect place(global, soundSync->size());
    // Wholly on the screen: moved up and left where it would run past an edge.
    if (QScreen* s = screen())
    {
        const QRect avail = s->availableGeometry();
        place.moveRight(std::min(place.right(), avail.right()));
        place.moveBottom(std::min(place.bottom(), avail.bottom()));
        place.moveLeft(std::max(place.left(), avail.left()));
        place.moveTop(std::max(place.top(), avail.top()));
    }
    soundSync->setGeometry(place);
    soundSync->setMessage(QString());
    soundSync->show();
}

void MainWindow::disableStartControls()
{
    ui.pushButtonStitch->setEnabled(false);
    ui.pushButtonProcessPanorama->setEnabled(false);
    soundSync->setEnabled(false);
}

void MainWindow::startSyncTask(bool visual)
{
    using namespace MainWindowDetail;
    if (workerRunning())
        return;
    disableStartControls();
    if (visual)
        panoVideo->SetTaskVisualSync();
    else
        panoVideo->SetTaskSoundSync();
    startTask(visual ? Tr("Compute visual delta time around current time")
                     : Tr("Compute sound delta time around current time"));
}

void MainWindow::onSoundSync_clicked()
{
    startSyncTask(false);
}

void MainWindow::onVisualSync_clicked()
{
    startSyncTask(true);
}

void MainWindow::onDtComputed(QVariant dt, bool ok)
{
    using namespace MainWindowDetail;
    // Only a proposal: the project and the players keep their offsets until validated.
    const QVariantList list = dt.toList();
    QMap<QString, int> proposed;
    for (int i = 0; i < list.size() && i < videos.size(); ++i)
        proposed.insert(videos.at(i), list.at(i).toInt());
    soundSync->setMessage(ok ? Tr("Accurate synchronisation found.")
                             : Tr("Warning: proposed synchronization does not seem reliable.") + QLatin1Char('\n') +
                                   Tr("You can choose another time location to compute sound synchronization."));
    soundSync->setVideos(proposed);
}

void MainWindow::onSoundSyncPreview(bool loop)
{
    previewSetOffsets(soundSync->getOffsets(), loop);
}

void MainWindow::onSoundSyncValidation()
{
    const QMap<QString, int> offsets = soundSync->getOffsets();
    for (const QString& v : std::as_const(videos))
        if (ZuiWidgetVideoPlayer* p = players.value(v))
            p->setSeekOffset(offsets.value(v, 0));
    previewSetOffsets(offsets, false);
    if (project->GetVideoOffsets() != offsets)
        setModified(true);
    project->SetVideoOffsets(offsets);
    onPlayerTotal(0);
}

void MainWindow::onSoundSyncReject()
{
    previewSetOffsets(project->GetVideoOffsets(), false);
}

void MainWindow::startTask(const QString& status)
{
    panoVideo->start();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    statusBar()->showMessage(status, 0);
}

bool MainWindow::FolderWritable(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

QString MainWindow::stitchFolder()
{
    using namespace MainWindowDetail;
    // Beside the videos the panorama finds its videos by itself; from read-only media
    // (a camera card, a share) it finds them among the project's by name.
    const QString beside = QFileInfo(videos.first()).absolutePath();
    if (folderWritable(beside))
        return beside;
    const QString own = projectFile.isEmpty() ? QString() : QFileInfo(projectFile).absolutePath();
    if (!own.isEmpty() && folderWritable(own))
        return own;
    // No project saved yet: the user says where the pictures and the panorama go, so
    // that they can be found (and edited or cleaned up) later.
    const QString chosen = QFileDialog::getExistingDirectory(
        this, Tr("The folder of the videos cannot be written: choose a folder for the reference panorama"),
        own.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : own,
        ZuiKit::FileDialogOptions() | QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return QString();
    if (!folderWritable(chosen))
    {
        onErrorMessage(Tr("The folder cannot be written: %1").arg(QDir::toNativeSeparators(chosen)));
        return QString();
    }
    return QDir(chosen).absolutePath();
}

void MainWindow::startStitchAs(const QString& templatePath)
{
    QString folder;
    if (!videos.isEmpty())
    {
        folder = stitchFolder();
        if (folder.isEmpty())
        {
            enableThreadedActions(true);
            return;
        }
    }
    disableStartControls();
    panoVideo->SetTaskStitchAs(templatePath, folder);
    startTask(MainWindowDetail::Tr("Creating some references panoramas"));
}

void MainWindow::on_actionStitchAsActionCam_triggered()
{
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsActionCam);
    if (workerRunning())
        return;
    if (ImageLoadSettings* load = ImageLoadSettings::Global())
    {
        load->forcedFocal = 15.0;
        load->forcedLens = 1;
    }
    if (PanoDatas* preset = EngineGlobals::DefaultPreset())
        preset->optimOptions.Reset(3);
    startStitchAs(QString());
}

void MainWindow::on_actionStitchAs_triggered()
{
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAs);
    if (workerRunning())
        return;
    UICameraSettings dialog(store);
    if (dialog.exec() != QDialog::Accepted)
        return;
    startStitchAs(QString());
}

void MainWindow::on_actionStitchAsPano_triggered()
{
    using namespace MainWindowDetail;
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsPano);
    if (workerRunning())
        return;
    const QString key = QStringLiteral("application/folders/panoref");
    const QString name = Tr("Panorama file") + QStringLiteral(" (*.pano)");
    QString selected = name;
    const QString file = QFileDialog::getOpenFileName(this, Tr("Choose reference panorama file"),
                                                      store->readString(key, DesktopFolder()), name, &selected,
                                                      ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    store->setValue(key, QFileInfo(file).absolutePath());
    startStitchAs(file);
}

QImage MainWindow::OpaquePart(const QImage& image)
{
    if (image.isNull() || !image.hasAlphaChannel())
        return image;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = argb.width(), right = -1, top = argb.height(), bottom = -1;
    for (int y = 0; y < argb.height(); ++y)
    {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0)
        return image;
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

bool MainWindow::IsCompletePanoFile(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    // A finished panorama file ends with the thumbnail's closing tag and two CR LF.
    f.seek(f.size() - 16);
    return f.read(12).contains("</Thumbnail>");
}

void MainWindow::onPanoUpdated(QString file)
{
    if (!IsCompletePanoFile(file) || !panoItems.contains(file))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    GraphicsItemPano* item = panoItems.value(file);
    item->LoadPano();
    QStringList made = item->videos();
    made.sort();
    if (!made.isEmpty() && made != videos)
        onDragVideo(made);
    onPanoSelectionChanged();
    QApplication::restoreOverrideCursor();
}

void MainWindow::on_pushButtonEditPanorama_clicked()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    if (selected.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(selected.first()->data(0).toString()));
}

void MainWindow::on_pushButtonRemovePanorama_clicked()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    if (selected.isEmpty())
        return;
    QGraphicsItem* item = selected.first();
    const QString path = item->data(0).toString();
    panoItems.remove(path);
    project->RemovePano(path);
    panoScene->removeItem(item);
    delete item;
    setModified(true);
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
}

void MainWindow::onPanoSelectionChanged()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    const bool any = !selected.isEmpty();
    ui.pushButtonEditPanorama->setEnabled(any);
    ui.pushButtonRemovePanorama->setEnabled(any);
    ui.pushButtonProcessPanorama->setEnabled(any && !workerRunning());
    soundSync->setPreviewEnabled(any);
    labelSelectPano.setVisible(!any);
    const auto* item = any ? dynamic_cast<const GraphicsItemPano*>(selected.first()) : nullptr;
    if (item)
    {
        project->SetCurrentPano(item->path());
        previewSetPano(item->path(), ui.widgetTimeLine->value());
    }
    else
    {
        project->SetCurrentPano(QString());
        ui.framePixmap->setPixmap(QPixmap());
        ui.framePixmap->update();
        previewSetPano(QString(), ui.widgetTimeLine->value());
    }
}

void MainWindow::on_pushButtonProcessPanorama_clicked()
{
    using namespace MainWindowDetail;
    if (panoScene->selectedItems().isEmpty() || workerRunning())
        return;
    ZuiDialogSettings dialog(this, QString());
    dialog.setPages({new UIRenderSettings(project, this), new UIPanoSettings(project->GetCurrentPano(), this)});
    dialog.addApplyButton();
    dialog.addCustomButton(Tr("Add to batch"));
    dialog.resize(0, 0);
    dialog.setWindowTitle(Tr("Render"));
    // The pages move into the dialog and go with it.
    if (dialog.exec() != QDialog::Accepted)
        return;
    setModified(true);
    disableStartControls();
    if (dialog.isCustomButtonClicked())
    {
        panoVideo->SetTaskBatchPrepare();
        startTask(Tr("Prepare batch rendering task"));
    }
    else
    {
        const QString output = project->GetPanoOutput(project->GetCurrentPano());
        if (project->rules.outputMp4 && QFileInfo::exists(output) &&
            QMessageBox::question(this, Tr("Render"),
                                  Tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(output)),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        {
            enableThreadedActions(true);
            return;
        }
        renderOutput = output;
        taskFailed = false;
        renderAborted = false;
        panoVideo->SetTaskRender();
        startTask(Tr("Stitching videos like reference panorama"));
    }
}

void MainWindow::onBatchJobCreated(PanoVideo* batch)
{
    batchJobs.append(batch);
    ui.pushButtonRunBatch->setEnabled(true);
    ui.pushButtonRunBatch->setText(batchJobs.size() == 1
                                       ? MainWindowDetail::Tr("Render 1 batch job")
                                       : MainWindowDetail::Tr("Render %1 batch jobs").arg(batchJobs.size()));
}

void MainWindow::on_pushButtonRunBatch_clicked()
{
    if (batchJobs.isEmpty() || workerRunning())
        return;
    disableStartControls();
    panoVideo->SetTaskRunBatch(batchJobs);
    panoVideo->start();
    batchJobs.clear();
    ui.pushButtonRunBatch->setEnabled(false);
    ui.pushButtonRunBatch->setText(MainWindowDetail::Tr("No batch job"));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    statusBar()->showMessage(MainWindowDetail::Tr("Stitching videos like reference panorama"), 0);
}

void MainWindow::on_pushButtonAbort_clicked()
{
    renderAborted = true;
    panoVideo->Abort();
}

void MainWindow::statusMsg(QString message, int timeout)
{
    statusBar()->showMessage(message, timeout);
}

void MainWindow::startProgress(int nbSteps)
{
    ui.progressBar->setMaximum(nbSteps);
    ui.progressBar->setValue(0);
    ui.progressBar->show();
    ui.pushButtonAbort->show();
    ui.progressBar->setFormat(QString());
    disableStartControls();
}

void MainWindow::progress(int nbSteps)
{
    ui.progressBar->setValue(ui.progressBar->value() + nbSteps);
}

void MainWindow::progressMessage(QString message)
{
    ui.progressBar->setFormat(message);
}

void MainWindow::endProgress()
{
    QApplication::restoreOverrideCursor();
    ui.progressBar->hide();
    ui.pushButtonAbort->hide();
    statusBar()->showMessage(QString(), 0);
    ui.progressBar->setFormat(QString());
    enableThreadedActions(true);
    if (!renderOutput.isEmpty())
    {
        // Said where it stays in sight: the status bar.
        if (renderAborted)
            statusBar()->showMessage(MainWindowDetail::Tr("Render aborted."), 0);
        else if (!taskFailed)
            statusBar()->showMessage(
                MainWindowDetail::Tr("Render finished: %1").arg(QDir::toNativeSeparators(renderOutput)), 0);
        renderOutput.clear();
    }
}

// The worker's last report can arrive while its thread is still ending: the end of the
// task then found it running and left the start controls off.
void MainWindow::onWorkerFinished()
{
    // Looked at again for a moment while the thread passes from its last signal to its
    // end; a task started meanwhile enables the controls at its own end.
    const auto look = [this](const auto& again, int left) -> void {
        if (!ui.progressBar->isHidden())
            return;
        if (!workerRunning())
            enableThreadedActions(true);
        else if (left > 0)
            QTimer::singleShot(5, this, [again, left] { again(again, left - 1); });
    };
    look(look, 200);
}

void MainWindow::enableThreadedActions(bool enabled)
{
    if (!enabled || workerRunning())
    {
        disableStartControls();
        return;
    }
    ui.pushButtonStitch->setEnabled(videos.size() > 1);
    ui.pushButtonProcessPanorama->setEnabled(!panoScene->selectedItems().isEmpty());
    soundSync->setEnabled(videos.size() > 1);
}

void MainWindow::onErrorMessage(QString message)
{
    taskFailed = true;
    QMessageBox::critical(this, MainWindowDetail::Tr("Error message"), message, QMessageBox::Ok);
}

void MainWindow::on_actionMiniDump_triggered()
{
    CrashReporting::WriteDumpNow();
}

void MainWindow::on_actionExit_triggered()
{
    close();
}

// ---------------------------------------------------------------------------------
// Help menu and update replies

void MainWindow::on_actionAbout_triggered()
{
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
    updateManager->CheckNow(true);
}

void MainWindow::OnAlreadyLatestVersion()
{
    QMessageBox::information(nullptr, MainWindowDetail::Tr("Check for updates"),
                             MainWindowDetail::Tr("There is no update for this product.") + QStringLiteral("\n") +
                                 MainWindowDetail::Tr("You are already running the most up to date version."),
                             QMessageBox::Ok);
}

void MainWindow::OnNewVersionAvailable()
{
    ZuiDialogAppUpdate dialog(this);
    dialog.setUpdateInfo(updateManager->latestVersion.toString(), updateManager->releaseDate,
                         updateManager->changeLog, updateManager->downloadUrl, ZuiDeployment::WebsiteUrl(),
                         updateManager->historyUrl);
    dialog.exec();
}

// ---------------------------------------------------------------------------------
// The stitched preview

void MainWindow::connectPreview()
{
    preview = std::make_unique<VideoStitcherPreview>(nullptr);
    connect(preview.get(), &VideoStitcherPreview::isWorking, &waitAnimation, &QWidget::setVisible);
    connect(preview.get(), &VideoStitcherPreview::totalTimeChanged, this, &MainWindow::onPlayerTotal);
    connect(preview.get(), &VideoStitcherPreview::previewDone, this,
            [this](const QImage& image) { ui.framePixmap->setImage(MainWindow::OpaquePart(image)); });
    previewSeekConnection = connect(ui.widgetTimeLine, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek),
                                    preview.get(), &VideoStitcherPreview::needTime);
}

void MainWindow::previewSetPano(const QString& pano, int time)
{
    preview->setPano(pano, time);
}

void MainWindow::previewSetOffsets(const QMap<QString, int>& offsets, bool loop)
{
    preview->setSyncOffsets(offsets, loop);
}

void MainWindow::previewNeedTime(int time)
{
    preview->needTime(time);
}

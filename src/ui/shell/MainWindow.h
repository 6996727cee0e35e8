#pragma once
// The program's only window: source videos with their players and the common time
// line, the reference panoramas, the video project file commands, the settings
// dialog, the workflow tasks with their progress, and the layout keys kept between
// starts. GUI thread only; workers report through queued connections.

#include "ui/kit/ZuiLabelAnimation.h"
#include "ui/shell/Splash.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QVariant>
#include <QtGui/QDesktopServices>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QGraphicsScene;
class QGraphicsView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolBar;
class QGraphicsItem;
class QKeyEvent;
class GraphicsItemPano;
class PanoVideo;
class UISoundSync;
class VideoStitcherPreview;
class VideoProject;
class ZSettingsManager;
class ZuiDialogSettings;
class ZuiFramePixmap;
class ZuiGroupBoxDrop;
class ZuiPushButtonMenu;
class ZuiWidgetTimeLineSeeker;
class QGraphicsWidget;
class ZuiWidgetVideoPlayer;
class ZUpdateManager;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void showSplash(int holdMs);
    // The title without the project's name (the project's name goes in front of it).
    void setTitleBase(const QString& title);
    // The panorama project file is completely written: it ends with the thumbnail tag.
    static bool IsCompletePanoFile(const QString& file);
    // The image cut to the part that is not fully transparent (the preview's panorama
    // without the empty canvas around it, so that it fills the frame).
    static QImage OpaquePart(const QImage& image);
    // A task's error in the user's words: what failed and what to do, without where in
    // the program it was found; `details` gets the message without that place.
    static QString UserMessage(const QString& message, QString* details = nullptr);
    // Where the missing videos are below the folder, by name (and the folders they were
    // in); the ones found.
    static QStringList FindMovedVideos(const QStringList& missing, const QString& folder);
    // Gives every entry of the menu a letter of its own to be chosen by.
    static void AssignMnemonics(QMenu* menu);

    // The widgets, by the names the slots use.
    struct Form
    {
        QWidget* centralWidget = nullptr;
        QSplitter* splitter = nullptr;
        ZuiGroupBoxDrop* groupBoxVideo = nullptr;
        QGraphicsView* graphicsViewVideos = nullptr;
        QPushButton* pushButtonAdjustSync = nullptr;
        ZuiPushButtonMenu* pushButtonStitch = nullptr;
        QCheckBox* checkBoxSourcesSeeking = nullptr;
        ZuiFramePixmap* framePixmap = nullptr;
        QPushButton* pushButtonProcessPanorama = nullptr;
        QPushButton* pushButtonRunBatch = nullptr;
        QCheckBox* checkBoxPreviewSeeking = nullptr;
        ZuiWidgetTimeLineSeeker* widgetTimeLine = nullptr;
        ZuiGroupBoxDrop* groupBoxPano = nullptr;
        QGraphicsView* graphicsViewPanos = nullptr;
        QPushButton* pushButtonEditPanorama = nullptr;
        QPushButton* pushButtonRemovePanorama = nullptr;
        QProgressBar* progressBar = nullptr;
        QPushButton* pushButtonAbort = nullptr;
        QMenu* menuFile = nullptr;
        QMenu* menuEdition = nullptr;
        QMenu* menuHelp = nullptr;
        QToolBar* MainToolBar = nullptr;
        QAction* actionAbout = nullptr;
        QAction* actionSettings = nullptr;
        QAction* actionOpenVideos = nullptr;
        QAction* actionOpenPanoramas = nullptr;
        QAction* actionOpenProject = nullptr;
        QAction* actionSaveProject = nullptr;
        QAction* actionStitchAsActionCam = nullptr;
        QAction* actionStitchAsPano = nullptr;
        QAction* actionStitchAs = nullptr;
        QAction* actionExit = nullptr;
        QAction* actionRecentFiles = nullptr;
        QAction* actionAboutThirdPartyLicenses = nullptr;
        QAction* actionCheckForUpdates = nullptr;
        QAction* actionHelp = nullptr;
        QAction* actionMiniDump = nullptr;
        QAction* actionSaveProjectAs = nullptr;
        QAction* actionCloseProject = nullptr;
    };
    const Form& form() const { return ui; }
    VideoStitcherPreview* stitcherPreview() const { return preview.get(); }

    QStringList videos;
    QMap<QString, ZuiWidgetVideoPlayer*> players;
    QPointer<ZuiWidgetVideoPlayer> firstPlayer;
    QString fileToOpen;
    QString projectFile;
    VideoProject* project = nullptr;
    QGraphicsScene* videoScene = nullptr;
    // The video tiles in import order, and the columns they are arranged in.
    QList<QGraphicsWidget*> videoTiles;
    int videoColumns = 0;
    bool videoFitPending = false;
    QGraphicsScene* panoScene = nullptr;
    ZuiDialogSettings* settingsDialog = nullptr;
    QLabel labelDropVideos;
    QLabel labelDropPanos;
    QLabel labelSelectPano;
    QList<PanoVideo*> batchJobs;
    // The worker thread of the tasks.
    PanoVideo* panoVideo = nullptr;
    // "Video synchronization": proposes offsets; the window adopts them on OK or Apply.
    UISoundSync* soundSync = nullptr;
    // Changed since it was last read or written.
    bool projectModified = false;
    // Whether the window may write into a folder (tests stand in for read-only media,
    // which the superuser does not see as such).
    static bool FolderWritable(const QString& folder);
    std::function<bool(const QString&)> folderWritable = &FolderWritable;
    // Opens a file in the program the desktop has for it (tests stand in for a desktop
    // without one); false when none could be started.
    std::function<bool(const QUrl&)> openUrl = &QDesktopServices::openUrl;

public Q_SLOTS:
    void loadFileToOpen();
    void onWakeUp(const QString& argv);
    // The files of a second start, as its arguments came (a name may hold any character).
    void onWakeUpFiles(const QStringList& files);
    // SIGTERM, SIGINT or SIGHUP: a running task is stopped as Abort would (its temporary
    // files removed or completed), without asking; the program then ends.
    void stopForSignal();
    bool loadProject(QString filename);
    void onDragVideo(QStringList files);
    void onDragPano(QStringList files);
    void onPanoCreated(QString file);
    void onErrorMessage(QString message);
    void enableThreadedActions(bool enabled);

    void on_actionSettings_triggered();
    void on_actionOpenVideos_triggered();
    void on_actionOpenPanoramas_triggered();
    void on_actionOpenProject_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSaveProjectAs_triggered();
    void on_actionCloseProject_triggered();
    void on_actionExit_triggered();
    void on_actionAbout_triggered();
    void on_actionHelp_triggered();
    void on_actionAboutThirdPartyLicenses_triggered();
    void on_actionCheckForUpdates_triggered();
    void on_actionMiniDump_triggered();
    void on_actionStitchAsActionCam_triggered();
    void on_actionStitchAsPano_triggered();
    void on_actionStitchAs_triggered();
    void openRecentFile();
    void OnNewVersionAvailable();
    void OnAlreadyLatestVersion();

    void on_widgetTimeLine_play();
    void on_widgetTimeLine_pause();
    void on_widgetTimeLine_lowerValueChanged(int lower);
    void on_widgetTimeLine_upperValueChanged(int upper);
    void on_widgetTimeLine_valueChanged(int value);
    void on_checkBoxSourcesSeeking_toggled(bool checked);
    void on_checkBoxPreviewSeeking_toggled(bool checked);
    void on_splitter_splitterMoved(int pos, int index);
    void on_pushButtonAdjustSync_clicked();
    void on_pushButtonProcessPanorama_clicked();
    void on_pushButtonRunBatch_clicked();
    void on_pushButtonAbort_clicked();
    void on_pushButtonEditPanorama_clicked();
    void on_pushButtonRemovePanorama_clicked();
    void onPanoSelectionChanged();
    void onPanoUpdated(QString file);
    void onBatchJobCreated(PanoVideo* batch);
    void statusMsg(QString message, int timeout);
    void onDtComputed(QVariant dt, bool ok);
    void onSoundSync_clicked();
    void onVisualSync_clicked();
    void onSoundSyncValidation();
    void onSoundSyncReject();
    void onSoundSyncPreview(bool loop);

    void show();

private Q_SLOTS:
    void onWorkerFinished();
    void onRenderEnded(QStringList written, bool complete);
    void startProgress(int nbSteps);
    void endProgress();
    void progress(int nbSteps);
    void progressMessage(QString message);
    void onPlayerTotal(qint64);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupForm();
    // Asks before a modified project, unrendered batch jobs or a running task are given
    // up; false when the user keeps them.
    bool mayDiscardProject();
    void openProject(const QString& file);
    static bool IsReadableProject(const QString& file);
    // The user's choice of videos (import command, drop): files of other types are named
    // and left out, and the import asks before it drops what the project holds.
    void importVideos(const QStringList& files);
    // Asks before other videos replace the project's when that drops videos, offsets,
    // In and Out or reference panoramas, naming them; false when the user keeps them.
    // `pano`: the reference panorama that brings the videos, named in the question.
    bool mayReplaceVideos(const QStringList& sorted, const QString& pano = QString());
    // The project's missing videos that the new set (sorted) brings back from another
    // place, old path to new; empty unless it brings all it holds so and drops none that
    // is there.
    QMap<QString, QString> movedVideos(const QStringList& sorted) const;
    void lookForMissingVideos();
    // Which videos are missing and which panoramas wait for them; empty when none is.
    QStringList missingVideosReport() const;
    // Says so, with a way to look for them in a folder; `more` follows the list.
    void reportMissingVideos(const QStringList& more = {});
    // Adds a reference panorama; one made from other videos brings them in, after asking
    // (when `ask`) whether they may replace the project's. False when the user keeps them.
    bool addPano(const QString& file, bool ask);
    // The videos a panorama's pictures were taken from, each found beside its picture or
    // by name among the project's videos (missing ones too); sorted, empty when the
    // pictures are not known.
    QStringList panoSources(const GraphicsItemPano* item) const;
    // The project's videos: the ones shown and the ones that could not be found.
    QStringList knownVideos() const;
    // The panorama strip's keys: the arrows, Home and End choose the panorama, Space and
    // Return the first when none is; true when the key was taken.
    bool panoStripKey(const QKeyEvent* key);
    void setModified(bool modified);
    void updateTitle();
    void layoutHints();
    // Arranges the video tiles in the columns that show them largest in their view and
    // scales the view so that every tile is seen whole.
    void fitVideoTiles();
    void refitVideoTiles();
    QAction* newRecentEntry(const QString& file);
    // Puts the file first in the recent files and stores the list.
    void addRecentFile(const QString& file);
    void storeRecentFiles();
    // Says that the project file could not be read, and why.
    void reportUnreadable(const QString& file);
    void connectPlayer(ZuiWidgetVideoPlayer* player, bool on);
    // Writes the project; reports a failure and keeps the window marked modified.
    bool writeProject(const QString& file);
    // Stops a running task and waits for it, so that nothing runs past the window.
    void stopWorker();
    // Whether the hidden progress bar and Abort keep their room in the status bar.
    void keepProgressRoom(bool keep);
    // The file the render writes; empty for a batch.
    QString renderOutput() const;
    void resetProject();
    bool workerRunning() const;
    void startTask(const QString& status);
    void startStitchAs(const QString& templatePath);
    // The folder for stitch-as's pictures and panorama; empty when there is none (the
    // user cancelled, or was told why).
    QString stitchFolder();
    // The start controls: the stitch and render buttons and the dialog's sync and OK.
    void disableStartControls();
    // What the user knows a batch job by: the file it renders to.
    static QStringList JobNames(const QList<PanoVideo*>& jobs);
    // The jobs of the batch under way that have not started yet; empty without a batch.
    QStringList runningBatchWaiting() const;
    void discardBatchJobs();
    void showBatchJobs();
    void startSyncTask(bool visual);

    // The stitched preview of the current time; every use goes through these four.
    void connectPreview();
    void previewSetPano(const QString& pano, int time);
    void previewSetOffsets(const QMap<QString, int>& offsets, bool loop);
    void previewNeedTime(int time);
    // While the time line plays: asks the preview for the time playing now.
    void previewFollowPlay();

    Form ui;
    QString titleBase;
    // What the renders of the task under way said at their ends (a batch has one a job),
    // and whether the next render to end was stopped by Abort with the batch going on.
    QStringList renderReports;
    bool batchGoesOn = false;
    // The outputs of the batch handed to the worker, in its order.
    QStringList batchRunOutputs;
    // Which job of that batch the progress bar follows ("Batch job 2 of 5: …").
    QString batchJobLabel;
    ZSettingsManager* store;
    Splash splash;
    ZuiLabelAnimation waitAnimation;
    std::unique_ptr<ZUpdateManager> updateManager;
    QFileSystemWatcher panoWatcher;
    QMetaObject::Connection tickConnection;
    // What stops playing at the end and keeps the videos there; made at each play.
    QList<QMetaObject::Connection> endConnections;
    // The media reports its time a few times a second; the preview is asked once a frame.
    QTimer playFollowTimer;
    QElapsedTimer sinceTick;
    // Since the time line last stopped playing.
    QElapsedTimer sincePause;
    QMap<QString, GraphicsItemPano*> panoItems;
    std::unique_ptr<VideoStitcherPreview> preview;
    QMetaObject::Connection previewSeekConnection;
    // Videos of the open project that were not found when it was opened: kept in the
    // project, with the panoramas made from them, until other videos are imported.
    QStringList missingVideos;
    // Panoramas of the file being opened that were made from other videos.
    QStringList panosLeftOut;
    bool loadingProject = false;
    // The videos being imported are the user's choice: asked before they replace others.
    bool askBeforeReplacing = false;
};

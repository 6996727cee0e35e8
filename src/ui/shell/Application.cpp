/*
 * Carries the program from its settings to a main window and back. init() loads the records first,
 * because the style sheet, thread limit, memory pool, temporary folders and language are taken
 * from them, and only then makes the window and times its appearance. shutdown() writes the
 * records back before it deletes the settings and the window. A stop signal takes its own way: the
 * handler writes a byte to a socket pair, a notifier on the event loop reads it, and stopRequested
 * leads to exit().
 */
#include "ui/shell/Application.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZLanguage.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSettingsManager.h"
#include "DAzido/ZSystemInfo.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDatas.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/AppSettings.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ZAppIdentity.h"
#include "video/write/OutputPresets.h"
#include "video/VideoModule.h"
#include "video/sync/ZVideoAudioSyncDatas.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>
#include <QtGui/QFileOpenEvent>
#include <QtCore/QLocale>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ApplicationDetail
{
// Read end first, write end second; -1 means not created yet. Global because a signal handler gets
// no object to work on.
int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal)
{
    // write() may change errno, and the interrupted code may be about to test the value of its own
    // failed call.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(stopPipe[1], &byte, 1);
    errno = saved;
}
} // namespace ApplicationDetail

QString ProductTitle()
{
    return ZAppIdentity::ProductTitle();
}

ZSettingsManager* ApplicationStore()
{
    static const std::unique_ptr<ZSettingsManager> store = std::make_unique<ZSettingsManager>(
        QSettings::UserScope, ZAppIdentity::MakerName(), ProductTitle());
    return store.get();
}

Application::Application(const QString& identifier, int& argc, char** argv) : ZSingleApplication(identifier, argc, argv)
{
    AppSettings::SetInstance(nullptr);
    CatchStopSignals();
    // Without a socket pair no handler was installed either, so the signals keep their former
    // effect.
    if (ApplicationDetail::stopPipe[0] >= 0)
    {
        auto* notifier = new QSocketNotifier(ApplicationDetail::stopPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Application::onStopSignal);
    }
}

void Application::CatchStopSignals()
{
    using namespace ApplicationDetail;
    // The pair exists before any handler is set, so the handler always finds a valid descriptor.
    // Non-blocking mode keeps its write from hanging on a full buffer and lets the read loop in
    // onStopSignal() end once the buffer is empty.
    if (stopPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, stopPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The first asks for a clean stop; a second, while that one hangs, ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void Application::onStopSignal()
{
    unsigned char byte = 0;
    // Drains everything waiting: SIGTERM followed by SIGINT gives stopRequested(15), then
    // stopRequested(2).
    while (::read(ApplicationDetail::stopPipe[0], &byte, 1) == 1)
        Q_EMIT stopRequested(byte);
}

Application::~Application() = default;

bool Application::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen && mainWindow)
    {
        // The name is stored now because the event is gone when the timer fires. With the window
        // as context, the timer's call is dropped if the window is deleted first.
        mainWindow->fileToOpen = static_cast<QFileOpenEvent*>(e)->file();
        QTimer::singleShot(3000, mainWindow, &MainWindow::loadFileToOpen);
    }
    return ZSingleApplication::event(e);
}

QString Application::ForwardText(const QStringList& arguments)
{
    QString text;
    for (const QString& a : arguments)
        text += QStringLiteral("\"%1\"").arg(a);
    return text;
}

int Application::PoolSizeMB(quint64 availableBytes)
{
    // 2 GiB give 2048 / 3 = 682; 8 GiB give 2730, cut to 1000. The cut comes before the cast, so
    // the result fits an int.
    const quint64 mb = (availableBytes >> 20) / 3;
    return int(std::min<quint64>(mb, 1000));
}

void Application::ApplyProcessorLimit(int cpu)
{
    if (cpu < 1)
        return;
    // With 8 threads on 4 cores, a limit of 6 gives 6 and 4. A later call with a higher limit does
    // not raise them again.
    ToolkitModule::threadCount = std::min(ToolkitModule::threadCount, cpu);
    ToolkitModule::coreCount = std::min(ToolkitModule::coreCount, cpu);
}

void Application::LoadRecords(ZSettingsManager* store)
{
    if (OutputPresetTable* table = VideoModule::PresetTable())
        OutputPresets::ReadOverrides(*table, store);
    if (VideoOutputRules* rules = VideoOutputRules::Global())
        rules->Load(store);
    if (ZVideoAudioSyncDatas* sync = VideoModule::SyncSettings())
        sync->Read(store);

    // Owned through the instance pointer; shutdown() deletes it.
    auto* settings = new AppSettings;
    AppSettings::SetInstance(settings);
    settings->Load(*store);

    // Set anew at each start: SaveRecords has no step for this object or for the group options
    // below.
    if (ImageLoadSettings* load = ImageLoadSettings::Global())
    {
        load->focalMode = 2;
        load->forcedFocal = 15.0;
        load->forcedLens = 1;
    }
    if (GroupDatas* group = EngineGlobals::DefaultGroupOptions())
    {
        group->siftQuality = 2;
        group->siftCpNumber = 100;
        group->ransacModel = 2;
        group->singlePanorama = 1;
    }
    if (PanoDatas* preset = EngineGlobals::DefaultPreset())
    {
        *preset = PanoDatas::ApplicationDefaults();
        // This key marks a stored preset; without it the application defaults stand.
        if (store->contains(QStringLiteral("pano/projection")))
            preset->Load(*store);
    }
}

void Application::SaveRecords(ZSettingsManager* store)
{
    if (VideoOutputRules* rules = VideoOutputRules::Global())
        rules->Save(store);
    if (OutputPresetTable* table = VideoModule::PresetTable())
        OutputPresets::WriteOverrides(*table, store);
    if (ZVideoAudioSyncDatas* sync = VideoModule::SyncSettings())
        sync->Write(store);
    // Needs the settings object alive, so shutdown() saves before deleting it.
    if (AppSettings* settings = AppSettings::Instance())
        settings->Save(*store);
    if (PanoDatas* preset = EngineGlobals::DefaultPreset())
        preset->Save(*store);
    store->settings().sync();
}

void Application::SetSearchPaths()
{
    // This location is built from the organisation and application names, so init() sets those
    // first. The folders are tried in order: a user's file hides a built-in one of the same name.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir::setSearchPaths(QStringLiteral("UI"),
                         {data + QStringLiteral("/User/UI"), QStringLiteral("./Resources/UI"), QStringLiteral(":/UI")});
    QDir::setSearchPaths(QStringLiteral("Translation"),
                         {data + QStringLiteral("/User/Translation"), QStringLiteral("./Resources/Translation"),
                          QStringLiteral(":/Translation")});
}

QString Application::StyleSheet(const QString& theme)
{
    QFile file(QStringLiteral("UI:") + theme);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void Application::init()
{
    ZSettingsManager* store = ApplicationStore();
    LoadRecords(store);
    AppSettings* settings = AppSettings::Instance();

    setOrganizationName(ZAppIdentity::MakerName());
    setApplicationName(ProductTitle());
    SetSearchPaths();
    setStyleSheet(StyleSheet(settings->theme));

    // Must come before the pool is set up, which takes the lowered thread count.
    ApplyProcessorLimit(settings->cpu);
    ZuiKit::SetUseSystemFileBrowser(settings->systemDialog);

    if (ZPoolMemManager* pool = ZPoolMemManager::instance())
        pool->Init(PoolSizeMB(ZSystemInfo::AvailablePhysicalMemory()), ToolkitModule::threadCount, 0);
    if (TempFileManager* temp = TempFileManager::instance())
    {
        temp->SetPrefix(QStringLiteral("QSD"));
        temp->SetFolders(settings->tempFolders);
    }

    // The "Translation:" prefix resolves only after SetSearchPaths().
    const QString language =
        ZLanguage::FindLanguage(settings->language, QStringLiteral("Translation:"), QStringLiteral("QuillisVideo"));
    QLocale::setDefault(QLocale(language));
    ZLanguage::LoadTranslators(language, QStringLiteral("Translation:"));

    mainWindow = new MainWindow;
    if (store->readBool(QStringLiteral("general/RemoveVersionTitle"), false))
        mainWindow->setTitleBase(ZAppIdentity::ProductName());
    connect(this, &ZSingleApplication::messageReceived, mainWindow, &MainWindow::onWakeUp);
    connect(this, &ZSingleApplication::argumentsReceived, mainWindow, &MainWindow::onWakeUpFiles);
    // exit(), not quit(): quit() closes the windows first, and the window would ask about
    // unsaved changes that nobody is there to answer.
    connect(this, &Application::stopRequested, mainWindow, [this] {
        mainWindow->stopForSignal();
        exit(0);
    });

    mainWindow->showSplash(4000);
    QTimer::singleShot(2000, mainWindow, &MainWindow::show);

    // The start folder is not the working folder any more: relative names are resolved
    // against the folder the program was started from.
    const QStringList files = fileArguments();
    // Only the first name is opened, one second after the window is due to show.
    if (!files.isEmpty())
    {
        mainWindow->fileToOpen = files.first();
        QTimer::singleShot(3000, mainWindow, &MainWindow::loadFileToOpen);
    }
}

void Application::shutdown()
{
    SaveRecords(ApplicationStore());
    delete AppSettings::Instance();
    AppSettings::SetInstance(nullptr);
    // The settings are already gone here, so the window's destructor finds AppSettings::Instance()
    // null.
    delete mainWindow;
    mainWindow = nullptr;
}

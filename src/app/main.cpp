// The program's entry: crash handling first, then either hand the arguments to the
// running instance or start the modules, run the window and stop them in reverse order.
#include "DAzido/Version.h"
#include "DAzido/ZException.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiKit.h"
#include "ui/shell/Application.h"
#include "ui/shell/CrashReporting.h"
#include "ui/shell/ZAppIdentity.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>

#include <cstdlib>
#include <exception>
#include <memory>

#include <unistd.h>

int main(int argc, char** argv)
{
    // OpenMP threads that spin while they wait take cores from the decoders, the encoder
    // and the other programs of the desktop (a video player): they sleep instead. The
    // OpenMP library reads the policy once, when it is loaded, so the program starts
    // itself again with it; a policy the user set is kept.
    if (!std::getenv("OMP_WAIT_POLICY") && setenv("OMP_WAIT_POLICY", "passive", 1) == 0)
        execv("/proc/self/exe", argv); // returns only when it failed: go on as we are

    // The media backend the program is built and tested with; Qt would otherwise pick
    // GStreamer, which crashes when its plug-in packages are missing. A user's own
    // choice stands. Only read when the first player is made, but set before anything runs.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    int code = 0;
    auto app = std::make_unique<Application>(ZAppIdentity::SingleInstanceId(), argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    ZSettingsManager* store = ApplicationStore();
    const QLocale locale(store->readString(QStringLiteral("application/language"), QString()));
    const int dumpType = store->readInt(QStringLiteral("application/dump_type"), 0);
    CrashReporting::Install(QDir::tempPath(), ZAppIdentity::ProductName(), ZAppIdentity::VersionText(), locale.name(),
                            dumpType);
    try
    {
        if (app->isRunning())
        {
            // Length-prefixed: a name holding a double quote arrives whole.
            app->forwardArguments(5000);
        }
        else
        {
            const Version version(ZAppIdentity::VersionText());
            EngineGlobals::Init(ZAppIdentity::ProductName() + QLatin1Char(' ') + version.toString());
            VideoModule::Init();
            ZuiKit::Init();
            auto* rules = new VideoOutputRules;
            VideoOutputRules::SetGlobal(rules);
            app->init();
            code = app->exec();
            app->shutdown();
            VideoOutputRules::SetGlobal(nullptr);
            delete rules;
            ZuiKit::Shutdown();
            VideoModule::Shutdown();
            EngineGlobals::Release();
        }
    }
    catch (const ZException& e)
    {
        CrashReporting::SetExtraArgument(CrashReporting::ExceptionText(e.Message(), e.Context()));
        throw;
    }
    catch (const std::exception& e)
    {
        CrashReporting::SetExtraArgument(QString::fromLocal8Bit(e.what()));
        throw;
    }
    catch (...)
    {
        CrashReporting::SetExtraArgument(QStringLiteral("Unknown excpetion"));
        throw;
    }
    app.reset();
    CrashReporting::Uninstall();
    return code;
}

/*
 * Runs one render from start to end and cleans up after it; the stages do the imaging. Render
 * copies the caller's definition into m_pano, which the stages read and change, calls
 * RenderFinalInit, and waits for the writer inside the same try block, so that a failure on either
 * thread ends as result 2. Records and the layered file are released after that block, whatever
 * the outcome. The abort flag and the pause gate are shared with other threads through Abort,
 * Pause and CanContinue.
 */
#include "kernel/render/RenderFinalZic.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "DAzido/ZSystemInfo.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <QtCore/QMutexLocker>

#include <exception>

namespace RenderFinalZicDetail
{
// The names must match those given to StartTimer and StopTimer: the constructor and ReportTiming
// reset just this list, so a timer outside it would carry its ticks into the next render.
const char* const kTimers[] = {"RENDERALL",  "RenderFinalInit", "ReadImage",  "RenderPieces", "CreatePreview",
                               "RenderCut",  "RenderBlend",     "RenderSave", "BlocWrite",    "BlocRead"};
} // namespace RenderFinalZicDetail

RenderFinalZic::RenderFinalZic(bool timing) : QObject(nullptr), m_timing(timing)
{
    m_diskQuery = [](const QString& folder, uint64_t& free, uint64_t& total) {
        ZSystemInfo::DiskInfo(folder, free, total);
    };
    if (m_timing)
        for (const char* name : RenderFinalZicDetail::kTimers)
            Profiler::Reset(QString::fromLatin1(name));
}

RenderFinalZic::~RenderFinalZic()
{
    // The running job is waited for before the rest of the queue is dropped and the records are
    // deleted, so it ends with the frame's data still in place.
    if (m_writer.isRunning())
        m_writer.wait();
    m_writer.DropQueued();
    ReleaseFrame();
}

void RenderFinalZic::Abort()
{
    QMutexLocker lock(&m_abortMutex);
    m_abort.store(true);
}

void RenderFinalZic::Pause(bool enable)
{
    QMutexLocker lock(&m_abortMutex);
    // The gate is a flag: a repeated pause, or a resume without a pause, changes nothing.
    if (enable)
        m_pause.Pause();
    else
        m_pause.Resume();
}

bool RenderFinalZic::CanContinue()
{
    // The wait comes first, so an abort made during a pause is seen by the load that follows.
    m_pause.WaitWhilePaused(&m_abort);
    return !m_abort.load();
}

void RenderFinalZic::StartTimer(const QString& name)
{
    if (m_timing)
        Profiler::Start(name);
}

void RenderFinalZic::StopTimer(const QString& name)
{
    if (m_timing)
        Profiler::Stop(name);
}

ZImageCached* RenderFinalZic::NewImage(int width, int height) const
{
    return new ZImageCached(width, height, 32, m_pano.render_fileDepth);
}

void RenderFinalZic::FinishWriter()
{
    m_writer.Finish();
    if (m_writer.Failed())
    {
        // The exception takes the message and context before the failure is cleared. Clearing it
        // keeps a later call from throwing the same failure again.
        const ZException failure(m_writer.FailureMessage(), m_writer.FailureContext());
        m_writer.ClearFailure();
        throw failure;
    }
}

int RenderFinalZic::Render(PanoDef& pano, ZImageCached* target)
{
    Connector()->Log(QStringLiteral("RenderFinalZic start\n"), QVariant());
    int result = 2;
    QString message, context;
    bool failed = false;
    try
    {
        // The name goes into the caller's definition first, so the copy made next holds it too.
        pano.render_filename = pano.RenderFilename(false);
        m_pano = pano;
        m_outWidth = m_pano.FrameWidth;
        m_outHeight = m_pano.FrameHeight;
        m_target = target;
        // A render into memory writes no files. RenderBlend still blends the panorama, because it
        // tests m_target beside render_outputPanorama.
        if (m_target)
        {
            m_pano.render_outputPanorama = false;
            m_pano.render_outputLayers = 0;
            m_pano.render_outputPictures = false;
            m_pano.render_embedAll = false;
        }
        m_abort.store(false);
        m_writer.ClearFailure();
        result = RenderFinalInit();
        FinishWriter();
    }
    catch (const ZException& e)
    {
        failed = true;
        message = e.Message();
        context = e.Context();
    }
    catch (const std::exception& e)
    {
        failed = true;
        message = QString::fromLocal8Bit(e.what());
        context = QStringLiteral("RenderFinalZic::Render");
    }
    catch (...)
    {
        failed = true;
        message = QStringLiteral("Unknown exception");
        context = QStringLiteral("RenderFinalZic::Render");
    }
    if (failed)
    {
        // Every posted job is saved (or has failed) before the frame's data goes.
        m_writer.Finish();
        // A writer failure is dropped here, as the first error is the one reported; FinishWriter
        // would throw outside the try block.
        m_writer.ClearFailure();
        Q_EMIT ProgressClose();
        Q_EMIT CanBePausedAborted(false);
        Connector()->Error(QStringLiteral("What : %1\nEmit   : %2\nCatched :%3")
                               .arg(message, context, QStringLiteral("RenderFinalZic::Render")));
        result = 2;
    }
    ReleaseFrame();
    if (m_layerFile)
    {
        // A layered file that cannot be completed leaves no file: the render failed.
        const bool closed = m_layerFile->Close();
        m_layerFile.reset();
        // A render that already failed has sent its error, so a failed Close adds none. An aborted
        // render (1) becomes 2 when its file cannot be closed.
        if (!closed && result != 2)
        {
            Connector()->Error(QStringLiteral("What : %1\nEmit   : %2\nCatched :%3")
                                   .arg(tr("The layered output file could not be written."),
                                        QStringLiteral("RenderFinalZic::Render"),
                                        QStringLiteral("RenderFinalZic::Render")));
            result = 2;
        }
    }
    StopTimer(QStringLiteral("RENDERALL"));
    if (m_timing)
        ReportTiming(pano);
    Q_EMIT ProgressClose();
    return result;
}

void RenderFinalZic::ReleaseFrame()
{
    // Records are deleted through m_records alone: the lists in m_layerRecords are emptied without
    // deleting. A second call finds nothing, so Render and the destructor may both call it.
    for (BlendPiece* r : m_records)
        delete r;
    m_records.clear();
    m_layerRecords.clear();
}

void RenderFinalZic::ReportTiming(PanoDef& caller)
{
    auto total = [](const char* name) { return Profiler::TotalTicks(QString::fromLatin1(name)); };
    auto line = [this](const char* format, const QString& value) {
        Connector()->Log(QString::fromLatin1(format).arg(value), QVariant());
    };
    line("  TOTAL             : %1\n", Profiler::FormatDuration(total("RENDERALL")));
    line("  RenderFinalInit   : %1\n", Profiler::FormatDuration(total("RenderFinalInit")));
    line("  ReadImage         : %1\n", Profiler::FormatDuration(total("ReadImage")));
    line("  RenderPieces      : %1\n", Profiler::FormatDuration(total("RenderPieces")));
    line("  CreatePreview     : %1\n", Profiler::FormatDuration(total("CreatePreview")));
    line("  Ghost\t\t\t   : %1\n", Profiler::FormatDuration(total("RenderCut")));
    line("  Blending          : %1\n", Profiler::FormatDuration(total("RenderBlend")));
    line("  Save              : %1\n", Profiler::FormatDuration(total("RenderSave")));
    const uint64_t written = BlocWriteBytes.load();
    const uint64_t read = BlocReadBytes.load();
    line("  BlocWrite         : %1\n", ZSystemInfo::FormatBytes(written));
    line("  BlocRead          : %1\n", ZSystemInfo::FormatBytes(read));
    // The values are told apart by position: six durations in ticks, then bytes read, then bytes
    // written. The ReadImage and CreatePreview totals are logged but not stored.
    caller.renderTimes = {total("RENDERALL"), total("RenderFinalInit"), total("RenderPieces"), total("RenderCut"),
                          total("RenderBlend"), total("RenderSave"), qint64(read), qint64(written)};
    for (const char* name : RenderFinalZicDetail::kTimers)
        Profiler::Reset(QString::fromLatin1(name));
    BlocWriteBytes.store(0);
    BlocReadBytes.store(0);
}

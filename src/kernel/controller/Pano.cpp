/*
 * Lets a panorama be edited while a slow pass works on a private copy of it. run() copies document
 * into workingCopy under document->mutex, optimises and renders without the lock, and copies back
 * only if the edit count has not moved; otherwise the round starts over. Edits change document,
 * raise that count and emit NeedRenderingPreview, after the render steps have gone to the preview.
 * pendingLabel names the step in progress: CommitHistory() turns it into a stored clone and clears
 * it. Undo and redo copy a stored state into document and then ask for a pass like other edits.
 */
#include "kernel/controller/Pano.h"

#include "DAzido/ZException.h"
#include "kernel/controller/PanoAdvisor.h"
#include "kernel/controller/RenderPreviewSeam.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutexLocker>

#include <exception>

namespace PanoDetail
{
// Returns a reference to a function-local static, so it is built on first use and
// SetDefaultPreviewFactory() can overwrite it in place. A replacement affects only controllers
// constructed afterwards.
Pano::PreviewFactory& DefaultFactory()
{
    static Pano::PreviewFactory factory = [](PanoDef* workingCopy) {
        return std::unique_ptr<PanoPreviewSeam>(std::make_unique<RenderPreviewSeam>(workingCopy));
    };
    return factory;
}

// Read once, while the constructor builds the history; a later change of the settings does not
// reach a controller that already exists. Without settings the limit is 20 entries.
int HistorySteps()
{
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? s->historySteps : 20;
}

int HistoryMiB()
{
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? s->historyMiB : 200;
}

// Where the pass reports failures that escaped its own handlers.
const char* const kPassLocation = "File: \".\\\\Pano\" Line: 361";
} // namespace PanoDetail

void Pano::RegisterMetaTypes()
{
    // Qt needs these registrations to carry the types through queued connections, and the strings
    // must match the spelling used in the signatures. Registering a type again is harmless, so
    // each constructor can call this.
    qRegisterMetaType<QVector<ImageDef*>>("QVector<ImageDef*>");
    qRegisterMetaType<QVector<PanoDef*>>("QVector<PanoDef*>");
    qRegisterMetaType<QVector<BlendedLayerDef>>("QVector<BlendedLayerDef>");
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<EAnchorType>("EAnchorType");
    qRegisterMetaType<std::vector<float>>("std::vector<float>");
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<QVector<double>>("QVector<double>");
    qRegisterMetaType<QVector<QString>>("QVector<QString>");
    qRegisterMetaType<Pano*>("Pano*");
    qRegisterMetaType<PanoDef*>("PanoDef*");
    qRegisterMetaType<PanoUpdate>("PanoUpdate");
    RegisterLinkMetaTypes();
}

void Pano::SetDefaultPreviewFactory(PreviewFactory factory)
{
    PanoDetail::DefaultFactory() = std::move(factory);
}

Pano::Pano(PanoDef* document, int logId) : Pano(document, logId, PanoDetail::DefaultFactory()) {}

Pano::Pano(PanoDef* doc, int id, const PreviewFactory& previewFactory)
    : QThread(nullptr), history(PanoDetail::HistorySteps(), PanoDetail::HistoryMiB()), logId(id),
      document(doc)
{
    RegisterMetaTypes();
    Construct(previewFactory);
}

// Both constructors end up here. No pass is started: the first render request is only stored in
// the preview, and the first history label in pendingLabel.
void Pano::Construct(const PreviewFactory& factory)
{
    imageStates.resize(document->ImageCount());
    rtpMode = 0;
    // The raw pointer takes over the clone; the destructor deletes it.
    workingCopy = document->Clone().release();
    if (factory)
        preview = factory(workingCopy);
    // Covers an empty factory as well as one that returned null, so preview is never null from
    // here on and the other methods use it unchecked.
    if (!preview)
        preview = std::make_unique<PanoPreviewPassive>(workingCopy);
    // The optimiser and the preview share one working copy, so the preview renders the optimiser's
    // result without another copy step.
    optimizer = new OptimizePanorama(workingCopy);

    // The source is known only as a QObject, hence the string-based connects, which are resolved
    // at run time: a misspelt signature compiles but does not connect.
    if (QObject* source = preview->ProgressSource())
    {
        connect(source, SIGNAL(ProgressOpen(QString, QString)), this,
                SIGNAL(ProgressOpen(QString, QString)));
        connect(source, SIGNAL(ProgressNextStage(int, int, QString)), this,
                SIGNAL(ProgressNextStage(int, int, QString)));
        connect(source, SIGNAL(ProgressStep()), this, SIGNAL(ProgressStep()));
        connect(source, SIGNAL(ProgressClose()), this, SIGNAL(ProgressClose()));
    }
    if (ZMessageConnector* relay = preview->Relay())
    {
        relay->ForwardErrors(Connector());
        relay->ConnectLog(this, SLOT(_Log(QString, QVariant)));
    }
    connect(optimizer, &OptimizePanorama::ProgressOpen, this, &Pano::ProgressOpen);
    connect(optimizer, &OptimizePanorama::ProgressNextStage, this, &Pano::ProgressNextStage);
    connect(optimizer, &OptimizePanorama::ProgressStep, this, &Pano::ProgressStep);
    connect(optimizer, &OptimizePanorama::ProgressClose, this, &Pano::ProgressClose);
    optimizer->Connector()->ForwardErrors(Connector());
    optimizer->Connector()->ConnectLog(this, SLOT(_Log(QString, QVariant)));

    OptimOptions options;
    options = document->optimOptions;
    optimizer->SetSettings(options);

    const PanoDatas defaults =
        EngineGlobals::DefaultPreset() ? *EngineGlobals::DefaultPreset() : PanoDatas();
    PanoUpdate request;
    const bool locations = document->optimOptions.resetLocations;
    const bool colorEq = (document->autoFlags & PanoDatas::auto_Color) != 0;
    const bool autoLevels = (document->autoFlags & PanoDatas::auto_Level) != 0;
    bool loaded = false;
    // The project path selects the first request and label. With an empty path and resetLocations
    // false, AutoLevel and AutoTheta are both set. With resetLocations true, AutoTheta is off and
    // AutoLevel stays on only if geo_pitch90 or geo_fitHorizontalPlan is non-zero. A loaded
    // project keeps its geometry and only renders and blends.
    if (document->projectPath.isEmpty())
    {
        pendingLabel = tr("Detected");
        request.AutoLevel =
            !locations || document->geo_pitch90 != 0 || document->geo_fitHorizontalPlan != 0;
        request.AutoTheta = !locations;
        request.RenderPieces = true;
        request.ColorEq = colorEq;
        request.LevelAuto = autoLevels;
    }
    else if (document->projectPath == QLatin1String("Generated"))
    {
        // The word was a marker and not a file path; clearing it keeps Save() from using it as a
        // file name.
        document->projectPath.clear();
        pendingLabel = tr("Generated");
        request.AutoLevel = true;
        request.AutoTheta = true;
        request.RenderPieces = true;
        request.ColorEq = colorEq;
        request.LevelAuto = autoLevels;
    }
    else
    {
        pendingLabel = tr("Loaded");
        request.RenderPieces = true;
        loaded = true;
    }
    request.Blend = true;
    request.LevelAutoType = defaults.ColorAutoMode;
    request.ClipW = static_cast<float>(defaults.ColorClipW);
    request.ClipB = static_cast<float>(defaults.ColorClipB);
    // workingCopy was cloned before the changes made to document here. That does no harm, since
    // run() copies document afresh at the start of each round.
    preview->SetRenderSteps(request);
    if (loaded)
        document->needsOptimization = false;
}

Pano::~Pano()
{
    // The pass works on the document below: end it (an abort alone starts the round
    // again) and wait for its end. The optimiser clears its abort flag as it starts
    // and between stages, so the abort is repeated until the pass is over.
    ending.store(true);
    Abort();
    while (!wait(QDeadlineTimer(20)))
        Abort();
    // The preview and the optimiser were built on workingCopy, so both must go before it is
    // deleted.
    preview.reset();
    delete optimizer;
    delete document;
    delete workingCopy;
}

// The second argument is unused but keeps the signature that ConnectLog() is given. The relay gets
// the log id plus 1000, so id 3 is logged as 1003.
void Pano::_Log(QString text, QVariant)
{
    Connector()->Log(text, QVariant(int(logId + 1000)));
}

void Pano::_Log(QString text)
{
    _Log(text, QVariant());
}

// ---------------------------------------------------------------------------
// The optimise-and-preview pass

void Pano::run()
{
    const QString rule(102, QLatin1Char('='));
    // Counts passes because run() may be called directly on another thread, where isRunning()
    // stays false. HandOver() relies on this count.
    passesActive.fetch_add(1);
    try
    {
        QString label;
        {
            QMutexLocker<QRecursiveMutex> lock(&document->mutex);
            label = pendingLabel;
        }
        _Log(rule + QLatin1Char('\n'), QVariant());
        _Log(QStringLiteral("======== %1 \n").arg(label), QVariant());
        _Log(rule + QLatin1Char('\n'), QVariant());
        Q_EMIT PreviewRenderStart();

        const auto fail = [this](const char* what, const QString& detail) {
            Connector()->Error(tr(what) + detail);
        };
        for (;;)
        {
            if (ending.load())
                break;
            quint64 seen;
            {
                // The copy, the waiting options and the edit count are taken under one lock, so
                // they belong to the same state of the document.
                QMutexLocker<QRecursiveMutex> lock(&document->mutex);
                *workingCopy = *document;
                if (handoverPending)
                {
                    // Applied here because the optimiser is idle between rounds; changing its
                    // options while it runs would pull them away under it.
                    optimizer->SetSettings(handoverOptions);
                    handoverPending = false;
                }
                // An edit made under the mutex is therefore either in the copy or visible as a
                // changed count. If seen is 7 and an edit raises the count to 8, EditedSince(7) is
                // true and the round is repeated.
                seen = edits.load();
            }
            try
            {
                optimizer->runFct(optimizer);
            }
            catch (const ZException& e)
            {
                // A failure ends the pass with nothing written back. pendingLabel survives, so the
                // next successful pass still commits the step.
                fail("Optimizer error", QStringLiteral("\n%1\n%2").arg(e.Message(), e.Context()));
                break;
            }
            catch (const std::exception& e)
            {
                fail("Optimizer error", QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
                break;
            }
            if (ending.load())
                break;
            // The optimiser clears its abort flag as it starts: an edit that came before
            // that is seen through the count.
            if (optimizer->abortFlag.load() || EditedSince(seen))
                continue;
            try
            {
                preview->Render();
            }
            catch (const ZException& e)
            {
                fail("Preview error", QStringLiteral("\n%1\n%2").arg(e.Message(), e.Context()));
                break;
            }
            catch (const std::exception& e)
            {
                fail("Preview error", QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
                break;
            }
            if (ending.load())
                break;
            if (preview->Aborted() || EditedSince(seen))
                continue;
            {
                QMutexLocker<QRecursiveMutex> lock(&document->mutex);
                // Checked again under the lock, since an edit may have arrived between the test
                // above and taking the mutex. From here to the end of the block no edit made under
                // the mutex can slip in and be overwritten.
                if (EditedSince(seen))
                    continue;
                // Reached only by a round whose result is kept; a repeated round leaves the
                // optimiser's options alone.
                optimizer->options.Init();
                *document = *workingCopy;
                // The texts must be built after the write-back, so that they describe the
                // optimised document.
                BuildAdvisorTexts(*document, advisorInformation, advisorAdvice);
                passReport = optimizer->timingReport + QLatin1Char('\n') + preview->Report();
                rtpMode = preview->RtpMode();
                imageStates = preview->ImageStates();
                previewImage = preview->PreviewImage();
                previewBitmap = preview->PreviewBitmap();
                // Runs under the lock it requires and after the write-back, so the history entry
                // holds the optimised state.
                CommitHistory();
            }
            // Emitted after the block above has released the mutex, so directly connected
            // receivers do not run under this pass's lock.
            Q_EMIT Updated();
            break;
        }
    }
    catch (const ZException& e)
    {
        // Exceptions must not leave a QThread's run(). Catching them here also lets control reach
        // the count and the closing signal below.
        Connector()->Error(QStringLiteral("Exception %1 in %2").arg(e.Message(), e.Context()));
    }
    catch (const std::exception& e)
    {
        Connector()->Error(QStringLiteral("Exception %1 in %2")
                               .arg(QString::fromLocal8Bit(e.what()),
                                    QLatin1String(PanoDetail::kPassLocation)));
    }
    catch (...)
    {
        Connector()->Error(
            QStringLiteral("Unknown exception in %1").arg(QLatin1String(PanoDetail::kPassLocation)));
    }
    passesActive.fetch_sub(1);
    Q_EMIT PreviewRenderDone();
}

void Pano::StartCalculation()
{
    if (!isRunning())
    {
        start(QThread::LowPriority);
        return;
    }
    // Whichever stage runs stops early; the round then starts again on a fresh copy.
    optimizer->Abort();
    preview->Abort();
}

// Except during destruction this does not end the pass: run() sees the aborted stage and starts
// another round.
void Pano::Abort()
{
    if (!isRunning())
        return;
    optimizer->Abort();
    preview->Abort();
}

void Pano::PreRun()
{
    Q_EMIT PreviewRenderStart();
}

void Pano::PostRun()
{
    Q_EMIT PreviewRenderDone();
}

// ---------------------------------------------------------------------------
// Save

bool Pano::SaveTo(const QString& givenPath)
{
    QString error;
    bool saved;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        saved = document->SaveProject(givenPath, &error);
        // The path and the cleared modified flag are edits a running pass's copy lacks.
        if (saved)
            NoteEdit();
        if (saved && document->projectPath != givenPath)
        {
            // The path changes only after a successful write, and NameChanged is sent only if it
            // differs from the old one. The lock is dropped first so that receivers run without
            // it.
            document->projectPath = givenPath;
            lock.unlock();
            Q_EMIT NameChanged(givenPath);
        }
    }
    if (!saved)
    {
        // The document keeps its path and stays modified.
        Connector()->Error(error);
        return false;
    }
    // A pass on the controller's own thread emits Updated itself when it completes.
    if (!isRunning())
        Q_EMIT Updated();
    return true;
}

bool Pano::Save()
{
    QString path;
    {
        // Released before SaveTo() is called: the mutex is recursive, so an outer lock would still
        // be held when SaveTo() unlocks and emits NameChanged.
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        path = document->projectPath;
    }
    return SaveTo(path);
}

bool Pano::SaveAs(QString path)
{
    return SaveTo(path);
}

// ---------------------------------------------------------------------------
// History

void Pano::CommitHistory()
{
    // An empty label means there is no step to record, as in a pass that follows an undo or a
    // plain re-render.
    if (pendingLabel.isEmpty())
        return;
    // A validation commits a change the running pass's copy lacks.
    NoteEdit();
    try
    {
        PanoDef* clone = document->Clone().release();
        // Going through quint32 keeps the size from being negative in the memory budget:
        // -2147483648 would count as 2147483648.
        const qint64 size = static_cast<quint32>(clone->MemorySize());
        history.Push(pendingLabel, clone, size);
        // The first committed state also becomes a snapshot, so it stays reachable after trimming
        // drops its entry.
        if (history.SnapshotCount() == 0)
            history.TakeSnapshot();
        // Cleared only on success; if cloning or storing throws, the label stays and the next
        // commit tries again.
        pendingLabel.clear();
    }
    catch (const ZException& e)
    {
        Connector()->Error(tr("History error") +
                           QStringLiteral("\n%1\n%2").arg(e.Message(), e.Context()));
    }
    catch (const std::exception& e)
    {
        Connector()->Error(tr("History error") +
                           QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
    }
}

QVector<QString> Pano::GetHistoryList()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return history.Labels();
}

bool Pano::HistoryCanUndo()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return history.Current() > 0;
}

bool Pano::HistoryCanRedo()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // With 3 entries, redo is possible at current 0 or 1 but not at 2, the newest.
    return history.Current() < history.Count() - 1;
}

void Pano::HistoryUndo(int index)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // Drops the step in progress, so the pass requested below adds no history entry for the
    // restored state.
    pendingLabel.clear();
    auto* state = qobject_cast<PanoDef*>(history.Select(index));
    // Null for an index out of range; the document is then left as it is and no pass is requested.
    if (!state)
        return;
    *document = *state;
    // The restored state may hold another number of pictures.
    const int n = document->ImageCount();
    // Two lists are kept: the controller's copy, which getters read, and the preview's own, which
    // run() copies over it. Both must match the restored picture count and be marked for
    // redrawing.
    for (QVector<PreviewImageState>* states : {&imageStates, &preview->ImageStates()})
    {
        states->resize(n);
        for (PreviewImageState& s : *states)
            s.dirty = 1;
    }
    PanoUpdate request;
    request.RenderPieces = true;
    Request(request);
}

void Pano::HistoryUndo()
{
    int current;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        current = history.Current();
    }
    HistoryUndo(current - 1);
}

void Pano::HistoryRedo()
{
    int current;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        current = history.Current();
    }
    HistoryUndo(current + 1);
}

void Pano::SetEditorOpen(bool state)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    preview->SetEditorOpen(state);
    // While the controller's thread is running, only the preview's flag changes; pieces and
    // history are left alone.
    if (isRunning())
        return;
    if (state)
    {
        PanoUpdate request;
        request.RenderPieces = true;
        Request(request);
    }
    else
    {
        // Closing gives up the rendered pieces, which is why opening asks for them to be rendered
        // again.
        preview->ReleasePieces();
        history.Flatten();
    }
}

void Pano::SetDirty(bool dirty)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->dirty = dirty;
        // Without this a running pass would write back its older copy and undo the change of the
        // flag.
        NoteEdit();
    }
    if (!isRunning())
        Q_EMIT Updated();
}

void Pano::SetDirty()
{
    SetDirty(true);
}

void Pano::RefreshAdvisor()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    BuildAdvisorTexts(*document, advisorInformation, advisorAdvice);
}

// ---------------------------------------------------------------------------
// Helpers of the slots

void Pano::Request(const PanoUpdate& request)
{
    // The steps must be stored before the signal goes out, because a directly connected receiver
    // may start the pass at once.
    preview->SetRenderSteps(request);
    Edited();
}

void Pano::Edited()
{
    NoteEdit();
    Q_EMIT NeedRenderingPreview(this);
}

void Pano::HandOver(const OptimOptions& options)
{
    NoteEdit();
    // passesActive covers direct callers of run(); isRunning() also covers the moment after
    // start() when run() has not yet counted itself.
    if (passesActive.load() > 0 || isRunning())
    {
        // There is one slot, not a queue: options given later replace those still waiting.
        handoverOptions = options;
        handoverPending = true;
    }
    else
    {
        optimizer->SetSettings(options);
        // Discards options left waiting by an earlier pass, which would otherwise replace these at
        // the next round.
        handoverPending = false;
    }
}

void Pano::MarkDirty(int index)
{
    if (index >= 0 && index < imageStates.size())
        imageStates[index].dirty = 1;
    // Checked against its own size, since the preview's list can differ in length from the
    // controller's.
    QVector<PreviewImageState>& own = preview->ImageStates();
    if (index >= 0 && index < own.size())
        own[index].dirty = 1;
}

void Pano::MarkAllDirty()
{
    for (PreviewImageState& s : imageStates)
        s.dirty = 1;
    for (PreviewImageState& s : preview->ImageStates())
        s.dirty = 1;
}

bool Pano::CheckIndex(int index, const char* slot)
{
    // A picture needs both an image and a camera: with 5 images and 4 cameras, index 4 is refused
    // and logged.
    if (index >= 0 && index < document->ImageCount() &&
        index < static_cast<int>(document->cameras.size()))
        return true;
    _Log(QStringLiteral("%1: no picture %2").arg(QLatin1String(slot)).arg(index), QVariant());
    return false;
}

void Pano::ValidationStep(const char* label)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr(label);
    // Set before the commit so that the stored clone carries the flag too; going back to this step
    // then shows the document as modified. The step is committed at once, without waiting for a
    // pass.
    document->dirty = true;
    CommitHistory();
}

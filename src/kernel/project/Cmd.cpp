/*
 * Carries out an import command on a worker thread and turns its inputs into picture groups or
 * loaded panoramas. Execute takes the inputs in a fixed order: folder search, listed pictures,
 * panorama projects, panotools scripts, plugin jobs. Each step appends its results to the caller's
 * vectors and announces them with NewGroupDef or NewPanoDef, and new groups start from the options
 * stored in the command. The shared abortRequested flag is checked between steps and inside the
 * search and loading loops, so an aborted run can leave results that were already announced.
 */
#include "kernel/project/Cmd.h"

#include "kernel/project/PanoDefFactoryAppFile.h"
#include "kernel/project/PanoToolsReader.h"

#include "DAzido/ZException.h"
#include "ZImage/ImageStore.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/document/StackDef.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

#include <algorithm>
#include <map>
#include <memory>

std::atomic<int> Cmd::groupCounter{0};

namespace CmdDetail
{
// The free functions here have no tr() of their own, so the translation context is named
// explicitly.
QString Tr(const char* text)
{
    return QCoreApplication::translate("Cmd", text);
}

// Exif orientations 5 to 8 turn the picture by a quarter, which swaps the stored width and height.
// A file of 6000 by 4000 with orientation 6 is not taller as stored, so it counts as upright. A
// square picture counts as lying up to orientation 4 and as upright above it.
bool IsUpright(const ImageDef* p)
{
    const qint32 o = p->exif.orientation;
    const bool taller = p->GetHeight() > p->GetWidth();
    return o <= 4 ? taller : !taller;
}

QList<ImageDef*> Pictures(const std::vector<TimedPicture>& group)
{
    QList<ImageDef*> out;
    for (const TimedPicture& t : group)
        out.append(t.picture);
    return out;
}

// Lens model 1 is the value treated as fisheye, and null entries are passed over.
bool AnyFisheye(const QList<ImageDef*>& pictures)
{
    return std::any_of(pictures.begin(), pictures.end(), [](const ImageDef* p) { return p && p->lensModel == 1; });
}

// Hands over the pointers themselves; the stacks are not copied.
void AddStacks(GroupDef* group, const QVector<StackDef*>& stacks)
{
    for (StackDef* s : stacks)
        group->stacks.append(s);
}
} // namespace CmdDetail

// ---------------------------------------------------------------------------
// Command

CmdDatas::CmdDatas()
{
    // Without engine settings the body changes nothing.
    if (const EngineSettings* s = EngineGlobals::Settings())
    {
        groupFlag = s->importGroupFlag;
        timeGapLimit = s->importTimeGap;
        minGroupSize = s->importMinPictures;
        groupSizeLimit = s->importGroupSize;
        recursive = s->importSubfolders;
        splitByOrientation = s->importSplitByOrientation;
        splitByFocal = s->importGroupingOption2;
    }
}

// Takes copies of the default group options and preset, so later edits to this command leave the
// defaults alone.
CmdDef::CmdDef() : QObject(nullptr)
{
    if (const GroupDatas* g = EngineGlobals::DefaultGroupOptions())
        groupDatas = *g;
    if (const PanoDatas* p = EngineGlobals::DefaultPreset())
        panoDatas = *p;
}

// The command owns its plugin jobs. qDeleteAll frees the objects but leaves the dangling pointers
// in the list, hence the clear.
CmdDef::~CmdDef()
{
    qDeleteAll(pluginJobs);
    pluginJobs.clear();
}

// Adding a project also puts panoDatas back to the default preset, so a caller with its own
// panorama options has to set them after this call.
void CmdDef::AddPanoProject(const QString& path)
{
    panoProjects.append(path);
    if (const PanoDatas* p = EngineGlobals::DefaultPreset())
        panoDatas = *p;
}

// Each path becomes a stack list of one picture. ManualStacking reads a command made up of such
// single lists as a request to detect the stacks itself. As with projects, panoDatas goes back to
// the default preset here.
void CmdDef::AddPictures(const QStringList& paths)
{
    for (const QString& path : paths)
        manualStacks.push_back(QStringList{path});
    // With the flag at zero, CreateGroup leaves bit 0x100 of the group unset.
    groupFlag = 0;
    if (const PanoDatas* p = EngineGlobals::DefaultPreset())
        panoDatas = *p;
}

// Orders by capture time and falls back to the file name, so pictures of a burst that share one
// time stamp still get a stable order.
bool TimedPictureLess(const TimedPicture& a, const TimedPicture& b)
{
    if (a.captureTime != b.captureTime)
        return a.captureTime < b.captureTime;
    return a.picture->GetFileName() < b.picture->GetFileName();
}

// ---------------------------------------------------------------------------
// Runner

Cmd::Cmd(CmdDef* command) : QThread(nullptr), definition(command)
{
}

// The vectors exist just for the call and do not delete what they point to; on this path the
// results reach the rest of the program through the signals.
void Cmd::run()
{
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    Execute(groups, panos);
}

// Runs the steps whose input is present. An exception in one step skips those after it, while
// whatever was appended before stays in the vectors.
void Cmd::Execute(std::vector<GroupDef*>& groups, std::vector<PanoDef*>& panos)
{
    const CmdDef& d = *definition;
    try
    {
        if (!d.inputFolder.isEmpty())
            FindPictures(groups);
        if (!abortRequested && !d.manualStacks.empty())
            ManualStacking(groups);
        if (!abortRequested && !d.panoProjects.isEmpty())
            LoadPanoProjects(panos);
        if (!abortRequested && !d.panoToolsProjects.isEmpty())
            LoadPanoToolsProjects(groups);
        if (!abortRequested && !d.pluginJobs.isEmpty())
            ApplyPlugins(groups);
    }
    ZCATCH_AND_REPORT(Connector())
    Q_EMIT ProgressClose();
}

// Builds an empty group with the command's options. Changes for a single group, such as the
// fisheye reset, must come after this call because the assignments here overwrite the options.
GroupDef* Cmd::CreateGroup()
{
    // The counter is atomic and shared by all runners, so commands on different threads get
    // different numbers. fetch_add returns the old value, which makes the first number 0.
    auto* group = new GroupDef(groupCounter.fetch_add(1));
    // Assigning through the base reference copies just the GroupDatas part and leaves the rest of
    // the new group as constructed.
    static_cast<GroupDatas&>(*group) = definition->groupDatas;
    group->panoDatas = definition->panoDatas;
    if (definition->groupFlag != 0)
        group->groupFlags |= 0x100;
    return group;
}

// Loads the projects one after another, each with its own factory. A project that fails is
// skipped, and the remaining ones are still tried.
void Cmd::LoadPanoProjects(std::vector<PanoDef*>& panos)
{
    const QStringList projects = definition->panoProjects;
    Q_EMIT ProgressOpen(QStringLiteral("1x"), CmdDetail::Tr("Loading panorama project"));
    Q_EMIT ProgressNextStage(0, int(projects.size()), CmdDetail::Tr("Loading panorama project"));
    for (const QString& path : projects)
    {
        if (abortRequested)
            return;
        PanoDefFactory factory;
        // Connected before any loading, so that messages from Create reach this runner's
        // connector.
        factory.Connector()->ForwardErrors(Connector());
        factory.Connector()->ForwardLog(Connector());
        QStringList pictures, relocated;
        const qint32 check = FactoryFromAppFile::CheckImages(path, pictures, relocated);
        bool moved = false;
        // Result 2 means the relocated paths are to be used, and the source is told so through
        // moved. Result 0 gives up on this project; other results keep the paths in pictures.
        if (check == 2)
        {
            pictures = relocated;
            moved = true;
        }
        else if (check == 0)
        {
            Connector()->Error(QStringLiteral("Failed loading images. Please check %1").arg(path));
            Q_EMIT ProgressStep();
            continue;
        }
        // The source has to live until Create returns; the unique_ptr then frees it at the end of
        // each round.
        const auto source = std::make_unique<FactoryFromAppFile>(path, pictures, moved,
                                                                 PanoDatas::auto_Render | PanoDatas::auto_Save |
                                                                     PanoDatas::auto_Close);
        PanoDef* pano = nullptr;
        // Success needs both a true result and a panorama, since the pointer is passed on without
        // further checks.
        if (factory.Create(source.get(), pano) && pano)
        {
            Q_EMIT NewPanoDef(pano);
            panos.push_back(pano);
        }
        Q_EMIT ProgressStep();
    }
}

// Makes one group for each script that can be imported. A script the reader rejects still counts
// as a progress step, so the bar keeps pace with the list.
void Cmd::LoadPanoToolsProjects(std::vector<GroupDef*>& groups)
{
    const QStringList scripts = definition->panoToolsProjects;
    Q_EMIT ProgressOpen(QStringLiteral("1x"), CmdDetail::Tr("Loading panotools project"));
    Q_EMIT ProgressNextStage(0, int(scripts.size()), CmdDetail::Tr("Loading panotools project"));
    PanoToolsReader reader;
    reader.Connector()->ForwardErrors(Connector());
    for (const QString& path : scripts)
    {
        if (abortRequested)
            return;
        if (!reader.Import(path))
        {
            Q_EMIT ProgressStep();
            continue;
        }
        // Pictures are gathered before the group is created, so a group is not started for a
        // script whose pictures are still being loaded.
        QList<ImageDef*> pictures;
        for (const PanoToolsImageFile& file : reader.imageFiles)
        {
            ImageDef* def = nullptr;
            if (!ImageDef::GetOrLoad(file.path, def, true) || !def)
                return;
            pictures.append(def);
        }
        GroupDef* group = CreateGroup();
        group->groupType = 2;
        // Each picture gets a stack of its own in the script's order; no stack detection takes
        // place here.
        for (ImageDef* def : pictures)
            group->stacks.append(new StackDef(def));
        group->projectPath = path;
        group->importOption = definition->panoToolsOption;
        Q_EMIT NewGroupDef(group);
        groups.push_back(group);
        Q_EMIT ProgressStep();
    }
}

// Runs each job on its input files, loads the file it produced and collects the results of all
// jobs in one final group.
void Cmd::ApplyPlugins(std::vector<GroupDef*>& groups)
{
    const QList<CmdPluginStep*> jobs = definition->pluginJobs;
    Q_EMIT ProgressOpen(QStringLiteral("1x"), CmdDetail::Tr("Applying plugins"));
    Q_EMIT ProgressNextStage(0, int(jobs.size()), CmdDetail::Tr("Applying plugins"));
    // A host that was set explicitly wins even if it has since been destroyed; the QPointer then
    // yields null and no plugin is found. Otherwise the application object serves as host.
    QObject* hostObject = m_hostSet ? m_host.data() : QCoreApplication::instance();
    QList<ImageDef*> results;
    for (const CmdPluginStep* job : jobs)
    {
        QList<ImageDef*> inputs;
        for (const QString& path : job->inputs)
        {
            ImageDef* def = nullptr;
            if (ImageDef::GetOrLoad(path, def, true) && def)
                inputs.append(def);
        }
        // A job runs with its complete input or not at all: two loaded pictures out of three skip
        // it.
        if (inputs.size() < job->inputs.size())
            continue;
        ZIApplication* host = qobject_cast<ZIApplication*>(hostObject);
        const QPointer<QObject> plugin = host ? host->GetPlugin(job->pluginName) : QPointer<QObject>();
        QString output;
        bool processed = false;
        // qobject_cast returns null for a null object as well as for a wrong interface, so an
        // absent plugin falls through both branches and processed stays false.
        if (auto* one = qobject_cast<ZIPluginOne2One*>(plugin.data()))
        {
            // A one-to-one job needs its one input picture.
            if (!inputs.isEmpty())
            {
                // The handle carries the job's options into Process and must be released by the
                // same plugin that created it.
                void* handle = one->CreateJob(job->options);
                one->Process(inputs.first()->GetFullPath(), handle, output);
                one->ReleaseJob(handle);
                processed = true;
            }
        }
        else if (auto* many = qobject_cast<ZIPluginN2One*>(plugin.data()))
        {
            void* handle = many->CreateJob(job->options);
            QStringList paths;
            for (const ImageDef* def : inputs)
                paths.append(def->GetFullPath());
            many->Process(paths, handle, output);
            many->ReleaseJob(handle);
            processed = true;
        }
        // The plugin reports its result as a path, which has to be loaded like any other picture
        // before it can join a stack.
        if (processed)
        {
            ImageDef* def = nullptr;
            if (ImageDef::GetOrLoad(output, def, true) && def)
                results.append(def);
        }
        Q_EMIT ProgressStep();
    }
    GroupDef* group = CreateGroup();
    for (ImageDef* def : results)
        group->stacks.append(new StackDef(def));
    Q_EMIT NewGroupDef(group);
    groups.push_back(group);
}

// ---------------------------------------------------------------------------
// Pictures

void Cmd::FindPictures(std::vector<GroupDef*>& groups)
{
    // Works in two passes: first the list of folders is built, then the pictures of each folder
    // are loaded and grouped on their own. A group therefore never spans two folders.
    const CmdDef& d = *definition;
    if (!QFileInfo(d.inputFolder).isDir())
        return;
    QStringList folders;
    if (!d.recursive)
        folders.append(d.inputFolder);
    else
    {
        Q_EMIT ProgressOpen(QStringLiteral("1x"), CmdDetail::Tr("Finding folders"));
        Q_EMIT ProgressNextStage(0, 100, CmdDetail::Tr("Finding folders"));
        int budget = 100;
        // Canonical paths give each folder a single spelling, which the duplicate test below
        // relies on.
        QStringList queue{QFileInfo(d.inputFolder).canonicalFilePath()};
        while (!queue.isEmpty())
        {
            if (abortRequested)
                return;
            // Taking from the front and appending at the back visits the folders level by level.
            const QString folder = queue.takeFirst();
            folders.append(folder);
            const QFileInfoList entries =
                QDir(folder).entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                           QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& e : entries)
            {
                const QString canonical = e.canonicalFilePath();
                if (!canonical.isEmpty() && !folders.contains(canonical) && !queue.contains(canonical))
                    queue.append(canonical);
            }
            // The number of folders is unknown at the start, so the 100 steps are rationed. With
            // 150 folders waiting no step is taken; stepping begins once 99 wait. At a budget of
            // zero the test cannot hold, so the stage is never overrun.
            if (queue.size() < budget)
            {
                Q_EMIT ProgressStep();
                --budget;
            }
        }
    }

    const EngineSettings* settings = EngineGlobals::Settings();
    const int stackMode = settings ? settings->stackMode : 1;
    const int stackSize = settings ? settings->stackCount : 3;
    // The format carries the folder count, since each existing folder opens a stage of its own
    // below.
    Q_EMIT ProgressOpen(QStringLiteral("%1x").arg(folders.size()), CmdDetail::Tr("Finding pictures"));
    for (const QString& folder : folders)
    {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.*")}, QDir::Files,
                                                      QDir::Name | QDir::IgnoreCase);
        Q_EMIT ProgressNextStage(0, int(files.size()), folder);
        QList<ImageDef*> pictures;
        for (const QFileInfo& file : files)
        {
            if (abortRequested)
                return;
            ImageDef* def = nullptr;
            if (ImageDef::GetOrLoad(file.absoluteFilePath(), def, true) && def)
            {
                pictures.append(def);
                Q_EMIT ProgressStep();
            }
            else
                Connector()->Log(CmdDetail::Tr("The file %1 is not a picture that can be loaded; it is passed over.")
                                     .arg(file.absoluteFilePath()));
        }
        if (pictures.isEmpty())
            continue;
        const QList<std::vector<TimedPicture>> timeGroups =
            GroupByTime(pictures, d.groupSizeLimit, d.timeGapLimit, d.splitByOrientation, d.splitByFocal);
        for (const std::vector<TimedPicture>& tg : timeGroups)
        {
            // Time groups below the minimum size are dropped without creating a group, so they use
            // up no group number.
            if (static_cast<qint64>(tg.size()) < d.minGroupSize)
                continue;
            const QList<ImageDef*> list = CmdDetail::Pictures(tg);
            GroupDef* group = CreateGroup();
            // The reset changes the group's own copy of the options, so the next group again
            // starts from the command's values.
            if (CmdDetail::AnyFisheye(list))
                group->panoDatas.optimOptions.Reset(3);
            CmdDetail::AddStacks(group, StackDef::DetectStacks(list, stackMode, stackSize));
            Q_EMIT NewGroupDef(group);
            groups.push_back(group);
        }
    }
}

// Sorts the dated pictures by time and splits oversized groups at their widest gap. With times 0,
// 10, 20, 100 and 110, a size limit of 3 and a gap limit of 30, the gap of 80 splits them into
// three and two pictures. Pictures without exif form one group at the end, which the size limit
// does not touch. Splits by orientation and focal length follow.
QList<std::vector<TimedPicture>> Cmd::GroupByTime(const QList<ImageDef*>& pictures, int groupSizeLimit,
                                                  int timeGapLimit, bool splitByOrientation, bool splitByFocal)
{
    std::vector<TimedPicture> dated, undated;
    for (ImageDef* p : pictures)
    {
        if (p->HasExif())
            dated.push_back({p->GetCaptureTime(), p});
        else
        {
            undated.push_back({0, p});
            Connector()->Log(QStringLiteral("WARNING: This %1 should have exif\n").arg(p->GetFileName()), QVariant(-1));
        }
    }
    // The gap search below compares neighbours, so it depends on this order.
    std::stable_sort(dated.begin(), dated.end(), TimedPictureLess);

    QList<std::vector<TimedPicture>> result;
    if (!dated.empty())
    {
        result.append(dated);
        const auto tooLarge = [&result, groupSizeLimit] {
            return std::any_of(result.begin(), result.end(), [groupSizeLimit](const std::vector<TimedPicture>& g) {
                return static_cast<qint64>(g.size()) > groupSizeLimit;
            });
        };
        bool changed = true;
        // Each pass cuts an oversized group at most once, and its halves are looked at again in
        // the next pass. The loop ends when the groups fit or when a pass finds nothing left to
        // cut.
        while (changed && tooLarge())
        {
            changed = false;
            QList<std::vector<TimedPicture>> next;
            for (const std::vector<TimedPicture>& g : result)
            {
                if (static_cast<qint64>(g.size()) <= groupSizeLimit)
                {
                    next.append(g);
                    continue;
                }
                qint64 bestGap = 0;
                size_t at = 0;
                for (size_t i = 0; i + 1 < g.size(); ++i)
                {
                    const qint64 gap = g[i + 1].captureTime - g[i].captureTime;
                    // The strict comparison keeps the earliest of several equal gaps.
                    if (gap > bestGap)
                    {
                        bestGap = gap;
                        at = i;
                    }
                }
                // The size limit alone does not force a split: an oversized group whose widest gap
                // is within the time limit stays whole.
                if (bestGap > timeGapLimit)
                {
                    // at is the last picture before the gap, so the first half ends one past it
                    // and the second begins there.
                    next.append(std::vector<TimedPicture>(g.begin(), g.begin() + qsizetype(at) + 1));
                    next.append(std::vector<TimedPicture>(g.begin() + qsizetype(at) + 1, g.end()));
                    changed = true;
                }
                else
                    next.append(g);
            }
            result = next;
        }
    }
    if (!undated.empty())
        result.append(undated);

    if (splitByOrientation)
    {
        // The count is fixed before the loop because split-off groups are appended to the same
        // list. They are already uniform and need no second look.
        const qsizetype n = result.size();
        for (qsizetype i = 0; i < n; ++i)
        {
            std::vector<TimedPicture> upright, lying;
            for (const TimedPicture& t : result[i])
                (CmdDetail::IsUpright(t.picture) ? upright : lying).push_back(t);
            // Just mixed groups are split. The upright part keeps the place and the lying part
            // goes to the end, so the list is no longer in time order as a whole, though each
            // group still is.
            if (!upright.empty() && !lying.empty())
            {
                result[i] = upright;
                result.append(lying);
            }
        }
    }
    if (splitByFocal)
    {
        const qsizetype n = result.size();
        for (qsizetype i = 0; i < n; ++i)
        {
            // The key is the exact focal length, so 35.0 and 35.1 end up in different groups. The
            // map is sorted: for 24, 24 and 50 the two pictures at 24 stay in place and the one at
            // 50 is appended. Groups already split by orientation are divided further here.
            std::map<double, std::vector<TimedPicture>> byFocal;
            for (const TimedPicture& t : result[i])
                byFocal[t.picture->exif.focal35].push_back(t);
            if (byFocal.size() < 2)
                continue;
            auto it = byFocal.begin();
            result[i] = it->second;
            for (++it; it != byFocal.end(); ++it)
                result.append(it->second);
        }
    }
    return result;
}

// Makes one group from the listed pictures. The stacks follow the given lists if the caller has
// set them, otherwise they are detected.
void Cmd::ManualStacking(std::vector<GroupDef*>& groups)
{
    CmdDef& d = *definition;
    bool automatic = true;
    // A leading list that starts with this word is a marker and not a path. It turns detection off
    // and is removed so that the loops below see just pictures.
    if (!d.manualStacks.empty() && !d.manualStacks.front().isEmpty() &&
        d.manualStacks.front().first() == QLatin1String("manualstacking"))
    {
        automatic = false;
        d.manualStacks.erase(d.manualStacks.begin());
    }
    // One list with several pictures is enough to show that the stacks were chosen. Lists {A}, {B}
    // and {C} leave detection on; {A, B} and {C} turn it off.
    for (const QStringList& stack : d.manualStacks)
        if (stack.size() > 1)
            automatic = false;

    int total = 0;
    for (const QStringList& stack : d.manualStacks)
        total += int(stack.size());
    Q_EMIT ProgressOpen(QStringLiteral("1x"), CmdDetail::Tr("Finding pictures"));
    Q_EMIT ProgressNextStage(0, total, CmdDetail::Tr("Finding pictures"));

    QVector<StackDef*> stacks;
    QList<ImageDef*> all;
    bool fisheye = false;
    // Stacks made so far are freed when the step ends early.
    const auto dropStacks = [&stacks] { qDeleteAll(stacks); };
    for (const QStringList& paths : d.manualStacks)
    {
        QList<QPointer<ImageDef>> stackPictures;
        for (const QString& path : paths)
        {
            ImageDef* def = nullptr;
            if (!ImageDef::GetOrLoad(path, def, true) || !def)
                continue;
            if (d.focal35 > 0)
            {
                // Keeps the exif values the picture already has and starts from an empty record if
                // it has none; the given focal length then replaces the picture's own.
                ImageExif exif = def->HasExif() ? def->exif : ImageExif();
                exif.cropFactor = 1.0;
                exif.focal35 = d.focal35;
                // The definition is shared with every document of the process.
                QMutexLocker lock(&ImageStore::instance()->Mutex());
                def->SetExif(exif);
            }
            stackPictures.append(QPointer<ImageDef>(def));
            all.append(def);
            if (def->lensModel == 1)
                fisheye = true;
            // Checked after each loaded picture. The group does not exist yet at this point, so
            // the stacks must be freed here.
            if (abortRequested)
            {
                dropStacks();
                return;
            }
            Q_EMIT ProgressStep();
        }
        // In automatic mode the pictures are gathered in all instead. A list of which no picture
        // could be loaded gives no stack.
        if (!automatic && !stackPictures.isEmpty())
            stacks.append(new StackDef(stackPictures));
    }
    // Detection needs the complete sequence of pictures, so it runs after the loading loop.
    // Without settings it uses mode 1 and a stack size of 3.
    if (automatic)
    {
        const EngineSettings* settings = EngineGlobals::Settings();
        stacks = StackDef::DetectStacks(all, settings ? settings->stackMode : 1, settings ? settings->stackCount : 3);
    }
    GroupDef* group = CreateGroup();
    if (fisheye)
        group->panoDatas.optimOptions.Reset(3);
    group->templateGroups = d.stackLists;
    // From here on the group holds the stacks, so they must no longer be dropped.
    CmdDetail::AddStacks(group, stacks);
    Q_EMIT NewGroupDef(group);
    groups.push_back(group);
}

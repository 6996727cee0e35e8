#pragma once
// Import: the command that says what to import (folders, manual stacks, ".pano"
// projects, PanoTools scripts, plug-in jobs) and the runner that turns it into
// groups of pictures and panorama definitions.

#include "DAzido/ZMessageConnector.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/OptimOptions.h"
#include "kernel/document/PanoDatas.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtXml/QDomElement>

#include <atomic>
#include <vector>

class ImageDef;
class PanoDef;

// Plug-in interfaces, asked of objects with qobject_cast.
class ZIApplication
{
public:
    virtual ~ZIApplication() = default;
    // Null when no plug-in has that name.
    virtual QPointer<QObject> GetPlugin(const QString& name) = 0;
};

class ZIPluginOne2One
{
public:
    virtual ~ZIPluginOne2One() = default;
    virtual void* CreateJob(const QDomElement& options) = 0;
    virtual bool Process(const QString& input, void* job, QString& output) = 0;
    virtual bool ReleaseJob(void* job) = 0;
};

class ZIPluginN2One
{
public:
    virtual ~ZIPluginN2One() = default;
    virtual void* CreateJob(const QDomElement& options) = 0;
    virtual bool Process(const QStringList& inputs, void* job, QString& output) = 0;
    virtual bool ReleaseJob(void* job) = 0;
};

Q_DECLARE_INTERFACE(ZIApplication, "ZIApplication")
Q_DECLARE_INTERFACE(ZIPluginOne2One, "ZIPluginOne2One")
Q_DECLARE_INTERFACE(ZIPluginN2One, "ZIPluginN2One")

// The import settings.
struct CmdDatas
{
    CmdDatas();

    qint32 focal35 = -1;        // > 0: forced on every picture of the manual stacks
    qint32 groupFlag = 0;       // != 0: new groups get flag 0x100
    qint32 timeGapLimit = 120;  // seconds
    qint32 minGroupSize = 1;
    qint32 groupSizeLimit = 20;
    bool recursive = true;
    bool splitByOrientation = false;
    bool splitByFocal = false;
    qint32 panoToolsOption = 0;
    QList<MatLGLink> stackLists; // copied into the group of the manual stacks
};

// One plug-in job.
struct CmdPluginStep
{
    QString pluginName;
    QDomElement options;
    QStringList inputs;
};

class CmdDef : public QObject, public CmdDatas
{
    Q_OBJECT
public:
    CmdDef();
    ~CmdDef() override;
    CmdDef(const CmdDef&) = delete;
    CmdDef& operator=(const CmdDef&) = delete;

    void AddPanoProject(const QString& path);
    // One one-picture manual stack per path.
    void AddPictures(const QStringList& paths);

    GroupDatas groupDatas;
    PanoDatas panoDatas;
    QString inputFolder;
    // The first list may be the marker list {"manualstacking"}: keep the stacks.
    std::vector<QStringList> manualStacks;
    QStringList panoProjects;
    QStringList panoToolsProjects;
    QList<CmdPluginStep*> pluginJobs; // owned
};

// A picture with its capture time.
struct TimedPicture
{
    qint64 captureTime = 0;
    ImageDef* picture = nullptr;
};

// Earlier first; equal times by file name.
bool TimedPictureLess(const TimedPicture& a, const TimedPicture& b);

class Cmd : public QThread, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    explicit Cmd(CmdDef* command);
    ~Cmd() override = default;

    // Runs every step the command asks for; new objects are appended to the
    // vectors and belong to the caller. Never throws.
    void Execute(std::vector<GroupDef*>& groups, std::vector<PanoDef*>& panos);

    void FindPictures(std::vector<GroupDef*>& groups);
    void ManualStacking(std::vector<GroupDef*>& groups);
    void LoadPanoProjects(std::vector<PanoDef*>& panos);
    void LoadPanoToolsProjects(std::vector<GroupDef*>& groups);
    void ApplyPlugins(std::vector<GroupDef*>& groups);
    GroupDef* CreateGroup();

    // Time groups of the pictures, split at the largest gaps, by orientation and by
    // focal length as asked; pictures without EXIF form one group at the end.
    QList<std::vector<TimedPicture>> GroupByTime(const QList<ImageDef*>& pictures, int groupSizeLimit,
                                                 int timeGapLimit, bool splitByOrientation, bool splitByFocal);

    // The object asked for the plug-in host; the application object by default.
    void SetPluginHost(QObject* host)
    {
        m_host = host;
        m_hostSet = true;
    }

    // Shared by every runner of the process: the id of the next group.
    static std::atomic<int> groupCounter;

    CmdDef* definition;
    std::atomic<bool> abortRequested{false};

Q_SIGNALS:
    void ProgressOpen(QString pour, QString title);
    void ProgressOpen(QString pour);
    void ProgressClose();
    void ProgressNextStage(int min, int max, QString title);
    void ProgressStep();
    void NewGroupDef(GroupDef* gd);
    void NewPanoDef(PanoDef* pd);

protected:
    void run() override;

private:
    QPointer<QObject> m_host;
    bool m_hostSet = false;
};

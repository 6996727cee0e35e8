#pragma once
// A group of source pictures taken together, in which detection looks for
// panoramas, and its options record.

#include "kernel/document/OptimOptions.h"
#include "kernel/document/PanoDatas.h"

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

class StackDef;

struct GroupDatas
{
    GroupDatas() = default;
    GroupDatas(const GroupDatas&) = default;
    GroupDatas& operator=(const GroupDatas&) = default;
    ~GroupDatas() = default;

    qint32 groupType = 0;      // 2: the group holds a PanoTools project
    qint32 groupFlags = 0;     // 0x100 set by the picture import on request
    qint32 siftQuality = 1;
    qint32 templateMode = 0;
    QString templateName;
    QList<MatLGLink> templateGroups;
    qint32 stackOption = 1;
    qint32 templateOption = 0;
    qint32 siftCpNumber = 50;
    qint32 ransacModel = 0;
    qint32 singlePanorama = 0;
    QString extraText;
};

class GroupDef : public QObject, public GroupDatas
{
    Q_OBJECT
public:
    explicit GroupDef(qint32 groupId);
    ~GroupDef() override; // deletes the stacks

    PanoDatas panoDatas;
    QList<StackDef*> stacks; // owned
    qint32 groupId = 0;
    qint32 detectionState = -2;
    qint32 importOption = 0;
    QString projectPath;
    QString reportFolder;
    QMutex mutex;
};

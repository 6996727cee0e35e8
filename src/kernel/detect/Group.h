#pragma once
// The detection job of one group of pictures: owns the group's detector, relays
// its progress, log lines, errors and panoramas, keeps the group's detection
// state, and can run the detection on a thread of its own.

#include "DAzido/ZMessageConnector.h"

#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtCore/QVector>

class FindPanorama;
class GroupDef;
class PanoDef;
class StackDef;

class Group : public QThread, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    explicit Group(GroupDef* group);
    ~Group() override;

    // Appends the panoramas found to list.
    void Detect(QVector<PanoDef*>& list);

    GroupDef* GetGroup() const { return group; }
    FindPanorama* Detector() const { return detector; }

public Q_SLOTS:
    void StartCalculation();
    void Abort();

Q_SIGNALS:
    void ProgressOpen(QString pr, QString title);
    void ProgressNextStage(int mini, int maxi, QString str);
    void ProgressStep();
    void ProgressClose();
    void PanoramaDetected(PanoDef* pano);
    void Add(StackDef* stack);
    void Remove(StackDef* stack);
    void GroupChanged();
    void DetectionStart(Group* job);
    void DetectionDone(Group* job);

protected:
    void run() override;

private Q_SLOTS:
    void _Log(QString text, QVariant value);

private:
    GroupDef* group;
    FindPanorama* detector;
};

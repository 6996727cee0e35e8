#pragma once
// Control points between a zone of one picture and a zone of another: the
// detector's pipeline for exactly two pictures, used by the geometric optimiser
// and by the operator's control-point creation.

#include "DAzido/ZMessageConnector.h"
#include "kernel/detect/PairModels.h"
#include "kernel/document/CMatch2D.h"

#include <QtCore/QObject>
#include <QtCore/QString>

class ImageDef;
class SiftContext;
class ZImage;
struct SiftKey;

class FindRelation : public QObject, public FindAlgorithms, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    FindRelation();
    ~FindRelation() override;

    // Zones in full-size pixels (left, top, width, height). count and matches are
    // left as given when the analysis stops early.
    void Analyse(ImageDef& pictureA, int xA, int yA, int wA, int hA, ImageDef& pictureB, int xB, int yB, int wB,
                 int hB, int goal, int quality, int modelId, int& count, CMatch2D& matches);

    // Keys inside the picture's circle and on pixels that are not transparent;
    // (x, y) is the full-size position of the crop's origin.
    SiftKey* FilterZoneKeys(SiftKey* head, const ImageDef& picture, int x, int y, int f, const ZImage& crop);

public Q_SLOTS:
    // An analysis cannot be interrupted.
    void Abort(bool abort);
    void Abort();

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();
};

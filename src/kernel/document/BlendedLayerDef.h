/*
 * Describes a layer as plain values, so copying a layer copies its name, settings and entries
 * together.
 */
#pragma once
// Output layers: named lists of picture entries with output and visibility flags.

#include <QtCore/QString>
#include <QtCore/QVector>

struct ImageLayerRecord
{
    ImageLayerRecord() = default;
    ImageLayerRecord(qint32 index, qint32 isActive, qint32 isVisible, qint32 extra)
        : imageIndex(index), active(isActive), visible(isVisible), extraFlag(extra) {}

    qint32 imageIndex = 0;
    qint32 active = 1;
    qint32 visible = 1;
    qint32 extraFlag = 1;

    // Compares all four fields exactly: records with active 1 and active 2 differ, although
    // CountActiveImages counts both.
    bool operator==(const ImageLayerRecord&) const = default;
};

class BlendedLayerDef
{
public:
    BlendedLayerDef();
    BlendedLayerDef(const BlendedLayerDef&) = default;
    BlendedLayerDef& operator=(const BlendedLayerDef&) = default;
    ~BlendedLayerDef() = default;

    int CountActiveImages() const;

    QString name;
    QVector<ImageLayerRecord> entries;
    qint32 spareValue = 0;
    qint32 fileOutput = 1;
};

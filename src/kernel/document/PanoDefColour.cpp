/*
 * Keeps the colour transforms, relative exposures and output layers in step with the pictures.
 * UpdateExifExposures creates the transforms when there are none and has AssignColorAnchors pick
 * one reference picture, whose transform gets model type 0. UpdateColorTransforms then sets switch
 * and gammas from the colour mode, so it has to run again after that mode changes. RegroupLayersBy
 * rebuilds the layer list, which AssignColorAnchors reads when it works per layer.
 */
#include "kernel/document/PanoDef.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Colour state

void PanoDef::ColorCorrectionSetMode(int mode, int perLayer)
{
    colorEqMode = mode;
    // -1 keeps the current per-layer setting and the anchors; only 1 assigns the anchors again.
    if (perLayer != -1)
    {
        colorEqPerLayer = perLayer;
        if (perLayer == 1)
            AssignColorAnchors(true);
    }
    dirty = true;
    colorDirty = true;
}

void PanoDef::UpdateColorTransforms()
{
    // A 32-bit output depth switches the transforms on even when the colour mode is 0.
    const int on = (render_fileDepth == 32 || colorEqMode != 0) ? 1 : 0;
    for (size_t i = 0; i < colorTrfs.size(); ++i)
    {
        ColorTrf& trf = colorTrfs[i];
        trf.enabled = on;
        const ImageDef* picture = Image(static_cast<int>(i));
        // Gamma 1.0 means linear data. In mode 1 an HDR picture goes from 1.0 to 2.2, while in
        // mode 2 an ordinary one goes from 2.2 to 1.0.
        const float gammaIn = (picture && picture->isHdr) ? 1.0f : 2.2f;
        const float gammaOut = colorEqMode == 2 ? 1.0f : 2.2f;
        trf.SetGamma(gammaIn, gammaOut);
        trf.Apply();
    }
}

void PanoDef::UpdateExifExposures()
{
    const int n = ImageCount();
    // Only an empty list is filled, so later calls keep the existing transforms and anchors, and a
    // colour mode set back to 0 stays 0.
    if (colorTrfs.empty())
    {
        colorTrfs.resize(static_cast<size_t>(n));
        AssignColorAnchors(colorEqPerLayer != 0);
        if ((autoFlags & auto_Color) && colorEqMode == 0)
            colorEqMode = 1;
    }

    exifExposures.clear();
    hdriAvailable = true;
    float lo = 1e10f, hi = -1e10f;
    for (int i = 0; i < n; ++i)
    {
        const ImageDef* picture = Image(i);
        const double t = picture ? picture->exif.exposureTime : 0.0;
        const double f = picture ? picture->exif.fNumber : 0.0;
        const qint32 s = picture ? picture->exif.iso : 0;
        if (f == 0.0 || t == 0.0)
        {
            hdriAvailable = false;
            continue;
        }
        // Relative exposure is ISO/100 * time / fNumber squared, an ISO of 0 counting as 100. ISO
        // 200, 0.01 s and f/2 give 2 * 0.01 / 4 = 0.005.
        const double g = s != 0 ? static_cast<double>(static_cast<float>(s) / 100.0f) : 1.0;
        const float ff = static_cast<float>(f);
        const float e = static_cast<float>(g * t) / (ff * ff);
        exifExposures.push_back(e);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
    }
    if (hdriAvailable)
    {
        // Centres the range so that the lowest and highest values become reciprocals: 0.005 and
        // 0.02 give k = 100, hence 0.5 and 2.
        const float k = 1.0f / std::sqrt(hi * lo);
        for (float& e : exifExposures)
            e *= k;
    }
    else
        exifExposures.assign(static_cast<size_t>(n), 1.0f);
}

void PanoDef::AssignColorAnchors(bool perLayer)
{
    const int n = ImageCount();
    if (n == 0)
        return;
    const int count = std::min(n, static_cast<int>(colorTrfs.size()));

    // An existing anchor is kept as reference; with several, the last one wins because the loop
    // does not stop.
    int reference = -1;
    for (int i = 0; i < count; ++i)
        if (colorTrfs[static_cast<size_t>(i)].modelType == 0)
            reference = i;
    if (reference < 0)
    {
        // Otherwise the picture with the most initial points over its linked pairs is chosen. The
        // strict comparison lets the lower index win a tie: scores 40, 90, 90 choose picture 1,
        // and no links at all choose picture 0.
        reference = 0;
        qint64 best = 0;
        for (int i = 0; i < n && i < static_cast<int>(NbPoints.size()); ++i)
        {
            qint64 score = 0;
            const auto& counts = NbPoints[static_cast<size_t>(i)];
            for (int j = 0; j < n && j < static_cast<int>(counts.size()); ++j)
                if (counts[static_cast<size_t>(j)] > 0 && static_cast<size_t>(i) < matches.size() &&
                    static_cast<size_t>(j) < matches[static_cast<size_t>(i)].size())
                    score += matches[static_cast<size_t>(i)][static_cast<size_t>(j)].initialNbPoints;
            if (score > best)
            {
                best = score;
                reference = i;
            }
        }
    }

    // Layer entries may name a picture that has no transform, so the index is checked here.
    auto setType = [this, count](int picture, int type) {
        if (picture >= 0 && picture < count)
            colorTrfs[static_cast<size_t>(picture)].SetModelType(type);
    };

    if (perLayer && BlendedLayers.size() > 1)
    {
        // The anchor is carried over by place in the layer: if the reference is entry 2 of its
        // layer, entry 2 of every layer gets type 0. If no layer names the reference, -1 matches
        // no entry and all get color_initialAnchors.
        int position = -1;
        for (const BlendedLayerDef& layer : BlendedLayers)
            for (int k = 0; k < layer.entries.size(); ++k)
                if (layer.entries[k].imageIndex == reference)
                    position = k;
        for (const BlendedLayerDef& layer : BlendedLayers)
            for (int k = 0; k < layer.entries.size(); ++k)
                setType(layer.entries[k].imageIndex, k == position ? 0 : color_initialAnchors);
        return;
    }
    for (int i = 0; i < count; ++i)
        setType(i, i == reference ? 0 : color_initialAnchors);
}

// ---------------------------------------------------------------------------
// Output layers

QString ExposureTimeLabel(double time)
{
    if (time >= 1.0 || time == 0.0)
        return QString::number(time, 'g', 6);
    // At most six significant digits: 0.004 reads 1/250 and 0.3 reads 1/3.33333.
    if (time > 0.0 && time < 1.0)
        return QStringLiteral("1/") + QString::number(1.0 / time, 'g', 6);
    return QStringLiteral("-1/") + QString::number(-1.0 / time, 'g', 6);
}

void PanoDef::RegroupLayersBy(int mode)
{
    const std::vector<BlendedLayerDef> layers = BlendedLayers;
    // Sorted by label, so that the new layers come in a fixed order.
    QMap<QString, QVector<ImageLayerRecord>> groups;

    // These modes copy the old entries with their stored values. Pictures whose labels round to
    // the same text share a layer: f-numbers 2.8 and 2.84 both give F2.8. The map orders labels as
    // text, so 1/100 comes before 1/50.
    if (mode >= 0 && mode <= 4)
    {
        for (const BlendedLayerDef& layer : layers)
            for (const ImageLayerRecord& entry : layer.entries)
            {
                const ImageDef* picture = Image(entry.imageIndex);
                // An entry whose picture is gone cannot be labelled by its metadata: it
                // is dropped, except from the single layer.
                if (!picture && mode != 0)
                    continue;
                const ImageExif exif = picture ? picture->exif : ImageExif();
                QString label;
                switch (mode)
                {
                case 0:
                    label = QCoreApplication::translate("Layer Name", "Blended layer");
                    break;
                case 1:
                    label = QStringLiteral("%1mm").arg(exif.focal35, 2, 'f', 2);
                    break;
                case 2:
                    label = ExposureTimeLabel(exif.exposureTime);
                    break;
                case 3:
                    label = QStringLiteral("F%1").arg(exif.fNumber, 2, 'f', 1);
                    break;
                default:
                    label = QStringLiteral("%1").arg(static_cast<double>(exif.exposureBias), 4, 'f', 1);
                    break;
                }
                groups[label].append(entry);
            }
    }
    else if (mode == 5)
    {
        // Layer j collects the picture at place j of each stack: stacks {0,1,2} and {3,4,5} give
        // N_0 with 0 and 3, N_1 with 1 and 4, N_2 with 2 and 5. The entries are built anew, so
        // nothing stored in the old layers carries over.
        for (const std::vector<qint32>& stack : stacks)
            for (size_t j = 0; j < stack.size(); ++j)
                groups[QStringLiteral("N_%1").arg(j)].append(ImageLayerRecord(stack[j], 1, 1, 1));
    }

    std::vector<BlendedLayerDef> result;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
    {
        BlendedLayerDef layer;
        layer.name = it.key();
        layer.entries = it.value();
        result.push_back(layer);
    }
    // Replaces the whole list; a mode outside 0 to 5 has filled no group and leaves it empty.
    BlendedLayers = std::move(result);
    dirty = true;
}

/*
 * Carries the panorama preferences between built-in defaults, objects in memory and the settings
 * store. The constructor supplies the defaults, and Read starts from them and replaces them entry
 * by entry through a reader. Load wraps the settings manager in such a reader, runs Read and then
 * applies the optimiser options, which are stored as one binary value. Save writes the same
 * "pano/" keys, so a setting that is to persist must appear in both directions with the same key.
 * The automatic steps share one integer in memory but are stored as separate booleans.
 */
#include "kernel/document/PanoDatas.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZSettingsManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QVariant>

namespace PanoDatasDetail
{
// The position in this array is the bit number in autoFlags: auto_Crop is bit 0 (value 1),
// auto_Close is bit 5 (value 32). Read and Save both depend on it, so reordering the keys would
// change the meaning of flags held in memory.
const char* const kAutoKeys[6] = {"pano/auto_Crop",  "pano/auto_Color", "pano/auto_Render",
                                  "pano/auto_Save",  "pano/auto_Level", "pano/auto_Close"};

// QStringLiteral accepts only literals, so keys picked from the array at run time are converted
// here.
QString Key(const char* k) { return QString::fromLatin1(k); }
} // namespace PanoDatasDetail

QString PresetDesktopFolder()
{
    const QString desktop = DesktopPath();
    // The test for an empty path is needed because QDir takes an empty path as the current
    // directory, which would normally exist, and the empty text would then be returned.
    if (!desktop.isEmpty() && QDir(desktop).exists())
        return desktop;
    return QDir::homePath();
}

// Members are initialised in the order of their declaration, so project_folderTpl must stay
// declared before project_lastFolder, which copies it. The file name template is translated at
// this moment, so it follows the translators installed when the object is made.
PanoDatas::PanoDatas()
    : project_filenameTpl(QCoreApplication::translate("PanoDatas", "[Group %b]-%i_%j-%n images.pano")),
      project_folderTpl(PresetDesktopFolder()),
      project_lastFolder(project_folderTpl),
      render_filenameTpl(QStringLiteral("%a")),
      render_folderTpl(QStringLiteral("%p")),
      render_fileType(QStringLiteral("jpg"))
{
    // Reset keeps the current modelHandling, so Init comes first to bring it to -1. Preset 1 then
    // switches on the LG, F1, L1 and L2 stages.
    optimOptions.Init();
    optimOptions.Reset(1);
}

// Copies field by field, so a new member of this class needs a line here. Read depends on this
// too, as it begins by assigning a new object to itself.
PanoDatas& PanoDatas::operator=(const PanoDatas& o)
{
    if (this == &o)
        return *this;
    // The cast selects the assignment of the base class; a plain *this = o would call this
    // function again without end.
    static_cast<RenderPresetDatas&>(*this) = o;
    autoFlags = o.autoFlags;
    projection = o.projection;
    geo_fitMode = o.geo_fitMode;
    geo_forceHorizontal = o.geo_forceHorizontal;
    geo_pitch90 = o.geo_pitch90;
    geo_fitHorizontalPlan = o.geo_fitHorizontalPlan;
    colorEqMode = o.colorEqMode;
    colorEqPerLayer = o.colorEqPerLayer;
    ColorAutoMode = o.ColorAutoMode;
    ColorClipW = o.ColorClipW;
    ColorClipB = o.ColorClipB;
    preview_panoSize = o.preview_panoSize;
    project_UseRelativePath = o.project_UseRelativePath;
    project_filenameTpl = o.project_filenameTpl;
    project_folderTpl = o.project_folderTpl;
    project_lastFolder = o.project_lastFolder;
    // This field and ransacModel are copied between objects but neither read nor saved, so they
    // return to the constructor's values after Read.
    render_filename = o.render_filename;
    render_filenameTpl = o.render_filenameTpl;
    render_folderTpl = o.render_folderTpl;
    render_overwrite = o.render_overwrite;
    render_percent = o.render_percent;
    render_width = o.render_width;
    render_height = o.render_height;
    render_interpolation = o.render_interpolation;
    render_fileType = o.render_fileType;
    render_fileDPI = o.render_fileDPI;
    render_fileCompression = o.render_fileCompression;
    render_fileDepth = o.render_fileDepth;
    render_embedAll = o.render_embedAll;
    render_removeAlpha = o.render_removeAlpha;
    render_outputPanorama = o.render_outputPanorama;
    render_outputLayers = o.render_outputLayers;
    render_outputPictures = o.render_outputPictures;
    render_skipCameraBorders = o.render_skipCameraBorders;
    color_initialAnchors = o.color_initialAnchors;
    color_autoCCUpdate = o.color_autoCCUpdate;
    color_autoCCAutoLevel = o.color_autoCCAutoLevel;
    color_crossStayActivated = o.color_crossStayActivated;
    layer_groupMode = o.layer_groupMode;
    // Copies the whole set, including lists such as pictureIndexes and matLGLinks that the stored
    // blob does not hold.
    optimOptions = o.optimOptions;
    optim_sift_quality = o.optim_sift_quality;
    optim_sift_cpnumber = o.optim_sift_cpnumber;
    ransacModel = o.ransacModel;
    render_graphcut_split_max = o.render_graphcut_split_max;
    return *this;
}

// Takes the constructor's values and changes a few of them. Read and Load do not start from this
// set but from the plain constructor, so a change made here does not alter the defaults they use.
PanoDatas PanoDatas::ApplicationDefaults()
{
    PanoDatas d;
    d.render_fileCompression = 12;
    d.geo_fitMode = 2;
    // Replaces the constructor's preset 1: CBP comes on in addition, with cbpMode 0 and
    // cbpThreshold 8.
    d.optimOptions.Reset(3);
    // Clears all six automatic steps at once.
    d.autoFlags = 0;
    d.project_UseRelativePath = 1;
    return d;
}

// Discards the object's earlier state, then offers each constructor value to the reader as the
// default for its key. It does not read the optimiser options: a caller that uses Read without
// Load is left with preset 1.
void PanoDatas::Read(KernelSettingsReader& r)
{
    *this = PanoDatas();

    // Collected apart from autoFlags, which still has to supply the default of each remaining bit
    // during the loop. With only auto_Crop and auto_Render true, the result is 1 + 4 = 5. Bits
    // above the sixth are dropped.
    qint32 flags = 0;
    for (int bit = 0; bit < 6; ++bit)
    {
        const bool current = (autoFlags >> bit) & 1;
        if (r.ReadBool(PanoDatasDetail::Key(PanoDatasDetail::kAutoKeys[bit]), current))
            flags |= 1 << bit;
    }
    autoFlags = flags;

    projection = r.ReadInt(QStringLiteral("pano/projection"), projection);
    geo_fitMode = r.ReadInt(QStringLiteral("pano/geo_fitMode"), geo_fitMode);
    geo_forceHorizontal = r.ReadInt(QStringLiteral("pano/geo_forceHorizontal"), geo_forceHorizontal);
    geo_pitch90 = r.ReadInt(QStringLiteral("pano/geo_pitch90"), geo_pitch90);
    geo_fitHorizontalPlan = r.ReadInt(QStringLiteral("pano/geo_fitHorizontalPlan"), geo_fitHorizontalPlan);
    colorEqMode = r.ReadInt(QStringLiteral("pano/colorEqMode"), colorEqMode);
    colorEqPerLayer = r.ReadInt(QStringLiteral("pano/colorEqPerLayer"), colorEqPerLayer);
    ColorAutoMode = r.ReadInt(QStringLiteral("pano/ColorAutoMode"), ColorAutoMode);
    ColorClipW = r.ReadDouble(QStringLiteral("pano/ColorClipW"), ColorClipW);
    ColorClipB = r.ReadDouble(QStringLiteral("pano/ColorClipB"), ColorClipB);
    preview_panoSize = r.ReadInt(QStringLiteral("pano/preview_panoSize"), preview_panoSize);
    project_filenameTpl = r.ReadString(QStringLiteral("pano/project_filenameTpl"), project_filenameTpl);
    project_folderTpl = r.ReadString(QStringLiteral("pano/project_folderTpl"), project_folderTpl);
    project_UseRelativePath = r.ReadInt(QStringLiteral("pano/project_UseRelativePath"), project_UseRelativePath);
    // The default here is the folder set by the constructor, not the project_folderTpl just read,
    // so the two can differ when only the template is stored.
    project_lastFolder = r.ReadString(QStringLiteral("pano/project_lastFolder"), project_lastFolder);
    render_filenameTpl = r.ReadString(QStringLiteral("pano/render_filenameTpl"), render_filenameTpl);
    render_folderTpl = r.ReadString(QStringLiteral("pano/render_folderTpl"), render_folderTpl);
    render_overwrite = r.ReadBool(QStringLiteral("pano/render_overwrite"), render_overwrite);
    // Fractions are read as doubles. Widening a float is exact, so a default that comes back from
    // the reader is the same float after narrowing.
    render_percent = float(r.ReadDouble(QStringLiteral("pano/render_percent"), double(render_percent)));
    render_width = r.ReadInt(QStringLiteral("pano/render_width"), render_width);
    render_height = r.ReadInt(QStringLiteral("pano/render_height"), render_height);
    render_interpolation = r.ReadInt(QStringLiteral("pano/render_interpolation"), render_interpolation);
    render_blendAlgo = r.ReadInt(QStringLiteral("pano/render_blendAlgo"), render_blendAlgo);
    render_fileType = r.ReadString(QStringLiteral("pano/render_fileType"), render_fileType);
    render_fileDPI = float(r.ReadDouble(QStringLiteral("pano/render_fileDPI"), double(render_fileDPI)));
    render_fileCompression = r.ReadInt(QStringLiteral("pano/render_fileCompression"), render_fileCompression);
    render_fileDepth = r.ReadInt(QStringLiteral("pano/render_fileDepth"), render_fileDepth);
    render_embedAll = r.ReadBool(QStringLiteral("pano/render_embedAll"), render_embedAll);
    render_removeAlpha = r.ReadBool(QStringLiteral("pano/render_removeAlpha"), render_removeAlpha);
    render_outputPanorama = r.ReadBool(QStringLiteral("pano/render_outputPanorama"), render_outputPanorama);
    // The field is a number but is read as a yes or no, so after Read it is either 0 or 1.
    render_outputLayers = r.ReadBool(QStringLiteral("pano/render_outputLayers"), render_outputLayers != 0) ? 1 : 0;
    render_outputPictures = r.ReadBool(QStringLiteral("pano/render_outputPictures"), render_outputPictures);
    render_skipCameraBorders = r.ReadInt(QStringLiteral("pano/render_skipCameraBorders"), render_skipCameraBorders);
    render_multiband_level = r.ReadInt(QStringLiteral("pano/render_multiband_level"), render_multiband_level);
    render_alpha_diamond = r.ReadBool(QStringLiteral("pano/render_alpha_diamond"), render_alpha_diamond);
    render_exposure_weights = r.ReadBool(QStringLiteral("pano/render_exposure_weights"), render_exposure_weights);
    render_graphcut = r.ReadBool(QStringLiteral("pano/render_graphcut"), render_graphcut);
    render_graphcut_ghost_focal =
        r.ReadInt(QStringLiteral("pano/render_graphcut_ghost_focal"), render_graphcut_ghost_focal);
    render_graphcut_split_max = r.ReadInt(QStringLiteral("pano/render_graphcut_split_max"), render_graphcut_split_max);
    render_bracketed_ghost = r.ReadBool(QStringLiteral("pano/render_bracketed_ghost"), render_bracketed_ghost);
    color_initialAnchors = r.ReadInt(QStringLiteral("pano/color_initialAnchors"), color_initialAnchors);
    color_autoCCUpdate = r.ReadInt(QStringLiteral("pano/color_autoCCUpdate"), color_autoCCUpdate);
    color_autoCCAutoLevel = r.ReadInt(QStringLiteral("pano/color_autoCCAutoLevel"), color_autoCCAutoLevel);
    color_crossStayActivated = r.ReadInt(QStringLiteral("pano/color_crossStayActivated"), color_crossStayActivated);
    layer_groupMode = r.ReadInt(QStringLiteral("pano/layer_groupMode"), layer_groupMode);
    optim_sift_quality = r.ReadInt(QStringLiteral("pano/optim_sift_quality"), optim_sift_quality);
    optim_sift_cpnumber = r.ReadInt(QStringLiteral("pano/optim_sift_cpnumber"), optim_sift_cpnumber);
}

// Read must come first: it resets the whole object, optimOptions included, and would wipe out
// options applied before it.
void PanoDatas::Load(ZSettingsManager& settings)
{
    ZSRFromZSettingsManager reader(&settings);
    Read(reader);
    // The default is the present options in their own blob form, so without a stored entry
    // FromByteArray reads back what is already there and preset 1 stays. A blob with a version
    // above 17 or below 0 also leaves the preset as it is. Fields outside the blob keep the
    // constructor's values in each case.
    optimOptions.FromByteArray(
        settings.readByteArray(QStringLiteral("pano/optim_initAlgo"), optimOptions.ToByteArray()));
}

// Mirrors Read key by key and adds the optimiser blob that Load fetches. Renaming a key on one
// side only would make the stored value disappear from the next Load.
void PanoDatas::Save(ZSettingsManager& s) const
{
    // The bool cast makes the variant hold true or false instead of an integer. With autoFlags 33,
    // which is 32 + 1, auto_Crop and auto_Close are written as true and the other four as false.
    for (int bit = 0; bit < 6; ++bit)
        s.setValue(PanoDatasDetail::Key(PanoDatasDetail::kAutoKeys[bit]), QVariant(bool((autoFlags >> bit) & 1)));
    // The int casts here and below fix the stored type, whichever integer type the field itself
    // has.
    s.setValue(QStringLiteral("pano/projection"), QVariant(int(projection)));
    s.setValue(QStringLiteral("pano/geo_fitMode"), QVariant(int(geo_fitMode)));
    s.setValue(QStringLiteral("pano/geo_forceHorizontal"), QVariant(int(geo_forceHorizontal)));
    s.setValue(QStringLiteral("pano/geo_pitch90"), QVariant(int(geo_pitch90)));
    s.setValue(QStringLiteral("pano/geo_fitHorizontalPlan"), QVariant(int(geo_fitHorizontalPlan)));
    s.setValue(QStringLiteral("pano/colorEqMode"), QVariant(int(colorEqMode)));
    s.setValue(QStringLiteral("pano/colorEqPerLayer"), QVariant(int(colorEqPerLayer)));
    s.setValue(QStringLiteral("pano/ColorAutoMode"), QVariant(int(ColorAutoMode)));
    s.setValue(QStringLiteral("pano/ColorClipW"), QVariant(ColorClipW));
    s.setValue(QStringLiteral("pano/ColorClipB"), QVariant(ColorClipB));
    s.setValue(QStringLiteral("pano/preview_panoSize"), QVariant(int(preview_panoSize)));
    s.setValue(QStringLiteral("pano/project_filenameTpl"), QVariant(project_filenameTpl));
    s.setValue(QStringLiteral("pano/project_folderTpl"), QVariant(project_folderTpl));
    s.setValue(QStringLiteral("pano/project_UseRelativePath"), QVariant(int(project_UseRelativePath)));
    s.setValue(QStringLiteral("pano/project_lastFolder"), QVariant(project_lastFolder));
    s.setValue(QStringLiteral("pano/render_filenameTpl"), QVariant(render_filenameTpl));
    s.setValue(QStringLiteral("pano/render_folderTpl"), QVariant(render_folderTpl));
    s.setValue(QStringLiteral("pano/render_overwrite"), QVariant(render_overwrite));
    s.setValue(QStringLiteral("pano/render_percent"), QVariant(render_percent));
    s.setValue(QStringLiteral("pano/render_width"), QVariant(int(render_width)));
    s.setValue(QStringLiteral("pano/render_height"), QVariant(int(render_height)));
    s.setValue(QStringLiteral("pano/render_interpolation"), QVariant(int(render_interpolation)));
    s.setValue(QStringLiteral("pano/render_blendAlgo"), QVariant(int(render_blendAlgo)));
    s.setValue(QStringLiteral("pano/render_fileType"), QVariant(render_fileType));
    s.setValue(QStringLiteral("pano/render_fileDPI"), QVariant(render_fileDPI));
    s.setValue(QStringLiteral("pano/render_fileCompression"), QVariant(int(render_fileCompression)));
    s.setValue(QStringLiteral("pano/render_fileDepth"), QVariant(int(render_fileDepth)));
    s.setValue(QStringLiteral("pano/render_embedAll"), QVariant(render_embedAll));
    s.setValue(QStringLiteral("pano/render_removeAlpha"), QVariant(render_removeAlpha));
    s.setValue(QStringLiteral("pano/render_outputPanorama"), QVariant(render_outputPanorama));
    // Written as a number although Read asks for a bool, so only 0 and 1 come back unchanged; a 2
    // could not.
    s.setValue(QStringLiteral("pano/render_outputLayers"), QVariant(int(render_outputLayers)));
    s.setValue(QStringLiteral("pano/render_outputPictures"), QVariant(render_outputPictures));
    s.setValue(QStringLiteral("pano/render_skipCameraBorders"), QVariant(int(render_skipCameraBorders)));
    s.setValue(QStringLiteral("pano/render_multiband_level"), QVariant(int(render_multiband_level)));
    s.setValue(QStringLiteral("pano/render_alpha_diamond"), QVariant(render_alpha_diamond));
    s.setValue(QStringLiteral("pano/render_exposure_weights"), QVariant(render_exposure_weights));
    s.setValue(QStringLiteral("pano/render_graphcut"), QVariant(render_graphcut));
    s.setValue(QStringLiteral("pano/render_graphcut_ghost_focal"), QVariant(int(render_graphcut_ghost_focal)));
    s.setValue(QStringLiteral("pano/render_graphcut_split_max"), QVariant(int(render_graphcut_split_max)));
    s.setValue(QStringLiteral("pano/render_bracketed_ghost"), QVariant(render_bracketed_ghost));
    s.setValue(QStringLiteral("pano/color_initialAnchors"), QVariant(int(color_initialAnchors)));
    s.setValue(QStringLiteral("pano/color_autoCCUpdate"), QVariant(int(color_autoCCUpdate)));
    s.setValue(QStringLiteral("pano/color_autoCCAutoLevel"), QVariant(int(color_autoCCAutoLevel)));
    s.setValue(QStringLiteral("pano/color_crossStayActivated"), QVariant(int(color_crossStayActivated)));
    s.setValue(QStringLiteral("pano/layer_groupMode"), QVariant(int(layer_groupMode)));
    // Holds only the fields that ToByteArray writes; picture lists, link lists and rectangles are
    // not kept between sessions. Its counterpart is in Load, not in Read.
    s.setValue(QStringLiteral("pano/optim_initAlgo"), QVariant(optimOptions.ToByteArray()));
    s.setValue(QStringLiteral("pano/optim_sift_quality"), QVariant(int(optim_sift_quality)));
    s.setValue(QStringLiteral("pano/optim_sift_cpnumber"), QVariant(int(optim_sift_cpnumber)));
}

/*
 * Value types whose member initialisers hold the built-in settings. PanoDef derives from
 * PanoDatas, so a document can take or replace the whole preset by assigning to that base.
 * PanoDef::Init does this from the EngineGlobals default preset, or from a freshly built PanoDatas
 * when there is none, and CopyFrom does it from another document.
 */
#pragma once
// The panorama preset: every setting a panorama carries besides its pictures and
// geometry. Its head, RenderPresetDatas, is the blend preset.

#include "kernel/document/OptimOptions.h"

#include <QtCore/QString>

class KernelSettingsReader;
class ZSettingsManager;

struct RenderPresetDatas
{
    qint32 render_blendAlgo = 2;
    qint32 render_multiband_level = -2;
    bool render_alpha_diamond = false;
    bool render_exposure_weights = false;
    bool render_graphcut = true;
    qint32 render_graphcut_ghost_focal = 0;
    bool render_bracketed_ghost = false;

    // Compares the blend fields one by one, and a field added to this struct joins in. Two
    // PanoDatas compared with it are compared on this head alone.
    bool operator==(const RenderPresetDatas&) const = default;
};

class PanoDatas : public RenderPresetDatas
{
public:
    // Bits of autoFlags.
    enum AutoFlag : qint32
    {
        // One bit each, so flags combine with | and are tested with &: auto_Crop | auto_Color is
        // 0x03.
        auto_Crop = 0x01,
        auto_Color = 0x02,
        auto_Render = 0x04,
        auto_Save = 0x08,
        auto_Level = 0x10,
        auto_Close = 0x20,
    };

    PanoDatas();
    PanoDatas(const PanoDatas&) = default;
    PanoDatas& operator=(const PanoDatas& other);
    ~PanoDatas() = default;

    static PanoDatas ApplicationDefaults();

    void Read(KernelSettingsReader& reader);
    void Load(ZSettingsManager& settings);
    void Save(ZSettingsManager& settings) const;

    qint32 autoFlags = auto_Color;
    // PanoDef::Init builds projectionObject from this value; writing the field afterwards does not
    // change the existing object.
    qint32 projection = -1;
    qint32 geo_fitMode = 1;
    qint32 geo_forceHorizontal = 0;
    qint32 geo_pitch90 = 0;
    qint32 geo_fitHorizontalPlan = 0;
    // 1 reads as LDR and 2 as HDR in PanoDef::Description; 2 also makes the colour transforms'
    // output linear.
    qint32 colorEqMode = 0;
    qint32 colorEqPerLayer = 1;
    qint32 ColorAutoMode = 0;
    double ColorClipW = 0.001;
    double ColorClipB = 0.001;
    qint32 preview_panoSize = 800;
    qint32 project_UseRelativePath = 0;
    QString project_filenameTpl;
    QString project_folderTpl;
    QString project_lastFolder;
    QString render_filename;
    QString render_filenameTpl;
    QString render_folderTpl;
    bool render_overwrite = true;
    float render_percent = 100.0f;
    qint32 render_width = 0;
    qint32 render_height = 0;
    qint32 render_interpolation = 2;
    QString render_fileType;
    float render_fileDPI = 72.0f;
    qint32 render_fileCompression = 11;
    qint32 render_fileDepth = 8;
    bool render_embedAll = false;
    bool render_removeAlpha = false;
    bool render_outputPanorama = true;
    qint32 render_outputLayers = 0;
    bool render_outputPictures = false;
    qint32 render_skipCameraBorders = 0;
    // Model type AssignColorAnchors gives to pictures other than the reference, which gets 0.
    qint32 color_initialAnchors = 1;
    qint32 color_autoCCUpdate = 1;
    qint32 color_autoCCAutoLevel = 1;
    qint32 color_crossStayActivated = 1;
    qint32 layer_groupMode = 5;
    OptimOptions optimOptions;
    qint32 optim_sift_quality = 1;
    qint32 optim_sift_cpnumber = 50;
    qint32 ransacModel = 0;
    qint32 render_graphcut_split_max = 1;
};

// The user's desktop folder, or the home folder where there is no desktop
// (headless machines).
QString PresetDesktopFolder();

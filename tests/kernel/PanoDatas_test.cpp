/*
 * Checks how a PanoDatas travels between memory and a settings store. Each test gets its own
 * ZSettingsManager from the fixture, puts keys under "pano/" with setValue or Save, and takes them
 * back through Read on a ZSRFromZSettingsManager or through Load. The common rule is that a key
 * absent from the store yields the constructor's value, whatever the object held before, so some
 * tests spoil fields first and then look for the constructor's numbers. ApplicationDefaults is a
 * second set of values, and the tests keep the two apart.
 */
#include "kernel/document/PanoDatas.h"

#include "DAzido/ZSettingsManager.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>

namespace
{
// A fresh settings store per test.
class PanoDatasStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counter gives each test of a run another application name, PanoDatasTest-1, then
        // PanoDatasTest-2 and so on, so one test's keys don't reach the next.
        const QString app = QStringLiteral("PanoDatasTest-%1").arg(++s_count);
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"), app);
        // User-scope settings outlive the process and the names repeat in the next run, so
        // leftover keys must go; otherwise the empty-store test and the key count further down
        // would depend on earlier runs.
        store->settings().clear();
    }
    std::unique_ptr<ZSettingsManager> store;
    // Static because GoogleTest builds a new fixture object for each test; a plain member would
    // start from 0 again and all tests would share one name.
    static int s_count;
};
int PanoDatasStore::s_count = 0;

// Compares with literals rather than with a second PanoDatas, so a changed constructor default
// shows up here. The EXPECT macros carry on after a mismatch, which reports all differing fields
// in one run.
void ExpectConstructorDefaults(const PanoDatas& p)
{
    EXPECT_EQ(p.render_blendAlgo, 2);
    EXPECT_EQ(p.render_multiband_level, -2);
    EXPECT_FALSE(p.render_alpha_diamond);
    EXPECT_TRUE(p.render_graphcut);
    EXPECT_EQ(p.autoFlags, int(PanoDatas::auto_Color));
    EXPECT_EQ(p.projection, -1);
    EXPECT_EQ(p.geo_fitMode, 1);
    EXPECT_EQ(p.colorEqPerLayer, 1);
    EXPECT_DOUBLE_EQ(p.ColorClipW, 0.001);
    EXPECT_EQ(p.preview_panoSize, 800);
    EXPECT_EQ(p.project_filenameTpl, QStringLiteral("[Group %b]-%i_%j-%n images.pano"));
    // The folder depends on the machine, so no fixed path can be expected: it must be set, exist
    // on disk and also be the initial project_lastFolder.
    EXPECT_FALSE(p.project_folderTpl.isEmpty());
    EXPECT_EQ(p.project_lastFolder, p.project_folderTpl);
    EXPECT_TRUE(QDir(p.project_folderTpl).exists());
    EXPECT_EQ(p.render_filename, QString());
    EXPECT_EQ(p.render_filenameTpl, QStringLiteral("%a"));
    EXPECT_EQ(p.render_folderTpl, QStringLiteral("%p"));
    EXPECT_TRUE(p.render_overwrite);
    EXPECT_FLOAT_EQ(p.render_percent, 100.0f);
    EXPECT_EQ(p.render_interpolation, 2);
    EXPECT_EQ(p.render_fileType, QStringLiteral("jpg"));
    EXPECT_FLOAT_EQ(p.render_fileDPI, 72.0f);
    EXPECT_EQ(p.render_fileCompression, 11);
    EXPECT_EQ(p.render_fileDepth, 8);
    EXPECT_TRUE(p.render_outputPanorama);
    EXPECT_EQ(p.render_outputLayers, 0);
    EXPECT_EQ(p.layer_groupMode, 5);
    EXPECT_EQ(p.optimOptions.modelType, 1);
    EXPECT_TRUE(p.optimOptions.stageLG);
    EXPECT_EQ(p.optim_sift_quality, 1);
    EXPECT_EQ(p.optim_sift_cpnumber, 50);
    EXPECT_EQ(p.ransacModel, 0);
    EXPECT_EQ(p.render_graphcut_split_max, 1);
}
} // namespace

TEST_F(PanoDatasStore, ReadOfAnEmptyStoreGivesTheConstructorDefaults)
{
    PanoDatas p;
    // These fields move off their constructor values so that a Read which merely skipped missing
    // keys would fail. render_filename and ransacModel aren't persisted at all, yet Read has to
    // put them back too.
    p.render_filename = QStringLiteral("out.tif");
    p.ransacModel = 4;
    p.projection = 3;
    p.optimOptions.Reset(2);
    ZSRFromZSettingsManager reader(store.get());
    p.Read(reader);
    ExpectConstructorDefaults(p);
    // Reading must not write the defaults it fell back on into the store.
    EXPECT_TRUE(store->settings().allKeys().isEmpty());
}

TEST_F(PanoDatasStore, ApplicationDefaults)
{
    const PanoDatas p = PanoDatas::ApplicationDefaults();
    // Compression is 12 here but 11 from the constructor, and geo_fitMode is 2 instead of 1, so
    // mixing up the two sets is noticed.
    EXPECT_EQ(p.render_fileCompression, 12);
    EXPECT_EQ(p.geo_fitMode, 2);
    EXPECT_EQ(p.optimOptions.modelType, 3);
    EXPECT_EQ(p.autoFlags, 0);
    EXPECT_EQ(p.project_UseRelativePath, 1);
    EXPECT_EQ(p.render_fileType, QStringLiteral("jpg"));
}

TEST_F(PanoDatasStore, AutomaticStepsAndConversions)
{
    store->setValue(QStringLiteral("pano/auto_Render"), true);
    store->setValue(QStringLiteral("pano/render_outputLayers"), 2);
    store->setValue(QStringLiteral("pano/render_percent"), 33.3);
    store->setValue(QStringLiteral("pano/projection"), 4);
    PanoDatas p;
    ZSRFromZSettingsManager reader(store.get());
    p.Read(reader);
    // auto_Color has no key here and keeps the constructor's "on"; together with the stored
    // auto_Render the two flags make 6.
    EXPECT_EQ(p.autoFlags, 6);
    // A stored 2 comes back as 1.
    EXPECT_EQ(p.render_outputLayers, 1);
    EXPECT_EQ(p.render_percent, 33.3f);
    EXPECT_EQ(p.projection, 4);
    // Missing keys give the constructor's values, not the application defaults.
    EXPECT_EQ(p.render_fileCompression, 11);
}

TEST_F(PanoDatasStore, AutomaticStepKeysAreReadByTheirNames)
{
    const struct
    {
        const char* key;
        qint32 flag;
    } steps[] = {
        {"pano/auto_Crop", PanoDatas::auto_Crop},   {"pano/auto_Color", PanoDatas::auto_Color},
        {"pano/auto_Render", PanoDatas::auto_Render}, {"pano/auto_Save", PanoDatas::auto_Save},
        {"pano/auto_Level", PanoDatas::auto_Level}, {"pano/auto_Close", PanoDatas::auto_Close},
    };
    for (const auto& on : steps) {
        // All six keys are written in each pass, because a missing auto_Color key would count as
        // on and a true from the pass before would remain. Comparing addresses picks out the
        // active step, which works only while both loops take references into the same array.
        for (const auto& step : steps)
            store->setValue(QString::fromLatin1(step.key), &step == &on);
        PanoDatas p;
        ZSRFromZSettingsManager reader(store.get());
        p.Read(reader);
        EXPECT_EQ(p.autoFlags, on.flag) << on.key;
    }
}

TEST_F(PanoDatasStore, SaveThenLoadRestoresEveryPersistedField)
{
    // Where ExpectConstructorDefaults pins a field, the value chosen here differs from it, so a
    // field that Save or Load forgets can't pass by falling back to its default.
    PanoDatas a;
    a.render_blendAlgo = 1;
    a.render_multiband_level = 4;
    a.render_alpha_diamond = true;
    a.render_exposure_weights = true;
    a.render_graphcut = false;
    a.render_graphcut_ghost_focal = 3;
    a.render_bracketed_ghost = true;
    a.autoFlags = PanoDatas::auto_Crop | PanoDatas::auto_Save | PanoDatas::auto_Close;
    a.projection = 7;
    a.geo_fitMode = 3;
    a.geo_forceHorizontal = 1;
    a.geo_pitch90 = 1;
    a.geo_fitHorizontalPlan = 1;
    a.colorEqMode = 2;
    a.colorEqPerLayer = 0;
    a.ColorAutoMode = 2;
    a.ColorClipW = 0.25;
    a.ColorClipB = 0.125;
    a.preview_panoSize = 1200;
    a.project_UseRelativePath = 1;
    // The accented letter checks that text outside ASCII survives the store.
    a.project_filenameTpl = QStringLiteral("%n pictures é.pano");
    a.project_folderTpl = QStringLiteral("/data/projects");
    a.project_lastFolder = QStringLiteral("/data/last");
    a.render_filenameTpl = QStringLiteral("%a-%b");
    a.render_folderTpl = QStringLiteral("/out");
    a.render_overwrite = false;
    a.render_percent = 33.3f;
    a.render_width = 8000;
    a.render_height = 4000;
    a.render_interpolation = 1;
    a.render_fileType = QStringLiteral("tif");
    a.render_fileDPI = 300.5f;
    a.render_fileCompression = 3;
    a.render_fileDepth = 16;
    a.render_embedAll = true;
    a.render_removeAlpha = true;
    a.render_outputPanorama = false;
    a.render_outputLayers = 1;
    a.render_outputPictures = true;
    a.render_skipCameraBorders = 2;
    a.color_initialAnchors = 0;
    a.color_autoCCUpdate = 0;
    a.color_autoCCAutoLevel = 0;
    a.color_crossStayActivated = 0;
    a.layer_groupMode = 2;
    a.optimOptions.Reset(5);
    // Set after Reset, so the blob has to carry a single changed option and not just the set that
    // Reset(5) produces.
    a.optimOptions.cbpLimit = 77;
    a.optim_sift_quality = 2;
    a.optim_sift_cpnumber = 100;
    a.render_graphcut_split_max = 4;
    // Carried, never persisted.
    a.render_filename = QStringLiteral("explicit.jpg");
    a.ransacModel = 3;
    a.Save(*store);

    const QStringList keys = store->settings().allKeys();
    // autoFlags is split over six step keys and the other 48 persisted fields set above take one
    // key each, optimOptions included: 48 + 6 = 54. A newly persisted field has to raise this
    // number.
    EXPECT_EQ(keys.size(), 54);
    for (const QString& k : keys)
        EXPECT_TRUE(k.startsWith(QStringLiteral("pano/"))) << qPrintable(k);
    // The options are stored as one binary value; its length is part of the stored format.
    EXPECT_EQ(store->settings().value(QStringLiteral("pano/optim_initAlgo")).toByteArray().size(), 80);

    PanoDatas b;
    b.Load(*store);
    // The casts limit the comparison to the base part. As wholes, a and b do differ, in
    // render_filename and ransacModel.
    EXPECT_EQ(static_cast<const RenderPresetDatas&>(b), static_cast<const RenderPresetDatas&>(a));
    EXPECT_EQ(b.autoFlags, a.autoFlags);
    EXPECT_EQ(b.projection, 7);
    EXPECT_EQ(b.geo_fitMode, 3);
    EXPECT_EQ(b.geo_forceHorizontal, 1);
    EXPECT_EQ(b.geo_pitch90, 1);
    EXPECT_EQ(b.geo_fitHorizontalPlan, 1);
    EXPECT_EQ(b.colorEqMode, 2);
    EXPECT_EQ(b.colorEqPerLayer, 0);
    EXPECT_EQ(b.ColorAutoMode, 2);
    EXPECT_EQ(b.ColorClipW, 0.25);
    EXPECT_EQ(b.ColorClipB, 0.125);
    EXPECT_EQ(b.preview_panoSize, 1200);
    EXPECT_EQ(b.project_UseRelativePath, 1);
    EXPECT_EQ(b.project_filenameTpl, a.project_filenameTpl);
    EXPECT_EQ(b.project_folderTpl, a.project_folderTpl);
    EXPECT_EQ(b.project_lastFolder, a.project_lastFolder);
    EXPECT_EQ(b.render_filenameTpl, a.render_filenameTpl);
    EXPECT_EQ(b.render_folderTpl, a.render_folderTpl);
    EXPECT_FALSE(b.render_overwrite);
    EXPECT_EQ(b.render_percent, 33.3f);
    EXPECT_EQ(b.render_width, 8000);
    EXPECT_EQ(b.render_height, 4000);
    EXPECT_EQ(b.render_interpolation, 1);
    EXPECT_EQ(b.render_fileType, QStringLiteral("tif"));
    EXPECT_EQ(b.render_fileDPI, 300.5f);
    EXPECT_EQ(b.render_fileCompression, 3);
    EXPECT_EQ(b.render_fileDepth, 16);
    EXPECT_TRUE(b.render_embedAll);
    EXPECT_TRUE(b.render_removeAlpha);
    EXPECT_FALSE(b.render_outputPanorama);
    EXPECT_EQ(b.render_outputLayers, 1);
    EXPECT_TRUE(b.render_outputPictures);
    EXPECT_EQ(b.render_skipCameraBorders, 2);
    EXPECT_EQ(b.color_initialAnchors, 0);
    EXPECT_EQ(b.color_autoCCUpdate, 0);
    EXPECT_EQ(b.color_autoCCAutoLevel, 0);
    EXPECT_EQ(b.color_crossStayActivated, 0);
    EXPECT_EQ(b.layer_groupMode, 2);
    EXPECT_EQ(b.optimOptions.ToByteArray(), a.optimOptions.ToByteArray());
    EXPECT_EQ(b.optimOptions.cbpLimit, 77);
    EXPECT_EQ(b.optim_sift_quality, 2);
    EXPECT_EQ(b.optim_sift_cpnumber, 100);
    EXPECT_EQ(b.render_graphcut_split_max, 4);
    EXPECT_EQ(b.render_filename, QString());
    EXPECT_EQ(b.ransacModel, 0);
}

TEST_F(PanoDatasStore, LoadWithoutOptionBlobKeepsTheConstructorOptions)
{
    store->setValue(QStringLiteral("pano/projection"), 1);
    PanoDatas p;
    // Load must discard this state, as it starts from the constructor's options when the blob is
    // missing; the projection key shows that the rest is still read.
    p.optimOptions.Reset(4);
    p.Load(*store);
    EXPECT_EQ(p.optimOptions.modelType, 1);
    EXPECT_TRUE(p.optimOptions.lgOption);
    EXPECT_EQ(p.projection, 1);
}

TEST_F(PanoDatasStore, CopiesAreIndependent)
{
    PanoDatas a;
    a.render_fileType = QStringLiteral("png");
    a.optimOptions.pictureIndexes = {1, 2};
    PanoDatas b;
    b = a;
    b.render_fileType = QStringLiteral("tif");
    // Changing the copy's string and list must leave the source alone: a still has "png" and two
    // indexes, though b now has three.
    b.optimOptions.pictureIndexes.append(3);
    EXPECT_EQ(a.render_fileType, QStringLiteral("png"));
    EXPECT_EQ(a.optimOptions.pictureIndexes.size(), 2);
    PanoDatas c(a);
    EXPECT_EQ(c.render_fileType, QStringLiteral("png"));
}

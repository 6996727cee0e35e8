// Opening ".pano" projects of the current and older file models into documents.
#include "support/PanoDefFixture.h"
#include "support/ProjectFileSupport.h"

#include "DAzido/ZException.h"
#include "ZImage/ImageStore.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Supplies the folder-building helpers for the loading tests. Each test works inside dir, the
// scratch folder of the base fixture, and compares against saved where a project leaves a setting
// at its preset value.
class ProjectFileLoad : public ProjectFileFixture
{
protected:
    // The fixture copied into a folder of its own beside its two pictures (picture
    // definitions are shared by path for the whole process).
    QString Fixture(const QString& name)
    {
        // The complete base name keeps everything up to the last dot, so model-1.3.pano and
        // model-1.6.pano get the folders model-1.3 and model-1.6. QFile::copy refuses to
        // overwrite, so one test can fetch a given fixture just once.
        const QString folder = dir.File(QFileInfo(name).completeBaseName());
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString target = folder + "/" + name;
        EXPECT_TRUE(QFile::copy(ProjectFixturePath(name), target));
        EXPECT_TRUE(WriteTestPicture(folder + "/a.png", 40, 30));
        EXPECT_TRUE(WriteTestPicture(folder + "/b.png", 40, 30));
        return target;
    }
    // Builds the expected picture path from the project's own folder, which is where relative
    // picture names are looked up.
    static QString Beside(const QString& project, const char* name)
    {
        return QFileInfo(project).dir().filePath(QLatin1String(name));
    }
    // Returns the full path of the new file. The text reaches the disk when f is destroyed on
    // return, so the caller can load it at once, and writing to a name already used replaces the
    // old content.
    QString Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
};

// The matrix is stored column by column: row 0, column 1 is slot 3, and row 2, column 2 is slot 8.
// Mixing up the two indexes would read the transposed matrix.
double H(const CCamera& cam, int r, int c)
{
    return cam.H.data[r + c * 3];
}

// The two picture sections of a minimal project, then whatever the test adds.
QByteArray TwoPictures(const QByteArray& extra = {})
{
    // The names are relative, so a.png and b.png must lie beside the project when it is loaded.
    // The current file model is stated to keep the conversions for older files out of the way, and
    // the extra text comes after both pictures, so that their indexes 0 and 1 are known by then.
    return "<Version><FileModel>1.31</FileModel></Version>\n"
           "<Image><FullFilename>a.png</FullFilename></Image><Camera><F>30</F></Camera>"
           "<Color><Model>2</Model><Type>2</Type><Values>2.2 2.2 1</Values></Color>\n"
           "<Image><FullFilename>b.png</FullFilename></Image><Camera><F>30</F></Camera>"
           "<Color><Model>2</Model><Type>2</Type><Values>2.2 2.2 1</Values></Color>\n" +
           extra;
}
} // namespace

// Loads a project of the current model and compares it field by field. A field that the reader
// forgets would keep its preset value and fail here.
TEST_F(ProjectFileLoad, CurrentModelKeepsEveryValue)
{
    const QString path = Fixture("current.pano");
    const LoadedProject p = LoadProjectFile(path);
    ASSERT_TRUE(p.pano) << p.error.toStdString();
    const PanoDef& d = *p.pano;
    // The result of the picture check: 1 means that the pictures were found where the project
    // says, as the relocation test below shows next to 0 and 2.
    EXPECT_EQ(p.check, 1);
    // A new document starts dirty, so loading has to clear the flag when nothing was converted or
    // relocated.
    EXPECT_FALSE(d.dirty);
    EXPECT_EQ(d.PanoID, 5);
    EXPECT_EQ(d.projectPath, path);
    EXPECT_EQ(d.layer_groupMode, 0);

    EXPECT_EQ(d.color_initialAnchors, 3);
    EXPECT_EQ(d.color_autoCCUpdate, 0);
    EXPECT_EQ(d.project_UseRelativePath, 1);

    EXPECT_EQ(d.render_filenameTpl, QStringLiteral("out & %i"));
    EXPECT_EQ(d.render_folderTpl, QStringLiteral("renders"));
    EXPECT_EQ(d.render_fileType, QStringLiteral("tif"));
    EXPECT_EQ(d.render_fileCompression, 4);
    EXPECT_EQ(d.render_fileDepth, 16);
    EXPECT_EQ(d.render_interpolation, 1);
    EXPECT_EQ(d.render_blendAlgo, 1);
    EXPECT_EQ(d.render_percent, 50.0f);
    EXPECT_EQ(d.NCols, 4000);
    EXPECT_EQ(d.NRows, 2000);
    EXPECT_EQ(d.render_fileDPI, 300.0f);
    EXPECT_FALSE(d.render_overwrite);
    EXPECT_TRUE(d.render_embedAll);
    EXPECT_TRUE(d.render_removeAlpha);
    EXPECT_FALSE(d.render_outputPanorama);
    EXPECT_EQ(d.render_outputLayers, 2);
    EXPECT_TRUE(d.render_outputPictures);
    EXPECT_EQ(d.render_multiband_level, -3);
    EXPECT_TRUE(d.render_alpha_diamond);
    EXPECT_TRUE(d.render_exposure_weights);
    EXPECT_FALSE(d.render_graphcut);
    EXPECT_EQ(d.render_graphcut_ghost_focal, 30);
    EXPECT_TRUE(d.render_bracketed_ghost);

    // Layer entries naming pictures the project does not hold are dropped.
    ASSERT_EQ(d.BlendedLayers.size(), 1u);
    EXPECT_EQ(d.BlendedLayers[0].name, QStringLiteral("Sky <top>"));
    EXPECT_EQ(d.BlendedLayers[0].fileOutput, 0);
    ASSERT_EQ(d.BlendedLayers[0].entries.size(), 2);
    EXPECT_EQ(d.BlendedLayers[0].entries[1], ImageLayerRecord(1, 0, 1, 1));

    EXPECT_EQ(d.ColorHisto.HMin, 0.01f);
    EXPECT_EQ(d.ColorHisto.HMax, 0.9f);
    EXPECT_EQ(d.ColorHisto.HUserMin, 0.1f);
    EXPECT_EQ(d.ColorHisto.HGamma, 1.2f);
    EXPECT_EQ(d.ColorHisto.BGamma, 0.9f);
    EXPECT_EQ(d.colorEqMode, 2);
    EXPECT_EQ(d.colorEqPerLayer, 0);
    EXPECT_TRUE(d.ExposureWeighting.enabled);
    EXPECT_EQ(d.ExposureWeighting.centre, 0.4f);
    EXPECT_EQ(d.ExposureWeighting.right, 0.6f);

    EXPECT_EQ(d.projection, 4);
    EXPECT_EQ(d.projectionObject->GetType(), 4);
    EXPECT_EQ(d.projectionObject->GetParameters()[0], 0.5);
    EXPECT_EQ(d.geo_fitMode, 0);
    // The value passes through a float before it is kept as a double. 0.1f widened is about
    // 0.1000000015, so a comparison with plain 0.1 would fail.
    EXPECT_EQ(d.XnMin, double(0.1f));
    EXPECT_EQ(d.YnMax, double(0.8f));

    const OptimOptions& o = d.optimOptions;
    EXPECT_EQ(d.totalRMS, 1.25);
    EXPECT_EQ(d.optim_sift_quality, 2);
    EXPECT_EQ(d.optim_sift_cpnumber, 80);
    EXPECT_EQ(d.ransacModel, 3);
    EXPECT_EQ(o.modelType, 2);
    EXPECT_TRUE(o.optimiseFocal);
    EXPECT_EQ(o.cbpThreshold, 6.5f);
    EXPECT_FALSE(o.resetCameras);
    EXPECT_TRUE(o.stageSO);
    EXPECT_TRUE(o.resetLocations);
    EXPECT_EQ(o.optimPos, (QList<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(o.stageHardlinks);
    // The second group is empty and is still kept, so the positions of the groups in the list do
    // not shift.
    EXPECT_EQ(o.stackHardLinks, (QList<QList<qint32>>{{0, 1}, {}}));
    EXPECT_EQ(o.matLGLinks, (QList<MatLGLink>{MatLGLink(0, {1, 0})}));

    ASSERT_EQ(d.ImageCount(), 2);
    const ImageDef* a = d.Image(0);
    const ImageDef* b = d.Image(1);
    EXPECT_EQ(a->GetFullPath(), Beside(path, "a.png"));
    EXPECT_TRUE(a->HasExif());
    EXPECT_EQ(a->exif.focal35, 24.0);
    EXPECT_EQ(a->exif.exposureTime, 0.004);
    EXPECT_EQ(a->exif.fNumber, 8.0);
    EXPECT_EQ(a->lensModel, 0);
    EXPECT_EQ(b->lensModel, 1);
    EXPECT_EQ(b->fisheyeRadius, 18.0);
    EXPECT_EQ(b->fisheyeCoffY, -1.0);

    ASSERT_EQ(d.cameras.size(), 2u);
    const CCamera& c0 = d.cameras[0];
    double yaw, pitch, roll;
    // The project gives angles but the camera holds a rotation matrix, so they are worked back out
    // of it and compared with a small tolerance instead of exactly.
    CMatrix::ToAngles(c0.R, yaw, pitch, roll);
    EXPECT_NEAR(yaw, 0.5, 1e-9);
    EXPECT_NEAR(pitch, -0.1, 1e-9);
    EXPECT_NEAR(roll, 0.02, 1e-9);
    EXPECT_EQ(c0.F, double(55.5f));
    EXPECT_EQ(c0.K1, double(0.01f));
    EXPECT_EQ(c0.OFFSET_Y, -2.0);
    EXPECT_TRUE(c0.useH);
    // Checked together with its mirror slot: 0.1 at row 0, column 1 and 0 at row 1, column 0 would
    // change places if the matrix were read in the wrong order.
    EXPECT_EQ(H(c0, 0, 1), double(0.1f));
    EXPECT_EQ(H(c0, 1, 0), 0.0);
    EXPECT_EQ(d.cameras[1].Model, 1);
    EXPECT_EQ(H(d.cameras[1], 2, 2), 1.0);

    ASSERT_EQ(d.colorTrfs.size(), 2u);
    EXPECT_EQ(d.colorTrfs[0].modelType, 5);
    EXPECT_EQ(d.colorTrfs[0].dT, 1.5f);
    EXPECT_EQ(d.colorTrfs[1].modelType, 2);
    EXPECT_EQ(d.colorTrfs[1].dT, 0.8f);

    // The pair (1, 4) names a picture the project does not hold.
    ASSERT_TRUE(d.HasPairTables());
    EXPECT_EQ(d.NbPoints[0][1], 2);
    // Pair tables have a direction: points stored for (0, 1) do not appear under (1, 0).
    EXPECT_EQ(d.NbPoints[1][0], 0);
    const CMatch2D& m = d.matches[0][1];
    // The initial count is a record of its own and may exceed the number of points present, here 5
    // against 2.
    EXPECT_EQ(m.initialNbPoints, 5);
    EXPECT_EQ(m.rms, 0.75);
    // Each point takes two slots with y before x, so slot 1 is the x of the first point and slot 2
    // the y of the second. Code that assumes x first would swap the axes without any error.
    EXPECT_EQ(m.points1.data[1], 1.0); // x of the first point
    EXPECT_EQ(m.points2.data[2], 8.0); // y of the second point in picture 2

    EXPECT_EQ(d.stacks, (std::vector<std::vector<qint32>>{{0, 1}}));
    EXPECT_EQ(d.Mask, (std::vector<MaskData>{MaskData(0, 10, 20, 1)}));
    EXPECT_EQ(d.autoFlags, 0);

    // Every mended record was reported.
    EXPECT_EQ(p.log.size(), 3) << p.log.join('\n').toStdString();
}

// Runs one project per older file model through the loader and checks what each conversion
// changes. The blocks are independent of each other, and the trace label tells which model a
// failure belongs to. Projects of 1.3, 1.6 and without a version come back dirty, those of 1.7 and
// 1.9 do not.
TEST_F(ProjectFileLoad, OlderModelsAreConverted)
{
    {
        SCOPED_TRACE("1.3");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.3.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        EXPECT_TRUE(d.dirty);
        EXPECT_EQ(d.render_fileType, QStringLiteral("jpg"));
        EXPECT_EQ(d.render_fileDepth, 16);
        EXPECT_TRUE(d.render_alpha_diamond);
        EXPECT_EQ(d.render_multiband_level, 0);
        EXPECT_FALSE(d.render_graphcut);
        EXPECT_FALSE(d.render_exposure_weights);
        EXPECT_TRUE(d.render_outputPictures);
        EXPECT_FALSE(d.render_embedAll);
        // Range not taken up to 1.3, levels always.
        EXPECT_NE(d.ColorHisto.HMin, 0.2f);
        EXPECT_EQ(d.ColorHisto.HUserMax, 0.9f);
        // The project does not decide this value, so it has to equal the one held by the fixture.
        EXPECT_EQ(d.color_initialAnchors, saved.color_initialAnchors);
        EXPECT_EQ(d.Image(0)->lensModel, 0);
        EXPECT_FALSE(d.Image(0)->HasExif());
        // The crop is compared with a tolerance, unlike the exact limits 0 and 1 of the other
        // direction.
        EXPECT_NEAR(d.XnMin, 0.5, 1e-6);
        EXPECT_NEAR(d.XnMax, 0.75, 1e-6);
        EXPECT_EQ(d.YnMin, 0.0);
        EXPECT_EQ(d.YnMax, 1.0);
        EXPECT_EQ(d.stacks, (std::vector<std::vector<qint32>>{{0}, {1}}));
        // The expected number comes from fresh options put through Init and Reset(1), so the check
        // follows the preset if its model type changes.
        EXPECT_EQ(d.optimOptions.modelType, [] {
            OptimOptions o;
            o.Init();
            o.Reset(1);
            return o.modelType;
        }());
        // Colour model 1 with type 5: model type 2 with default parameters.
        EXPECT_EQ(d.colorTrfs[0].modelType, 2);
        EXPECT_EQ(d.colorTrfs[0].dT, 1.0f);
        // Type 3 needs four values: default parameters, gammas 2.2.
        EXPECT_EQ(d.colorTrfs[1].modelType, 3);
        EXPECT_EQ(d.colorTrfs[1].dT, 1.0f);
    }
    {
        SCOPED_TRACE("1.6");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.6.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        EXPECT_TRUE(d.dirty);
        EXPECT_EQ(d.render_fileType, QStringLiteral("BMP"));
        EXPECT_FALSE(d.render_alpha_diamond);
        EXPECT_EQ(d.Image(0)->exif.focal35, 28.0);
        // Lens models from the Camera sections only.
        EXPECT_EQ(d.Image(0)->lensModel, 0);
        EXPECT_EQ(d.Image(1)->lensModel, 1);
        EXPECT_EQ(d.stacks, (std::vector<std::vector<qint32>>{{0}, {1}}));
        OptimOptions reset;
        reset.Init();
        reset.Reset(1);
        // On top of the reset two flags take other values. Comparing the text form afterwards
        // covers whatever else that form writes, so an old setting that slipped through the reset
        // would show there.
        reset.resetCameras = false;
        reset.stageSO = true;
        EXPECT_EQ(d.optimOptions.ToString(), reset.ToString());
    }
    {
        SCOPED_TRACE("1.7 lens words");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.7-lens-words.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        // No longer dirty although the options and the distortion terms below are converted, so
        // the flag cannot be used to tell whether a conversion took place.
        EXPECT_FALSE(d.dirty);
        EXPECT_EQ(d.Image(1)->lensModel, 1);
        EXPECT_EQ(d.cameras[1].Model, 1);
        // A fisheye below 1.11: options reset for the fisheye preset; below 1.13 the
        // distortion terms move down for every camera.
        OptimOptions reset;
        reset.Init();
        reset.Reset(3);
        EXPECT_EQ(d.optimOptions.modelType, reset.modelType);
        EXPECT_FALSE(d.optimOptions.stageSO);
        // 0.25 and 0.0625 are exact in binary, so no detour through float is needed in the
        // comparison.
        EXPECT_EQ(d.cameras[0].K1, 0.25);
        EXPECT_EQ(d.cameras[0].K2, 0.0);
        EXPECT_EQ(d.cameras[1].K1, 0.0625);
    }
    {
        SCOPED_TRACE("no version");
        const LoadedProject p = LoadProjectFile(Fixture("no-version.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        EXPECT_TRUE(d.dirty);
        // Without a version the project is handled as an old one: the anchors stay at the preset
        // value and the metadata of the picture is not taken.
        EXPECT_EQ(d.color_initialAnchors, saved.color_initialAnchors);
        EXPECT_NE(d.ColorHisto.HMin, 0.25f);
        EXPECT_FALSE(d.Image(0)->HasExif());
        // No colour sections: default transforms, reported.
        EXPECT_EQ(d.colorTrfs.size(), 2u);
        EXPECT_FALSE(p.log.isEmpty());
    }
    {
        SCOPED_TRACE("1.9");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.9.pano"));
        ASSERT_TRUE(p.pano);
        EXPECT_FALSE(p.pano->dirty);
        // Algorithm, level and graph cut are checked together, since an older project's single
        // blending choice has to come out as a consistent set of newer settings.
        EXPECT_EQ(p.pano->render_blendAlgo, 2);
        EXPECT_EQ(p.pano->render_multiband_level, -4);
        EXPECT_TRUE(p.pano->render_graphcut);
        EXPECT_TRUE(p.pano->render_embedAll);
        EXPECT_FALSE(p.pano->render_outputPictures);
    }
    {
        SCOPED_TRACE("1.11");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.11-smartblend.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        EXPECT_EQ(d.render_blendAlgo, 2);
        EXPECT_EQ(d.render_multiband_level, -2);
        EXPECT_TRUE(d.render_graphcut);
        EXPECT_FALSE(d.render_alpha_diamond);
        EXPECT_FALSE(d.render_exposure_weights);
        EXPECT_FALSE(d.render_removeAlpha);
        EXPECT_TRUE(d.render_outputPanorama);
        EXPECT_EQ(d.optim_sift_quality, 3);
        EXPECT_EQ(d.totalRMS, 2.5);
        // The model type is that of Reset(3), the same preset as for the fisheye project of 1.7
        // and not the Reset(1) used for 1.3 and 1.6.
        OptimOptions reset;
        reset.Init();
        reset.Reset(3);
        EXPECT_EQ(d.optimOptions.modelType, reset.modelType);
        EXPECT_EQ(d.filters, 2);
        EXPECT_EQ(d.toneMap.key, 0.18f);
    }
    {
        SCOPED_TRACE("2.5.0.201");
        const LoadedProject p = LoadProjectFile(Fixture("release-2.5.0.201.pano"));
        ASSERT_TRUE(p.pano);
        EXPECT_EQ(p.pano->render_blendAlgo, 3);
        EXPECT_TRUE(p.pano->render_exposure_weights);
    }
    {
        SCOPED_TRACE("1.12 fisheye");
        const LoadedProject p = LoadProjectFile(Fixture("model-1.12-fisheye.pano"));
        ASSERT_TRUE(p.pano);
        const PanoDef& d = *p.pano;
        // The 1.12 project goes through the same shift of distortion terms as the 1.7 one, for
        // both cameras, and leaves K2 at zero. The values are written as widened floats because
        // 0.02 and 0.2 are not exact.
        EXPECT_EQ(d.cameras[0].K1, double(-0.02f));
        EXPECT_EQ(d.cameras[0].K2, 0.0);
        EXPECT_EQ(d.cameras[1].K1, double(0.2f));
        EXPECT_EQ(d.cameras[1].K2, 0.0);
        EXPECT_FALSE(d.optimOptions.stageSO);
        // Form 16: the grid flag right after the positions flag.
        EXPECT_TRUE(d.optimOptions.stageGrid);
        EXPECT_TRUE(d.optimOptions.stageF1);
        EXPECT_FALSE(d.optimOptions.stageL1);
    }
}

TEST_F(ProjectFileLoad, TemplateInTheSettingsWins)
{
    // The preset must be changed before the load, as the loader consults it while it fills the
    // document. Just the file name template is set, so the folder template still comes from the
    // project, which shows that each template is decided separately.
    EngineGlobals::DefaultPreset()->render_filenameTpl = QStringLiteral("mine");
    const LoadedProject p = LoadProjectFile(Fixture("current.pano"));
    ASSERT_TRUE(p.pano);
    EXPECT_EQ(p.pano->render_filenameTpl, QStringLiteral("mine"));
    EXPECT_EQ(p.pano->render_folderTpl, QStringLiteral("renders"));
}

// Every refusal has to name the project or the picture at fault. A missing file surfaces as an
// exception from Create, while the other cases return without a document and with the reason in
// error.
TEST_F(ProjectFileLoad, RefusedProjectsSayWhy)
{
    // Missing file.
    try
    {
        FactoryFromAppFile source(dir.File("none.pano"), {"x", "y"}, false, 0);
        PanoDefFactory factory;
        PanoDef* pano = nullptr;
        factory.Create(&source, pano);
        // Reached when Create returns normally; without it a missing exception would let the test
        // pass.
        ADD_FAILURE() << "no exception";
    }
    catch (const ZException& e)
    {
        EXPECT_TRUE(e.Message().contains(dir.File("none.pano")));
    }

    // One picture only.
    const QString single = Write("single.pano", "<Image><FullFilename>a.png</FullFilename></Image>");
    // This readable a.png also serves the next case, where b.png is then the one picture that
    // cannot be loaded.
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 8, 8));
    LoadedProject p = LoadProjectFile(single);
    EXPECT_FALSE(p.pano);
    EXPECT_TRUE(p.error.contains(single));

    // A picture that will not load.
    const QString broken = Write("broken.pano", TwoPictures());
    QFile junk(dir.File("b.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closed by hand because junk is still in scope during the load, and unwritten text would
    // leave an empty file instead of a damaged one.
    junk.close();
    p = LoadProjectFile(broken);
    EXPECT_FALSE(p.pano);
    EXPECT_TRUE(p.error.contains(broken));
    EXPECT_TRUE(p.error.contains(dir.File("b.png")));

    // More pictures than any rig: refused before a picture is loaded or a table
    // of pairs is made.
    QByteArray many = "<Version><FileModel>1.31</FileModel></Version>\n";
    // The loop includes the limit itself, so the project lists one picture more than allowed. None
    // of these files exists, so an error that states the count, and not a missing picture, shows
    // that the count is checked first.
    for (int i = 0; i <= PanoDefFactory::kMaxPictures; ++i)
        many += "<Image><FullFilename>p" + QByteArray::number(i) + ".png</FullFilename></Image><Camera/>\n";
    const QString crowded = Write("crowded.pano", many);
    p = LoadProjectFile(crowded);
    EXPECT_FALSE(p.pano);
    EXPECT_TRUE(p.error.contains(crowded));
    EXPECT_TRUE(p.error.contains(QString::number(PanoDefFactory::kMaxPictures + 1))) << p.error.toStdString();
}

// Picture definitions are shared by path: a picture listed twice would hold one lens
// for two entries, and each save and open would hand it the other entry's lens.
TEST_F(ProjectFileLoad, APictureListedTwiceIsRefused)
{
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 40, 30));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 40, 30));
    // The third section names a.png again, with lens model 1, which the first one does not give.
    // Two different lenses for one shared definition are the conflict that the refusal prevents.
    const QString twice = Write("twice.pano", TwoPictures("<Image><FullFilename>a.png</FullFilename><LensModel>1</LensModel>"
                                                          "</Image><Camera><F>3</F><Model>1</Model></Camera>\n"));
    const LoadedProject p = LoadProjectFile(twice);
    EXPECT_FALSE(p.pano);
    EXPECT_TRUE(p.error.contains(twice)) << p.error.toStdString();
    EXPECT_TRUE(p.error.contains(dir.File("a.png"))) << p.error.toStdString();
    EXPECT_TRUE(p.error.contains("more than once")) << p.error.toStdString();
    // The same pictures listed once each open.
    const LoadedProject once = LoadProjectFile(Write("once.pano", TwoPictures()));
    ASSERT_TRUE(once.pano) << once.error.toStdString();
    EXPECT_EQ(once.pano->ImageCount(), 2);
}

TEST_F(ProjectFileLoad, PicturesTakeTheirPlacesAndTheFirstUnreadableIsNamed)
{
    // More pictures than threads, each of its own width, so that a picture in the wrong
    // place or a lost one shows.
    constexpr int count = 12;
    struct Case
    {
        const char* what;
        std::vector<int> broken;
        int named; // the picture the error names, -1 when the project loads
    };
    // In the last case pictures 4 and 9 are both unreadable and listed as 9 before 4. The error
    // must name 4, the lowest position in the project, whichever load happens to fail first.
    const Case cases[] = {
        {"all readable", {}, -1},
        {"one unreadable", {7}, 7},
        {"the last unreadable", {count - 1}, count - 1},
        {"two unreadable", {9, 4}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A folder per case: picture definitions are shared by path for the whole process.
        const QString folder = dir.File(QString::fromLatin1(c.what).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        QByteArray text = "<Version><FileModel>1.31</FileModel></Version>\n";
        for (int k = 0; k < count; ++k)
        {
            const QString name = QStringLiteral("p%1.png").arg(k);
            const QString path = folder + "/" + name;
            // A picture on the broken list gets plain text under its .png name: the file exists,
            // so it is the decoding that fails and not the search for it.
            if (std::find(c.broken.begin(), c.broken.end(), k) != c.broken.end())
            {
                QFile junk(path);
                ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
                junk.write("not a picture");
            }
            else
                ASSERT_TRUE(WriteTestPicture(path, 20 + k, 10));
            text += "<Image><FullFilename>" + name.toUtf8() + "</FullFilename></Image><Camera><F>30</F></Camera>\n";
        }
        QFile project(folder + "/rig.pano");
        ASSERT_TRUE(project.open(QIODevice::WriteOnly));
        project.write(text);
        // The project is loaded while this object is still alive, so the text has to be flushed to
        // the disk first.
        project.close();

        const LoadedProject p = LoadProjectFile(project.fileName());
        if (c.named >= 0)
        {
            EXPECT_FALSE(p.pano);
            EXPECT_TRUE(p.error.contains(folder + QStringLiteral("/p%1.png").arg(c.named))) << p.error.toStdString();
            // A refused project has no document, so the checks of order and size do not apply.
            continue;
        }
        ASSERT_TRUE(p.pano) << p.error.toStdString();
        ASSERT_EQ(p.pano->ImageCount(), count);
        for (int k = 0; k < count; ++k)
        {
            const ImageDef* picture = p.pano->Image(k);
            ASSERT_TRUE(picture) << k;
            EXPECT_EQ(picture->GetFullPath(), folder + QStringLiteral("/p%1.png").arg(k));
            EXPECT_EQ(picture->GetWidth(), 20 + k);
        }
    }
}

// The abort is requested before Create starts, and Create has to honour a request that is already
// there instead of clearing it on entry.
TEST_F(ProjectFileLoad, AbortBeforeTheFirstPicture)
{
    const QString path = Fixture("current.pano");
    FactoryFromAppFile source(path, {Beside(path, "a.png"), Beside(path, "b.png")}, false, 0);
    PanoDefFactory factory;
    factory.OnAbort();
    // A non-null value on purpose, so that the null check below proves that Create sets the output
    // even when it gives up. The pointer is compared but never followed.
    PanoDef* pano = reinterpret_cast<PanoDef*>(&factory);
    EXPECT_FALSE(factory.Create(&source, pano));
    EXPECT_EQ(pano, nullptr);
    // An aborted run also empties the sections that the source had collected, so no half-read
    // state is left for a later use.
    EXPECT_TRUE(source.imageSections.empty());
    EXPECT_TRUE(source.matchSections.empty());
}

TEST_F(ProjectFileLoad, ProgressPerPicture)
{
    const QString path = Fixture("current.pano");
    // The third argument marks the project as relocated and the fourth carries the automatic
    // flags; the dirty flag and autoFlags checked at the end come from these two.
    FactoryFromAppFile source(path, {Beside(path, "a.png"), Beside(path, "b.png")}, true, 0x05);
    PanoDefFactory factory;
    // The spies must be connected before Create runs, because signals sent earlier are not
    // recorded.
    QSignalSpy stages(&factory, &PanoDefFactory::ProgressNextStage);
    QSignalSpy steps(&factory, &PanoDefFactory::ProgressStep);
    PanoDef* pano = nullptr;
    ASSERT_TRUE(factory.Create(&source, pano));
    // Create hands the document over as a raw pointer that the caller owns. It is wrapped before
    // the next assertion, which would otherwise leak it by leaving the test early.
    std::unique_ptr<PanoDef> owned(pano);
    ASSERT_EQ(stages.count(), 1);
    // One stage is announced with the number of pictures as its second argument and the project
    // path as its third; each picture then gives one step.
    EXPECT_EQ(stages[0][1].toInt(), 2);
    EXPECT_EQ(stages[0][2].toString(), path);
    EXPECT_EQ(steps.count(), 2);
    EXPECT_TRUE(pano->dirty); // relocated
    EXPECT_EQ(pano->autoFlags, 0x05);
}

// Feeds in projects that are cut off or hold impossible indexes, counts and numbers. Whatever is
// loaded must be consistent: one camera and one colour transform for each picture, indexes inside
// the list, finite numbers and at least one line in the log.
TEST_F(ProjectFileLoad, DamagedFilesLoadWhatTheyHoldAndSaySo)
{
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 40, 30));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 40, 30));
    struct Case
    {
        const char* name;
        QByteArray text;
        bool loads;
    } cases[] = {
        // Cut off in the middle of a section after the pictures.
        {"truncated", TwoPictures("<Mask><Point> 1 2 0 1</Point><Po"), true},
        {"bad indexes",
         TwoPictures("<Match><Image1>0</Image1><Image2>9</Image2><NbPoints>0</NbPoints></Match>"
                     "<Match><Image1>-3</Image1><Image2>1</Image2><NbPoints>0</NbPoints></Match>"
                     "<Stacks><Stack> 0 5 -1 1 </Stack></Stacks><Mask><Point> 1 2 -4 0</Point></Mask>"
                     "<Optim><StackHardLink> 0 8 </StackHardLink><MatLGLink> 1 0 7 </MatLGLink></Optim>"),
         true},
        {"not a number",
         "<Image><FullFilename>a.png</FullFilename></Image><Camera><F>nan</F><Yaw>nan</Yaw><K1>inf</K1></Camera>"
         "<Image><FullFilename>b.png</FullFilename></Image><Camera><F>30</F><H00>nan</H00></Camera>"
         "<Projection><XnMin>nan</XnMin><XnMax>1</XnMax><YnMax>1</YnMax></Projection>",
         true},
        {"huge count",
         TwoPictures("<Match><Image1>0</Image1><Image2>1</Image2><NbPoints>2147483647</NbPoints>"
                     "<Point>1 2 3 4</Point></Match>"),
         true},
        {"fewer cameras",
         "<Image><FullFilename>a.png</FullFilename></Image><Image><FullFilename>b.png</FullFilename></Image>"
         "<Camera><F>30</F></Camera>",
         true},
        {"negative count", TwoPictures("<Match><Image1>0</Image1><Image2>1</Image2><NbPoints>-2</NbPoints></Match>"),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Write(QStringLiteral("%1.pano").arg(QLatin1String(c.name)), c.text);
        LoadedProject p;
        try
        {
            p = LoadProjectFile(path);
        }
        catch (const ZException& e)
        {
            // An exception is accepted just for a case marked as not loading. There is no document
            // to inspect afterwards, so the loop moves on.
            EXPECT_FALSE(c.loads) << e.Message().toStdString();
            continue;
        }
        ASSERT_EQ(bool(p.pano), c.loads);
        const PanoDef& d = *p.pano;
        EXPECT_EQ(d.ImageCount(), 2);
        // Holds for the case with a single Camera section as well: the second picture gets a
        // camera of its own, so code that indexes cameras by picture stays in range.
        EXPECT_EQ(d.cameras.size(), 2u);
        EXPECT_EQ(d.colorTrfs.size(), 2u);
        // From the stored stack 0 5 -1 1 the entries 5 and -1 have to go, as only 0 and 1 are
        // pictures of this project.
        for (const auto& stack : d.stacks)
            for (qint32 v : stack)
                EXPECT_TRUE(v >= 0 && v < 2);
        for (const MaskData& m : d.Mask)
            EXPECT_TRUE(m.picture >= 0 && m.picture < 2);
        // These groups have the same rule as the stacks: from 0 8 the 8 must not survive.
        for (const auto& g : d.optimOptions.stackHardLinks)
            for (qint32 v : g)
                EXPECT_TRUE(v >= 0 && v < 2);
        for (const CCamera& cam : d.cameras)
        {
            // One nan or infinite value would spread through every later calculation with this
            // camera, so it has to be stopped at loading.
            EXPECT_TRUE(std::isfinite(cam.F) && std::isfinite(cam.K1) && std::isfinite(cam.OFFSET_X));
            for (int k = 0; k < 9; ++k)
                EXPECT_TRUE(std::isfinite(cam.H.data[k]));
        }
        EXPECT_TRUE(std::isfinite(d.XnMin) && std::isfinite(d.XnMax));
        EXPECT_FALSE(p.log.isEmpty());
    }
}

// Numbers outside their range, or not numbers at all, keep the defaults with a
// warning; none reaches the picture records the whole process shares.
TEST_F(ProjectFileLoad, AbsurdNumbersKeepTheirDefaults)
{
    // Places image and camera text inside the sections of the first picture and extra after both
    // pictures. The second picture stays plain, so the warning that each case expects comes from
    // the inserted text.
    const auto project = [](const QByteArray& image, const QByteArray& camera, const QByteArray& extra) {
        return "<Version><FileModel>1.31</FileModel></Version>\n<Image><FullFilename>a.png</FullFilename>" + image
               + "</Image><Camera>" + camera + "</Camera>\n"
                 "<Image><FullFilename>b.png</FullFilename></Image><Camera><F>30</F></Camera>\n"
               + extra;
    };
    // The values cover several ways to be wrong: words for nan and infinity, text that is no
    // number, negative sizes, and numbers too large for their type, such as 1e400, which is beyond
    // the largest double of about 1.8e308.
    struct Case
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"infinite angles", project("", "<F>30</F><Yaw>inf</Yaw><Pitch>-inf</Pitch><Roll>1e400</Roll>", "")},
        {"missing focal", project("", "<Yaw>0.5</Yaw>", "")},
        {"damaged focal", project("", "<F>thirty</F>", "")},
        {"negative focal", project("", "<F>-30</F>", "")},
        {"exposure and fisheye",
         project("<Speed>nan</Speed><Aperture>-inf</Aperture><FisheyeRadius>nan</FisheyeRadius>"
                 "<FisheyeCoffX>inf</FisheyeCoffX><Focal35mm>-nan</Focal35mm>",
                 "<F>30</F>", "")},
        {"negative exposure", project("<Speed>-0.01</Speed><Aperture>-4</Aperture><FisheyeRadius>-3</FisheyeRadius>",
                                      "<F>30</F>", "")},
        {"optimiser positions",
         project("", "<F>30</F>",
                 "<Optim><totalRMS>nan</totalRMS><OptimPos>1</OptimPos><OptimPos>nan</OptimPos><OptimPos>0</OptimPos>"
                 "<OptimPos>0</OptimPos><OptimPos>inf</OptimPos><OptimPos>0</OptimPos></Optim>")},
        {"control points",
         project("", "<F>30</F>",
                 "<Match><Image1>0</Image1><Image2>1</Image2><NbPoints>3</NbPoints><RMS>nan</RMS>"
                 "<Point>1 2 3 4</Point><Point>nan 2 3 4</Point><Point>1 2 inf 4</Point></Match>")},
        {"output size",
         project("", "<F>30</F>",
                 "<FinalRender><OutputPercent>nan</OutputPercent><DPI>inf</DPI><NCols>-5</NCols>"
                 "<NRows>2147483647</NRows></FinalRender>")},
        {"huge output percent", project("", "<F>30</F>", "<FinalRender><OutputPercent>1e30</OutputPercent></FinalRender>")},
        // Finite as a double, infinite as the float the picture answers.
        {"focal beyond a float", project("<Focal35mm>1e39</Focal35mm>", "<F>30</F>", "")},
        {"projection, tone and mask",
         project("", "<F>30</F>",
                 "<Projection><Type>2</Type><XnMax>1</XnMax><YnMax>1</YnMax><Param0>nan</Param0></Projection>"
                 "<Filter><RH02Key>inf</RH02Key></Filter><Mask><Point> nan 2 0 1</Point></Mask>"
                 "<Color><Model>2</Model><Type>2</Type><Values>nan 2.2 1</Values></Color>")},
    };
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 40, 30));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 40, 30));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LoadedProject p = LoadProjectFile(Write(QStringLiteral("%1.pano").arg(QLatin1String(c.name)), c.text));
        ASSERT_TRUE(p.pano) << p.error.toStdString();
        const PanoDef& d = *p.pano;
        // Keeping a default silently is not enough; each case must leave a line in the log.
        EXPECT_FALSE(p.log.isEmpty());
        for (const CCamera& cam : d.cameras)
        {
            // A focal length of zero or below is as useless as nan, so a missing, unreadable or
            // negative F must be replaced by a positive one.
            EXPECT_TRUE(std::isfinite(cam.F) && cam.F > 0.0) << cam.F;
            // The angles are turned into this matrix through sines and cosines. The sine of
            // infinity is nan, so one bad angle would spoil several of its entries.
            for (int k = 0; k < 9; ++k)
                EXPECT_TRUE(std::isfinite(cam.R.data[k]));
        }
        for (int i = 0; i < 2; ++i)
        {
            const ImageDef& def = *d.Image(i);
            EXPECT_TRUE(std::isfinite(def.exif.exposureTime) && def.exif.exposureTime >= 0.0);
            EXPECT_TRUE(std::isfinite(def.exif.fNumber) && def.exif.fNumber >= 0.0);
            EXPECT_TRUE(std::isfinite(def.exif.focal35) && def.exif.focal35 >= 0.0);
            // Asked through the method as well as the field, because the method answers in float
            // and can overflow where the stored double is still finite.
            EXPECT_TRUE(std::isfinite(def.GetFocal35mm()));
            EXPECT_TRUE(std::isfinite(def.fisheyeRadius) && def.fisheyeRadius >= 0.0);
            EXPECT_TRUE(std::isfinite(def.fisheyeCoffX) && std::isfinite(def.fisheyeCoffY));
        }
        for (float v : d.optimOptions.optimPos)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(d.totalRMS));
        const CMatch2D& m = d.matches[0][1];
        for (int k = 0; k < m.points1.rows * m.points1.cols; ++k)
            EXPECT_TRUE(std::isfinite(m.points1.data[k]) && std::isfinite(m.points2.data[k]));
        // Each point is a column, so a damaged point has to leave both sides and the count
        // together. In the control point case two of the three points hold nan or inf; the count
        // must equal the columns that remain, or later loops would read past the end.
        EXPECT_EQ(d.NbPoints[0][1], m.points1.cols);
        EXPECT_TRUE(std::isfinite(m.rms));
        // A comparison with nan is false, so this one line rejects nan, zero, negative numbers and
        // the 1e30 of the output percent case.
        EXPECT_TRUE(d.render_percent > 0.0f && d.render_percent <= 1000.0f) << d.render_percent;
        EXPECT_TRUE(std::isfinite(d.render_fileDPI) && d.render_fileDPI > 0.0f);
        // Both limits matter: one case stores -5 columns and 2147483647 rows, and neither may
        // reach the document.
        EXPECT_TRUE(d.NCols >= 0 && d.NCols <= 300000 && d.NRows >= 0 && d.NRows <= 300000);
        EXPECT_TRUE(std::isfinite(d.toneMap.key));
        for (const MaskData& mask : d.Mask)
            EXPECT_TRUE(std::isfinite(mask.x) && std::isfinite(mask.y));
    }
}

// A camera's lens model is one that a camera maps; any other value keeps the model
// the camera took from its picture, with a warning, and never reaches the picture
// (whose definition every project using it shares).
TEST_F(ProjectFileLoad, CameraModelsThatNoLensHasKeepThePicturesModel)
{
    // Holds the model as text, because it is written into the project and searched for in the log
    // exactly as typed. Models 0 to 2 are taken; the others end as 0, the lens that the first
    // picture states for itself.
    struct Case
    {
        const char* model;
        int want;
        bool warned;
    } cases[] = {
        {"0", 0, false},  {"1", 1, false},  {"2", 2, false},          {"3", 0, true},
        {"7", 0, true},   {"-1", 0, true},  {"-2147483648", 0, true}, {"2147483647", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        // Pictures of their own per case: definitions are shared by path.
        const QString folder = dir.File(QStringLiteral("m%1").arg(QLatin1String(c.model)));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(WriteTestPicture(folder + "/a.png", 40, 30));
        ASSERT_TRUE(WriteTestPicture(folder + "/b.png", 40, 30));
        QFile f(folder + "/p.pano");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Version><FileModel>1.31</FileModel></Version>\n"
                "<Image><FullFilename>a.png</FullFilename><LensModel>0</LensModel></Image>"
                "<Camera><F>30</F><Model>" + QByteArray(c.model) + "</Model></Camera>\n"
                "<Image><FullFilename>b.png</FullFilename></Image><Camera><F>30</F></Camera>\n");
        // Has to be closed before the load below, as f is still in scope and may hold unwritten
        // text.
        f.close();
        const LoadedProject p = LoadProjectFile(f.fileName());
        ASSERT_TRUE(p.pano) << p.error.toStdString();
        EXPECT_EQ(p.pano->cameras[0].Model, c.want);
        // A valid camera model also reaches the picture. The project gives the picture lens 0, so
        // for camera model 1 both must end as 1, while for model 7 both stay at 0.
        EXPECT_EQ(p.pano->Image(0)->lensModel, c.want);
        const QString warning = QStringLiteral("camera 0: Model %1 is out of range").arg(QLatin1String(c.model));
        // filter keeps the log lines that contain the text. The count must be exactly one for a
        // rejected model, so neither a missing nor a repeated warning passes, and none for an
        // accepted one.
        EXPECT_EQ(p.log.filter(warning).size(), c.warned ? 1 : 0) << p.log.join('\n').toStdString();
    }
}

// Entries kept inactive on purpose read back inactive: here the only active entry
// names a picture the project does not hold and is dropped, and what is saved then
// reads back the same.
TEST_F(ProjectFileLoad, ALayerWithoutActiveEntriesReadsBackTheSame)
{
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 40, 30));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 40, 30));
    // The last number of each LImage is the active flag: pictures 0 and 1 are inactive, and the
    // active entry names picture 7, which this project does not have.
    const QString first = Write("layers.pano",
                                TwoPictures("<BlendedLayers><Name>L</Name><FileOutput>1</FileOutput>"
                                            "<LImage>0 1 0</LImage><LImage>1 1 0</LImage><LImage>7 1 1</LImage>"
                                            "</BlendedLayers>"));
    const LoadedProject p = LoadProjectFile(first);
    ASSERT_TRUE(p.pano) << p.error.toStdString();
    // Collects the active flags of all layers in file order into one list, so that two documents
    // can be compared at once.
    const auto actives = [](const PanoDef& d) {
        std::vector<int> flags;
        for (const BlendedLayerDef& layer : d.BlendedLayers)
            for (const ImageLayerRecord& e : layer.entries)
                flags.push_back(e.active);
        return flags;
    };
    // After the drop no entry is active. The loader must not switch the remaining ones on to make
    // up for that.
    EXPECT_EQ(actives(*p.pano), std::vector<int>({0, 0}));
    // Saved into the same folder, so the pictures are found again when the copy is read.
    const QString second = dir.File("layers2.pano");
    ASSERT_TRUE(p.pano->SaveProject(second));
    const LoadedProject q = LoadProjectFile(second);
    ASSERT_TRUE(q.pano) << q.error.toStdString();
    EXPECT_EQ(actives(*q.pano), actives(*p.pano));
}

TEST_F(ProjectFileLoad, DeepNestingDoesNotHang)
{
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 40, 30));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 40, 30));
    QByteArray text = TwoPictures();
    // At three bytes a tag this gives 3495253 open tags, about 10 MB of text and none of them
    // closed. A reader that recurses once for each level would run out of stack, and one that
    // searches for the end tag from every level would take far too long.
    const int levels = 10 * 1024 * 1024 / 3;
    text.reserve(text.size() + levels * 3);
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    const LoadedProject p = LoadProjectFile(Write("deep.pano", text));
    ASSERT_TRUE(p.pano);
    // The pictures stand before the nested part, so they must be loaded in spite of it.
    EXPECT_EQ(p.pano->ImageCount(), 2);
    EXPECT_FALSE(p.log.isEmpty());
}

// Checks the search for pictures that comes before loading. The result is 2 when pictures were
// found in the project's folder instead of their old place, 1 when every name still holds, and 0
// when a picture is missing.
TEST_F(ProjectFileLoad, RelocationCheck)
{
    // Absolute paths of an old place: found in the project's folder.
    const QString moved = Write("moved.pano", "<Image><FullFilename>/old/place/a.png</FullFilename></Image>"
                                              "<Image><FullFilename>C:\\Users\\me\\b.png</FullFilename></Image>");
    EXPECT_TRUE(WriteTestPicture(dir.File("a.png"), 8, 8));
    EXPECT_TRUE(WriteTestPicture(dir.File("b.png"), 8, 8));
    QStringList found, relocated;
    EXPECT_EQ(FactoryFromAppFile::CheckImages(moved, found, relocated), 2);
    // found lists the stored paths, with the backslashes of the Windows one turned into slashes,
    // and relocated lists the places where the pictures are now, in the same order.
    EXPECT_EQ(found, (QStringList{"/old/place/a.png", "C:/Users/me/b.png"}));
    // The expected paths use the canonical folder, with links resolved, because a temporary folder
    // may be reached through a symbolic link.
    const QString canonical = QFileInfo(dir.Path()).canonicalFilePath();
    EXPECT_EQ(relocated, (QStringList{canonical + "/a.png", canonical + "/b.png"}));

    // Relative paths that still hold; a folder named like a picture counts as missing.
    QDir(dir.Path()).mkpath("sub/c.png");
    // The blanks around the first name and the dot in front of the second must not count as a
    // move.
    const QString rel = Write("rel.pano", "<Image><FullFilename> a.png </FullFilename></Image>"
                                          "<Image><FullFilename>./b.png</FullFilename></Image>");
    EXPECT_EQ(FactoryFromAppFile::CheckImages(rel, found, relocated), 1);
    EXPECT_EQ(found, relocated);
    EXPECT_EQ(found[0], dir.File("a.png"));
    const QString missing = Write("missing.pano", "<Image><FullFilename>a.png</FullFilename></Image>"
                                                  "<Image><FullFilename>sub/c.png</FullFilename></Image>"
                                                  "<Image><FullFilename>/x/nowhere.png</FullFilename></Image>");
    EXPECT_EQ(FactoryFromAppFile::CheckImages(missing, found, relocated), 0);
    // The list keeps one entry for each picture even when some are missing, so its positions still
    // match the picture numbers.
    EXPECT_EQ(relocated.size(), 3);

    const QString none = Write("none.pano", "<Version><FileModel>1.31</FileModel></Version>");
    // A project without pictures counts as having all of them in place. The lists were filled by
    // the calls before, so the empty result also proves that each call clears them first.
    EXPECT_EQ(FactoryFromAppFile::CheckImages(none, found, relocated), 1);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_THROW(FactoryFromAppFile::CheckImages(dir.File("nothing.pano"), found, relocated), ZException);
}

// Stored picture names with "\": the file as written when it exists (a name here may
// hold one), else "\" read as "/" (a project written on Windows).
TEST_F(ProjectFileLoad, BackslashesInStoredPictureNames)
{
    ASSERT_TRUE(QDir(dir.Path()).mkpath("sub"));
    // The doubled backslash is C++ spelling: the file name holds a single one, which is an
    // ordinary character on systems that separate folders with a slash.
    ASSERT_TRUE(WriteTestPicture(dir.File("cam\\1.png"), 40, 30));
    ASSERT_TRUE(WriteTestPicture(dir.File("sub/b.png"), 40, 30));
    ASSERT_TRUE(WriteTestPicture(dir.File("c.png"), 40, 30));
    struct Case
    {
        const char* name;
        QByteArray stored;
        QString want;
    } cases[] = {
        {"a name with a backslash", "cam\\1.png", dir.File("cam\\1.png")},
        {"the same, absolute", dir.File("cam\\1.png").toUtf8(), dir.File("cam\\1.png")},
        {"a Windows folder", "sub\\b.png", dir.File("sub/b.png")},
        {"a Windows folder, dot first", ".\\sub\\b.png", dir.File("sub/b.png")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same project, so the stored name is the one thing that changes
        // between the runs.
        const QString path = Write("names.pano", "<Version><FileModel>1.31</FileModel></Version>\n"
                                                 "<Image><FullFilename>" + c.stored + "</FullFilename></Image>"
                                                 "<Camera><F>30</F></Camera>\n"
                                                 "<Image><FullFilename>c.png</FullFilename></Image>"
                                                 "<Camera><F>30</F></Camera>\n");
        QStringList found, relocated;
        // Reading a backslash as a slash does not count as relocation, so the answer is 1 and not
        // 2.
        EXPECT_EQ(FactoryFromAppFile::CheckImages(path, found, relocated), 1);
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0], c.want);
        // The check and the actual load have to agree on the file, so the same name is resolved
        // through both.
        const LoadedProject p = LoadProjectFile(path);
        ASSERT_TRUE(p.pano) << p.error.toStdString();
        EXPECT_EQ(p.pano->Image(0)->GetFullPath(), c.want);
    }
}

// Derives links between stacks from the matches of a project that serves as a template. No picture
// is named and none is needed, as the stacks and matches alone are read.
TEST_F(ProjectFileLoad, TemplateLinks)
{
    const QString path = Write(
        "template.pano",
        "<Stacks><Stack> 0 1 </Stack><Stack> 2 </Stack><Stack> 4 3 </Stack><Stack> </Stack></Stacks>"
        "<Match><Image1>0</Image1><Image2>2</Image2><NbPoints>0</NbPoints></Match>"
        "<Match><Image1>2</Image1><Image2>0</Image2><NbPoints>0</NbPoints></Match>"
        "<Match><Image1>1</Image1><Image2>2</Image2><NbPoints>0</NbPoints></Match>"
        "<Match><Image1>2</Image1><Image2>3</Image2><NbPoints>0</NbPoints></Match>"
        "<Match><Image1>2</Image1><Image2>4</Image2><NbPoints>0</NbPoints></Match>");
    const std::vector<LGLink> links = FactoryFromAppFile::ReadTemplate(path);
    // Five matches give two links. The three between stacks {0, 1} and {2} become (2, 0), and the
    // two between {2} and {4, 3} become (4, 2). Both links name the pictures standing first in
    // their stacks, and the empty stack adds nothing.
    EXPECT_EQ(links, (std::vector<LGLink>{LGLink(0, {2, 0}), LGLink(0, {4, 2})}));

    // This match has no NbPoints entry. The result is an empty list and not an exception, which is
    // kept for a file that cannot be opened.
    const QString bad = Write("bad.pano", "<Stacks><Stack> 0 </Stack><Stack> 1 </Stack></Stacks>"
                                          "<Match><Image1>0</Image1><Image2>1</Image2></Match>");
    EXPECT_TRUE(FactoryFromAppFile::ReadTemplate(bad).empty());
    EXPECT_THROW(FactoryFromAppFile::ReadTemplate(dir.File("nothing.pano")), ZException);
}

// Checks the conversion of a 1.5 project from start to end, with the orientation coming from real
// metadata in the pictures. They have to be written before the load, since that is when the
// metadata is read.
TEST_F(ProjectFileLoad, PortraitPicturesOfModel15)
{
    const QString path = dir.File("model-1.5-portrait.pano");
    ASSERT_TRUE(QFile::copy(ProjectFixturePath("model-1.5-portrait.pano"), path));
    const struct
    {
        const char* name;
        // Kept as a 16-bit unsigned number because Exiv2 picks the type of the stored tag from the
        // type assigned, and the orientation tag is a short.
        uint16_t orientation;
    } pictures[] = {{"p6.jpg", 6}, {"p8.jpg", 8}};
    for (const auto& p : pictures)
    {
        const QString file = dir.File(p.name);
        ASSERT_TRUE(WriteTestPicture(file, 40, 30));
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString());
        // The existing metadata is read first, so that writing adds to it instead of replacing it
        // with the two new tags alone.
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = p.orientation;
        image->exifData()["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(24);
        image->writeMetadata();
    }
    const LoadedProject p = LoadProjectFile(path);
    ASSERT_TRUE(p.pano);
    const PanoDef& d = *p.pano;
    ASSERT_TRUE(d.Image(0)->HasExif());
    ASSERT_EQ(d.Image(0)->exif.orientation, 6);
    // Width and height are asked from the loaded pictures and not taken from the 40 x 30 written
    // above, because the formulas need the size that the document works with.
    const double w = d.Image(0)->GetWidth();
    const double h = d.Image(1)->GetHeight();
    const CMatch2D& m = d.matches[0][1];
    // The point (10, 20) in picture 6 becomes (w - 20, 10) and in picture 8 it becomes (20, h -
    // 10). Slot 1 is x and slot 0 is y.
    EXPECT_EQ(m.points1.data[1], w - 20.0); // x of picture 6: W - y
    EXPECT_EQ(m.points1.data[0], 10.0);
    EXPECT_EQ(m.points2.data[1], 20.0); // x of picture 8: y
    EXPECT_EQ(m.points2.data[0], h - 10.0);
    double yaw, pitch, roll;
    CMatrix::ToAngles(d.cameras[0].R, yaw, pitch, roll);
    EXPECT_NEAR(roll, -M_PI / 2, 1e-9);
    EXPECT_TRUE(d.dirty);
}

// Calls the conversion directly on a document built in memory, which allows exact numbers and a
// third picture that must be left alone.
TEST(ProjectPortraitConversion, QuarterTurnsOfCamerasAndPoints)
{
    PanoFixture f;
    ImageDef* a = f.Add(4000, 3000, "/p/a.jpg");
    ImageDef* b = f.Add(4000, 3000, "/p/b.jpg");
    ImageDef* c = f.Add(4000, 3000, "/p/c.jpg");
    f.Finish();
    a->hasExif = true;
    a->exif.orientation = 6;
    b->hasExif = true;
    b->exif.orientation = 8;
    c->hasExif = false;
    c->exif.orientation = 6; // no metadata: never turned
    PanoDef& d = f.pano;
    // Puts a single point into pair (i, j), taking x before y as people write it but storing y in
    // slot 0. The count must be set along with the points, since the two tables are kept
    // separately.
    const auto setPoint = [&d](int i, int j, double x1, double y1, double x2, double y2) {
        d.NbPoints[size_t(i)][size_t(j)] = 1;
        CMatch2D& m = d.matches[size_t(i)][size_t(j)];
        m = CMatch2D(1);
        m.points1.data[0] = y1;
        m.points1.data[1] = x1;
        m.points2.data[0] = y2;
        m.points2.data[1] = x2;
    };
    setPoint(0, 1, 10, 20, 10, 20);
    setPoint(1, 0, 10, 20, 10, 20);
    setPoint(0, 2, 10, 20, 10, 20);
    // A new document starts dirty, so the flag has to be cleared to show that the conversion sets
    // it.
    d.dirty = false;
    RotatePortraitPictures(d);
    EXPECT_TRUE(d.dirty);
    // Gives the point back as x and y, the reverse of the stored order, so the expected pairs
    // below read naturally.
    const auto point = [&d](int i, int j, int which) {
        const CMatch2D& m = d.matches[size_t(i)][size_t(j)];
        const CMatrix& p = which == 1 ? m.points1 : m.points2;
        return std::make_pair(p.data[1], p.data[0]);
    };
    // Picture 0 has orientation 6 and width 4000: (10, 20) becomes (4000 - 20, 10). Picture 1 has
    // orientation 8 and height 3000: the same point becomes (20, 3000 - 10).
    EXPECT_EQ(point(0, 1, 1), std::make_pair(3980.0, 10.0));
    EXPECT_EQ(point(0, 1, 2), std::make_pair(20.0, 2990.0));
    // In pair (1, 0) the pictures change sides and the results change with them, so the turn
    // depends on the picture and not on which of the two point lists holds it.
    EXPECT_EQ(point(1, 0, 1), std::make_pair(20.0, 2990.0));
    EXPECT_EQ(point(1, 0, 2), std::make_pair(3980.0, 10.0));
    EXPECT_EQ(point(0, 2, 2), std::make_pair(10.0, 20.0));
    // Orientation 6 gives the camera a roll of minus a quarter turn, the same angle as in the
    // loaded 1.5 project. The tolerance allows for rounding in the sine and cosine.
    const CMatrix q6 = CMatrix::RotationFromAngles(0, 0, -M_PI / 2);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(d.cameras[0].R.data[k], q6.data[k], 1e-12);
    // The camera of the picture without metadata keeps its first entry of 1, although its
    // orientation field says 6.
    EXPECT_EQ(d.cameras[2].R.data[0], 1.0);

    // Nothing to turn: nothing changes.
    PanoFixture g;
    // Orientation 3 is a half turn, which leaves width and height as they are. Such a document
    // must come back without the dirty flag, or opening it would ask for a save without need.
    g.Add(100, 80)->exif.orientation = 3;
    g.Finish();
    g.pano.dirty = false;
    RotatePortraitPictures(g.pano);
    EXPECT_FALSE(g.pano.dirty);
}

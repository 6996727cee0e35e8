// Writing ".pano" projects: the exact bytes, the save itself, and write -> read ->
// write round trips.
#include "support/PanoDefFixture.h"
#include "support/ProjectFileSupport.h"
#include "SmallDisk.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QtCore/QDir>
#include <QtCore/QLocale>

#include <clocale>

namespace
{
// Builds panorama documents in memory, saves them with SaveProject into a scratch folder and
// checks the raw bytes on disk. FillPreset gives documents known settings; a test then overrides
// what it needs, so the call comes before those overrides. Expected text comes from a stored
// golden file, from fragments written out in the tests, or from a second save after loading the
// first. The failure tests save over an existing project and check that its bytes, the dirty flag
// and the error text are as a failed save should leave them. Some tests also touch process-wide
// state, namely the engine globals and the locale.
class ProjectFileWrite : public ProjectFileFixture
{
protected:
    // Opens without the Text flag, so the \r\n line ends reach the checks untranslated. A failed
    // open is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
    // value; the caller then gets an empty array and goes on.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
};

// Every value the file carries, set to something that is not a default.
void FillPreset(PanoDef& d)
{
    d.PanoID = 3;
    d.color_initialAnchors = 2;
    d.color_autoCCUpdate = 0;
    d.color_autoCCAutoLevel = 1;
    d.color_crossStayActivated = 0;
    d.project_UseRelativePath = 0;
    // Holds the five characters XML treats specially (< > & " '), so each document filled here
    // also exercises escaping.
    d.render_filenameTpl = QStringLiteral("Pano <%i> & \"%s\" 'x'");
    d.render_folderTpl = QStringLiteral("out");
    d.render_fileType = QStringLiteral("jpg");
    d.render_fileCompression = 90;
    d.render_fileDepth = 8;
    d.render_interpolation = 2;
    d.render_blendAlgo = 2;
    d.render_percent = 37.5f;
    d.NCols = 1200;
    d.NRows = 600;
    d.render_fileDPI = 72.0f;
    d.render_overwrite = true;
    d.render_embedAll = false;
    d.render_removeAlpha = true;
    d.render_outputPanorama = true;
    d.render_outputLayers = 1;
    d.render_outputPictures = false;
    d.render_multiband_level = -2;
    d.render_alpha_diamond = false;
    d.render_exposure_weights = true;
    d.render_graphcut = true;
    d.render_graphcut_ghost_focal = 25;
    d.render_bracketed_ghost = false;
    d.colorEqMode = 1;
    d.colorEqPerLayer = 1;
    d.geo_fitMode = 1;
    d.optim_sift_quality = 2;
    d.optim_sift_cpnumber = 60;
    d.ransacModel = 1;
    d.totalRMS = 0.123456789;
    d.optimOptions.Init();
    d.ColorHisto.HMin = 1e-10f;
    d.ColorHisto.HMax = 1.0f;
    d.ExposureWeighting = WeightProfile();
}
} // namespace

// Compares a whole saved file byte for byte with a stored one. A change to spacing, number format,
// section order or line ends therefore fails here, and an intended format change needs a new
// golden file.
TEST_F(ProjectFileWrite, GoldenTwoPictureFile)
{
    PanoFixture f;
    ImageDef* a = f.Add(40, 30, QStringLiteral("/pics/a.jpg"));
    ImageDef* b = f.Add(40, 30, QStringLiteral("/pics/b & c.jpg"), 1);
    f.Finish();
    PanoDef& d = f.pano;
    FillPreset(d);
    a->hasExif = true;
    a->exif.focal35 = 24.0;
    a->exif.exposureTime = 0.004;
    a->exif.fNumber = 5.6;
    b->fisheyeRadius = 18.5;
    b->fisheyeCoffX = 1.0;
    b->fisheyeCoffY = -0.5;
    d.cameras[0].R = CMatrix::RotationFromAngles(0.5, -0.25, 0.125);
    // This value, 1e-7 below and 3.14159265 have many digits or a small exponent, which makes
    // number formatting part of the compared bytes.
    d.cameras[0].F = 1234567.0;
    d.cameras[0].K1 = 1e-7;
    d.cameras[1].F = 3.14159265;
    d.colorTrfs[0].SetFromList(5, {2.2f, 2.2f, 1.5f, 1.25f, 0.75f});
    BlendedLayerDef layer;
    layer.name = QStringLiteral("Sky & <sea>");
    layer.entries = {ImageLayerRecord(0, 1, 0, 1), ImageLayerRecord(1, 0, 1, 1)};
    d.BlendedLayers = {layer};
    // The second stack is empty, so the golden file also fixes how a stack without pictures is
    // written.
    d.stacks = {{0, 1}, {}};
    d.Mask = {MaskData(1, 10.5, 20.0, 3)};
    // The count in NbPoints and the size given to CMatch2D must agree. Two points have two
    // coordinates each, hence the four values the loop fills: 10, 20, 30, 40 on one side and 1/3,
    // 1/4, 1/5, 1/6 on the other.
    d.NbPoints[1][0] = 2;
    d.matches[1][0] = CMatch2D(2);
    d.matches[1][0].initialNbPoints = 4;
    d.matches[1][0].rms = 0.5;
    for (int k = 0; k < 4; ++k)
    {
        d.matches[1][0].points1.data[k] = 10.0 * (k + 1);
        d.matches[1][0].points2.data[k] = 1.0 / (k + 3);
    }
    d.Thumbnail = QImage(2, 1, QImage::Format_ARGB32);
    d.Thumbnail.setPixel(0, 0, 0xff102030u);
    // Alpha is 0 but the colour is not. ARGB32 is not premultiplied, so the image keeps abcdef and
    // the writer has a transparent pixel with a colour to store.
    d.Thumbnail.setPixel(1, 0, 0x00abcdefu);

    const QString path = dir.File("golden.pano");
    ASSERT_TRUE(d.SaveProject(path));
    const QByteArray written = Read(path);
    const QByteArray golden = Read(ProjectFixturePath("golden-two-pictures.pano"));
    // On a mismatch the written bytes go to the temp folder, where they can be compared with the
    // golden file by a diff tool. The test still fails at the comparison below.
    if (written != golden)
    {
        QFile copy(QDir::tempPath() + "/golden-two-pictures.written.pano");
        if (copy.open(QIODevice::WriteOnly))
            copy.write(written);
    }
    EXPECT_EQ(written, golden);
    EXPECT_TRUE(written.endsWith("</Thumbnail>\r\n\r\n"));
}

TEST_F(ProjectFileWrite, EmptyDocumentStillHasEverySection)
{
    PanoDef d(0);
    FillPreset(d);
    // Makes the layer list empty whatever the constructor put there, since the check below expects
    // the section's opening and closing tags with nothing between them.
    d.BlendedLayers.clear();
    ASSERT_TRUE(d.SaveProject(dir.File("empty")));
    const QByteArray text = Read(dir.File("empty.pano"));
    EXPECT_TRUE(text.contains("<BlendedLayers>\r\n</BlendedLayers>\r\n\r\n<ColorHisto>"));
    // One string spans three sections, so it checks their order and the blank line between them as
    // well as their being empty.
    EXPECT_TRUE(text.contains("<Stacks>\r\n</Stacks>\r\n\r\n<Mask>\r\n</Mask>\r\n\r\n<Thumbnail>"));
    EXPECT_FALSE(text.contains("<Image>"));
    // A document without a thumbnail still writes the section, with all three sizes 0 and an empty
    // data block.
    EXPECT_TRUE(text.contains("\t<Width> 0 </Width>\r\n\t<Height> 0 </Height>\r\n\t<Depth> 0 </Depth>\r\n"
                              "\t<Data>\r\n\t</Data>\r\n</Thumbnail>\r\n\r\n"));
    EXPECT_TRUE(text.endsWith("</Thumbnail>\r\n\r\n"));
    // Equirectangular: no parameter lines.
    EXPECT_FALSE(text.contains("<Param0>"));
}

TEST_F(ProjectFileWrite, SaveNameFolderAndFailures)
{
    PanoDef d(0);
    FillPreset(d);
    // Set by hand so that the later check for a cleared flag proves the save did it.
    d.dirty = true;

    // Extension added once; missing folders made.
    const QString deep = dir.File("x/y/z/proj");
    ASSERT_TRUE(d.SaveProject(deep));
    EXPECT_TRUE(QFile::exists(deep + ".pano"));
    EXPECT_EQ(d.projectPath, deep + ".pano");
    EXPECT_FALSE(d.dirty);
    // A successful save also stores the folder, without the file name, in the shared default
    // preset.
    EXPECT_EQ(EngineGlobals::DefaultPreset()->project_lastFolder, dir.File("x/y/z"));
    ASSERT_TRUE(d.SaveProject(deep + ".pano"));
    EXPECT_FALSE(QFile::exists(deep + ".pano.pano"));
    // The extension test is case-sensitive: "caps.PANO" does not count as having it, so the file
    // becomes "caps.PANO.pano".
    ASSERT_TRUE(d.SaveProject(dir.File("caps.PANO")));
    EXPECT_TRUE(QFile::exists(dir.File("caps.PANO.pano")));

    // A folder that cannot be made (a file stands in its way): nothing changes,
    // the old file stays whole.
    const QByteArray before = Read(deep + ".pano");
    d.dirty = true;
    const QString projectPath = d.projectPath;
    QString error;
    // The path uses the saved project file as if it were a folder. Creating a folder below a
    // regular file fails whatever rights the user has, so this case needs no permission setup.
    EXPECT_FALSE(d.SaveProject(deep + ".pano/inside/p.pano", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(d.dirty);
    EXPECT_EQ(d.projectPath, projectPath);
    EXPECT_EQ(Read(deep + ".pano"), before);

    // A folder that is not writable.
    QDir().mkpath(dir.File("ro"));
    QFile::setPermissions(dir.File("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // A user such as root can write despite the missing write bit. The save could then succeed, so
    // the checks run only where the folder really refuses writing.
    if (!QFileInfo(dir.File("ro")).isWritable())
    {
        EXPECT_FALSE(d.SaveProject(dir.File("ro/p.pano"), &error));
        EXPECT_TRUE(d.dirty);
        EXPECT_FALSE(QFile::exists(dir.File("ro/p.pano")));
    }
    // Gives the owner the write bit back, so that cleanup does not meet a read-only folder.
    QFile::setPermissions(dir.File("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A disk with 0 to 2 KiB left: the save fails with the reason and the project
// on disk stays as it was, for a small document and a larger one alike.
TEST_F(ProjectFileWrite, AFullDiskKeepsTheOldProject)
{
    const QString folder = dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder has to exist before the small disk is mounted on it. Where mounting is not
    // possible the test is skipped, as a normal disk could not be filled this way.
    SmallDisk disk(folder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString path = folder + "/p.pano";
    PanoFixture f;
    f.FourAround();
    PanoDef empty(0);
    FillPreset(empty);
    for (PanoDef* d : {&empty, &f.pano})
        for (const qint64 left : {0, 1024, 2048})
        {
            SCOPED_TRACE(left);
            // Frees the space taken in the previous round; otherwise the old project below would
            // have no room. In the first round there is nothing to remove and the result is
            // ignored.
            QFile::remove(folder + "/filler");
            // A plain document, without the preset values of the ones saved later, so a partly or
            // wholly replaced file would show up as different bytes.
            PanoDef old(0);
            ASSERT_TRUE(old.SaveProject(path));
            const QByteArray before = Read(path);
            ASSERT_TRUE(disk.Fill(left));
            d->dirty = true;
            QString error;
            EXPECT_FALSE(d->SaveProject(path, &error));
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
            EXPECT_TRUE(d->dirty);
            EXPECT_EQ(Read(path), before);
            // The two files are the project and the filler. Hidden files are counted too, so a
            // temporary file left behind by the failed save would make it three.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
}

TEST_F(ProjectFileWrite, ApplicationNameIsEscaped)
{
    EngineGlobals::Init(QStringLiteral("Q & <A> 1.0"));
    PanoDef d(0);
    ASSERT_TRUE(d.SaveProject(dir.File("app.pano")));
    // The name is process-wide, so it is replaced before other tests run. The check below reads
    // the file already on disk and is not affected.
    EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    EXPECT_TRUE(Read(dir.File("app.pano")).contains("\t<ApplicationName> Q &amp; &lt;A&gt; 1.0 </ApplicationName>\r\n"));
}

// Saves, loads and saves again twice. The second and third files must be identical, which shows
// that loading and saving has reached a fixed point; the first and second are then compared line
// by line.
TEST_F(ProjectFileWrite, WriteReadWriteIsStable)
{
    // Pictures: one beside the project (turned by its EXIF orientation), one in a
    // sibling folder, one with a name that needs escaping.
    QDir(dir.Path()).mkpath("proj");
    QDir(dir.Path()).mkpath("other");
    const QStringList paths = {dir.File("proj/a.jpg"), dir.File("other/b.png"),
                               dir.File(QStringLiteral("proj/c & d's é.png"))};
    for (const QString& p : paths)
        ASSERT_TRUE(WriteTestPicture(p, 48, 32));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(paths[0]).toStdString());
        image->readMetadata();
        // Orientation 6 means the picture has to be turned by 90 degrees for viewing. The cast to
        // uint16_t makes Exiv2 store an unsigned short, the type EXIF defines for both tags.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->exifData()["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(28);
        // Until this call the tags exist only in memory; the load below reads them from the file.
        image->writeMetadata();
    }

    PanoDef d(0);
    FillPreset(d);
    // Overrides the 0 from FillPreset. The expected names "a.jpg" and "../other/b.png" below
    // depend on it.
    d.project_UseRelativePath = 1;
    d.geo_fitMode = 0; // a loaded project always has fit mode 0
    for (const QString& p : paths)
    {
        ImageDef* def = nullptr;
        ASSERT_TRUE(ImageDef::GetOrLoad(p, def, true));
        d.images.emplace_back(def);
    }
    d.Image(1)->lensModel = 1;
    d.Image(1)->fisheyeRadius = 15.25;
    d.Image(2)->lensModel = 2;
    d.AllocatePairTables(3);
    // The cameras are cleared before ResizeImageGeometry, and entries 0 to 2 are used only after
    // that call.
    d.cameras.clear();
    d.ResizeImageGeometry();
    d.colorTrfs.assign(3, ColorTrf());
    d.cameras[0].R = CMatrix::RotationFromAngles(0.3, 0.2, -0.1);
    d.cameras[0].F = 1234.56789;
    d.cameras[0].K1 = -0.0123;
    d.cameras[1].R = CMatrix::RotationFromAngles(-2.5, -0.4, 0.05);
    d.cameras[1].K2 = 0.5;
    d.cameras[1].OFFSET_X = 1.5;
    MatrixElementAt(d.cameras[2].H, 0, 1) = 0.01;
    MatrixElementAt(d.cameras[2].H, 2, 0) = -0.002;
    // The three pictures use different models with lists of 3, 5 and 8 values, so the reader has
    // to cope with a length that varies from picture to picture.
    ASSERT_TRUE(d.colorTrfs[0].SetFromList(2, {2.2f, 2.2f, 1.25f}));
    ASSERT_TRUE(d.colorTrfs[1].SetFromList(5, {2.2f, 2.2f, 0.8f, 1.1f, 0.9f}));
    ASSERT_TRUE(d.colorTrfs[2].SetFromList(6, {2.2f, 2.2f, 1.2f, 0.01f, 1.05f, 0.95f, 0.02f, -0.01f}));
    d.projection = 4;
    // The projection number and the object must be of the same kind, and the object has to exist
    // before its parameters are set.
    d.projectionObject = ZProjection::Create(4);
    d.projectionObject->SetParameter(0, 0.75);
    d.projectionObject->SetParameter(1, 0.5);
    d.XnMin = 0.05;
    d.XnMax = 0.95;
    d.YnMin = 0.125;
    d.YnMax = 0.875;
    d.stacks = {{0, 1}, {2}};
    d.Mask = {MaskData(0, 1.5, 2.5, 0), MaskData(1, 3, 4, 1), MaskData(2, 5, 6, 2), MaskData(0, 7, 8, 3)};
    BlendedLayerDef l1, l2;
    l1.name = QStringLiteral("Day & night");
    l1.fileOutput = 0;
    l1.entries = {ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 0, 1, 1)};
    l2.name = QStringLiteral("\"Quoted\" <layer>");
    l2.entries = {ImageLayerRecord(2, 1, 0, 1)};
    d.BlendedLayers = {l1, l2};
    OptimOptions& o = d.optimOptions;
    // Reset comes first, since it would overwrite options set before it.
    o.Reset(2);
    o.optimiseFocal = true;
    o.optimisePositions = true;
    o.focalHandling = 1;
    o.distortionHandling = 2;
    o.modelHandling = 1;
    o.multipleVPHandling = 1;
    o.stageLG = true;
    o.lgOption = true;
    o.stageMLG = true;
    o.mlgParam = 3;
    o.mlgRows = 2;
    o.mlgBrackets = 4;
    o.mlgWrap360 = true;
    o.reservedFloat = 30.0f;
    o.stageGrid = true;
    o.stageCBP = true;
    o.cbpMode = 1;
    o.cbpThreshold = 6.5f;
    o.cbpLimit = 70;
    o.cbpLinkThreshold = 45.0f;
    o.stageF2 = true;
    o.stageL2 = true;
    o.resetLocations = true;
    o.optimPos = {0.1f, 0.2f, 0.3f, 1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.5f};
    o.stageHardlinks = true;
    o.stackHardLinks = {{0, 1}, {}};
    o.matLGLinks = {MatLGLink(1, {2, 0})};
    d.ExposureWeighting.SetGaussian(0.4f, 0.3f, 0.6f);
    d.ColorHisto.SetRange(0.01f, 0.9f);
    d.ColorHisto.SetLevels(0.1f, 0.8f, 1.2f);
    d.ColorHisto.SetLevelsB(0.05f, 0.95f, 0.9f);
    // Fills the match table for one ordered pair. The indices enter the values, so swapped
    // directions are noticed: the first coordinate is 3.14159 for (0, 1) but 4.14159 for (1, 0).
    // The match is assigned whole before its other fields are set, as the assignment would replace
    // them.
    const auto link = [&d](int i, int j, int n, int initial) {
        d.NbPoints[size_t(i)][size_t(j)] = n;
        CMatch2D& m = d.matches[size_t(i)][size_t(j)];
        m = CMatch2D(n);
        m.initialNbPoints = initial;
        m.rms = 0.25 * (i + j + 1);
        for (int k = 0; k < 2 * n; ++k)
        {
            m.points1.data[k] = 3.14159 * (k + 1) + i;
            m.points2.data[k] = 2.71828 * (k + 2) + j;
        }
    };
    // Both directions of the same pair are filled with different counts, 3 and 2, so they must be
    // stored separately.
    link(0, 1, 3, 5);
    link(1, 0, 2, 2);
    link(1, 2, 1, 7);

    const QString first = dir.File("proj/project.pano");
    ASSERT_TRUE(d.SaveProject(first));
    const QByteArray text1 = Read(first);
    EXPECT_TRUE(text1.contains("\t<FullFilename> a.jpg </FullFilename>\r\n\t<Focal35mm> 28 </Focal35mm>\r\n"));
    EXPECT_TRUE(text1.contains("\t<FullFilename> ../other/b.png </FullFilename>\r\n"));
    EXPECT_TRUE(text1.contains(QStringLiteral("\t<FullFilename> c &amp; d&#39;s é.png </FullFilename>\r\n").toUtf8()));
    EXPECT_TRUE(text1.contains("\t<Name> Day &amp; night </Name>\r\n"));
    // The value has one space on each side and each number is followed by another. An empty link
    // therefore leaves two spaces, and the link 0 1 gives " 0 1  ".
    EXPECT_TRUE(text1.contains("\t<StackHardLink>  </StackHardLink>\r\n"));
    EXPECT_TRUE(text1.contains("\t<StackHardLink> 0 1  </StackHardLink>\r\n"));
    EXPECT_TRUE(text1.contains("\t<MatLGLink> 1 2 0  </MatLGLink>\r\n"));
    // The space before the closing bracket is valid XML and part of the expected bytes, so it must
    // not be tidied away.
    EXPECT_TRUE(text1.contains("\t<Param0> 0.75 </Param0 >\r\n"));
    EXPECT_TRUE(text1.contains(" </Param3 >\r\n\t<XnMin> 0.05 </XnMin>\r\n"));

    // Read back under a comma-decimal locale: numbers must not care.
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* cLocale = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string oldNumeric = cLocale ? cLocale : "C";
    // If this locale is not installed, the call fails and leaves the C locale as it was; the Qt
    // default set above still uses a decimal comma.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    LoadedProject p = LoadProjectFile(first);
    ASSERT_TRUE(p.pano) << p.error.toStdString();
    EXPECT_EQ(p.check, 1);
    EXPECT_EQ(p.pano->BlendedLayers[0].name, QStringLiteral("Day & night"));
    // The file holds a relative name, so this shows that loading resolves it against the project's
    // folder.
    EXPECT_EQ(p.pano->Image(2)->GetFullPath(), paths[2]);
    EXPECT_EQ(p.pano->NbPoints[0][1], 3);
    EXPECT_EQ(p.pano->matches[0][1].initialNbPoints, 5);
    // Saved in the same folder as the first file. From another folder the relative picture names
    // would change and the texts could not match.
    const QString second = dir.File("proj/again.pano");
    ASSERT_TRUE(p.pano->SaveProject(second));
    LoadedProject q = LoadProjectFile(second);
    ASSERT_TRUE(q.pano);
    const QString third = dir.File("proj/third.pano");
    ASSERT_TRUE(q.pano->SaveProject(third));

    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    QLocale::setDefault(savedLocale);

    const QByteArray text2 = Read(second);
    EXPECT_EQ(text2, Read(third));
    // The first write differs only where values were rounded to 6 digits.
    QList<QByteArray> lines1 = text1.split('\n');
    QList<QByteArray> lines2 = text2.split('\n');
    // The loop indexes both lists with one counter, so unequal lengths must end the test here.
    ASSERT_EQ(lines1.size(), lines2.size());
    for (int i = 0; i < lines1.size(); ++i)
        if (lines1[i] != lines2[i])
            ADD_FAILURE() << "line " << i << ": " << lines1[i].toStdString() << " / " << lines2[i].toStdString();
}

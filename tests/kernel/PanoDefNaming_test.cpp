/*
 * Checks how a PanoDef builds project and render file names from its template fields. A test fills
 * a small document with pictures, sets the templates and format fields, asks for a name and
 * compares the complete string, so token expansion, replaced characters, folder and extension are
 * judged together. The expected strings are mostly plain paths that need not exist; numbering
 * looks at the disk and therefore works in a scratch folder. Asking for the extension can also
 * rewrite the document's file type, which later calls then see.
 */
#include "support/PanoDefFixture.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

namespace
{
// A document whose render names are the bare expanded template under /out.
void Plain(PanoDef& p, const QString& tpl)
{
    p.render_filenameTpl = tpl;
    p.render_folderTpl = QStringLiteral("/out");
    p.render_fileType = QStringLiteral("jpg");
    // RenderFilename reads this field to choose between the bare and the numbered name;
    // ExpandRenderFilename gets that choice as its third argument.
    p.render_overwrite = true;
}

QString Render(PanoDef& p)
{
    // The two -1 select neither a layer nor a picture. The first true leaves out the running
    // number, and the last one asks for the whole path with folder and extension.
    return p.ExpandRenderFilename(-1, -1, true, false, true);
}

// The ASSERT leaves just this helper when the file cannot be opened: the failure is recorded, but
// the calling test goes on.
void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
} // namespace

TEST(PanoDefNaming, ProjectNameFallbackAndTokenA)
{
    PanoFixture f;
    f.Add(10, 10);
    Plain(f.pano, QStringLiteral("%a"));
    // The fallback name is "Panorama " plus PanoID; the last test of the file gets "Panorama
    // 3.pano" the same way.
    EXPECT_EQ(f.pano.ExpandProjectFilename(), QStringLiteral("Panorama 0.pano"));
    EXPECT_EQ(f.pano.ProjectFileName(), QStringLiteral("Panorama 0.pano"));
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/Panorama 0.jpg"));
    f.pano.projectPath = QStringLiteral("/projects/trip.pano");
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/trip.jpg"));
    EXPECT_EQ(f.pano.ProjectFolder(), QStringLiteral("/projects"));
    // A render file name that is already set wins over the template, with its own folder and
    // extension.
    f.pano.render_filename = QStringLiteral("/fixed/name.tif");
    EXPECT_EQ(f.pano.RenderFilename(false), QStringLiteral("/fixed/name.tif"));
}

TEST(PanoDefNaming, PictureTokens)
{
    PanoFixture f(4);
    f.Add(10, 10, QStringLiteral("/data/trip/IMG_1234.JPG"));
    f.Add(10, 10, QStringLiteral("/data/trip/last"));
    f.pano.NCols = 8000;
    f.pano.NRows = 4000;
    f.pano.PanoID = 12;
    f.pano.render_interpolation = 5;
    f.pano.colorEqMode = 2;
    f.pano.render_blendAlgo = 2;
    f.pano.render_multiband_level = -2;
    struct Case
    {
        const char* tpl;
        const char* name;
    };
    // The number after ";" keeps that many characters from the end: IMG_1234 with 3 gives 234, and
    // 12 is more than the name has, so all of it stays. "%I" takes the path with its separators
    // turned into spaces. In the last row the characters a file name may not hold become spaces,
    // while the backslash and "!" stay.
    const Case cases[] = {
        {"pano_%i;3", "pano_234"},
        {"pano_%i;12", "pano_IMG_1234"},
        {"%i;2-%i;2-%j;3", "34-34-ast"},
        {"%j", "last"},
        {"%I", " data trip IMG_1234"},
        {"%n %s %g", "2 8000x4000 12"},
        {"%p %P %t %T %c %C", "PN Panini S3 Spline 36 H HDR"},
        {"%b %B", "M(-2) Multiband(-2)"},
        {"a:b/c?d*e\"f<g>h|i\\j!k", "a b c d e f g h i\\j!k"},
    };
    for (const Case& c : cases)
    {
        Plain(f.pano, QString::fromUtf8(c.tpl));
        EXPECT_EQ(Render(f.pano), QStringLiteral("/out/%1.jpg").arg(QString::fromUtf8(c.name))) << c.tpl;
    }

    // A file name holding the pattern itself cannot make the expansion loop; the
    // later "%i" token still applies to what was inserted.
    f.pictures[0]->fullPath = QStringLiteral("/d/x%i;55");
    Plain(f.pano, QStringLiteral("%i;55"));
    // "%i;55" first becomes the whole name x%i;55, then the plain "%i" inside it becomes the name
    // again: x + x%i;55 + ;55.
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/xx%i;55;55.jpg"));

    // Every occurrence of a match is replaced at once, also a longer token that
    // begins with it; what was inserted is never searched again, even when the
    // name repeats the token and the template holds it twice.
    f.pictures[0]->fullPath = QStringLiteral("/d/IMG_1234.JPG");
    Plain(f.pano, QStringLiteral("%i;3_%i;34"));
    // "%i;3" also matches the start of "%i;34", so 234 goes in there and the 4 is left over: 2344.
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/234_2344.jpg"));
    f.pictures[0]->fullPath = QStringLiteral("/d/%i;9%i;9");
    Plain(f.pano, QStringLiteral("%i;9 %i;9"));
    // The first pass turns both tokens into %i;9%i;9, which leaves four plain "%i"; the second
    // pass puts the full name in place of those four.
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/%i;9%i;9;9%i;9%i;9;9 %i;9%i;9;9%i;9%i;9;9.jpg"));
    f.pano.project_filenameTpl = QStringLiteral("%i;9 %i;9");
    EXPECT_EQ(f.pano.ProjectFileName(), QStringLiteral("%i;9%i;9;9%i;9%i;9;9 %i;9%i;9;9%i;9%i;9;9"));
}

TEST(PanoDefNaming, FieldOfViewTokens)
{
    PanoFixture hammer(5);
    hammer.Add(10, 10);
    Plain(hammer.pano, QStringLiteral("%F %f"));
    EXPECT_EQ(Render(hammer.pano), QStringLiteral("/out/(0.00,57.30)x(0.00,57.30) 1.00x1.00(0.50).jpg"));

    PanoFixture sphere(0);
    sphere.Add(10, 10);
    sphere.pano.YnMin = 0.25;
    sphere.pano.YnMax = 0.5;
    Plain(sphere.pano, QStringLiteral("%f %F"));
    // Yn runs downwards from the zenith, so 0.25 is 90 - 45 = 45 degrees and 0.5 is the horizon.
    // The height is 45, with 22.50, half of it, in brackets.
    EXPECT_EQ(Render(sphere.pano),
              QStringLiteral("/out/360.00x45.00(22.50) (-180.00,180.00)x(0.00,45.00).jpg"));
}

TEST(PanoDefNaming, ExtensionsAndUnsafeFileTypes)
{
    PanoFixture f;
    f.Add(10, 10);
    Plain(f.pano, QStringLiteral("x"));
    struct Case
    {
        const char* type;
        const char* ext;
    };
    // The type has to match as a whole: "tiff/../../x" starts like a known type and still falls
    // back to jpg, so no part of it reaches the path.
    const Case cases[] = {
        {"JPEG", ".jpg"}, {"tiff16", ".tif"}, {"png", ".png"}, {"exr", ".exr"},
        {"../../etc/cron.d/x", ".jpg"}, {"tiff/../../x", ".jpg"}, {"jpg\\..", ".jpg"},
        {"", ".jpg"}, {"bmp", ".jpg"},
    };
    for (const Case& c : cases)
    {
        f.pano.render_fileType = QString::fromUtf8(c.type);
        EXPECT_EQ(Render(f.pano), QStringLiteral("/out/x") + QLatin1String(c.ext)) << c.type;
    }
    f.pano.render_fileType = QStringLiteral("../evil");
    EXPECT_EQ(f.pano.RenderFileExtension(), QStringLiteral("jpg"));
    // The call above has replaced the stored type, so this check must come after it.
    EXPECT_EQ(f.pano.render_fileType, QStringLiteral("jpg"));
    f.pano.render_fileType = QStringLiteral("tiff16");
    // The type keeps its depth here, although the file name ends in .tif.
    EXPECT_EQ(f.pano.RenderFileExtension(), QStringLiteral("tiff16"));
}

TEST(PanoDefNaming, PhotoshopFormatChoice)
{
    struct Case
    {
        const char* type;
        int cols, rows;
        bool layers;
        const char* result;
    };
    // At four bytes a pixel, 20000 x 27000 is 2160 million bytes and 20000 x 26000 is 2080
    // million, on either side of 2^31 (about 2147 million). One layer doubles the need, so the
    // change then falls between 13000 and 14000 rows. A side of 30000 is already too long for psd.
    // Upper-case "PSD" is not recognised and stays as it is.
    const Case cases[] = {
        {"psb", 1000, 1000, false, "psd"},   {"psd", 30000, 100, false, "psb"},
        {"psd", 100, 30000, false, "psb"},   {"psd", 20000, 27000, false, "psb"},
        {"psd", 20000, 26000, false, "psd"}, {"psd", 20000, 14000, true, "psb"}, {"psd", 20000, 13000, true, "psd"},
        {"PSD", 40000, 100, false, "PSD"},
    };
    for (const Case& c : cases)
    {
        PanoFixture f;
        f.pano.render_fileType = QString::fromUtf8(c.type);
        f.pano.NCols = c.cols;
        f.pano.NRows = c.rows;
        f.pano.render_fileDepth = 8;
        if (c.layers)
        {
            f.pano.render_outputLayers = 1;
            f.pano.BlendedLayers.resize(1);
        }
        EXPECT_EQ(f.pano.RenderFileExtension(), QString::fromUtf8(c.result)) << c.cols << "x" << c.rows;
        // The choice is written back to the document, so the stored type and the returned
        // extension agree.
        EXPECT_EQ(f.pano.render_fileType, QString::fromUtf8(c.result));
    }
}

TEST(PanoDefNaming, UniqueNumberingAndFrameSuffix)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    PanoFixture f;
    f.Add(10, 10);
    Plain(f.pano, QStringLiteral("x"));
    f.pano.render_folderTpl = dir.Path();

    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, -1, false, false, true), dir.File("x_0000.jpg"));
    Touch(dir.File("x_0000.jpg"));
    Touch(dir.File("x_0001.jpg"));
    // Numbers 0 and 1 are taken on disk, so the first free one is 2.
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, -1, false, false, true), dir.File("x_0002.jpg"));
    // The fourth argument puts a "####" placeholder where the number would stand, whatever files
    // exist.
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, -1, false, true, true), dir.File("x_####.jpg"));
    f.pano.render_overwrite = false;
    EXPECT_EQ(f.pano.RenderFilename(false), dir.File("x_0002.jpg"));
}

TEST(PanoDefNaming, LayersAndPictures)
{
    PanoFixture f;
    f.Add(10, 10, QStringLiteral("/p/first.jpg"));
    f.Add(10, 10, QStringLiteral("/p/second.tif"));
    Plain(f.pano, QStringLiteral("%a"));
    f.pano.render_outputLayers = 1;
    f.pano.BlendedLayers.resize(2);
    f.pano.BlendedLayers[1].name = QStringLiteral("Sky/Top:1");

    // The layer's name follows the base name after an underscore, with "/" and ":" turned into
    // spaces as in templates.
    EXPECT_EQ(f.pano.ExpandRenderFilename(1, -1, true, false, true),
              QStringLiteral("/out/Panorama 0_Sky Top 1.jpg"));
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, 1, true, false, true),
              QStringLiteral("/out/Panorama 0_second.jpg"));
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, -1, true, false, true),
              QStringLiteral("/out/Panorama 0.jpg"));
    // An index past the lists names nothing instead of reading beyond them.
    EXPECT_EQ(f.pano.ExpandRenderFilename(7, -1, true, false, true),
              QStringLiteral("/out/Panorama 0_.jpg"));

    // With this set, the layer or picture name replaces the base name instead of following it; a
    // false last argument also drops folder and extension.
    f.pano.render_embedAll = true;
    EXPECT_EQ(f.pano.ExpandRenderFilename(1, -1, true, false, false), QStringLiteral("Sky Top 1"));
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, 0, true, false, false), QStringLiteral("first"));
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, 0, true, false, true), QStringLiteral("/out/first.jpg"));
}

TEST(PanoDefNaming, ProjectTemplates)
{
    PanoFixture f;
    f.Add(10, 10, QStringLiteral("/data/trip/day1/IMG_1.JPG"));
    f.Add(10, 10, QStringLiteral("/data/trip/day1/IMG_9.JPG"));
    f.pano.PanoID = 5;
    f.pano.GroupID = 7;
    // "%R0" is the folder holding the first picture and "%R1" the one above it. "%b" gives GroupID
    // here, whereas in render templates it names the blending.
    f.pano.project_filenameTpl = QStringLiteral("%R1_%R0_%i-%j;1_%n_%g_%b_%I.pano");
    // In a folder template "%i" stands for the first picture's folder, not its name.
    f.pano.project_folderTpl = QStringLiteral("%i/proj%l");
    EXPECT_EQ(f.pano.ExpandProjectFilename(),
              QStringLiteral("/data/trip/day1/proj/trip_day1_IMG_1-9_2_5_7_ data trip day1 IMG_1.pano"));
    EXPECT_EQ(f.pano.ProjectFolder(), QStringLiteral("/data/trip/day1/proj"));

    f.pictures[0]->fullPath = QStringLiteral("top/a.jpg");
    f.pano.project_filenameTpl = QStringLiteral("%R0|%R1.pano");
    f.pano.project_folderTpl = QStringLiteral("/q");
    // There is no folder above "top", so "%R1" is empty and what remains is the space made from
    // "|".
    EXPECT_EQ(f.pano.ProjectFileName(), QStringLiteral("top .pano"));
}

TEST(PanoDefNaming, NoPictureOrLostPictures)
{
    PanoDef empty(0);
    Plain(empty, QStringLiteral("%i%j%I%J_%n"));
    empty.render_folderTpl = QStringLiteral("/o%i");
    empty.project_filenameTpl = QStringLiteral("%i.pano");
    EXPECT_EQ(Render(empty), QStringLiteral("/o/_0.jpg"));
    // The template expands to nothing before the extension, so the fallback name is used.
    EXPECT_EQ(empty.ExpandProjectFilename(), QStringLiteral("Panorama 0.pano"));

    PanoFixture f;
    f.Add(10, 10, QStringLiteral("/p/a.jpg"));
    f.Add(10, 10, QStringLiteral("/p/b.jpg"));
    f.pano.PanoID = 3;
    f.pano.project_filenameTpl = QStringLiteral("%i.pano");
    // The picture goes away but its slot in the document stays, so "%j" still finds b as the last
    // one.
    f.pictures[0].reset();
    Plain(f.pano, QStringLiteral("%i-%j"));
    EXPECT_EQ(Render(f.pano), QStringLiteral("/out/-b.jpg"));
    EXPECT_EQ(f.pano.ExpandProjectFilename(), QStringLiteral("Panorama 3.pano"));
    // A lost picture adds neither a name nor an underscore.
    EXPECT_EQ(f.pano.ExpandRenderFilename(-1, 0, true, false, true), QStringLiteral("/out/-b.jpg"));
}

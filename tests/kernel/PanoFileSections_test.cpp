// Section readers of ".pano" projects: each reader on literal section text.
#include "kernel/project/PanoDefFactoryAppFile.h"
#include "kernel/project/PanoFileValues.h"

#include "DAzido/ZException.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtCore/QLocale>
#include <QtXml/QDomDocument>

#include <cmath>

namespace
{
// The element <S>body</S>; the element keeps its document alive.
QDomElement Section(const QString& body)
{
    QDomDocument doc;
    // The body is pasted in as it is, so callers write entities such as &amp; themselves.
    // Malformed XML records a failure but does not stop the test: the reader then gets a null
    // element, the same input as a missing section. EXPECT is required here, because ASSERT needs
    // a function that returns void.
    EXPECT_TRUE(doc.setContent(QStringLiteral("<S>") + body + QStringLiteral("</S>")));
    return doc.documentElement();
}

double M(const CMatrix& m, int r, int c)
{
    // Elements lie column by column: with 2 rows, (1, 2) is element 1 + 2 * 2 = 5. There is no
    // bounds check, so callers assert the column count first.
    return m.data[r + c * m.rows];
}
} // namespace

TEST(ProjectVersionSection, ModelTextAndNumber)
{
    struct Case
    {
        const char* body;
        // False passes a null element, which stands for a project without the section; an empty
        // but existing element is a different input.
        bool present;
        const char* model;
        qint32 panoId;
        const char* app;
    } cases[] = {
        {"", false, "", 0, ""},
        {" 1.2beta ", true, "1.2", 0, ""},
        {"<FileModel> 1.31 </FileModel><PanoID> 7 </PanoID><APPVersion> 2.5.0.201 </APPVersion>", true,
         "1.31", 7, "2.5.0.201"},
    };
    for (const Case& c : cases)
    {
        FactoryFromAppFile src(QString(), {}, false, 0);
        src.ReadVersionSection(c.present ? Section(QString::fromLatin1(c.body)) : QDomElement());
        // A section without a FileModel child gives its own text as the model. That text is cut
        // where the number ends, so " 1.2beta " becomes "1.2".
        EXPECT_EQ(src.FileModel.Text(), QString::fromLatin1(c.model)) << c.body;
        // A missing section leaves an empty version, which lies below 1.2. The shortcut !c.present
        // holds because each present row has a model of at least 1.2; a new row with an older
        // model would need its own expected value.
        EXPECT_EQ(IsVersionBelow(src.FileModel, "1.2"), !c.present) << c.body;
        EXPECT_EQ(src.PanoID, c.panoId) << c.body;
        EXPECT_EQ(src.APPVersion, QString::fromLatin1(c.app)) << c.body;
    }
}

TEST(ProjectVersionSection, ThresholdTests)
{
    EXPECT_TRUE(IsVersionAtLeast(Version("1.31"), "1.13"));
    // Parts compare as whole numbers, not as decimals: 4 is less than 31, so 1.4 is older than
    // 1.31 although 1.4 is the larger decimal.
    EXPECT_TRUE(IsVersionBelow(Version("1.4"), "1.31"));
    EXPECT_TRUE(IsVersionAtLeast(Version("1.4"), "1.3"));
    EXPECT_TRUE(IsVersionAtLeast(Version("1.12"), "1.12"));
    // Below is strict, while AtLeast and AtMost include the threshold itself.
    EXPECT_FALSE(IsVersionBelow(Version("1.12"), "1.12"));
    EXPECT_TRUE(IsVersionAtMost(Version("1.5"), "1.5"));
    EXPECT_FALSE(IsVersionAtMost(Version("1.6"), "1.5"));
    // Longer models: the missing threshold part counts as 0.
    EXPECT_TRUE(IsVersionAtLeast(Version("1.12.1"), "1.12"));
    EXPECT_FALSE(IsVersionBelow(Version("1.12.1"), "1.12"));
    // 1.12 is read as 1.12.0 here, so 1.12.1 already lies above it and AtMost fails.
    EXPECT_FALSE(IsVersionAtMost(Version("1.12.1"), "1.12"));
    // No version at all is older than every threshold.
    EXPECT_TRUE(IsVersionBelow(Version(""), "1.3"));
    EXPECT_TRUE(IsVersionAtMost(Version(""), "1.3"));
    EXPECT_FALSE(IsVersionAtLeast(Version(""), "1.3"));
}

TEST(ProjectFinalRenderSection, DepthPanoramaAndTemplate)
{
    struct Case
    {
        const char* body;
        // FileUse16bits, when given, overrules FileDepth: 1 gives 16 and 0 gives 8, whatever
        // FileDepth says. Without it FileDepth counts as written, and text that is no number, such
        // as x8, gives 0.
        qint32 depth;
        // True is the value when FileOutputPanorama is missing; the row with " 0 " shows that
        // blanks around the number do no harm.
        bool panorama;
    } cases[] = {
        {"<FileDepth>8</FileDepth><FileUse16bits>1</FileUse16bits>", 16, true},
        {"<FileDepth>16</FileDepth><FileUse16bits>0</FileUse16bits>", 8, true},
        {"<FileDepth>32</FileDepth>", 32, true},
        {"<FileDepth>16</FileDepth><FileOutputPanorama> 0 </FileOutputPanorama>", 16, false},
        {"<FileDepth>x8</FileDepth><FileOutputPanorama>1</FileOutputPanorama>", 0, true},
    };
    for (const Case& c : cases)
    {
        // A fresh object for each row, so that a value expected by default cannot be left over
        // from the row before.
        FinalRenderSection fr;
        FactoryFromAppFile::ReadFinalRenderSection(Section(QString::fromLatin1(c.body)), fr);
        EXPECT_EQ(fr.FileDepth, c.depth) << c.body;
        EXPECT_EQ(fr.FileOutputPanorama, c.panorama) << c.body;
        // No row carries a template, so each must end up with the default one.
        EXPECT_EQ(fr.RenderBasenameTpl, QStringLiteral("Pano - %i - %s - %p%t%c - %l")) << c.body;
    }

    FinalRenderSection fr;
    FactoryFromAppFile::ReadFinalRenderSection(
        Section("<RenderBasenameTpl> a &amp; b </RenderBasenameTpl><NCols> 12 </NCols><NCols>99</NCols>"
                "<BlendMode>3</BlendMode><OutputPercent>50.5</OutputPercent><Graphcut>2</Graphcut>"),
        fr);
    // The XML parser has already turned the entity into a plain ampersand; the reader trims the
    // outer blanks and keeps the inner ones.
    EXPECT_EQ(fr.RenderBasenameTpl, QStringLiteral("a & b"));
    // Of repeated children the first counts: 12, not 99.
    EXPECT_EQ(fr.NCols, 12);
    EXPECT_EQ(fr.BlendMode, 3);
    EXPECT_FLOAT_EQ(fr.OutputPercent, 50.5f);
    // The text is 2: a flag is true for a nonzero number, not just for 1.
    EXPECT_TRUE(fr.Graphcut);
}

TEST(ProjectImageSection, LensModelWordsAndPath)
{
    struct Case
    {
        // The words match only with exactly one blank on each side and the same case. Anything
        // else is read as a number, and a failed read gives 0, so "Fisheye" without blanks ends as
        // 0, the same value as " Standard ". Numbers may have blanks or not, and 7 passes through
        // without a range check.
        const char* text;
        qint32 model;
    } cases[] = {
        {" Fisheye ", 1}, {" Standard ", 0}, {"Fisheye", 0},  {" fisheye ", 0},
        {"  Fisheye  ", 0}, {" 1 ", 1},       {" 2 ", 2},       {"7", 7},
    };
    for (const Case& c : cases)
    {
        ImageSectionList images;
        FactoryFromAppFile::ReadImageSection(
            Section(QStringLiteral("<LensModel>%1</LensModel>").arg(QString::fromLatin1(c.text))), images);
        ASSERT_EQ(images.size(), 1u);
        // The quotes make the blanks visible in a failure message, since they are what separates
        // several rows.
        EXPECT_EQ(images[0]->LensModel, c.model) << '"' << c.text << '"';
    }

    ImageSectionList images;
    FactoryFromAppFile::ReadImageSection(Section("<FullFilename>  ../my pics/a.jpg  </FullFilename>"
                                                 "<Focal35mm>24</Focal35mm><Focal35mm>50</Focal35mm>"),
                                         images);
    // Each call appends one image. This second one has no numbers, so the zeros checked below are
    // the values for missing children and not leftovers of the first image.
    FactoryFromAppFile::ReadImageSection(Section("<FullFilename>b.jpg</FullFilename>"), images);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->FullFilename, QStringLiteral("../my pics/a.jpg"));
    EXPECT_EQ(images[0]->Focal35mm, 24.0);
    EXPECT_EQ(images[1]->Focal35mm, 0.0);
    EXPECT_EQ(images[1]->Speed, 0.0);
    EXPECT_EQ(images[1]->FisheyeRadius, 0.0);
}

TEST(ProjectCameraSection, CorrectionMatrixAndNotANumber)
{
    CameraSectionList cams;
    // H11 without H00 does not make a matrix: the 5 is dropped and the identity is used. In the
    // next call H00 is present, so the matrix is taken from the section and its missing elements
    // become 0, not the identity's 1.
    FactoryFromAppFile::ReadCameraSection(Section("<H11>5</H11><Yaw>nan</Yaw><F>nan</F><Pitch>0.25</Pitch>"), cams);
    FactoryFromAppFile::ReadCameraSection(Section("<H00>2</H00>"), cams);
    ASSERT_EQ(cams.size(), 2u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(cams[0]->H[r][c], r == c ? 1.0f : 0.0f);
            EXPECT_EQ(cams[1]->H[r][c], (r == 0 && c == 0) ? 2.0f : 0.0f);
        }
    // Not-a-number is replaced by 0 for Yaw but survives in F. The check on F needs isnan, because
    // NaN compares unequal even to itself.
    EXPECT_EQ(cams[0]->Yaw, 0.0);
    EXPECT_EQ(cams[0]->Pitch, 0.25);
    EXPECT_TRUE(std::isnan(cams[0]->F));
}

TEST(ProjectColorSection, ValueWords)
{
    struct Case
    {
        const char* values;
        // Blanks, tabs and line breaks all separate words. An unreadable word becomes 0 and keeps
        // its place, so "1 x 3" still has its 3 at index 2; dropping it would shift the later
        // values.
        QList<float> expected;
    } cases[] = {
        {" 2.20 2.20 1.5 0.25 ", {2.2f, 2.2f, 1.5f, 0.25f}},
        {"1\tx\n3", {1.0f, 0.0f, 3.0f}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        ColorSectionList colors;
        FactoryFromAppFile::ReadColorSection(
            Section(QStringLiteral("<Model>2</Model><Type>3</Type><Values>%1</Values><RedCoef>9</RedCoef>")
                        .arg(QString::fromLatin1(c.values))),
            colors);
        ASSERT_EQ(colors.size(), 1u);
        EXPECT_EQ(colors[0]->Model, 2);
        EXPECT_EQ(colors[0]->Type, 3);
        EXPECT_EQ(colors[0]->Values, c.expected) << c.values;
    }
}

TEST(ProjectMatchSection, RefusedIdentityOrSize)
{
    struct Case
    {
        const char* body;
        // A missing image number counts as -1 and is refused, as is a negative count. An
        // unreadable number counts as 0, so the last row is accepted with Image1 = 0. A count of 0
        // is valid.
        const char* message; // empty: accepted
    } cases[] = {
        {"<Image1>0</Image1><NbPoints>12</NbPoints>", "Pano File Format Error : Image1=0, Image2=-1, NbPoints=12"},
        {"<Image1>-1</Image1><Image2>1</Image2><NbPoints>0</NbPoints>",
         "Pano File Format Error : Image1=-1, Image2=1, NbPoints=0"},
        {"<Image1>0</Image1><Image2>1</Image2><NbPoints>-5</NbPoints>",
         "Pano File Format Error : Image1=0, Image2=1, NbPoints=-5"},
        {"<Image1>x</Image1><Image2>1</Image2><NbPoints>0</NbPoints>", ""},
    };
    for (const Case& c : cases)
    {
        MatchRecordList matches;
        const QDomElement s = Section(QString::fromLatin1(c.body));
        if (*c.message)
        {
            try
            {
                FactoryFromAppFile::ReadMatchSection(s, matches);
                // Reached only when the reader did not throw; without it a wrongly accepted
                // section would go unnoticed.
                ADD_FAILURE() << "accepted: " << c.body;
            }
            catch (const ZException& e)
            {
                EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
            }
            // The refusal comes before the record is added, so the caller's list is unchanged
            // after the exception.
            EXPECT_TRUE(matches.empty());
        }
        else
        {
            FactoryFromAppFile::ReadMatchSection(s, matches);
            ASSERT_EQ(matches.size(), 1u);
            EXPECT_EQ(matches[0]->Image1, 0);
        }
    }
}

TEST(ProjectMatchSection, PointsAndCounts)
{
    MatchRecordList matches;
    QStringList warnings;
    // Three announced, five given: the first three count.
    FactoryFromAppFile::ReadMatchSection(
        Section("<Image1>0</Image1><Image2>1</Image2><NbPoints>3</NbPoints><InitialNbPoints>9</InitialNbPoints>"
                "<RMS>0.5</RMS><Point> 1 2 3 4 </Point><Point>5 6 7 8</Point><Point>9 10 11</Point>"
                "<Point>13 14 15 16</Point><Point>17 18 19 20</Point>"),
        matches, &warnings);
    ASSERT_EQ(matches.size(), 1u);
    // This refers into the first record, so it must not be used after the matches.clear() further
    // down.
    const CMatch2D& m = matches[0]->points;
    ASSERT_EQ(m.points1.cols, 3);
    // A point is written x1 y1 x2 y2, but the matrices hold y in row 0 and x in row 1. "1 2 3 4"
    // therefore gives the column (2, 1) in points1 and (4, 3) in points2.
    EXPECT_EQ(M(m.points1, 1, 0), 1.0); // x1
    EXPECT_EQ(M(m.points1, 0, 0), 2.0); // y1
    EXPECT_EQ(M(m.points2, 1, 0), 3.0);
    EXPECT_EQ(M(m.points2, 0, 0), 4.0);
    EXPECT_EQ(M(m.points2, 1, 2), 11.0);
    EXPECT_EQ(M(m.points2, 0, 2), 0.0); // fourth number missing
    // The initial count is kept as written and is not limited to the three points loaded.
    EXPECT_EQ(m.initialNbPoints, 9);
    EXPECT_EQ(m.rms, 0.5);
    // Surplus points are dropped silently; a warning is for the opposite case, a count larger than
    // the points given.
    EXPECT_TRUE(warnings.isEmpty());

    // A count above the points the section holds never sizes the matrices.
    for (const char* count : {"3", "2000000000"})
    {
        matches.clear();
        // Cleared for each count, as exactly one warning per read is expected below.
        warnings.clear();
        FactoryFromAppFile::ReadMatchSection(
            Section(QStringLiteral("<Image1>0</Image1><Image2>1</Image2><NbPoints>%1</NbPoints>"
                                   "<Point>1 2 3 4</Point><Point>5 6 7 8</Point>")
                        .arg(QLatin1String(count))),
            matches, &warnings);
        ASSERT_EQ(matches.size(), 1u);
        // Two points are given, so both counts end at 2 columns. 2000000000 still fits a signed
        // 32-bit integer, so it arrives as a real count and not as a failed number.
        EXPECT_EQ(matches[0]->points.points1.cols, 2) << count;
        EXPECT_EQ(matches[0]->points.points2.cols, 2) << count;
        EXPECT_EQ(warnings.size(), 1) << count;
    }

    matches.clear();
    FactoryFromAppFile::ReadMatchSection(Section("<Image1>0</Image1><Image2>1</Image2><NbPoints>0</NbPoints>"),
                                         matches);
    EXPECT_EQ(matches[0]->points.points1.cols, 0);
    EXPECT_EQ(matches[0]->points.initialNbPoints, 0);
    EXPECT_EQ(matches[0]->points.rms, 0.0);
}

TEST(ProjectStacksAndMask, Forms)
{
    StackList stacks;
    FactoryFromAppFile::ReadStacksSection(
        Section("<Stack> 0 1 2 </Stack><Stack> 3 x 4 </Stack><Stack> </Stack>"), stacks);
    ASSERT_EQ(stacks.size(), 3u);
    EXPECT_EQ(stacks[0], (std::vector<qint32>{0, 1, 2}));
    // Unreadable words are dropped here, unlike in the colour values, where they become 0. A blank
    // Stack still yields an empty entry, so later stacks keep their index.
    EXPECT_EQ(stacks[1], (std::vector<qint32>{3, 4}));
    EXPECT_TRUE(stacks[2].empty());
    stacks.clear();
    FactoryFromAppFile::ReadStacksSection(QDomElement(), stacks);
    EXPECT_TRUE(stacks.empty());

    // Starts with an entry that is not in the section, to show that the reader replaces the list
    // instead of appending to it.
    std::vector<MaskData> masks{MaskData(1, 2, 3, 0)};
    FactoryFromAppFile::ReadMaskSection(
        Section("<Point> 10.5 20 1 3</Point><Point>10 20 1 3</Point><Point> 10  20 1 3</Point>"
                "<Point> 1 2 0 1</Point>"),
        masks);
    // Two of the four points are skipped: the second lacks the leading blank and the third has two
    // blanks between numbers. The accepted form is one blank before each number.
    ASSERT_EQ(masks.size(), 2u);
    // The order changes on reading: the text is "10.5 20 1 3", and its third number becomes the
    // first argument.
    EXPECT_EQ(masks[0], MaskData(1, 10.5, 20.0, 3));
    EXPECT_EQ(masks[1], MaskData(0, 1.0, 2.0, 1));
    // The list still holds two masks here, so this proves that a missing section empties it.
    FactoryFromAppFile::ReadMaskSection(QDomElement(), masks);
    EXPECT_TRUE(masks.empty());
}

TEST(ProjectProjectionSection, CurrentAndAngularForms)
{
    ProjectionSection p;
    FactoryFromAppFile::ReadProjectionSection(
        Section("<Type>4</Type><Param0> 0.1 </Param0 ><Param1>2</Param1><Param2>3</Param2><Param3>4</Param3>"
                "<XnMin>0.1</XnMin><XnMax>0.9</XnMax><YnMin>0.2</YnMin><YnMax>0.8</YnMax><FitMode>3</FitMode>"),
        p);
    EXPECT_EQ(p.Type, 4);
    ASSERT_EQ(p.parameters.size(), 4);
    EXPECT_EQ(p.parameters[0], double(0.1f));
    // Parameters are stored as double but pass through float. The float nearest to 0.1 is slightly
    // larger than the double 0.1, which this line makes visible; reading straight to double would
    // fail it.
    EXPECT_GT(p.parameters[0], 0.1);
    EXPECT_EQ(p.XnMin, 0.1f);
    EXPECT_EQ(p.YnMax, 0.8f);

    // The same object is reused on purpose: the four old parameters and the old bounds must go.
    // Param1 is missing, so the list ends after Param0 and Param2 is not taken up.
    FactoryFromAppFile::ReadProjectionSection(Section("<Type>4</Type><Param0>1</Param0><Param2>3</Param2>"), p);
    EXPECT_EQ(p.parameters, QVector<double>{1.0});
    EXPECT_EQ(p.XnMax, 0.0f);

    struct Case
    {
        const char* body;
        // Theta and Phi bounds in radians become fractions of the picture with angle 0 at 0.5. A
        // full turn of Theta spans the width: 1.5707963 / 6.2831853 + 0.5 = 0.75. Phi from -1.5708
        // to 1.5708 spans the height.
        float xMin, xMax, yMin, yMax;
    } cases[] = {
        {"<Type>0</Type><ThetaMin>-3.14159</ThetaMin><ThetaMax>3.14159</ThetaMax><PhiMin>-1.5708</PhiMin>"
         "<PhiMax>1.5708</PhiMax>",
         0.0f, 1.0f, 0.0f, 1.0f},
        {"<Type>0</Type><ThetaMin>0</ThetaMin><ThetaMax>1.5707963</ThetaMax><PhiMin>0</PhiMin><PhiMax>0</PhiMax>",
         0.5f, 0.75f, 0.5f, 0.5f},
        {"<Type>5</Type><Param0>7</Param0><ThetaMin>0</ThetaMin><ThetaMax>1.5707963</ThetaMax><PhiMin>0</PhiMin>"
         "<PhiMax>0</PhiMax>",
         0.5f, 0.75f, 0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        ProjectionSection q;
        FactoryFromAppFile::ReadProjectionSection(Section(QString::fromLatin1(c.body)), q);
        EXPECT_NEAR(q.XnMin, c.xMin, 1e-6) << c.body;
        EXPECT_NEAR(q.XnMax, c.xMax, 1e-6) << c.body;
        EXPECT_NEAR(q.YnMin, c.yMin, 1e-6) << c.body;
        EXPECT_NEAR(q.YnMax, c.yMax, 1e-6) << c.body;
        // The angular form yields no parameters, even in the last row, where Param0 is given.
        EXPECT_TRUE(q.parameters.isEmpty());
    }
}

TEST(ProjectRenderOptionSections, ColourCorrectionLevelsFilterWeighting)
{
    ColorCorrectionSection cc;
    FactoryFromAppFile::ReadColorCorrectionSection(
        Section("<ColorEqMode>1.9</ColorEqMode><colorEqPerLayer>yes</colorEqPerLayer>"), cc);
    // The mode is read as a real number and cut toward zero: 1.9 gives 1, and -0.5 below gives 0,
    // where rounding down would give -1.
    EXPECT_EQ(cc.ColorEqMode, 1);
    EXPECT_EQ(cc.colorEqPerLayer, 0);
    FactoryFromAppFile::ReadColorCorrectionSection(Section("<ColorEqMode>-0.5</ColorEqMode>"), cc);
    EXPECT_EQ(cc.ColorEqMode, 0);

    ColorHistoSection h;
    FactoryFromAppFile::ReadColorHistoSection(Section("<HMin>0.1</HMin><RGamma>1.5</RGamma>"), h);
    EXPECT_EQ(h.HMin, 0.1f);
    EXPECT_EQ(h.RGamma, 1.5f);
    // A missing gamma is 0, not a neutral 1.
    EXPECT_EQ(h.HGamma, 0.0f);

    FilterSection f;
    FactoryFromAppFile::ReadFilterSection(Section("<Mode>2</Mode><RH04Brightness>3</RH04Brightness>"), f);
    EXPECT_EQ(f.Mode, 2);
    EXPECT_EQ(f.values[10], 3.0f);
    // The filter object still holds the values from the read above, so this shows that a missing
    // section resets it.
    FactoryFromAppFile::ReadFilterSection(QDomElement(), f);
    EXPECT_EQ(f.Mode, 0);
    EXPECT_EQ(f.values[10], 0.0f);

    SmartblendSection sb;
    FactoryFromAppFile::ReadSmartblendSection(Section("<MinimalPyramidal>4</MinimalPyramidal>"), sb);
    EXPECT_EQ(sb.MinimalPyramidal, 4);

    WeightProfile w;
    w.SetGaussian(0.3f, 0.2f, 0.4f);
    FactoryFromAppFile::ReadExposureWeightingSection(QDomElement(), w);
    EXPECT_FALSE(w.enabled);
    // A missing section leaves the profile disabled but keeps its stored shape.
    EXPECT_EQ(w.centre, 0.3f);
    // Only "enabled": zero widths must still give a usable table.
    FactoryFromAppFile::ReadExposureWeightingSection(Section("<enabled>1</enabled>"), w);
    EXPECT_TRUE(w.enabled);
    // A width of 0 used as a divisor would put NaN or infinity into the table, so each entry is
    // checked.
    for (int i = 0; i < w.count; ++i)
        ASSERT_TRUE(std::isfinite(w.table[i])) << i;
    FactoryFromAppFile::ReadExposureWeightingSection(
        Section("<tone>0.5</tone><dark>0.25</dark><light>0.75</light>"), w);
    // The profile was enabled by the previous read; a section without the flag turns it off while
    // still storing the new shape, with dark going to left.
    EXPECT_FALSE(w.enabled);
    EXPECT_EQ(w.left, 0.25f);
}

TEST(ProjectOptimSection, DefaultsListsAndBlob)
{
    OptimSection o;
    FactoryFromAppFile::ReadOptimSection(QDomElement(), o);
    // These defaults belong to a missing section. In a present section, unreadable text such as
    // "high" gives 0 instead of 1, as checked further down.
    EXPECT_EQ(o.SiftQuality, 1);
    EXPECT_EQ(o.SiftCpNumber, 50);
    EXPECT_EQ(o.RansacModel, 0);
    EXPECT_EQ(o.totalRMS, 0.0f);
    EXPECT_TRUE(o.OptimPos.isEmpty());
    EXPECT_EQ(o.options.modelType, 0);

    // A blob of an unknown form leaves the initial options with type 6.
    QByteArray blob;
    {
        QDataStream s(&blob, QIODevice::WriteOnly);
        // QDataStream writes each number as four bytes, so the blob has eight. It goes into the
        // section as Base64, because raw bytes such as zero are not allowed in XML text.
        s << qint32(18) << qint32(3);
    }
    OptimSection p;
    FactoryFromAppFile::ReadOptimSection(
        Section(QStringLiteral("<SiftQuality>high</SiftQuality><Options> %1 </Options><totalRMS>1.5</totalRMS>"
                               "<OptimPos>1</OptimPos><OptimPos>2.5</OptimPos>"
                               "<StackHardLink> 0 1 2  </StackHardLink><StackHardLink>   </StackHardLink>"
                               "<MatLGLink> 3 5 7  </MatLGLink><MatLGLink>abc</MatLGLink>")
                    .arg(QString::fromLatin1(blob.toBase64()))),
        p);
    EXPECT_EQ(p.SiftQuality, 0);
    EXPECT_EQ(p.options.modelType, 6);
    EXPECT_EQ(p.totalRMS, 1.5f);
    // Repeated OptimPos children are all collected in order, unlike the single values of other
    // sections, where the first one counts.
    EXPECT_EQ(p.OptimPos, (QList<float>{1.0f, 2.5f}));
    ASSERT_EQ(p.StackHardLink.size(), 2);
    EXPECT_EQ(p.StackHardLink[0], (QList<qint32>{0, 1, 2}));
    // A blank link still takes its place in the list.
    EXPECT_TRUE(p.StackHardLink[1].isEmpty());
    ASSERT_EQ(p.lgLinks.size(), 2);
    // The first number is the head of the link and the rest form its list. Text without a number
    // gives head 0 and an empty list, not a skipped entry.
    EXPECT_EQ(p.lgLinks[0], LGLink(3, {5, 7}));
    EXPECT_EQ(p.lgLinks[1], LGLink(0, {}));

    // The writer's own blob comes back whole.
    OptimOptions written;
    written.Init();
    written.Reset(2);
    written.cbpThreshold = 7.5f;
    OptimSection q;
    FactoryFromAppFile::ReadOptimSection(
        Section(QStringLiteral("<Options>%1</Options>").arg(QString::fromLatin1(written.ToByteArray().toBase64()))),
        q);
    // Comparing the serialized bytes covers whatever the writer stores, including the threshold
    // set after Reset.
    EXPECT_EQ(q.options.ToByteArray(), written.ToByteArray());
}

TEST(ProjectBlendedLayersSection, LayersEntriesAndActiveFlags)
{
    std::vector<BlendedLayerDef> layers;
    FactoryFromAppFile::ReadBlendedLayersSection(
        Section("<LImage>5 1 1</LImage><Name> A </Name><FileOutput>0</FileOutput><LImage>0 1 1</LImage>"
                "<LImage>1 1 0</LImage><Other>x</Other><Name>B</Name><LImage>010 1 1</LImage>"),
        layers);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].name, QStringLiteral("A"));
    EXPECT_EQ(layers[0].fileOutput, 0);
    // Children are read in order. The entry with image 5 stands before the first Name yet belongs
    // to layer A: the first Name labels the layer already open, and the second Name starts a new
    // one. The unknown child between them is ignored.
    ASSERT_EQ(layers[0].entries.size(), 3);
    EXPECT_EQ(layers[0].entries[0].imageIndex, 5);
    // Read from "1 1 0": the third number is the active flag and becomes the second argument.
    EXPECT_EQ(layers[0].entries[2], ImageLayerRecord(1, 0, 1, 1));
    EXPECT_EQ(layers[1].name, QStringLiteral("B"));
    EXPECT_EQ(layers[1].fileOutput, 0);
    ASSERT_EQ(layers[1].entries.size(), 1);
    // Written as 010: a leading zero makes the number octal, so the index is 8, not 10.
    EXPECT_EQ(layers[1].entries[0].imageIndex, 8);

    // Entries without the active flag (older files): every entry becomes active.
    // Entries that carry it keep it, also when none is active.
    const struct
    {
        const char* section;
        int active;
    } flags[] = {
        {"<Name>A</Name><LImage>0 1</LImage><LImage>1 0</LImage>", 1},
        {"<Name>A</Name><LImage>0 1 0</LImage><LImage> 1  1\t0 </LImage>", 0},
    };
    for (const auto& f : flags)
    {
        // The checks below print no section text of their own; the trace tells which row failed.
        SCOPED_TRACE(f.section);
        layers.clear();
        FactoryFromAppFile::ReadBlendedLayersSection(Section(f.section), layers);
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_EQ(layers[0].entries.size(), 2);
        for (const ImageLayerRecord& e : layers[0].entries)
            EXPECT_EQ(e.active, f.active);
    }

    layers.clear();
    FactoryFromAppFile::ReadBlendedLayersSection(QDomElement(), layers);
    // A missing section still yields one layer, with output on. A named layer without FileOutput,
    // like B above, has it off.
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, QStringLiteral("Blended layer"));
    EXPECT_EQ(layers[0].fileOutput, 1);
    EXPECT_TRUE(layers[0].entries.isEmpty());
}

TEST(ProjectFileValues, NumberFormsIgnoreTheLocale)
{
    // Holds the current default locale, to be restored at the end. The checks in between must stay
    // EXPECT: a failing ASSERT would return early and leave German active for later tests. German
    // writes a decimal comma, so locale-dependent formatting would show up as "0,5".
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case
    {
        double value;
        // Six significant digits without trailing zeros, so 1234567 loses its last digit to
        // 1.23457e+06, and the float 0.1 widened to double still prints as 0.1.
        const char* g;
    } cases[] = {{0.5, "0.5"},     {100.0, "100"},          {2.2, "2.2"}, {1e-7, "1e-07"},
                 {1234567.0, "1.23457e+06"}, {3.0, "3"}, {-0.25, "-0.25"}, {double(0.1f), "0.1"}};
    for (const Case& c : cases)
        EXPECT_EQ(PanoFileValues::FormatG(c.value), QByteArray(c.g)) << c.value;
    EXPECT_EQ(PanoFileValues::ToReal(QStringLiteral(" 1.5 ")), 1.5);
    // A comma makes the whole text unreadable; the result is 0, not 1 from the leading digit.
    EXPECT_EQ(PanoFileValues::ToReal(QStringLiteral("1,5")), 0.0);
    EXPECT_EQ(PanoFileValues::FormatFixed(2.2, 2), QByteArray("2.20"));
    QLocale::setDefault(saved);
}

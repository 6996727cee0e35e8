// PanoTools scripts given as literal text.
#include "kernel/project/PanoToolsReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

namespace
{
class PanoToolsScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        QObject::connect(reader.Connector(), &ZMessageConnector::errorMessage,
                         [this](const QString& e) { errors.append(e); });
    }

    QString Script(const QString& name, const QByteArray& text)
    {
        QFile f(dir.File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    bool Import(const QByteArray& text)
    {
        errors.clear();
        return reader.Import(Script("s.pto", text));
    }
    double P1(int m, int r, int c) const { return reader.matches[size_t(m)]->points.points1.data[r + 2 * c]; }
    double P2(int m, int r, int c) const { return reader.matches[size_t(m)]->points.points2.data[r + 2 * c]; }

    ScratchDir dir;
    PanoToolsReader reader;
    QStringList errors;
};
} // namespace

TEST_F(PanoToolsScript, ImageLineValuesAndName)
{
    ASSERT_TRUE(Import("i w3008 h2000 f0 y10 p-5 r0.5 v50 n\"IMG 1.jpg\"\n"
                       "i w100 h50 f2 y=0 v=0 p=7 b-0.01 S0,3001,0,2001 n\"sub/x   y .tif\"\n"));
    ASSERT_EQ(reader.imageFiles.size(), 2u);
    EXPECT_EQ(reader.imageFiles[0].path, dir.File("IMG 1.jpg"));
    EXPECT_EQ(reader.imageFiles[0].width, 3008);
    EXPECT_EQ(reader.imageFiles[0].height, 2000);
    EXPECT_EQ(reader.imageFiles[1].path, dir.File("sub/x y .tif"));
    ASSERT_EQ(reader.imageParams.size(), 2u);
    const PanoToolsImageParams& a = reader.imageParams[0];
    EXPECT_EQ(a.v, 50.0f);
    EXPECT_EQ(a.y, 10.0f);
    EXPECT_EQ(a.p, -5.0f);
    EXPECT_EQ(a.r, 0.5f);
    EXPECT_EQ(a.f, 0);
    const PanoToolsImageParams& b = reader.imageParams[1];
    EXPECT_EQ(b.y, 10.0f);  // back-reference
    EXPECT_EQ(b.v, 50.0f);  // back-reference
    EXPECT_EQ(b.p, 0.0f);   // reference to a record not read yet: ignored
    EXPECT_EQ(b.f, 2);
    EXPECT_EQ(b.b, -0.01f);
    EXPECT_EQ(b.cropRadius, 1000.0f);
    EXPECT_EQ(b.cropCentreX, 1500.5f);
    EXPECT_EQ(b.cropCentreY, 1000.5f);
    EXPECT_EQ(reader.firstRecordDropped, 0);
    EXPECT_TRUE(reader.matches.empty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PanoToolsScript, CropNamesAndBackReferences)
{
    ASSERT_TRUE(Import("i w10 h10 S1,2,3 f3 n\"/abs/a.jpg\"\n"
                       "i w10 h10 f=0 a=5 n\"b.jpg\n"));
    EXPECT_EQ(reader.imageParams[0].cropRadius, 0.0f);
    EXPECT_EQ(reader.imageFiles[0].path, QStringLiteral("/abs/a.jpg"));
    // The closing quote is missing: the last character goes.
    EXPECT_EQ(reader.imageFiles[1].path, dir.File("b.jp"));
    EXPECT_EQ(reader.imageParams[1].f, 3);
    EXPECT_EQ(reader.imageParams[1].a, 0.0f);
}

TEST_F(PanoToolsScript, MismatchedCountsShiftThePoints)
{
    // The first line names its picture before its size: a record without a picture.
    ASSERT_TRUE(Import("i n\"lost.jpg\" w10 h10 v1\n"
                       "i w10 h10 v2 n\"a.jpg\"\n"
                       "i w10 h10 v3 n\"b.jpg\"\n"
                       "c n1 N2 x1 y2 X3 Y4\n"
                       "c n2 N1 x5 y6 X7 Y8\n"
                       "c n0 N1 x9 y9 X9 Y9\n"));
    ASSERT_EQ(reader.imageFiles.size(), 2u);
    EXPECT_EQ(reader.firstRecordDropped, 1);
    ASSERT_EQ(reader.imageParams.size(), 2u);
    EXPECT_EQ(reader.imageParams[0].v, 2.0f);
    ASSERT_EQ(reader.matches.size(), 2u);
    EXPECT_EQ(reader.matches[0]->Image1, 0);
    EXPECT_EQ(reader.matches[0]->Image2, 1);
    EXPECT_EQ(P1(0, 1, 0), 1.0); // x
    EXPECT_EQ(P1(0, 0, 0), 2.0); // y
    EXPECT_EQ(P2(0, 1, 0), 3.0);
    EXPECT_EQ(P2(0, 0, 0), 4.0);
    EXPECT_EQ(reader.matches[1]->Image1, 1);
    EXPECT_EQ(reader.matches[1]->InitialNbPoints, -1);
    EXPECT_EQ(reader.matches[1]->RMS, -1.0);
}

TEST_F(PanoToolsScript, OLinesWithPictureComments)
{
    ASSERT_TRUE(Import("#-imgfile 3000 2000 \"first pic.jpg\"\n"
                       "o f0 y1 C10,20,30,60\n"
                       "#-imgfile 3000 2000 \"second.jpg\" extra\n"
                       "o f0 y2\n"
                       "#-imgfile 12\n"
                       "o f0 y3\n"
                       "c n0 N1 x1 y1 X2 Y2\n"
                       "c n1 N0 x1 y1 X2 Y2\n"
                       "c n2 N2 x1 y1 X2 Y2\n"
                       "c n0 N7 x1 y1 X2 Y2\n"
                       "i w1 h1 n\"late.jpg\"\n"
                       "c n0 N1 x3 y3 X4 Y4\n"));
    ASSERT_EQ(reader.imageFiles.size(), 3u);
    EXPECT_EQ(reader.imageFiles[0].path, dir.File("first pic.jpg"));
    EXPECT_EQ(reader.imageFiles[1].path, dir.File("second.jpg"));
    EXPECT_EQ(reader.imageFiles[2].width, 12);
    EXPECT_EQ(reader.imageFiles[2].height, -1);
    EXPECT_EQ(reader.imageFiles[2].path, dir.Path());
    EXPECT_EQ(reader.firstRecordDropped, 0);
    EXPECT_EQ(reader.imageParams[0].cropRadius, 5.0f);
    EXPECT_EQ(reader.imageParams[2].y, 3.0f);
    ASSERT_EQ(reader.matches.size(), 2u);
    EXPECT_EQ(reader.matches[0]->points.points1.cols, 2);
    EXPECT_EQ(reader.matches[1]->Image1, 1);
    EXPECT_EQ(reader.matches[1]->Image2, 0);
}

TEST_F(PanoToolsScript, AnotherStitchersLayout)
{
    ASSERT_TRUE(Import("# hugin project file\n"
                       "#hugin_ptoversion 2\n"
                       "p f2 w3000 h1500 v360  E0 R0 n\"TIFF_m c:LZW\"\n"
                       "m g1 i0 f0 m2 p0.00784314\n"
                       "\n"
                       "# image lines\n"
                       "#-hugin  cropFactor=1\n"
                       "i w4000 h3000 f0 v65.5 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r0 p0 y0 TrX0 TrY0 TrZ0 j0 a0 b-0.02 "
                       "c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0  Vm5 n\"DSC 0001.JPG\"\n"
                       "#-hugin  cropFactor=1\n"
                       "i w4000 h3000 f0 v=0 Ra=0 Rb=0 r0.5 p-1 y45 TrX0 j0 a=0 b=0 c=0 d0 e0 g0 t0 Va=0 "
                       "n\"DSC 0002.JPG\"\n"
                       "\n"
                       "# specify variables that should be optimized\n"
                       "v y1\n"
                       "v p1\n"
                       "v\n"
                       "\n"
                       "# control points\n"
                       "c n0 N1 x100.5 y200.25 X300 Y400 t0\n"
                       "c n0 N1 x1 y2 X3 Y4 t0\n"
                       "\n"
                       "#hugin_optimizeReferenceImage 0\n"));
    ASSERT_EQ(reader.imageFiles.size(), 2u);
    EXPECT_EQ(reader.imageFiles[1].path, dir.File("DSC 0002.JPG"));
    EXPECT_EQ(reader.imageParams[0].v, 65.5f);
    EXPECT_EQ(reader.imageParams[1].v, 65.5f);
    EXPECT_EQ(reader.imageParams[1].b, -0.02f);
    EXPECT_EQ(reader.imageParams[1].y, 45.0f);
    ASSERT_EQ(reader.matches.size(), 1u);
    EXPECT_EQ(reader.matches[0]->points.points1.cols, 2);
    EXPECT_EQ(P1(0, 1, 0), 100.5);
    EXPECT_EQ(P1(0, 0, 0), 200.25);
}

TEST_F(PanoToolsScript, RefusedScripts)
{
    EXPECT_FALSE(reader.Import(dir.File("missing.pto")));
    EXPECT_TRUE(errors.isEmpty());

    for (const QByteArray& text : {QByteArray(""), QByteArray("c n0 N1 x1 y1 X1 Y1\ni w1 h1 n\"a.jpg\"\n"),
                                   QByteArray("o f0 y1\n"), QByteArray("p f2 w3000\n")})
    {
        EXPECT_FALSE(Import(text)) << text.toStdString();
        EXPECT_EQ(errors.size(), 1) << text.toStdString();
        EXPECT_TRUE(reader.imageFiles.empty());
    }
}

TEST_F(PanoToolsScript, SecondImportReplacesTheFirst)
{
    ASSERT_TRUE(Import("i w1 h1 n\"a.jpg\"\ni w1 h1 n\"b.jpg\"\nc n0 N1 x1 y1 X1 Y1\n"));
    ASSERT_TRUE(Import("i w1 h1 n\"c.jpg\"\n"));
    ASSERT_EQ(reader.imageFiles.size(), 1u);
    EXPECT_EQ(reader.imageFiles[0].path, dir.File("c.jpg"));
    EXPECT_EQ(reader.imageParams.size(), 1u);
    EXPECT_TRUE(reader.matches.empty());
}

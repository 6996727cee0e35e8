// PanoTools scripts given as literal text.
#include "kernel/project/PanoToolsReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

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

    // Joined by hand: Qt's path classes take a name starting with ':' for a resource.
    QString Here(const QString& name) const { return dir.Path() + QLatin1Char('/') + name; }
    QString Script(const QString& name, const QByteArray& text)
    {
        QFile f(Here(name));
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
                       "i w3001 h2001 f2 y=0 v=0 p=7 b-0.01 S0,3001,0,2001 n\"sub/x \t  y .tif\"\n"));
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
    ASSERT_TRUE(Import("i w10 h10 S1,2,3 f3 v100 n\"/abs/a.jpg\"\n"
                       "i w10 h10 f=0 v=0 a=5 n\"b.jpg\n"));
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
                       "o f0 v50 y1 C10,20,30,60\n"
                       "#-imgfile 3000 2000 \"second.jpg\" extra\n"
                       "o f0 v50 y2\n"
                       "#-imgfile 12\n"
                       "o f0 v50 y3\n"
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

// Pictures named with "\": a script written on Windows separates folders so, while
// here a name may really hold one. The file as written wins, else "\" reads as "/".
TEST_F(PanoToolsScript, BackslashesInPictureNames)
{
    ASSERT_TRUE(QDir(dir.Path()).mkpath("sub"));
    for (const char* file : {"sub/b.jpg", "cam\\1.jpg", "sub/c d.jpg"})
    {
        QFile f(dir.File(QString::fromUtf8(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file;
    }
    struct Case
    {
        QByteArray line;
        QString want;
    } cases[] = {
        {"i w10 h10 f0 v50 n\"sub\\b.jpg\"\n", dir.File("sub/b.jpg")},
        {"i w10 h10 f0 v50 n\"cam\\1.jpg\"\n", dir.File("cam\\1.jpg")},
        {"i w10 h10 f0 v50 n\"sub\\c d.jpg\"\n", dir.File("sub/c d.jpg")},
        {"#-imgfile 10 10 \"sub\\b.jpg\"\no f0 v50\n", dir.File("sub/b.jpg")},
        {"i w10 h10 f0 v50 n\"missing\\e.jpg\"\n", dir.File("missing/e.jpg")},
        {"i w10 h10 f0 v50 n\"..\\" + QFileInfo(dir.Path()).fileName().toUtf8() + "\\sub\\b.jpg\"\n",
         dir.File("sub/b.jpg")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line.constData());
        ASSERT_TRUE(Import(c.line));
        ASSERT_EQ(reader.imageFiles.size(), 1u);
        EXPECT_EQ(reader.imageFiles[0].path, c.want);
    }
    // A script whose own name holds "\" takes its pictures from its real folder.
    ASSERT_TRUE(reader.Import(Script("win\\s.pto", "i w10 h10 f0 v50 n\"sub\\b.jpg\"\n")));
    ASSERT_EQ(reader.imageFiles.size(), 1u);
    EXPECT_EQ(reader.imageFiles[0].path, dir.File("sub/b.jpg"));
}

// Names as the script writes them, against the picture they must name: a leading ':'
// is part of a file name here, and a Windows drive letter makes a name from another
// system, whose picture is looked for by its file name beside the script.
TEST_F(PanoToolsScript, PictureNamesFromOtherSystems)
{
    struct Case
    {
        QByteArray line;
        QString want;
    } cases[] = {
        {"i w10 h10 f0 v50 n\":a.jpg\"\n", Here(":a.jpg")},
        {"i w10 h10 f0 v50 n\":sub/:b.jpg\"\n", Here(":sub/:b.jpg")},
        {"#-imgfile 10 10 \":a.jpg\"\no f0 v50\n", Here(":a.jpg")},
        {"i w10 h10 f0 v50 n\"C:\\pics\\a.jpg\"\n", Here("a.jpg")},
        {"i w10 h10 f0 v50 n\"C:/pics/a.jpg\"\n", Here("a.jpg")},
        {"i w10 h10 f0 v50 n\"d:\\x y\\IMG 2.JPG\"\n", Here("IMG 2.JPG")},
        {"#-imgfile 10 10 \"E:\\a.jpg\"\no f0 v50\n", Here("a.jpg")},
        // Not a drive: a name of this system, relative to the script.
        {"i w10 h10 f0 v50 n\"C:a.jpg\"\n", Here("C:a.jpg")},
        {"i w10 h10 f0 v50 n\"/abs/:a.jpg\"\n", QStringLiteral("/abs/:a.jpg")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line.constData());
        ASSERT_TRUE(Import(c.line));
        ASSERT_EQ(reader.imageFiles.size(), 1u);
        EXPECT_EQ(reader.imageFiles[0].path, c.want);
    }
    // A script in a folder whose name starts with ':' takes its pictures from there.
    ASSERT_TRUE(QDir().mkpath(Here(":s")));
    ASSERT_TRUE(reader.Import(Script(":s/s.pto", "i w10 h10 f0 v50 n\"a.jpg\"\n")));
    ASSERT_EQ(reader.imageFiles.size(), 1u);
    EXPECT_EQ(reader.imageFiles[0].path, Here(":s/a.jpg"));
}

// A script without "c " lines still reads its last line as a control point when its
// first word is "c"; elsewhere such a line is not one.
TEST_F(PanoToolsScript, ALastLineOfOtherBlanksIsAControlPoint)
{
    const QByteArray pictures = "i w10 h10 f0 v50 n\"a.jpg\"\ni w10 h10 f0 v50 n\"b.jpg\"\n";
    struct Case
    {
        const char* name;
        QByteArray points;
        size_t matches;
    } cases[] = {
        {"the last line", "c\tn0 N1 x1 y2 X3 Y4", 1},
        {"the last line, ended", "c\tn0\tN1 x1 y2 X3 Y4\n", 1},
        {"not the last line", "c\tn0 N1 x1 y2 X3 Y4\n# end\n", 0},
        {"after a \"c \" line", "c n1 N0 x1 y1 X1 Y1\nc\tn0 N1 x1 y2 X3 Y4\n", 1},
        {"a word that only starts with c", "cp\tn0 N1 x1 y2 X3 Y4\n", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Import(pictures + c.points));
        ASSERT_EQ(reader.matches.size(), c.matches);
    }
    ASSERT_TRUE(Import(pictures + "c\tn0 N1 x1 y2 X3 Y4"));
    ASSERT_EQ(reader.matches.size(), 1u);
    EXPECT_EQ(reader.matches[0]->Image1, 0);
    EXPECT_EQ(reader.matches[0]->Image2, 1);
    EXPECT_EQ(P1(0, 1, 0), 1.0);
    EXPECT_EQ(P1(0, 0, 0), 2.0);
    EXPECT_EQ(P2(0, 1, 0), 3.0);
    EXPECT_EQ(P2(0, 0, 0), 4.0);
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

// A picture listed twice would share one lens between two places, and a project saved
// from it could not be opened again.
TEST_F(PanoToolsScript, APictureListedTwiceRefusesTheScript)
{
    for (const QByteArray& text :
         {QByteArray("i w40 h30 f0 v60 n\"a.jpg\"\ni w40 h30 f0 v60 n\"b.jpg\"\ni w40 h30 f0 v60 n\"sub/../a.jpg\"\n"),
          QByteArray("#-imgfile 40 30 \"a.jpg\"\n#-imgfile 40 30 \"b.jpg\"\n#-imgfile 40 30 \"a.jpg\"\no f0 v60\no f0 v60\no f0 v60\n")})
    {
        SCOPED_TRACE(text.constData());
        EXPECT_FALSE(Import(text));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(QLatin1String("Picture 2 (a.jpg) is picture 0 listed again."))) << errors[0].toStdString();
    }
    EXPECT_TRUE(Import("i w40 h30 f0 v60 n\"a.jpg\"\ni w40 h30 f0 v60 n\"sub/a.jpg\"\n"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PanoToolsScript, SecondImportReplacesTheFirst)
{
    ASSERT_TRUE(Import("i w1 h1 v50 n\"a.jpg\"\ni w1 h1 v50 n\"b.jpg\"\nc n0 N1 x1 y1 X1 Y1\n"));
    ASSERT_TRUE(Import("i w1 h1 v50 n\"c.jpg\"\n"));
    ASSERT_EQ(reader.imageFiles.size(), 1u);
    EXPECT_EQ(reader.imageFiles[0].path, dir.File("c.jpg"));
    EXPECT_EQ(reader.imageParams.size(), 1u);
    EXPECT_TRUE(reader.matches.empty());
}

TEST_F(PanoToolsScript, ValuesNearTheIntegerLimits)
{
    // Crops and picture numbers at the ends of the integer range must neither overflow
    // (the sanitizers abort on that) nor land a point in a real cell.
    ASSERT_TRUE(Import("i w4 h4 v50 S-2147483648,2147483647,-2147483648,2147483647 n\"a.jpg\"\n"
                       "#-imgfile 4 4 \"b.jpg\"\n"
                       "o v50 C2147483647,-2147483648,0,0\n"
                       "c n-2147483648 N0 x1 y1 X1 Y1\n"
                       "c n0 N-2147483648 x1 y1 X1 Y1\n"
                       "c n2147483647 N0 x1 y1 X1 Y1\n"
                       "c n1 N0 x1 y1 X1 Y1\n"));
    EXPECT_EQ(reader.imageParams[0].cropRadius, 2147483647.0f);
    EXPECT_EQ(reader.imageParams[0].cropCentreX, -0.5f);
    EXPECT_EQ(reader.imageParams[1].cropRadius, float(-4294967295 / 2));
    ASSERT_EQ(reader.matches.size(), 1u);
    EXPECT_EQ(reader.matches[0]->Image1, 1);

    // The same numbers once every point number is lowered by one.
    ASSERT_TRUE(Import("i n\"lost.jpg\" w4 h4 v50\n"
                       "i w4 h4 v50 n\"a.jpg\"\n"
                       "i w4 h4 v50 n\"b.jpg\"\n"
                       "c n-2147483648 N1 x1 y1 X1 Y1\n"
                       "c n1 N-2147483648 x1 y1 X1 Y1\n"
                       "c n2 N1 x1 y1 X1 Y1\n"));
    EXPECT_EQ(reader.firstRecordDropped, 1);
    ASSERT_EQ(reader.matches.size(), 1u);
    EXPECT_EQ(reader.matches[0]->Image1, 1);
    EXPECT_EQ(reader.matches[0]->Image2, 0);
}

TEST_F(PanoToolsScript, ManyPicturesFewLinks)
{
    // Ten thousand pictures linked in a chain: the points are kept per linked pair,
    // not in a table of every pair.
    const int n = 10000;
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("i w40 h30 f0 v60 y%1 n\"p%2.jpg\"\n").arg(i % 360).arg(i).toUtf8();
    for (int i = 0; i + 1 < n; ++i)
        text += QStringLiteral("c n%1 N%2 x1 y2 X3 Y4\n").arg(i + 1).arg(i).toUtf8();
    ASSERT_TRUE(Import(text));
    ASSERT_EQ(reader.imageFiles.size(), size_t(n));
    ASSERT_EQ(reader.matches.size(), size_t(n - 1));
    EXPECT_EQ(reader.pointTable.size(), size_t(n - 1));
    EXPECT_EQ(reader.matches[0]->Image1, 1);
    EXPECT_EQ(reader.matches[0]->Image2, 0);
    EXPECT_EQ(reader.matches.back()->Image1, n - 1);
}

TEST_F(PanoToolsScript, OverlongLinesRefuseTheScript)
{
    const qint64 cap = PanoToolsReader::MaxLineLength;
    struct Case
    {
        const char* what;
        QByteArray text;
        bool imported;
    };
    const QByteArray picture("i w4 h4 v50 n\"a.jpg\"\n");
    const Case cases[] = {
        {"comment at the cap", picture + "#" + QByteArray(cap - 1, 'x') + "\n", true},
        {"comment over the cap", picture + "#" + QByteArray(cap, 'x') + "\n", false},
        {"image line over the cap", "i w4 h4 v50 " + QByteArray(cap, 'y') + " n\"a.jpg\"\n", false},
        {"point line over the cap", picture + "i w4 h4 v50 n\"b.jpg\"\nc n0 N1" + QByteArray(cap, ' ') + "x1\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Import(c.text), c.imported);
        if (c.imported)
            continue;
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(QStringLiteral("longer than %1 characters").arg(cap))) << errors[0].toStdString();
    }
}

TEST_F(PanoToolsScript, LensesTheCameraCannotTakeAreRefused)
{
    struct Case
    {
        const char* line; // the picture's lens words
        const char* named; // what the message must name
    };
    const Case refused[] = {
        {"f0 v0", "v0"},
        {"f0", "v0"},
        {"f0 v180", "v180"},
        {"f0 v-20", "v-20"},
        {"f0 vnan", "vnan"},
        {"f0 vinf", "vinf"},
        {"f3 v400", "v400"},
        {"f4 v180", "v180"},
        {"f1 v90", "f1"},
        {"f5 v90", "f5"},
        {"f0 v90 a0.01", "a0.01"},
        {"f0 v90 c-0.002", "c-0.002"},
        {"f0 v90 g1", "g1"},
        {"f0 v90 t0.5", "t0.5"},
        {"f0 v90 TrX0.1", "TrX0.1"},
        {"f0 v90 TrZ-1", "TrZ-1"},
        {"f0 v90 b1", "b1"},
        {"f3 v180 b1.5", "b1.5"},
        // b = 1 leaves no linear term: the lens folds the picture, as for b above 1.
        {"f3 v180 b1", "the distortion b1 folds the picture"},
        {"f2 v180 b1", "the distortion b1 folds the picture"},
        {"f3 v180 b-0.9", "b-0.9"},
        {"f0 v90 ynan", "ynan"},
        {"f2 v180 S0,100,0,100", "crop"},
        // Finite but beyond any lens on a picture of this size.
        {"f0 v1e-30", "v1e-30"},
        {"f0 v1e-45", "v1.4013e-45"},
        {"f3 v0.01", "v0.01"},
        {"f0 v90 b-1e30", "b-1e+30"},
        {"f0 v90 b0.99", "b0.99"},
        {"f0 v90 b-0.6", "b-0.6"},
        {"f0 v90 d1e30 e-1e30", "d1e+30"},
        {"f0 v90 e-1e30", "e-1e+30"},
        {"f3 v180 d2001", "d2001"},
        {"f2 v180 S-2147483648,2147483647,-2147483648,2147483647", "crop circle (radius"},
        {"f2 v180 S0,4000,-20000,-16000", "crop circle (radius"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(Import(QStringLiteral("i w4000 h3000 %1 n\"a.jpg\"\n").arg(QLatin1String(c.line)).toUtf8()));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Panotools import: Picture 0 (a.jpg), line 1: "))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.named))) << errors[0].toStdString();
    }
    // An equirectangular picture must be a whole sphere.
    EXPECT_FALSE(Import("i w4000 h1900 f4 v360 n\"a.jpg\"\n"));
    EXPECT_FALSE(Import("i w4000 h2000 f4 v360 e1 n\"a.jpg\"\n"));
    // A back reference carries the refused value to the next picture too.
    EXPECT_FALSE(Import("i w400 h300 f0 v90 n\"a.jpg\"\ni w400 h300 f0 v=0 a=0 n\"b.jpg\"\ni w400 h300 f0 v=0 g0.1 n\"c.jpg\"\n"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("Picture 2 (c.jpg), line 3"))) << errors[0].toStdString();

    for (const char* line : {"f0 v179.9 b0.5", "f0 v0.5", "f0 v90 b-0.5 d2000 e-1500", "f3 v0.06", "f3 v360 b-0.01", "f2 v190 S100,3900,0,3000 d-5 e3",
                             "f4 v360", "f0 v90 a0 c-0 g0 t0 TrX0 TrY0 TrZ0 Tpy30 Tpp10"})
    {
        SCOPED_TRACE(line);
        const QByteArray size = QByteArray(line).startsWith("f4") ? "w4000 h2000" : "w4000 h3000";
        EXPECT_TRUE(Import("i " + size + " " + line + " n\"a.jpg\"\n"));
        EXPECT_TRUE(errors.isEmpty());
    }
    // Sizes a picture comment leaves out are checked later, against the picture.
    EXPECT_TRUE(Import("#-imgfile 4000\no f4 v360\n"));
}

TEST_F(PanoToolsScript, ControlPointsOffTheirPicturesAreLeftOut)
{
    QStringList logs;
    QObject::connect(reader.Connector(), &ZMessageConnector::logMessage,
                     [&logs](const QString& text, const QVariant&) { logs.append(text); });
    // Pictures of 100 x 50 and 200 x 80; a point may lie a tenth of a side beyond its picture.
    const QByteArray pictures = "i w100 h50 f0 v60 n\"a.jpg\"\ni w200 h80 f0 v60 n\"b.jpg\"\n";
    const struct
    {
        const char* point;
        const char* named; // the coordinate the warning names; null when the point is kept
    } cases[] = {
        {"x0 y0 X200 Y80", nullptr},
        {"x-10 y55 X-20 Y-8", nullptr},
        {"xnan y1 X1 Y1", "xnan"},
        {"x1 yinf X1 Y1", "yinf"},
        {"x1 y1 X-inf Y1", "X-inf"},
        {"x1 y1 X1 Y1e39", "Y"}, // beyond a float: read as infinity, or as 0 and kept
        {"x111 y1 X1 Y1", "x111"},
        {"x1 y-6 X1 Y1", "y-6"},
        {"x1 y1 X221 Y1", "X221"},
        {"x1 y1 X1 Y89", "Y89"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.point);
        logs.clear();
        ASSERT_TRUE(Import(pictures + "c n0 N1 x5 y5 X5 Y5\nc n0 N1 " + c.point + "\n"));
        EXPECT_TRUE(errors.isEmpty());
        ASSERT_EQ(reader.matches.size(), 1u);
        const int kept = reader.matches[0]->points.points1.cols;
        if (!c.named)
        {
            EXPECT_EQ(kept, 2);
            EXPECT_TRUE(logs.isEmpty());
            continue;
        }
        if (kept == 2)
        {
            // A value a float cannot hold may read as 0, which lies on the picture.
            EXPECT_STREQ(c.named, "Y");
            EXPECT_EQ(P2(0, 0, 1), 0.0);
            continue;
        }
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(P1(0, 1, 0), 5.0);
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs[0].contains(QStringLiteral("line 4: "))) << logs[0].toStdString();
        EXPECT_TRUE(logs[0].contains(QLatin1String(c.named))) << logs[0].toStdString();
    }
    // Every point of a pair off its pictures: the pair has no record.
    ASSERT_TRUE(Import(pictures + "c n0 N1 x1000 y5 X5 Y5\n"));
    EXPECT_TRUE(reader.matches.empty());
}

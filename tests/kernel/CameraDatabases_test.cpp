/*
 * Checks two text databases, one giving a camera's crop factor by maker and model, the other a
 * lens type by maker and lens id. Most tests write a small file into a scratch directory, build a
 * database on its path and look rows up, so that each line of the file exercises one parsing or
 * matching rule. The crop factor lookup loads its file by itself, while the lens table answers -1
 * until Load has been called. Both signal a missing entry with -1.
 */
#include "kernel/document/CameraDatabases.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

namespace
{
// The QFile closes when the function returns, which flushes the text before a database opens the
// path.
QString WriteFile(const ScratchDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.File(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}
} // namespace

TEST(CameraDatabases, CameraRowsAndLookup)
{
    ScratchDir dir;
    // Three rows survive: VX-200, VX-20 and VX-3. The others fail for having only two fields, a
    // decimal comma, a fourth field or nothing but blanks. Text after # is cut off and spaces
    // around the number are ignored, as the VX-3 row shows.
    const QString path = WriteFile(dir, QStringLiteral("cameras.txt"),
                                   "# Vantor compacts\r\n"
                                   "Vantor;VX-200;1.613   # 22.3 mm sensor\r\n"
                                   "Vantor;VX-20;4.72\n"
                                   "Vantor Z9;0.79\r\n"
                                   "Vantor;VX-1;1,5\r\n"
                                   "Vantor;VX-4;1.5;extra\r\n"
                                   "   \r\n"
                                   "\r\n"
                                   "Vantor;VX-3; 1.5 #comment\r\n");
    CameraProperties db(path);
    // The model from the picture may be longer than the one in the table. "VX-200 Mark 2" contains
    // both VX-200 and VX-20, and the longer entry must win, giving 1.613 and not 4.72.
    EXPECT_FLOAT_EQ(db.GetCropFactor(QStringLiteral("VANTOR"), QStringLiteral("VX-200 Mark 2")), 1.613f);
    EXPECT_FLOAT_EQ(db.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-20S")), 4.72f);
    EXPECT_FLOAT_EQ(db.GetCropFactor(QStringLiteral("Vantor Imaging"), QStringLiteral("vx-3")), 1.5f);
    EXPECT_EQ(db.GetCropFactor(QStringLiteral("Other"), QStringLiteral("VX-200")), -1.0f);
    EXPECT_EQ(db.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-1")), -1.0f);
    EXPECT_EQ(db.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-4")), -1.0f);
    EXPECT_EQ(db.Entries().size(), 3);
}

TEST(CameraDatabases, LensRowsAndLookup)
{
    ScratchDir dir;
    // The last field is the lens type. A missing, empty or non-numeric one counts as 0, and 1.9 is
    // cut to 1. The final row has too few fields and is dropped, leaving seven of eight.
    const QString path = WriteFile(dir, QStringLiteral("lensid.txt"),
                                   "10 10 77 2.8 2.8;Vantor;Vantor 10mm f/2.8 Fisheye;1\r\n"
                                   "18 55 12;Vantor;Vantor 18-55mm f/3.5-5.6;0\r\n"
                                   "50 50 3;Vantor;Vantor 50mm f/1.8\r\n"
                                   "24 24 9;Vantor;Vantor TS 24mm f/3.5;2\r\n"
                                   "7 7 7;Other;Other 7mm;\r\n"
                                   "8 8 8;Other;Other 8mm;1.9\r\n"
                                   "9 9 9;Other;Other 9mm;fish\r\n"
                                   "1 2;Other\r\n");
    LensIDProperties db(path);
    EXPECT_EQ(db.Find(QStringLiteral("Vantor"), QStringLiteral("10 10 77")), -1); // not loaded yet
    db.Load();
    ASSERT_EQ(db.Entries().size(), 7);
    EXPECT_EQ(db.Find(QStringLiteral("Vantor Imaging"), QStringLiteral("18 55 12")), 0);
    // A part of the stored id is enough: "50 50" finds the row "50 50 3".
    EXPECT_EQ(db.Find(QStringLiteral("Vantor"), QStringLiteral("50 50")), 0);
    EXPECT_EQ(db.Find(QStringLiteral("VANTOR"), QStringLiteral("10 10 77 2.8 2.8")), 1);
    EXPECT_EQ(db.Find(QStringLiteral("Vantor"), QStringLiteral("24 24 9")), 2);
    // An empty id finds nothing through Find, although FindAll with an empty id lists every row of
    // the maker, here four.
    EXPECT_EQ(db.Find(QStringLiteral("Vantor"), QString()), -1);
    EXPECT_EQ(db.FindAll(QStringLiteral("Vantor"), QString()).size(), 4);
    EXPECT_EQ(db.Find(QStringLiteral("Vantor"), QStringLiteral("99")), -1);
    EXPECT_EQ(db.Find(QStringLiteral("Other"), QStringLiteral("7 7 7")), 0);
    EXPECT_EQ(db.Find(QStringLiteral("Other"), QStringLiteral("8 8 8")), 1);
    EXPECT_EQ(db.Find(QStringLiteral("Other"), QStringLiteral("9 9 9")), 0);
}

TEST(CameraDatabases, MissingFilesLeaveEmptyLoadedDatabases)
{
    ScratchDir dir;
    const QString path = dir.File(QStringLiteral("none.txt"));
    CameraProperties cameras(path);
    LensIDProperties lenses(path);
    // This first lookup already loads the missing file, leaving a loaded but empty database.
    EXPECT_EQ(cameras.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-200")), -1.0f);
    lenses.Load();
    EXPECT_EQ(lenses.Find(QStringLiteral("Vantor"), QStringLiteral("1")), -1);
    // Loaded once: a file appearing later is not read.
    WriteFile(dir, QStringLiteral("none.txt"), "Vantor;VX-200;1.6\r\n1;Vantor;L;1\r\n");
    EXPECT_EQ(cameras.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-200")), -1.0f);
    // A second Load does nothing, so rows written in between stay unseen.
    lenses.Load();
    EXPECT_EQ(lenses.Find(QStringLiteral("Vantor"), QStringLiteral("1")), -1);
}

TEST(CameraDatabases, CompiledInDatabases)
{
    // The global objects are shared by the whole process, so their content must not depend on
    // files written by other tests.
    CameraProperties& cameras = CameraProperties::Global();
    cameras.Load();
    EXPECT_GT(cameras.Entries().size(), 100);
    // EXIF texts of real cameras; the lookup ignores case.
    EXPECT_FLOAT_EQ(cameras.GetCropFactor(QStringLiteral("NIKON CORPORATION"), QStringLiteral("NIKON D40")), 1.525f);
    EXPECT_FLOAT_EQ(cameras.GetCropFactor(QStringLiteral("Canon"), QStringLiteral("Canon EOS 5D")), 1.0f);
    // A longer model name is found before a shorter one contained in it.
    EXPECT_FLOAT_EQ(cameras.GetCropFactor(QStringLiteral("NIKON CORPORATION"), QStringLiteral("NIKON D40X")), 1.523f);
    EXPECT_EQ(cameras.GetCropFactor(QStringLiteral("Vantor"), QStringLiteral("VX-200")), -1.0f);

    LensIDProperties& lenses = LensIDProperties::Global();
    lenses.Load();
    // The four Canon lookups cover all lens types, 1, 2 and 0, each found by its id alone.
    EXPECT_EQ(lenses.Find(QStringLiteral("Canon"), QStringLiteral("13 15 15")), 1);
    EXPECT_EQ(lenses.Find(QStringLiteral("Canon"), QStringLiteral("490 8 15")), 1);
    EXPECT_EQ(lenses.Find(QStringLiteral("Canon"), QStringLiteral("94 17 17")), 2);
    EXPECT_EQ(lenses.Find(QStringLiteral("Canon"), QStringLiteral("235 10 22")), 0);
    // The id 13 15 15 gives 1 for Canon but nothing here, as ids mean something only together with
    // the maker.
    EXPECT_EQ(lenses.Find(QStringLiteral("NIKON CORPORATION"), QStringLiteral("13 15 15")), -1);
}

/*
 * Exercises the panorama settings page in its two uses. With an empty path it edits the default
 * preset of the engine; with a project path it loads the panorama, keeps width and height in
 * proportion and rewrites the project file on accept when something changed. The tests write small
 * projects into a scratch folder, drive the child widgets and read single tags back from the file.
 * The default preset is shared by the whole suite, so the fixture saves it before each test and
 * puts it back afterwards.
 */
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ZImage.h"
#include "ZImage/gfl/ZGfl.h"
#include "ZMath/CCamera.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "kernel/document/PanoDef.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UIBlendSettings.h"
#include "ui/settings/UIPanoSettings.h"
#include "ui/settings/ZuiGroupBoxPictureFileFormat.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>

#include <memory>

namespace
{
// Starts the kit and the engine once for all tests of the suite and gives each test its own
// scratch folder with the two pictures that the projects refer to.
class PanoPage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZuiKit::Init(nullptr);
        EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    }
    static void TearDownTestSuite()
    {
        EngineGlobals::Release();
        ZuiKit::Shutdown();
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        // A full copy is kept because the tests write straight into the shared preset, and
        // accepting a page without a project does so too.
        saved = *EngineGlobals::DefaultPreset();
        for (const char* name : {"a.png", "b.png"}) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(qRgb(40, 90, 200));
            ASSERT_TRUE(picture.save(dir.File(QLatin1String(name))));
        }
    }
    void TearDown() override { *EngineGlobals::DefaultPreset() = saved; }

    // A two-picture project with the given output size, percentage, file type and
    // resolution.
    QString Project(const QString& name, int cols, int rows, const QString& percent = QStringLiteral("100"),
                    const QString& type = QStringLiteral("jpg"), const QString& dpi = QStringLiteral("72"))
    {
        // The markers are numbered by the order of the arg calls, not by their place in the text:
        // percentage, columns and rows fill 1 to 3, and the last call fills 4 to 7 in a single
        // pass. The file type is therefore 7 although it comes first in the text.
        const QString text =
            QStringLiteral("<Version><FileModel> 1.31 </FileModel></Version>\n"
                           "<FinalRender><FileType> %7 </FileType><FileCompression> 12 </FileCompression>"
                           "<FileDepth> 8 </FileDepth><DPI> %4 </DPI><BlendMode> 2 </BlendMode>"
                           "<MultibandLevel> -2 </MultibandLevel><Graphcut> 1 </Graphcut>"
                           "<OutputPercent> %1 </OutputPercent><NCols> %2 </NCols><NRows> %3 </NRows>"
                           "</FinalRender>\n"
                           "<Image><FullFilename> %5 </FullFilename></Image>"
                           "<Camera><Model> 0 </Model><Yaw> 0 </Yaw><F> 60 </F></Camera><Color/>\n"
                           "<Image><FullFilename> %6 </FullFilename></Image>"
                           "<Camera><Model> 0 </Model><Yaw> 0.5 </Yaw><F> 60 </F></Camera><Color/>\n")
                .arg(percent)
                .arg(cols)
                .arg(rows)
                .arg(dpi, dir.File(QStringLiteral("a.png")), dir.File(QStringLiteral("b.png")), type);
        QFile f(dir.File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return f.fileName();
    }
    // A file that cannot be opened gives an empty array, the same result as an empty file.
    static QByteArray Bytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A value of the project file's render section.
    static QString Tag(const QString& path, const char* tag)
    {
        // Takes the first element with this exact opening tag and trims the blanks around its
        // value, so an NCols element holding 4000 between spaces gives 4000. A tag that is absent
        // gives an empty string.
        const QString text = QString::fromUtf8(Bytes(path));
        const QString open = QStringLiteral("<%1>").arg(QLatin1String(tag));
        const int at = text.indexOf(open);
        if (at < 0)
            return QString();
        const int end = text.indexOf(QStringLiteral("</%1>").arg(QLatin1String(tag)), at);
        return text.mid(at + open.size(), end - at - open.size()).trimmed();
    }

    template <typename T>
    static T* Child(QWidget& page, const char* name)
    {
        T* w = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QSpinBox* Width(QWidget& page) { return Child<QSpinBox>(page, "spinBoxWidth"); }
    static QSpinBox* Height(QWidget& page) { return Child<QSpinBox>(page, "spinBoxHeight"); }
    static ZuiGroupBoxPictureFileFormat* Format(QWidget& page)
    {
        return Child<ZuiGroupBoxPictureFileFormat>(page, "groupBoxFileFormat");
    }
    static UIBlendSettings* Blend(QWidget& page) { return Child<UIBlendSettings>(page, "groupBoxBlendSetting"); }

    ScratchDir dir;
    PanoDatas saved;
};
} // namespace

TEST_F(PanoPage, SizeLimitsFromTheProject)
{
    // The maximum is the size scaled up to 100 percent: 2000 x 1000 at 50 gives 4000 x 2000. The
    // minimum puts 240 on the longer side and scales the other one, so 3000 x 2000 gives 240 x 160
    // and 2000 x 3000 gives 160 x 240.
    const struct
    {
        int cols, rows;
        const char* percent;
        int wMin, wMax, hMin, hMax;
    } cases[] = {
        {4000, 2000, "100", 240, 4000, 120, 2000},
        {3000, 2000, "100", 240, 3000, 160, 2000},
        {2000, 3000, "100", 160, 2000, 240, 3000},
        {1000, 1000, "100", 240, 1000, 240, 1000},
        {2000, 1000, "50", 240, 4000, 120, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2 at %3").arg(c.cols).arg(c.rows).arg(c.percent).toStdString());
        UIPanoSettings page(Project(QStringLiteral("p.pano"), c.cols, c.rows, QLatin1String(c.percent)));
        ASSERT_NE(page.document(), nullptr);
        EXPECT_TRUE(page.errors().isEmpty());
        EXPECT_EQ(Width(page)->minimum(), c.wMin);
        EXPECT_EQ(Width(page)->maximum(), c.wMax);
        EXPECT_EQ(Height(page)->minimum(), c.hMin);
        EXPECT_EQ(Height(page)->maximum(), c.hMax);
        // The boxes show the panorama's current size.
        EXPECT_EQ(Width(page)->value(), c.cols);
        EXPECT_EQ(Height(page)->value(), c.rows);
    }
}

TEST_F(PanoPage, WidthAndHeightStayInProportion)
{
    // The side that is not typed follows in the ratio of the project, rounded to the nearest
    // pixel. For 3000 x 2000 a width of 1001 gives 667.33 and so 667, and a height of 1001 gives
    // 1501.5 and so 1502.
    const struct
    {
        int cols, rows;
        bool typeWidth;
        int typed, other;
    } cases[] = {
        {4000, 2000, true, 1000, 500},
        {3000, 2000, true, 1001, 667},
        {3000, 2000, false, 1001, 1502},
        {2000, 3000, false, 999, 666},
        // The follower is limited to its own range.
        {4000, 2000, true, 300, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        UIPanoSettings page(Project(QStringLiteral("p.pano"), c.cols, c.rows));
        (c.typeWidth ? Width(page) : Height(page))->setValue(c.typed);
        EXPECT_EQ((c.typeWidth ? Height(page) : Width(page))->value(), c.other);
        // The follower must not feed its rounded value back into the box that was set.
        EXPECT_EQ((c.typeWidth ? Width(page) : Height(page))->value(), c.typed);
    }
}

TEST_F(PanoPage, WithoutAProjectTheDefaultPresetIsEdited)
{
    PanoDatas* defaults = EngineGlobals::DefaultPreset();
    // The width lies within the range of 0 to 4096, the height above it. The box cuts the height
    // to 4096, and the accept further down stores that value, not the 5000.
    defaults->render_width = 1000;
    defaults->render_height = 5000;
    defaults->render_fileType = QStringLiteral("tif");
    defaults->render_fileDepth = 16;
    defaults->render_fileCompression = 2;
    UIPanoSettings page{QString()};
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Panorama"));
    EXPECT_EQ(page.document(), nullptr);
    EXPECT_EQ(Width(page)->minimum(), 0);
    EXPECT_EQ(Width(page)->maximum(), 4096);
    EXPECT_EQ(Height(page)->maximum(), 4096);
    EXPECT_EQ(Width(page)->value(), 1000);
    EXPECT_EQ(Height(page)->value(), 4096);
    EXPECT_EQ(Format(page)->GetExtension(), QStringLiteral("tif"));
    EXPECT_EQ(Format(page)->GetDepth(), 16);
    EXPECT_EQ(Format(page)->GetCompression(), 2);

    Width(page)->setValue(800);
    EXPECT_EQ(Height(page)->value(), 4096) << "no proportion without a panorama";
    // The signal is emitted directly because the blend group reacts to the press of the button,
    // not to its checked state.
    Q_EMIT Child<QRadioButton>(*Blend(page), "radioButtonDiamond")->pressed();
    Format(page)->SelectFormat(QStringLiteral("png"));
    Format(page)->SetCompression(3);
    Format(page)->SetRemoveAlpha(true);
    EXPECT_TRUE(page.pageAccept());
    EXPECT_EQ(defaults->render_width, 800);
    EXPECT_EQ(defaults->render_height, 4096);
    // The cast compares only the blend part of the preset. Size and file format belong to the
    // derived type and are checked one by one.
    EXPECT_EQ(static_cast<const RenderPresetDatas&>(*defaults), UIBlendSettings::SmoothPreset());
    EXPECT_EQ(defaults->render_fileType, QStringLiteral("png"));
    // The depth was 16 for TIFF and is not set again here, so choosing PNG has to bring it to 8.
    EXPECT_EQ(defaults->render_fileDepth, 8);
    EXPECT_EQ(defaults->render_fileCompression, 3);
    EXPECT_TRUE(defaults->render_removeAlpha);

    // Cancel keeps the edits in the form; the next Ok stores them.
    Width(page)->setValue(640);
    // This differs from the general settings page, where rejecting fills the widgets from the
    // record again.
    EXPECT_TRUE(page.pageReject());
    EXPECT_EQ(Width(page)->value(), 640);
    EXPECT_EQ(defaults->render_width, 800);
    EXPECT_TRUE(page.pageAccept());
    EXPECT_EQ(defaults->render_width, 640);

    // Restore shows the factory values; only accepting stores them.
    page.pageRestore();
    EXPECT_EQ(Width(page)->value(), 0);
    EXPECT_EQ(defaults->render_width, 640);
    EXPECT_FALSE(Blend(page)->differsFrom(PanoDatas()));
}

TEST_F(PanoPage, OnlyJpegPngAndTiffAreOfferedAndTheDpiIsHidden)
{
    UIPanoSettings page{QString()};
    auto* list = Child<QComboBox>(*Format(page), "comboBoxFormat");
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    EXPECT_EQ(items, (QStringList{"JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)",
                                  "PNG Portable Network Graphics (*.png)",
                                  "TIFF Tagged Image File Format (*.tif *.tiff)"}));
    // isHidden tells whether the widget itself was hidden. isVisible would be false for every
    // child here, because the page is never shown.
    EXPECT_TRUE(Child<QDoubleSpinBox>(*Format(page), "doubleSpinBoxDPI")->isHidden());
}

TEST_F(PanoPage, AcceptingWithoutAChangeWritesNothing)
{
    const QString path = Project(QStringLiteral("same.pano"), 4000, 2000);
    // The comparison covers the raw bytes, so even a rewrite with equal values but other spacing
    // would fail the test.
    const QByteArray before = Bytes(path);
    {
        UIPanoSettings page(path);
        ASSERT_NE(page.document(), nullptr);
        EXPECT_TRUE(page.pageAccept());
        // The page's panorama takes the size; the preset's size goes back to 0.
        EXPECT_EQ(page.document()->NCols, 4000);
        EXPECT_EQ(page.document()->render_width, 0);
    }
    EXPECT_TRUE(Bytes(path) == before);
}

TEST_F(PanoPage, ChangesThatRewriteTheProject)
{
    // Nothing is edited in either row. The widgets cannot hold the stored value exactly, so
    // accepting finds a difference and writes the normalised one: JPG becomes jpg and 72.5 becomes
    // 72.
    const struct
    {
        const char* what;
        const char* storedType;
        const char* storedDpi;
    } cases[] = {
        // The stored type differs from the listed extension in case only.
        {"type case", "JPG", "72"},
        // The hidden resolution box holds whole numbers only.
        {"fractional resolution", "jpg", "72.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Project(QStringLiteral("changed.pano"), 4000, 2000, QStringLiteral("100"),
                                     QLatin1String(c.storedType), QLatin1String(c.storedDpi));
        const QByteArray before = Bytes(path);
        UIPanoSettings page(path);
        ASSERT_NE(page.document(), nullptr);
        EXPECT_TRUE(page.pageAccept());
        EXPECT_TRUE(Bytes(path) != before);
        EXPECT_EQ(Tag(path, "FileType"), QStringLiteral("jpg"));
        EXPECT_EQ(Tag(path, "DPI").toDouble(), 72.0);
        EXPECT_EQ(Tag(path, "NCols"), QStringLiteral("4000"));
    }
}

TEST_F(PanoPage, NewSizeFormatAndBlendReachTheProject)
{
    const QString path = Project(QStringLiteral("edit.pano"), 4000, 2000);
    {
        UIPanoSettings page(path);
        ASSERT_NE(page.document(), nullptr);
        Width(page)->setValue(1921);
        Q_EMIT Child<QRadioButton>(*Blend(page), "radioButtonDiamond")->pressed();
        Format(page)->SelectFormat(QStringLiteral("tif"));
        Format(page)->SetDepth(16);
        Format(page)->SetCompression(2);
        EXPECT_TRUE(page.pageAccept());
        EXPECT_TRUE(page.errors().isEmpty()) << page.errors().join('\n').toStdString();
    }
    EXPECT_EQ(Tag(path, "NCols"), QStringLiteral("1921"));
    // Half of 1921 is 960.5, rounded to 961. Following that height back would give a width of
    // 1922, so the stored 1921 also shows that the typed side was left alone.
    EXPECT_EQ(Tag(path, "NRows"), QStringLiteral("961"));
    EXPECT_EQ(Tag(path, "FileType"), QStringLiteral("tif"));
    EXPECT_EQ(Tag(path, "FileDepth"), QStringLiteral("16"));
    EXPECT_EQ(Tag(path, "FileCompression"), QStringLiteral("2"));
    EXPECT_EQ(Tag(path, "AlphaDiamond"), QStringLiteral("1"));
    EXPECT_EQ(Tag(path, "Graphcut"), QStringLiteral("0"));

    // The percentage is the new width against the panorama's optimal width, in whole
    // numbers; a panorama that cannot be measured keeps its percentage.
    UIPanoSettings reread(path);
    ASSERT_NE(reread.document(), nullptr);
    int optimal = 0, optimalHeight = 0;
    // The loop takes references, so the cameras of the document itself are refreshed, not copies,
    // before the optimal size is computed from them.
    for (CCamera& camera : reread.document()->cameras)
        camera.Refresh();
    reread.document()->ComputeOptimalSize(optimal, optimalHeight);
    // The expected value comes from the page's own function, whose arithmetic is tested
    // separately. 100 is the percentage the project was written with, which is kept when no
    // optimal width can be found.
    const double percent = UIPanoSettings::OutputPercent(1921, optimal, 100.0f);
    EXPECT_EQ(Tag(path, "OutputPercent").toDouble(), percent);
}

TEST(PanoPagePercent, WholePercentOfTheOptimalWidth)
{
    // The result is cut to a whole number, not rounded: 3999 of 4000 is 99.975 and gives 99, and
    // 1921 of 4000 is 48.025 and gives 48. In the last row 30000000 * 100 is 3000000000, beyond a
    // 32-bit int, so the product must be computed in a wider type.
    const struct
    {
        int width, optimal;
        float current, expected;
    } cases[] = {
        {1921, 4000, 100.0f, 48.0f},
        {4000, 4000, 50.0f, 100.0f},
        {3999, 4000, 100.0f, 99.0f},
        {8000, 4000, 100.0f, 200.0f},
        // Nothing measured: the percentage stays.
        {1921, 0, 75.0f, 75.0f},
        {1921, -1, 75.0f, 75.0f},
        // No overflow on large outputs.
        {30000000, 40000000, 100.0f, 75.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UIPanoSettings::OutputPercent(c.width, c.optimal, c.current), c.expected) << c.width << " " << c.optimal;
}

TEST_F(PanoPage, RestoreWithAProjectTakesTheDefaultsWithinTheRanges)
{
    PanoDatas* defaults = EngineGlobals::DefaultPreset();
    *defaults = PanoDatas();
    defaults->render_fileType = QStringLiteral("png");
    UIPanoSettings page(Project(QStringLiteral("p.pano"), 4000, 2000));
    // The width is moved away from the minimum first, which takes the height to 500, so both
    // checks below need the restore to have done something.
    Width(page)->setValue(1000);
    page.pageRestore();
    // A default size of 0 gives the minimum, and the proportion is not applied.
    EXPECT_EQ(Width(page)->value(), 240);
    EXPECT_EQ(Height(page)->value(), 120);
    EXPECT_EQ(Format(page)->GetExtension(), QStringLiteral("png"));
}

TEST_F(PanoPage, AProjectWithoutPanoramaIsReportedAndLeavesTheDefaultsAlone)
{
    PanoDatas* defaults = EngineGlobals::DefaultPreset();
    defaults->render_width = 777;
    // The answer is armed before the page is built, because the constructor itself shows the
    // message.
    const auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    UIPanoSettings page(dir.File(QStringLiteral("nowhere.pano")));
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Error message"));
    EXPECT_FALSE(page.errors().isEmpty());
    EXPECT_EQ(page.document(), nullptr);
    EXPECT_EQ(Width(page)->maximum(), 4096);
    EXPECT_EQ(Width(page)->value(), 777);
    Width(page)->setValue(100);
    // The page shows the defaults because the project gave no panorama, but accepting must not
    // store the 100 in them: a path was given, so the defaults are not what is being edited.
    EXPECT_TRUE(page.pageAccept());
    EXPECT_EQ(defaults->render_width, 777);
}

TEST_F(PanoPage, AProjectWithoutOutputSizeHasNoProportion)
{
    // Sizes and a percentage of 0 must not be divided by.
    UIPanoSettings page(Project(QStringLiteral("zero.pano"), 0, 0, QStringLiteral("0")));
    ASSERT_NE(page.document(), nullptr);
    // With a size of 0 there is nothing to derive a limit from, so the range is the one used
    // without a project, and the height does not follow the width.
    EXPECT_EQ(Width(page)->maximum(), 4096);
    Width(page)->setValue(1000);
    EXPECT_EQ(Height(page)->value(), 0);
    UIPanoSettings flat(Project(QStringLiteral("flat.pano"), 2000, 1000, QStringLiteral("0")));
    // The size is known here and only the percentage is 0. The limit is then the size itself,
    // without scaling.
    EXPECT_EQ(Width(flat)->maximum(), 2000);
    EXPECT_EQ(Height(flat)->maximum(), 1000);
}

TEST_F(PanoPage, ASizeOfZeroSaysWhatItMeans)
{
    // 0 asks no size (the panorama's own): said as such where the page takes it, and never
    // where the smallest size taken is above it.
    const struct
    {
        const char* what;
        QString path;
        bool zeroTaken;
    } cases[] = {
        {"the defaults", QString(), true},
        {"a project without output size", Project(QStringLiteral("zero.pano"), 0, 0), true},
        {"a project with its size", Project(QStringLiteral("flat.pano"), 2000, 1000), false},
    };
    for (const auto& c : cases)
    {
        UIPanoSettings page(c.path);
        for (QSpinBox* box : {static_cast<QSpinBox*>(Width(page)), static_cast<QSpinBox*>(Height(page))})
        {
            // The special text belongs to the minimum of a spin box, so it may be set only where
            // the range starts at 0. With 2000 x 1000 the ranges start at 240 and 120, and the
            // text would stand for those sizes.
            EXPECT_EQ(box->specialValueText().isEmpty(), !c.zeroTaken) << c.what;
            if (c.zeroTaken)
            {
                box->setValue(0);
                EXPECT_EQ(box->text(), QStringLiteral("automatic")) << c.what;
                EXPECT_TRUE(box->toolTip().contains(QLatin1Char('0'))) << c.what;
            }
            else
                EXPECT_NE(box->text(), QStringLiteral("automatic")) << c.what;
        }
    }
}

TEST_F(PanoPage, AProjectThatCannotBeWrittenIsReported)
{
    const QString path = Project(QStringLiteral("blocked.pano"), 4000, 2000);
    UIPanoSettings page(path);
    ASSERT_NE(page.document(), nullptr);
    // A folder where the file was: nothing can replace it.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    // The size has to change, because accepting an unchanged page writes nothing and no error
    // would come up.
    Width(page)->setValue(2000);
    const auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    // Accepting returns true even though the write failed; the failure is told by the message box
    // and kept in errors().
    EXPECT_TRUE(page.pageAccept());
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Error message"));
    EXPECT_EQ(page.errors().size(), 1);
}

TEST_F(PanoPage, ChosenFormatReachesTheRenderSettingsAndTheWrittenFile)
{
    const struct
    {
        const char* type;
        int depth;
        int level;
        const char* compression; // as the file reports it; null: not checked
    } cases[] = {
        {"tif", 16, 2, "lzw"},
        {"tif", 8, 3, "zip"},
        {"tif", 8, 1, "none"},
        {"png", 16, 7, nullptr},
        {"jpg", 8, 12, nullptr},
    };
    PanoDatas* defaults = EngineGlobals::DefaultPreset();
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.type).arg(c.depth).arg(c.level).toStdString());
        {
            // Each row begins with the preset that the row before stored, so format, depth and
            // level are all set again. The format comes first, since choosing one can change the
            // depth.
            UIPanoSettings page{QString()};
            Format(page)->SelectFormat(QLatin1String(c.type));
            Format(page)->SetDepth(c.depth);
            Format(page)->SetCompression(c.level);
            ASSERT_TRUE(page.pageAccept());
        }
        ASSERT_EQ(defaults->render_fileType, QLatin1String(c.type));
        ASSERT_EQ(defaults->render_fileDepth, c.depth);
        ASSERT_EQ(defaults->render_fileCompression, c.level);

        // What a render does with the settings: the picture is written in that format,
        // depth and level.
        ZImage picture(32, 16, GFL_RGB, defaults->render_fileDepth, true);
        const QString path = dir.File(QStringLiteral("frame.") + defaults->render_fileType);
        picture.Save(path, defaults->render_fileType, defaults->render_fileCompression, QString());
        GflFileInformation info;
        // The index -1 leaves it to GFL to recognise the format from the file.
        ASSERT_EQ(gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info), GFL_NO_ERROR);
        EXPECT_EQ(info.Width, 32);
        EXPECT_EQ(info.BitsPerComponent, c.depth);
        if (c.compression) {
            EXPECT_STREQ(info.CompressionDescription, c.compression);
        }
        // The description compared above belongs to this structure, so it is released only after
        // the last check that reads it.
        gflFreeFileInformation(&info);
    }
}

// A size typed beyond the range stays as typed until the editing ends; then it is refused
// with a word at the field, the box keeps the size it had (not the digits that fitted) and
// the first acceptance after it stops so that the user sees why. A size in the range is
// taken with its other side.
TEST_F(PanoPage, TypedSizeOutsideTheRangeIsRefusedAtTheFieldNotCutToItsFirstDigits)
{
    // The columns are the text typed, whether it goes into the width box, whether it is accepted,
    // the size afterwards and the start of the note. 19920 matters because its first four digits
    // are the valid 1992, and 2500 because its first three, 250, would fit. Both must be refused
    // as a whole. 1992 is the limit itself and is taken.
    const struct
    {
        const char* typed;
        bool width;
        bool taken;
        int width_after, height_after;
        const char* note;
    } cases[] = {
        {"2500", true, false, 1992, 996, "2500 is more than the largest width, 1992 pixels."},
        {"3000", true, false, 1992, 996, "3000 is more than the largest width, 1992 pixels."},
        {"19920", true, false, 1992, 996, "19920 is more than the largest width, 1992 pixels."},
        {"100", true, false, 1992, 996, "100 is less than the smallest width, 240 pixels."},
        {"5000", false, false, 1992, 996, "5000 is more than the largest height, 996 pixels."},
        {"1000", true, true, 1000, 500, ""},
        {"1992", true, true, 1992, 996, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        UIPanoSettings page(Project(QStringLiteral("p.pano"), 1992, 996));
        // The page has to be shown, because the check of the note uses isVisible, which is false
        // for children of a window that is not on screen.
        page.show();
        QSpinBox* box = c.width ? Width(page) : Height(page);
        auto* note = Child<QLabel>(page, "labelSizeNote");
        box->setFocus();
        // The selected digits are replaced by the first key; otherwise the typed ones would be
        // added to the 1992 already there.
        box->selectAll();
        QTest::keyClicks(box, QLatin1String(c.typed));
        // While typing, the digits stay as typed and nothing follows yet.
        EXPECT_EQ(box->text(), QLatin1String(c.typed));
        // This holds for the valid 1000 as well: the value changes only when Return ends the
        // editing.
        EXPECT_EQ(Width(page)->value(), 1992);
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(Width(page)->value(), c.width_after);
        EXPECT_EQ(Height(page)->value(), c.height_after);
        EXPECT_EQ(note->isVisible(), !c.taken);
        if (!c.taken) {
            EXPECT_TRUE(note->text().startsWith(QLatin1String(c.note))) << note->text().toStdString();
            EXPECT_TRUE(note->text().contains(c.width ? QStringLiteral("240 to 1992") : QStringLiteral("120 to 996")))
                << note->text().toStdString();
            // Once stopped, then taken: the file gets the size the box shows.
            EXPECT_FALSE(page.pageAccept());
        }
        // For a refused size this is the second attempt, since only the first one after a refusal
        // is stopped. For a size that was taken it is the first and goes through at once.
        EXPECT_TRUE(page.pageAccept());
        EXPECT_EQ(Tag(dir.File(QStringLiteral("p.pano")), "NCols"), QString::number(c.width_after));
    }
}


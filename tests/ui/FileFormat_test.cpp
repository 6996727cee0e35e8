/*
 * Checks the file format settings group and the format objects behind it. A table states what each
 * format class must report, and the picture-file layer is asked which of them can be written, so
 * the expected list follows the build. Every test gets a new group, drives it through its setters
 * or through child widgets found by object name, and then reads getters, widgets and recorded
 * signals. The two routes differ: several setters stay silent where an operator's action emits
 * Changed(). Compression levels count from 1, with 0 standing for an empty list.
 */
#include "ZImage/GflHelpers.h"
#include "ZImage/gfl/ZGfl.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiWidgetToolHelp.h"
#include "ui/settings/FileFormat.h"
#include "ui/settings/ZuiGroupBoxPictureFileFormat.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QTranslator>
#include <QtCore/QMetaMethod>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include <climits>
#include <memory>

namespace
{
struct FormatCase
{
    const char* className;
    std::function<FileFormat*()> make;
    const char* extension;
    const char* filter;
    int depth;
    int capabilities;
    bool embed;
    int maxSize;
};

// The row order matters: NewGroupListsTheWritableFormatsWithJpegChosen expects the group's list to
// show the writable rows in this same order.
const FormatCase formatCases[] = {
    {"FileFormatEXR", [] { return new FileFormatEXR; }, "exr", "EXR by ILM (*.exr)", 32, 0x184, false, INT_MAX},
    {"FileFormatHDR", [] { return new FileFormatHDR; }, "hdr", "HDR Radiance (*.hdr)", 32, 0x84, false, INT_MAX},
    {"FileFormatJPEG", [] { return new FileFormatJPEG; }, "jpg",
     "JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)", 8, 0xC1, false, INT_MAX},
    {"FileFormatPNG", [] { return new FileFormatPNG; }, "png", "PNG Portable Network Graphics (*.png)", 8, 0x1C3,
     false, INT_MAX},
    {"FileFormatPSD", [] { return new FileFormatPSD; }, "psd", "PSD/PSB Adobe Photoshop (*.psd *.psb)", 8, 0x53, true,
     300000},
    {"FileFormatTIFF", [] { return new FileFormatTIFF; }, "tif", "TIFF Tagged Image File Format (*.tif *.tiff)", 8,
     0x1C3, false, INT_MAX},
    {"FileFormatZRO", [] { return new FileFormatZRO; }, "zro", "Zelvan Raw (*.zro)", 8, 0x103, false, INT_MAX},
};

// Asks the layer directly instead of going through FileFormat, which gives Writable() an
// independent value to be compared with.
bool LayerWrites(const QString& extension)
{
    const QByteArray name = NormaliseGflFormatName(extension).toLatin1();
    return gflFormatIsWritable(gflGetFormatIndexByName(name.constData()));
}

class FileFormats : public ::testing::Test
{
protected:
    // The kit has to be up before the fixture's group is constructed and must outlive it;
    // suite-level set-up and tear-down enclose every fixture object.
    static void SetUpTestSuite() { ZuiKit::Init(nullptr); }
    static void TearDownTestSuite() { ZuiKit::Shutdown(); }

    // Renaming a widget in the group breaks this lookup. EXPECT_NE is used because the ASSERT_
    // macros need a function returning void; after a miss the failure is recorded and the caller
    // receives null.
    template <typename T>
    T* Child(const char* name)
    {
        T* w = group.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* FormatList() { return Child<QComboBox>("comboBoxFormat"); }
    QComboBox* CompressionList() { return Child<QComboBox>("comboBoxComp"); }
    QCheckBox* AlphaBox() { return Child<QCheckBox>("checkBoxRemoveAlphaChannel"); }
    QRadioButton* Depth(int bits)
    {
        return Child<QRadioButton>(bits == 8 ? "radioButton8Bits" : bits == 16 ? "radioButton16Bits" : "radioButton32Bits");
    }
    QStringList Items(QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    FileFormat* Format(const char* key) { return group.Formats().value(QLatin1String(key)); }
    // What the operator does: picks the item of the list.
    void Pick(int index)
    {
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for user interaction,
        // so the signal is sent by hand once the index is in place.
        FormatList()->setCurrentIndex(index);
        Q_EMIT FormatList()->activated(index);
    }

    ZuiGroupBoxPictureFileFormat group;
};
} // namespace

TEST_F(FileFormats, EachFormatDescribesItself)
{
    for (const FormatCase& c : formatCases) {
        SCOPED_TRACE(c.className);
        std::unique_ptr<FileFormat> f(c.make());
        EXPECT_STREQ(f->metaObject()->className(), c.className);
        EXPECT_TRUE(f->inherits("FileFormat"));
        EXPECT_EQ(f->parent(), nullptr);
        EXPECT_EQ(f->extension, QLatin1String(c.extension));
        EXPECT_EQ(f->filter, QLatin1String(c.filter));
        EXPECT_TRUE(f->enabled);
        EXPECT_EQ(f->depth, c.depth);
        EXPECT_EQ(f->capabilities, c.capabilities);
        EXPECT_EQ(f->embed, c.embed);
        EXPECT_FALSE(f->alpha);
        EXPECT_EQ(f->maxWidth, c.maxSize);
        EXPECT_EQ(f->maxHeight, c.maxSize);
        // Whether it can be written comes from the picture-file layer of this build.
        EXPECT_EQ(f->Writable(), LayerWrites(f->extension));
    }
    // EXR and HDR offer 32 bits only.
    FileFormatEXR exr;
    EXPECT_EQ(exr.capabilities & (FileFormat::Depth8 | FileFormat::Depth16), 0);
}

TEST_F(FileFormats, FilterTextsAreTranslatedPerClass)
{
    class OnlyTiff : public QTranslator
    {
    public:
        // Answers for one context only. The null string makes Qt fall back to the source text,
        // which is what the PNG filter must show.
        QString translate(const char* context, const char* source, const char*, int) const override
        {
            if (QLatin1String(context) == QLatin1String("FileFormatTIFF"))
                return QStringLiteral("TIFF (übersetzt)");
            Q_UNUSED(source);
            return QString();
        }
        bool isEmpty() const override { return false; }
    } translator;
    QApplication::installTranslator(&translator);
    // Both objects are built while the translator is installed and read after its removal: the
    // filter text is fixed at construction and does not follow a later change.
    FileFormatTIFF tiff;
    FileFormatPNG png;
    QApplication::removeTranslator(&translator);
    EXPECT_EQ(tiff.filter, QStringLiteral("TIFF (übersetzt)"));
    EXPECT_EQ(png.filter, QStringLiteral("PNG Portable Network Graphics (*.png)"));
}

TEST_F(FileFormats, NewGroupListsTheWritableFormatsWithJpegChosen)
{
    QStringList expected;
    for (const FormatCase& c : formatCases)
        if (LayerWrites(QLatin1String(c.extension)))
            expected << QLatin1String(c.filter);
    // Guards against two empty lists comparing equal.
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(Items(FormatList()), expected);
    // The maker's raw format has no writer in this build: never offered.
    EXPECT_FALSE(Items(FormatList()).contains(QStringLiteral("Zelvan Raw (*.zro)")));

    EXPECT_EQ(group.objectName(), QStringLiteral("ZuiGroupBoxPictureFileFormat"));
    EXPECT_EQ(group.title(), QStringLiteral("Format"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("jpg"));
    EXPECT_EQ(group.GetDepth(), 8);
    // Levels count from 1, so 12 is the last of the twelve JPEG entries: a new group starts at the
    // highest quality.
    EXPECT_EQ(group.GetCompression(), 12);
    EXPECT_TRUE(Depth(8)->isChecked());
    EXPECT_TRUE(Depth(8)->isEnabled());
    EXPECT_FALSE(Depth(16)->isEnabled());
    EXPECT_FALSE(Depth(32)->isEnabled());
    EXPECT_EQ(Child<QLabel>("labelComp")->text(), QStringLiteral("Quality:"));
    EXPECT_EQ(CompressionList()->count(), 12);
    EXPECT_EQ(CompressionList()->currentText(), QStringLiteral("12) Maximum"));
    EXPECT_EQ(CompressionList()->maxVisibleItems(), 15);
    // isHidden() tells whether the widget was hidden explicitly; isVisible() would be false here
    // in any case, because the group is not shown.
    EXPECT_FALSE(Child<QDoubleSpinBox>("doubleSpinBoxDPI")->isHidden());
    EXPECT_EQ(group.GetDpi(), 0);
    EXPECT_FALSE(AlphaBox()->isChecked());
    EXPECT_FALSE(AlphaBox()->isEnabled());
}

TEST_F(FileFormats, ControlsFollowTheChosenFormatsCapabilities)
{
    // The level is the 1-based position of the preselected entry, 0 when there are no items. The
    // alphaBox column does not mirror the 0x100 capability: PSD has 0x53 and an enabled box, EXR
    // has 0x184 and a disabled one.
    const struct
    {
        const char* key;
        bool d8, d16, d32;
        int depth;
        const char* label;
        bool compressionEnabled;
        QStringList items;
        int level;
        bool alphaBox;
    } cases[] = {
        {"png", true, true, false, 8, "Compression:", true,
         {"1) Low", "2) Low", "3) Medium", "4) Medium", "5) High", "6) High", "7) Maximum"}, 7, true},
        {"tif", true, true, false, 8, "Compression:", true, {"None", "LZW", "ZIP"}, 3, true},
        {"psd", true, true, false, 8, "Compression:", false, {"None"}, 1, true},
        {"exr", false, false, true, 32, "Compression:", true, {}, 0, false},
        {"hdr", false, false, true, 32, "Compression:", true, {}, 0, false},
        // Last: the new group starts on JPEG, and asking for the chosen format changes nothing.
        {"jpg", true, false, false, 8, "Quality:", true,
         {"1) Low", "2) Low", "3) Low", "4) Low", "5) Medium", "6) Medium", "7) Medium", "8) High", "9) High",
          "10) Maximum", "11) Maximum", "12) Maximum"},
         12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        FileFormat* f = Format(c.key);
        ASSERT_NE(f, nullptr);
        if (!f->Writable())
            continue;
        // Created anew in each round, before the selection, so the counts below cover exactly one
        // SelectFormat() call.
        QSignalSpy embed(&group, &ZuiGroupBoxPictureFileFormat::updateEmbed);
        QSignalSpy alpha(&group, &ZuiGroupBoxPictureFileFormat::updateAlpha);
        group.SelectFormat(QLatin1String(c.key));
        EXPECT_EQ(group.GetExtension(), QLatin1String(c.key));
        EXPECT_EQ(Depth(8)->isEnabled(), c.d8);
        EXPECT_EQ(Depth(16)->isEnabled(), c.d16);
        EXPECT_EQ(Depth(32)->isEnabled(), c.d32);
        EXPECT_EQ(group.GetDepth(), c.depth);
        EXPECT_EQ(Child<QLabel>("labelComp")->text(), QLatin1String(c.label));
        EXPECT_EQ(Child<QLabel>("labelComp")->isEnabled(), c.compressionEnabled);
        EXPECT_EQ(CompressionList()->isEnabled(), c.compressionEnabled);
        EXPECT_EQ(Items(CompressionList()), c.items);
        EXPECT_EQ(group.GetCompression(), c.level);
        EXPECT_EQ(AlphaBox()->isEnabled(), c.alphaBox);
        ASSERT_EQ(embed.count(), 1);
        EXPECT_EQ(embed[0][0].toBool(), f->embed);
        // The first argument is the current setting, the second the capability: for PSD 0x53 &
        // 0x10 is 0x10, hence true, for PNG 0x1C3 & 0x10 is 0, hence false.
        EXPECT_EQ(embed[0][1].toBool(), bool(f->capabilities & 0x10));
        ASSERT_EQ(alpha.count(), 1);
        EXPECT_EQ(alpha[0][0].toBool(), false);
        EXPECT_EQ(alpha[0][1].toBool(), bool(f->capabilities & 0x100));
    }
}

TEST_F(FileFormats, SelectingByExtension)
{
    // The names alternate between TIFF and JPEG, so each call from the first on is a real change
    // and brings the format's default level, 3 or 12. The last one leaves JPEG chosen for the
    // checks that follow.
    for (const char* name : {"TIFF", "JPEG", "tif", "jpeg", "Tif", "jpg"}) {
        SCOPED_TRACE(name);
        group.SelectFormat(QLatin1String(name));
        const bool tiff = QLatin1String(name).startsWith(QLatin1String("t"), Qt::CaseInsensitive);
        EXPECT_EQ(group.GetExtension(), QLatin1String(tiff ? "tif" : "jpg"));
        EXPECT_EQ(group.GetCompression(), tiff ? 3 : 12);
    }

    // Asking for the format already chosen keeps the controls as they are.
    group.SetCompression(5);
    group.SelectFormat(QStringLiteral("JPG"));
    EXPECT_EQ(group.GetCompression(), 5);

    // Unknown extensions and levels outside the list change nothing.
    group.SelectFormat(QStringLiteral("bmp"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("jpg"));
    for (int level : {0, 13, -1}) {
        group.SetCompression(level);
        EXPECT_EQ(group.GetCompression(), 5) << level;
    }
    group.SetDepth(24);
    EXPECT_EQ(group.GetDepth(), 8);
    // A depth the format does not offer is still ticked when asked for.
    group.SetDepth(16);
    // GetDepth() reports the ticked button even when that button is disabled, so its result does
    // not prove that the format offers the depth.
    EXPECT_EQ(group.GetDepth(), 16);
}

TEST_F(FileFormats, PhotoshopLargeDocumentsShareTheItem)
{
    if (!Format("psd")->Writable())
        GTEST_SKIP() << "no Photoshop writer in this build";
    group.SelectFormat(QStringLiteral("psd"));
    const int item = FormatList()->currentIndex();
    // Same format object and same list item, yet the call is not ignored: the requested extension
    // is remembered for GetExtension(), while the key in Formats() remains "psd".
    group.SelectFormat(QStringLiteral("PSB"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("psb"));
    EXPECT_EQ(FormatList()->currentIndex(), item);
    EXPECT_TRUE(group.CanRemoveAlpha());
    EXPECT_EQ(group.Formats().key(Format("psd")), QStringLiteral("psd"));
    group.SelectFormat(QStringLiteral("psd"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("psd"));
    EXPECT_EQ(FormatList()->currentIndex(), item);
    // Nothing but "None" to choose, and no choice.
    EXPECT_FALSE(CompressionList()->isEnabled());
    EXPECT_EQ(group.GetCompression(), 1);
}

TEST_F(FileFormats, EmptyCompressionListOfFloatFormats)
{
    if (!Format("exr")->Writable())
        GTEST_SKIP() << "no EXR writer in this build";
    group.SelectFormat(QStringLiteral("exr"));
    EXPECT_EQ(group.GetCompression(), 0);
    // With no entries the valid range is empty, so even level 1 is refused.
    group.SetCompression(1);
    EXPECT_EQ(group.GetCompression(), 0);
    EXPECT_TRUE(Depth(32)->isChecked());
}

TEST_F(FileFormats, DisabledFormatsStayAway)
{
    // Covers upper case, a format that was not listed to begin with and a name that belongs to no
    // format. Where EXR and HDR were listed, removing them moves JPEG from index 2 to 0, yet it
    // stays chosen.
    for (const char* e : {"hdr", "PSD", "exr", "zro", "nothing"})
        group.DisableFormat(QLatin1String(e));
    EXPECT_EQ(Items(FormatList()),
              (QStringList{"JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)",
                           "PNG Portable Network Graphics (*.png)", "TIFF Tagged Image File Format (*.tif *.tiff)"}));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("jpg"));
    // A disabled format leaves the list but remains in Formats() with its flag cleared, so the
    // lookup still works while selecting it changes nothing.
    EXPECT_FALSE(Format("exr")->enabled);
    group.SelectFormat(QStringLiteral("exr"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("jpg"));
    EXPECT_EQ(group.GetDepth(), 8);

    // The chosen format survives the removal of another one.
    group.SelectFormat(QStringLiteral("png"));
    group.DisableFormat(QStringLiteral("tiff"));
    EXPECT_EQ(group.GetExtension(), QStringLiteral("png"));
    EXPECT_EQ(FormatList()->count(), 2);
}

TEST_F(FileFormats, EveryFormatDisabledLeavesNoChoice)
{
    for (const char* e : {"exr", "hdr", "jpg", "png", "psd", "tif", "zro"})
        group.DisableFormat(QLatin1String(e));
    EXPECT_EQ(FormatList()->count(), 0);
    // With nothing chosen the getters fall back to an empty string and false, and a later
    // SelectFormat() does not bring a disabled format back.
    EXPECT_EQ(group.GetExtension(), QString());
    EXPECT_FALSE(group.CanRemoveAlpha());
    EXPECT_FALSE(group.RemoveAlpha());
    group.SelectFormat(QStringLiteral("png"));
    EXPECT_EQ(group.GetExtension(), QString());
}

TEST_F(FileFormats, RemoveAlphaBoxDrivesTheAlphaCapability)
{
    group.SelectFormat(QStringLiteral("png"));
    FileFormat* png = Format("png");
    // Ticking the box clears 0x100 on the chosen format object itself: 0x1C3 becomes 0xC3.
    // Unticking it further down sets the bit again.
    AlphaBox()->setChecked(true);
    EXPECT_EQ(png->capabilities & 0x100, 0);
    EXPECT_TRUE(group.RemoveAlpha());
    {
        QSignalSpy alpha(&group, &ZuiGroupBoxPictureFileFormat::updateAlpha);
        group.UpdateFormatControls(png);
        ASSERT_EQ(alpha.count(), 1);
        EXPECT_FALSE(alpha[0][0].toBool());
        EXPECT_FALSE(alpha[0][1].toBool());
    }
    // The tick survives a change to another format that can drop alpha.
    group.SelectFormat(QStringLiteral("tif"));
    EXPECT_TRUE(AlphaBox()->isChecked());
    // Back to PNG first: the box acts on the format chosen at that moment, and it is PNG's bit
    // that is checked.
    group.SelectFormat(QStringLiteral("png"));
    AlphaBox()->setChecked(false);
    EXPECT_EQ(png->capabilities & 0x100, 0x100);

    // The host's setter leaves the capability alone.
    group.SetRemoveAlpha(true);
    EXPECT_TRUE(group.RemoveAlpha());
    EXPECT_EQ(png->capabilities & 0x100, 0x100);

    for (const char* other : {"jpg", "exr", "hdr"}) {
        SCOPED_TRACE(other);
        // Each round begins with an enabled, ticked box, so the checks below show that the change
        // of format itself drops the tick.
        group.SelectFormat(QStringLiteral("png"));
        group.SetRemoveAlpha(true);
        group.SelectFormat(QLatin1String(other));
        if (!Format(other)->Writable())
            continue;
        EXPECT_FALSE(AlphaBox()->isChecked());
        EXPECT_FALSE(AlphaBox()->isEnabled());
        EXPECT_FALSE(group.RemoveAlpha());
        group.SetRemoveAlpha(true);
        EXPECT_FALSE(group.RemoveAlpha());
    }
}

TEST_F(FileFormats, ChangedSignal)
{
    QSignalSpy changed(&group, &ZuiGroupBoxPictureFileFormat::Changed);
    group.SetDpi(300);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(group.GetDpi(), 300);
    // The value is cut to a whole number, not rounded: 299.99 gives 299.
    Child<QDoubleSpinBox>("doubleSpinBoxDPI")->setValue(299.99);
    EXPECT_EQ(group.GetDpi(), 299);
    changed.clear();

    // Looked up by text because the index depends on which formats the build can write. findText()
    // gives -1 on a miss, which must not reach Pick().
    const int tif = FormatList()->findText(QStringLiteral("TIFF Tagged Image File Format (*.tif *.tiff)"));
    ASSERT_GE(tif, 0);
    Pick(tif);
    // A pick that changes the format emits Changed() twice, a repeated pick once, so listeners
    // must cope with several signals for one action.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(group.GetExtension(), QStringLiteral("tif"));
    EXPECT_EQ(group.GetDpi(), 299) << "the resolution survives a change of format";
    changed.clear();
    Pick(tif);
    EXPECT_EQ(changed.count(), 1);
    changed.clear();

    // None of these changes made from code emits Changed(), unlike SetDpi() above. The compression
    // index really moves, from 1 to 0, so the silence is not due to an unchanged value.
    group.SelectFormat(QStringLiteral("png"));
    group.SetCompression(2);
    CompressionList()->setCurrentIndex(0);
    AlphaBox()->setChecked(true);
    EXPECT_EQ(changed.count(), 0);
    // click() acts as the operator would. Two buttons change state, 8 off and 16 on, but only one
    // signal may come out.
    Depth(16)->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(group.GetDepth(), 16);
}

TEST_F(FileFormats, DpiControlsHideTogether)
{
    group.SetDpiVisible(false);
    EXPECT_TRUE(Child<QLabel>("labelDPI")->isHidden());
    EXPECT_TRUE(Child<QDoubleSpinBox>("doubleSpinBoxDPI")->isHidden());
    group.SetDpiVisible(true);
    EXPECT_FALSE(Child<QLabel>("labelDPI")->isHidden());
    EXPECT_FALSE(Child<QDoubleSpinBox>("doubleSpinBoxDPI")->isHidden());
}

TEST_F(FileFormats, InfoButtonShowsTheLimits)
{
    group.show();
    ZuiWidgetToolHelp* help = group.Help();
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->isVisible());
    Child<QToolButton>("toolButtonInfo")->click();
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), QStringLiteral("File Format Limits"));
    auto* title = help->findChild<QLabel*>(QStringLiteral("labelTitle"));
    auto* text = help->findChild<QLabel*>(QStringLiteral("labelHelp"));
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->text(), QStringLiteral("File Format Limits"));
    // Counts opening tags only, as "</TR>" does not contain "<TR>": the table has three rows. The
    // TIFF row is the last, since the text checked below runs on to the closing table tag.
    EXPECT_EQ(text->text().count(QStringLiteral("<TR>")), 3);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("<TABLE width='100%' cellpadding='1' border='1'>")));
    EXPECT_TRUE(text->text().contains(
        QStringLiteral("<TD width='64'><FONT size='+1' ><b>TIFF</b></FONT></TD><TD>TIFF is limited by the disk "
                       "storage available but should not, anyway, exceed 2 gigabytes.</TD></TR></TABLE>")));
    help->hide();
}

TEST_F(FileFormats, SignalsAndSlotsOfTheGroup)
{
    const QMetaObject* meta = group.metaObject();
    QStringList own;
    // methodOffset() skips what is inherited, leaving the group's own signals and slots, signals
    // first. Adding, renaming or reordering one makes the comparison fail.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        own << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(own, (QStringList{"Changed()", "updateEmbed(bool,bool)", "updateAlpha(bool,bool)",
                                "on_comboBoxFormat_activated(int)", "on_checkBoxRemoveAlphaChannel_stateChanged(int)"}));
}

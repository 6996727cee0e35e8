/*
 * Drives the two settings pages, one for the application's encoding rules and one for a project's
 * render settings, by setting their widgets and comparing the record behind them. The fixture
 * registers its own rules object as the global one, so a rules page shows that object and
 * pageAccept writes to it. The render page edits the project it is given and turns to the global
 * rules in pageRestore. Values must be set before a page is built, because it takes them over at
 * that point. Some tests call the page methods directly, others go through ZuiDialogSettings and
 * its buttons.
 */
#include "DAzido/ZSettingsManager.h"
#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UIRenderSettings.h"
#include "ui/settings/UIVideoSettings.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <memory>

namespace
{
class VideoPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZuiKit::Init(nullptr);
        VideoModule::Init();
        ASSERT_NE(VideoModule::PresetTable(), nullptr);
        // The tests count on this size. The preset list has two group rows followed by the table,
        // so preset n sits in row n + 2, and row 7 is the last one, for preset 5.
        ASSERT_EQ(VideoModule::PresetTable()->size(), 6);
        VideoOutputRules::SetGlobal(&global);
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("VideoPagesTest"));
        // User settings outlive the process, so values left by an earlier run are dropped before a
        // test reads or writes the store.
        store->settings().clear();
    }
    void TearDown() override
    {
        // The registered object is a member of this fixture and dies with it, so the global
        // pointer is cleared before that happens.
        VideoOutputRules::SetGlobal(nullptr);
        VideoModule::Shutdown();
        ZuiKit::Shutdown();
    }

    template <typename T>
    static T* Child(QWidget& page, const char* name)
    {
        // The lookup goes by object name and type together, so a widget that was renamed or
        // changed its class is reported with the name that was asked for. EXPECT is used because
        // ASSERT returns without a value and would not compile in a function that returns a
        // pointer.
        T* w = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QComboBox* Combo(QWidget& page, const char* name) { return Child<QComboBox>(page, name); }
    static QCheckBox* Box(QWidget& page, const char* name) { return Child<QCheckBox>(page, name); }

    VideoOutputRules global;
    std::unique_ptr<ZSettingsManager> store;
};

QStringList Items(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

// Shows `dialog`, clicks its Ok button with a message box answered, and reports whether the
// dialog stayed open and what the box said; then closes the dialog with Cancel.
struct Refusal
{
    bool stayedOpen = false;
    int boxes = 0;
    QString text;
};

// The answer has to be armed before the click, since the message box is modal and the click
// returns only once the box is closed. The results are copied before Cancel is clicked, because
// Cancel closes the dialog and isVisible would then be false for a refused Ok as well.
Refusal OkRefused(ZuiDialogSettings& dialog)
{
    Refusal r;
    ExecWith(dialog, [&] {
        auto seen = AnswerNextMessageBox(QMessageBox::Ok);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        r.stayedOpen = dialog.isVisible();
        r.boxes = seen->count;
        r.text = seen->text;
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    return r;
}
}

// Encoding rules page

TEST_F(VideoPagesTest, RulesPageOffersTheTwoGroupsAndEveryPreset)
{
    UIVideoSettings page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Render"));
    // The row order matters as much as the texts, because the other tests choose rules by row
    // number: the two groups come first, then the presets in table order.
    QStringList expected{QStringLiteral("Best of H.264"), QStringLiteral("Best of BD H.264")};
    for (const OutputPreset& p : *VideoModule::PresetTable())
        expected.append(p.name);
    EXPECT_EQ(Items(Combo(page, "comboBoxPresetRule")), expected);
    EXPECT_EQ(Items(Combo(page, "comboBoxStandardRule")),
              (QStringList{QStringLiteral("as original video"), QStringLiteral("as preset")}));
    EXPECT_EQ(Items(Combo(page, "comboBoxFpsRule")),
              (QStringList{QStringLiteral("as original video"), QStringLiteral("as preset")}));
    EXPECT_EQ(Items(Combo(page, "comboBoxAspectRatio")),
              (QStringList{QStringLiteral("keep in display info"), QStringLiteral("keep in pixel size"),
                           QStringLiteral("do not keep")}));
}

TEST_F(VideoPagesTest, RulesAreShownAndReadBackThroughTheirItems)
{
    // The number of presets picks the row: one preset n gives row n + 2, two give row 1, none or
    // three give row 0. Accepting writes back what the row stands for, so {0, 3} is shown as row 1
    // and comes back as {4, 5}, and {0, 1, 2} comes back as {0, 1, 2, 3}. In the shown fields, -1
    // means that no row is selected.
    const struct
    {
        const char* what;
        QList<int> presets;
        int standard, framerate, aspect;
        int shownPreset, shownStandard;
        QList<int> stored;
        int storedStandard;
    } cases[] = {
        {"the BD pair", {4, 5}, 1, 1, 2, 1, 1, {4, 5}, 1},
        {"any pair", {0, 3}, 0, 0, 0, 1, 0, {4, 5}, 0},
        {"no preset", {}, 0, 0, 0, 0, 0, {0, 1, 2, 3}, 0},
        {"three presets", {0, 1, 2}, 0, 0, 0, 0, 0, {0, 1, 2, 3}, 0},
        {"one preset", {5}, 0, 1, 1, 7, 0, {5}, 0},
        // Values without an item show none and keep what was stored; an unknown preset
        // falls back to presets the table holds.
        {"unknown preset and standard", {9}, 5, 0, 0, -1, -1, {0, 1, 2, 3}, 5},
        {"negative preset", {-1}, 0, 0, 0, -1, 0, {0, 1, 2, 3}, 0},
    };
    for (const auto& c : cases) {
        // pageAccept of the previous case wrote into this object, so each case starts from the
        // defaults again.
        global = VideoOutputRules();
        global.presets = c.presets;
        global.standard = c.standard;
        global.framerate = c.framerate;
        global.aspectRatio = c.aspect;
        UIVideoSettings page;
        EXPECT_EQ(Combo(page, "comboBoxPresetRule")->currentIndex(), c.shownPreset) << c.what;
        EXPECT_EQ(Combo(page, "comboBoxStandardRule")->currentIndex(), c.shownStandard) << c.what;
        EXPECT_EQ(Combo(page, "comboBoxFpsRule")->currentIndex(), c.framerate) << c.what;
        EXPECT_EQ(Combo(page, "comboBoxAspectRatio")->currentIndex(), c.aspect) << c.what;
        EXPECT_TRUE(page.pageAccept());
        EXPECT_EQ(global.presets, c.stored) << c.what;
        EXPECT_EQ(global.standard, c.storedStandard) << c.what;
        EXPECT_EQ(global.framerate, c.framerate) << c.what;
        EXPECT_EQ(global.aspectRatio, c.aspect) << c.what;
    }
}

TEST_F(VideoPagesTest, RulesPageKeepsAtLeastOneOutputOnceTheUserClicked)
{
    UIVideoSettings page;
    QCheckBox* mp4 = Box(page, "checkBoxMp4");
    QCheckBox* frames = Box(page, "checkBoxFrames");
    ASSERT_TRUE(mp4->isChecked());
    ASSERT_FALSE(frames->isChecked());
    // Mp4 is the only output here, so clearing it turns Frames on, and clearing Frames then turns
    // Mp4 back on. The third click adds Frames while Mp4 is on, which leaves both checked: the
    // rule only acts when the last output goes.
    mp4->click();
    EXPECT_FALSE(mp4->isChecked());
    EXPECT_TRUE(frames->isChecked());
    frames->click();
    EXPECT_TRUE(mp4->isChecked());
    EXPECT_FALSE(frames->isChecked());
    frames->click();
    EXPECT_TRUE(frames->isChecked());
    EXPECT_TRUE(mp4->isChecked());
    page.pageAccept();
    EXPECT_TRUE(global.outputMp4);
    EXPECT_TRUE(global.outputFrames);
}

TEST_F(VideoPagesTest, RulesPageShowsARecordWithoutOutputsAsItIs)
{
    global.outputMp4 = false;
    global.outputFrames = false;
    UIVideoSettings page;
    EXPECT_FALSE(Box(page, "checkBoxMp4")->isChecked());
    EXPECT_FALSE(Box(page, "checkBoxFrames")->isChecked());
    Box(page, "checkBoxMp4")->setChecked(true);
    // Rejecting puts the stored false back into Mp4. That clears the last checked box, so Frames
    // comes on just as it does after a user's click, although the record has both outputs off.
    page.pageReject();
    EXPECT_FALSE(Box(page, "checkBoxMp4")->isChecked());
    EXPECT_TRUE(Box(page, "checkBoxFrames")->isChecked());
}

TEST_F(VideoPagesTest, RulesPageRestoresTheBuiltInDefaultsOnlyWhenAccepted)
{
    global.presets = {4, 5};
    global.standard = 1;
    global.framerate = 1;
    global.aspectRatio = 2;
    global.outputMp4 = false;
    global.outputFrames = true;
    const VideoOutputRules before = global;

    UIVideoSettings page;
    // Restoring changes the widgets alone. The reject that follows fills them from the untouched
    // record again, which brings back row 1 for {4, 5}.
    page.pageRestore();
    EXPECT_EQ(Combo(page, "comboBoxPresetRule")->currentIndex(), 0);
    EXPECT_TRUE(Box(page, "checkBoxMp4")->isChecked());
    EXPECT_FALSE(Box(page, "checkBoxFrames")->isChecked());
    page.pageReject();
    EXPECT_EQ(global, before);
    EXPECT_EQ(Combo(page, "comboBoxPresetRule")->currentIndex(), 1);

    page.pageRestore();
    page.pageAccept();
    // Row 0 is written as {0, 1, 2, 3}, so this equality also ties the default presets of a new
    // record to the first group.
    EXPECT_EQ(global, VideoOutputRules());
}

TEST_F(VideoPagesTest, RulesAcceptedAreReadBackAtTheNextStartAndCopiedByNewProjects)
{
    UIVideoSettings page;
    // Row 4 is preset 2, after the two group rows.
    Combo(page, "comboBoxPresetRule")->setCurrentIndex(4);
    Combo(page, "comboBoxAspectRatio")->setCurrentIndex(1);
    Box(page, "checkBoxFrames")->setChecked(true);
    ZuiDialogSettings dialog;
    dialog.setPages({&page});
    EXPECT_EQ(ExecWith(dialog, [&] { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }),
              QDialog::Accepted);
    // The page is a local variable and the dialog, declared after it, is destroyed first. A Qt
    // parent deletes its children, so the page must leave the dialog before that.
    page.setParent(nullptr);
    EXPECT_EQ(global.presets, QList<int>{2});

    // A project copies the global rules when it is constructed, so it has to be made after the
    // dialog was accepted.
    const VideoProject project;
    EXPECT_EQ(project.rules, global);

    global.Save(store.get());
    // A second manager with the same scope and names stands for the next start of the program. The
    // record it loads into begins with preset 1, which is neither the default nor the saved value,
    // so a match on {2} has to come from Load.
    ZSettingsManager reopened(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("VideoPagesTest"));
    VideoOutputRules next;
    next.presets = {1};
    next.Load(&reopened);
    EXPECT_EQ(next, global);
    EXPECT_TRUE(next.outputFrames);
    EXPECT_EQ(next.aspectRatio, 1);
}

// Render settings page

namespace
{
// A project with values that differ from the global defaults. The videos are given in reverse, and
// the project sorts them by path, so cam1 has index 0. The constructor of the project copies the
// global rules first, and only the presets and the standard are then replaced, so the other rules
// follow whatever the test put into global beforehand.
struct RenderProject
{
    RenderProject()
    {
        project.SetVideos({QStringLiteral("/rig/cam2.MP4"), QStringLiteral("/rig/cam1.MP4")});
        project.AddPano(QStringLiteral("/rig/ref.pano"));
        project.SetCurrentPano(QStringLiteral("/rig/ref.pano"));
        project.SetPanoOutput(QStringLiteral("/rig/ref.pano"), QStringLiteral("/out/stitched.mp4"));
        project.rules.presets = {3};
        project.rules.standard = 1;
    }
    VideoProject project;
};
}

TEST_F(VideoPagesTest, RenderPageShowsTheProjectsOwnValues)
{
    global.presets = {4, 5};
    RenderProject r;
    UIRenderSettings page(&r.project);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Render settings"));
    EXPECT_EQ(Items(Combo(page, "comboBoxAudioSource")), (QStringList{QStringLiteral("cam1.MP4"), QStringLiteral("cam2.MP4")}));
    EXPECT_EQ(Combo(page, "comboBoxAudioSource")->currentIndex(), 0);
    // Row 5 is the project's preset 3. The global pair {4, 5} would have been row 1.
    EXPECT_EQ(Combo(page, "comboBoxPresetRule")->currentIndex(), 5);
    EXPECT_EQ(Combo(page, "comboBoxStandardRule")->currentIndex(), 1);
    auto* file = Child<ZuiWidgetFileBrowser>(page, "widgetVideoFile");
    EXPECT_EQ(file->path(), QStringLiteral("/out/stitched.mp4"));
    EXPECT_EQ(file->mode(), int(ZuiWidgetFileBrowser::SaveFile));
    EXPECT_EQ(file->caption(), QStringLiteral("Video output file"));
    EXPECT_EQ(file->filter(), QStringLiteral("Video (*.mp4)"));
}

TEST_F(VideoPagesTest, RenderPageWritesRulesSourceAndOutputIntoTheProject)
{
    // The ending is compared with case: .MP4 does not count as .mp4, so /out/upper.MP4 becomes
    // /out/upper.MP4.mp4, while /out/kept.mp4 stays as typed.
    const struct
    {
        const char* typed;
        const char* stored;
    } names[] = {
        {"/out/name", "/out/name.mp4"},
        {"/out/upper.MP4", "/out/upper.MP4.mp4"},
        {"/out/kept.mp4", "/out/kept.mp4"},
    };
    for (const auto& n : names) {
        RenderProject r;
        UIRenderSettings page(&r.project);
        Combo(page, "comboBoxAudioSource")->setCurrentIndex(1);
        Combo(page, "comboBoxPresetRule")->setCurrentIndex(1);
        Combo(page, "comboBoxFpsRule")->setCurrentIndex(1);
        Box(page, "checkBoxFrames")->setChecked(true);
        Box(page, "checkBoxMp4")->setChecked(false);
        auto* file = Child<ZuiWidgetFileBrowser>(page, "widgetVideoFile");
        file->lineEdit()->setText(QString::fromLatin1(n.typed));
        EXPECT_TRUE(page.pageAccept()) << n.typed;
        EXPECT_EQ(r.project.GetAudioSource(), 1);
        EXPECT_EQ(r.project.rules.presets, (QList<int>{4, 5}));
        EXPECT_EQ(r.project.rules.framerate, 1);
        // The standard was not touched on the page, so the project's own value has to survive the
        // accept.
        EXPECT_EQ(r.project.rules.standard, 1);
        EXPECT_TRUE(r.project.rules.outputFrames);
        EXPECT_FALSE(r.project.rules.outputMp4);
        EXPECT_EQ(r.project.GetPanoOutput(QStringLiteral("/rig/ref.pano")), QString::fromLatin1(n.stored));
        // The completed name is also put back into the edit field, so the user sees the path that
        // was stored.
        EXPECT_EQ(file->lineEdit()->text(), QString::fromLatin1(n.stored));
    }
}

TEST_F(VideoPagesTest, RenderPageRefusesAnEmptyNameOrNoOutputAndKeepsTheDialogOpen)
{
    // The blank name shows that spaces count as empty and that a name is required even when only
    // frames are written. In the last case both boxes stay off, so this page, unlike the rules
    // page, leaves the missing output to be refused at Ok.
    const struct
    {
        const char* what;
        const char* name;
        bool mp4, frames;
        const char* message;
    } cases[] = {
        {"empty name", "", true, false, "Please give the name of the output video file."},
        {"blank name", "   ", false, true, "Please give the name of the output video file."},
        {"no output", "/out/x.mp4", false, false, "Nothing would be rendered: choose Mp4, Frames or both."},
    };
    for (const auto& c : cases) {
        RenderProject r;
        const VideoProject before = r.project;
        auto* page = new UIRenderSettings(&r.project);
        // These two values differ from the project's, so a page that wrote some fields before
        // checking the others would be caught by the comparisons below.
        Combo(*page, "comboBoxAudioSource")->setCurrentIndex(1);
        Combo(*page, "comboBoxPresetRule")->setCurrentIndex(0);
        Box(*page, "checkBoxMp4")->setChecked(c.mp4);
        Box(*page, "checkBoxFrames")->setChecked(c.frames);
        Child<ZuiWidgetFileBrowser>(*page, "widgetVideoFile")->lineEdit()->setText(QString::fromLatin1(c.name));
        ZuiDialogSettings dialog;
        dialog.setPages({page});
        const Refusal refusal = OkRefused(dialog);
        EXPECT_TRUE(refusal.stayedOpen) << c.what;
        EXPECT_EQ(refusal.boxes, 1) << c.what;
        EXPECT_EQ(refusal.text, QString::fromLatin1(c.message)) << c.what;
        // Nothing was written before the refusal.
        EXPECT_EQ(r.project.rules, before.rules) << c.what;
        EXPECT_EQ(r.project.GetAudioSource(), 0) << c.what;
        EXPECT_EQ(r.project.panoOutputs, before.panoOutputs) << c.what;
    }
}

TEST_F(VideoPagesTest, RenderPageRestoresTheApplicationsRulesOnly)
{
    global.presets = {4, 5};
    global.outputFrames = true;
    global.outputMp4 = false;
    RenderProject r;
    UIRenderSettings page(&r.project);
    Combo(page, "comboBoxAudioSource")->setCurrentIndex(1);
    // Only the rules come from global: preset row 1 and standard 0 replace the project's row 5 and
    // 1. The audio source and the output file have no global counterpart and keep what the page
    // shows, and the project itself still holds {3} because nothing was accepted.
    page.pageRestore();
    EXPECT_EQ(Combo(page, "comboBoxPresetRule")->currentIndex(), 1);
    EXPECT_EQ(Combo(page, "comboBoxStandardRule")->currentIndex(), 0);
    EXPECT_TRUE(Box(page, "checkBoxFrames")->isChecked());
    EXPECT_FALSE(Box(page, "checkBoxMp4")->isChecked());
    EXPECT_EQ(Combo(page, "comboBoxAudioSource")->currentIndex(), 1);
    EXPECT_EQ(Child<ZuiWidgetFileBrowser>(page, "widgetVideoFile")->path(), QStringLiteral("/out/stitched.mp4"));
    EXPECT_EQ(r.project.rules.presets, QList<int>{3});
}

TEST_F(VideoPagesTest, RenderDialogCancelledLeavesTheProjectAlone)
{
    RenderProject r;
    const VideoProject before = r.project;
    auto* page = new UIRenderSettings(&r.project);
    // Every value set from here on differs from the project's, so an early write of any of them
    // would show after Cancel.
    Combo(*page, "comboBoxAudioSource")->setCurrentIndex(1);
    Combo(*page, "comboBoxPresetRule")->setCurrentIndex(2);
    Combo(*page, "comboBoxStandardRule")->setCurrentIndex(0);
    Combo(*page, "comboBoxFpsRule")->setCurrentIndex(1);
    Combo(*page, "comboBoxAspectRatio")->setCurrentIndex(2);
    Box(*page, "checkBoxFrames")->setChecked(true);
    Child<ZuiWidgetFileBrowser>(*page, "widgetVideoFile")->lineEdit()->setText(QStringLiteral("/else/where"));
    ZuiDialogSettings dialog;
    dialog.setPages({page});
    EXPECT_EQ(ExecWith(dialog, [&] { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click(); }),
              QDialog::Rejected);
    EXPECT_EQ(r.project.rules, before.rules);
    EXPECT_EQ(r.project.GetAudioSource(), before.GetAudioSource());
    EXPECT_EQ(r.project.panoOutputs, before.panoOutputs);
}

// The project record as the pages use it

TEST(VideoProject, RecordKeepsVideosInPathOrderAndNamesOutputs)
{
    VideoProject p;
    EXPECT_EQ(p.GetCurrentPano(), QString());
    EXPECT_EQ(p.GetAudioSource(), 0);
    EXPECT_EQ(p.GetStartTime() + p.GetEndTime() + p.GetCurrentTime(), 0);

    p.SetVideos({QStringLiteral("/b.mp4"), QStringLiteral("/a.mp4")});
    EXPECT_EQ(p.GetVideos(), (QStringList{QStringLiteral("/a.mp4"), QStringLiteral("/b.mp4")}));
    p.SetVideoOffsets({{QStringLiteral("/a.mp4"), 40}, {QStringLiteral("/b.mp4"), -12}});
    // The given list is compared with the stored one, which is sorted by path. The list a, b
    // equals it and the offsets stay; b, a differs, counts as new videos and drops the offsets, so
    // value() gives 0.
    p.SetVideos({QStringLiteral("/a.mp4"), QStringLiteral("/b.mp4")});
    EXPECT_EQ(p.GetVideoOffsets().value(QStringLiteral("/a.mp4")), 40);
    p.SetVideos({QStringLiteral("/b.mp4"), QStringLiteral("/a.mp4")});
    EXPECT_EQ(p.GetVideoOffsets().value(QStringLiteral("/a.mp4")), 0);

    p.AddPano(QStringLiteral("/p1.pano"));
    p.AddPano(QStringLiteral("/p2.pano"));
    // Adding a path that is already listed changes nothing, hence two panoramas and not three.
    p.AddPano(QStringLiteral("/p1.pano"));
    EXPECT_EQ(p.GetPanos().size(), 2);
    p.SetCurrentPano(QStringLiteral("/p1.pano"));
    // Removing the current panorama makes the remaining one current. Choosing a path that is not
    // in the list, here one that differs only in case, leaves no current panorama at all.
    p.RemovePano(QStringLiteral("/p1.pano"));
    EXPECT_EQ(p.GetCurrentPano(), QStringLiteral("/p2.pano"));
    p.SetCurrentPano(QStringLiteral("/P2.pano"));
    EXPECT_EQ(p.GetCurrentPano(), QString());

    // Without an output of its own a panorama renders to its path with .mp4 added. Names that are
    // set get the same ending unless they already have it in lower case.
    EXPECT_EQ(p.GetPanoOutput(QStringLiteral("/p2.pano")), QStringLiteral("/p2.pano.mp4"));
    p.SetPanoOutput(QStringLiteral("/p2.pano"), QStringLiteral("/o/v.MP4"));
    EXPECT_EQ(p.GetPanoOutput(QStringLiteral("/p2.pano")), QStringLiteral("/o/v.MP4.mp4"));
}

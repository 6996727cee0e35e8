/*
 * Drives the blending group box through its public calls and through child widgets looked up by
 * object name, without ever showing a window. Every test gets a new group on an emptied settings
 * store. Records go in with setValues and come back with getValues, and the tests compare them
 * with each other and with the radio button left checked. User actions are imitated by emitting
 * pressed or by setting a control's value, while signal spies count what the group sends out. The
 * store has to be set before a group is built and must outlive it, since the panel state passes
 * through it.
 */
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/PanoDatas.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UIBlendSettings.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtCore/QMetaMethod>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>

#include <memory>

namespace
{
// Four bools stand side by side, so swapped arguments still compile: the order is diamond, fusion,
// cut, ghost. Record(2, -2, false, false, true, false, 0) is mode 2 at level -2 with only the cut
// on.
RenderPresetDatas Record(int mode, int level, bool diamond, bool fusion, bool cut, bool ghost, int focal)
{
    RenderPresetDatas r;
    r.render_blendAlgo = mode;
    r.render_multiband_level = level;
    r.render_alpha_diamond = diamond;
    r.render_exposure_weights = fusion;
    r.render_graphcut = cut;
    r.render_bracketed_ghost = ghost;
    r.render_graphcut_ghost_focal = focal;
    return r;
}

class BlendGroup : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, not per test, so the kit is ready when SetUp
    // builds a group.
    static void SetUpTestSuite() { ZuiKit::Init(nullptr); }
    static void TearDownTestSuite() { ZuiKit::Shutdown(); }
    void SetUp() override
    {
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("BlendGroupTest"));
        // User-scope settings persist between runs; without clearing, a panel state saved by an
        // earlier test would decide how the next group opens.
        store->settings().clear();
        // The class gets a raw pointer and the fixture keeps ownership, so this comes before the
        // group is built and is undone in TearDown.
        UIBlendSettings::SetStore(store.get());
        group = std::make_unique<UIBlendSettings>();
    }
    void TearDown() override
    {
        // The group goes first, while the store is still set. Resetting an already empty pointer
        // does nothing, which AdvancedPanel needs because it ends without a group.
        group.reset();
        UIBlendSettings::SetStore(nullptr);
    }

    // Uses EXPECT because the ASSERT macros only work in functions returning void. After a failed
    // lookup the name is logged and null is still returned.
    template <typename T>
    T* Child(const char* name)
    {
        T* w = group->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Returns the first checked button in list order, or an empty string when none is checked,
    // which is what a fresh group gives.
    QString Selected()
    {
        for (const char* name :
             {"radioButtonDiamond", "radioButtonSmartblend", "radioButtonGpu", "radioButtonSharpGpu", "radioButtonCustom"})
            if (Child<QRadioButton>(name)->isChecked())
                return QLatin1String(name);
        return QString();
    }
    // Asks isHidden, not isVisible: the group is never shown, so isVisible would be false for its
    // children whatever the panel does.
    bool LevelRowHidden() { return Child<QSpinBox>("spinBoxMultiBand")->isHidden(); }

    // Declared before the group, so it is also destroyed after it if TearDown does not run.
    std::unique_ptr<ZSettingsManager> store;
    std::unique_ptr<UIBlendSettings> group;
};
} // namespace

TEST_F(BlendGroup, FreshGroup)
{
    EXPECT_EQ(group->objectName(), QStringLiteral("UIBlendSettings"));
    EXPECT_EQ(group->title(), QStringLiteral("Blending presets"));
    EXPECT_EQ(Selected(), QString()) << "nothing is selected until the host fills the group";
    EXPECT_TRUE(Child<QRadioButton>("radioButtonGpu")->isHidden());
    EXPECT_TRUE(Child<QLabel>("labelSharGpu")->isHidden());
    // The user cannot press Custom; the group checks it by itself when a record matches no other
    // button.
    EXPECT_FALSE(Child<QRadioButton>("radioButtonCustom")->isEnabled());
    EXPECT_FALSE(group->advancedVisible());
    EXPECT_TRUE(Child<QComboBox>("comboBoxBlendMode")->isHidden());
}

// Sends each record through the whole circle: set it, look at the chosen button, read it back and
// ask for differences. A record that matches no preset must still come back unchanged.
TEST_F(BlendGroup, MatchingSelectsTheButton)
{
    // In these cases a named button needs mode 2 and level -2. The ghost focal is ignored while
    // the cut is off, so 37 still gives Diamond, but with the cut on a focal of 10 gives Custom.
    // The two GPU presets also end at Custom.
    const struct
    {
        const char* what;
        // A PanoDatas can be given here as well; only its render preset part is kept.
        RenderPresetDatas record;
        const char* selected;
    } cases[] = {
        {"fresh preset", PanoDatas(), "radioButtonSmartblend"},
        {"smooth", UIBlendSettings::SmoothPreset(), "radioButtonDiamond"},
        {"smooth ignores the ghost focal", Record(2, -2, true, false, false, false, 37), "radioButtonDiamond"},
        {"sharp mask needs ghost focal 0", Record(2, -2, false, false, true, false, 10), "radioButtonCustom"},
        {"another level", Record(2, -3, false, false, true, false, 0), "radioButtonCustom"},
        {"linear", Record(1, -2, true, false, false, false, 0), "radioButtonCustom"},
        {"fusion", Record(2, -2, true, true, false, false, 0), "radioButtonCustom"},
        {"smooth gpu", UIBlendSettings::SmoothGpuPreset(), "radioButtonCustom"},
        {"sharp gpu", UIBlendSettings::SharpGpuPreset(), "radioButtonCustom"},
    };
    for (const auto& c : cases) {
        // Adds the case's label to a failure, as all cases share the same assertion lines.
        SCOPED_TRACE(c.what);
        group->setValues(c.record);
        EXPECT_EQ(Selected(), QLatin1String(c.selected));
        RenderPresetDatas back;
        group->getValues(back);
        EXPECT_EQ(back, c.record);
        EXPECT_FALSE(group->differsFrom(c.record));
    }
    // Explains the first case above: a new document starts with the same render values as the
    // sharp mask preset.
    EXPECT_EQ(PanoDatas().render_blendAlgo, UIBlendSettings::SharpMaskPreset().render_blendAlgo);
    EXPECT_EQ(static_cast<const RenderPresetDatas&>(PanoDatas()), UIBlendSettings::SharpMaskPreset());
}

TEST_F(BlendGroup, SetValuesIsSilentAndClamps)
{
    QSignalSpy values(group.get(), &UIBlendSettings::valuesChanged);
    QSignalSpy mode(group.get(), &UIBlendSettings::blendModeChanged);
    // Differs from the next record in every field, so the second call has to change each control
    // and any signal that slipped out would be counted.
    group->setValues(Record(1, 15, false, true, true, true, 150));
    group->setValues(Record(0, -15, true, false, false, false, -5));
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(mode.count(), 0);
    RenderPresetDatas back;
    group->getValues(back);
    // Only the second record is read back, which checks the lower limits: level -15 becomes -10
    // and ghost focal -5 becomes 0.
    EXPECT_EQ(back, Record(0, -10, true, false, false, false, 0));
    EXPECT_EQ(Child<QSlider>("horizontalSliderMultiBand")->value(), -10);
}

TEST_F(BlendGroup, ComparisonRule)
{
    group->setValues(Record(1, 0, false, false, false, false, 0));
    // The level counts only for Multiband; the ghost focal only with the cut.
    EXPECT_TRUE(group->isPreseted(Record(1, 5, false, false, false, false, 0)));
    EXPECT_TRUE(group->isPreseted(Record(1, 0, false, false, false, false, 80)));
    EXPECT_FALSE(group->isPreseted(Record(1, 0, false, false, true, false, 0)));
    // Mode 2 with the cut on makes both conditional fields count, so level 5 against 0 and focal
    // 21 against 20 are now mismatches.
    group->setValues(Record(2, 0, false, false, true, false, 20));
    EXPECT_FALSE(group->isPreseted(Record(2, 5, false, false, true, false, 20)));
    EXPECT_FALSE(group->isPreseted(Record(2, 0, false, false, true, false, 21)));
    EXPECT_TRUE(group->isPreseted(Record(2, 0, false, false, true, false, 20)));
    EXPECT_FALSE(group->isPreseted(Record(2, 0, false, false, true, true, 20)));

    // differsFrom compares every field, the ghost focal even without the cut.
    group->setValues(Record(2, -2, true, false, false, false, 30));
    // With the cut off, isPreseted would accept 31 for 30; differsFrom must report even this
    // single step.
    EXPECT_TRUE(group->differsFrom(Record(2, -2, true, false, false, false, 31)));
    EXPECT_TRUE(group->differsFrom(Record(2, -1, true, false, false, false, 30)));
    EXPECT_TRUE(group->differsFrom(Record(2, -2, true, false, false, true, 30)));
    EXPECT_FALSE(group->differsFrom(Record(2, -2, true, false, false, false, 30)));
}

// Each press must replace the whole record, starting from one that shares no complete preset with
// the expected results.
TEST_F(BlendGroup, PresetButtonsSetTheRecord)
{
    const struct
    {
        const char* button;
        RenderPresetDatas values;
        const char* selected;
    } cases[] = {
        {"radioButtonDiamond", Record(2, -2, true, false, false, false, 0), "radioButtonDiamond"},
        {"radioButtonSmartblend", Record(2, -2, false, false, true, false, 0), "radioButtonSmartblend"},
        {"radioButtonGpu", Record(1, 0, true, false, false, false, 0), "radioButtonCustom"},
        {"radioButtonSharpGpu", Record(2, 2, true, false, false, false, 0), "radioButtonCustom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Hidden values (Fusion, HDR ghosts, ghost focal) are reset too, panel closed.
        group->setValues(Record(0, 7, false, true, false, true, 64));
        QSignalSpy values(group.get(), &UIBlendSettings::valuesChanged);
        // Emits the signal directly, which also reaches the hidden button. This does not check the
        // button by itself, so the selection seen below comes from the matching.
        Q_EMIT Child<QRadioButton>(c.button)->pressed();
        RenderPresetDatas back;
        group->getValues(back);
        EXPECT_EQ(back, c.values);
        EXPECT_EQ(Selected(), QLatin1String(c.selected));
        // Once per control that changed, and once at the end.
        EXPECT_GE(values.count(), 2);
    }
}

TEST_F(BlendGroup, TypingALevelRunsTheMatching)
{
    // Equals the sharp mask record except for the level, so typing -2 below completes the match
    // and moves the selection away from Custom.
    group->setValues(Record(2, 0, false, false, true, false, 0));
    EXPECT_EQ(Selected(), QStringLiteral("radioButtonCustom"));
    QSignalSpy values(group.get(), &UIBlendSettings::valuesChanged);
    Child<QSpinBox>("spinBoxMultiBand")->setValue(-2);
    EXPECT_EQ(Child<QSlider>("horizontalSliderMultiBand")->value(), -2);
    EXPECT_EQ(Selected(), QStringLiteral("radioButtonSmartblend"));
    EXPECT_GE(values.count(), 1);
    // Tests the other direction. Slider and spin box follow each other without looping, because Qt
    // sends no valueChanged when the value is already the same.
    Child<QSlider>("horizontalSliderMultiBand")->setValue(4);
    EXPECT_EQ(Child<QSpinBox>("spinBoxMultiBand")->value(), 4);
}

TEST_F(BlendGroup, AdvancedPanel)
{
    group->setValues(Record(2, -2, false, false, true, false, 0));
    // The item index is the mode number itself: 1 is Linear and 2 is Multiband.
    auto* combo = Child<QComboBox>("comboBoxBlendMode");
    // Closed: a change of mode changes no visibility.
    combo->setCurrentIndex(1);
    EXPECT_TRUE(LevelRowHidden());
    EXPECT_TRUE(combo->isHidden());

    // Created after the first index change, so that one is not counted; the two changes made with
    // the panel open give the expected 2.
    QSignalSpy mode(group.get(), &UIBlendSettings::blendModeChanged);
    auto* button = Child<QPushButton>("pushButtonAdvancedSetting");
    // QIcon has no equality operator, so the arrow is rendered to an image before the press and
    // compared with the one rendered after it.
    const QImage closedArrow = button->icon().pixmap(16).toImage();
    EXPECT_FALSE(closedArrow.isNull());
    Q_EMIT button->pressed();
    EXPECT_TRUE(group->advancedVisible());
    const QImage openArrow = button->icon().pixmap(16).toImage();
    EXPECT_FALSE(openArrow.isNull());
    EXPECT_NE(openArrow, closedArrow);
    EXPECT_FALSE(combo->isHidden());
    EXPECT_FALSE(Child<QCheckBox>("checkBoxDiamondWeighting")->isHidden());
    EXPECT_FALSE(Child<QCheckBox>("checkBoxGraphcut")->isHidden());
    // Opening the panel does not reveal everything: fusion, HDR ghosts and ghost focal stay hidden
    // although records still carry their values.
    EXPECT_TRUE(Child<QCheckBox>("checkBoxExposureWeighting")->isHidden());
    EXPECT_TRUE(Child<QCheckBox>("checkBoxHdrGhost")->isHidden());
    EXPECT_TRUE(Child<QSlider>("horizontalSliderGhostFocal")->isHidden());
    EXPECT_TRUE(LevelRowHidden()) << "Linear has no level";
    combo->setCurrentIndex(2);
    EXPECT_FALSE(LevelRowHidden());
    combo->setCurrentIndex(1);
    EXPECT_TRUE(LevelRowHidden());
    EXPECT_EQ(mode.count(), 2);
    // Silent loading still has to update the layout: the mode goes from Linear to Multiband and
    // the level row returns.
    group->setValues(Record(2, -2, true, false, false, false, 0));
    EXPECT_FALSE(LevelRowHidden());

    // The panel state outlives the group.
    group.reset();
    // The fallback is the opposite of the expected value here and in the last check, so a missing
    // key fails instead of passing by default.
    EXPECT_TRUE(store->readBool(QStringLiteral("application/advancedPreset"), false));
    group = std::make_unique<UIBlendSettings>();
    EXPECT_TRUE(group->advancedVisible());
    // The restored panel is open, so this press closes it and false must be saved.
    Q_EMIT Child<QPushButton>("pushButtonAdvancedSetting")->pressed();
    group.reset();
    EXPECT_FALSE(store->readBool(QStringLiteral("application/advancedPreset"), true));
}

TEST_F(BlendGroup, UnlistedModeIsKept)
{
    // The renderer's labelling mode has no item: kept as it came until a mode is chosen.
    const RenderPresetDatas labels = Record(3, -2, false, false, true, false, 0);
    group->setValues(labels);
    RenderPresetDatas back;
    group->getValues(back);
    EXPECT_EQ(back, labels);
    EXPECT_FALSE(group->differsFrom(labels));
    EXPECT_EQ(Selected(), QStringLiteral("radioButtonCustom"));
    // Apart from its mode the record is already the sharp mask preset, so choosing item 2 is
    // enough to select that button.
    Child<QComboBox>("comboBoxBlendMode")->setCurrentIndex(2);
    group->getValues(back);
    EXPECT_EQ(back.render_blendAlgo, 2);
    EXPECT_EQ(Selected(), QStringLiteral("radioButtonSmartblend"));
}

TEST_F(BlendGroup, SignalsAndSlots)
{
    const QMetaObject* meta = group->metaObject();
    QStringList own;
    // Starting at methodOffset leaves out the inherited methods. Moc lists signals first and then
    // slots in declaration order, so adding, renaming or reordering one changes this list.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        own << QString::fromLatin1(meta->method(i).methodSignature());
    // Spellings must match the declarations letter for letter. Names like
    // on_checkBoxGraphcut_stateChanged follow the pattern Qt uses to connect slots by object name,
    // so renaming the widget or the slot breaks such a link.
    EXPECT_EQ(own, (QStringList{"blendModeChanged()",
                                "valuesChanged()",
                                "on_comboBoxBlendMode_currentIndexChanged(int)",
                                "setPreset(RenderPresetDatas)",
                                "isPreseted(RenderPresetDatas)",
                                "checkPreset()",
                                "on_radioButtonDiamond_pressed()",
                                "on_radioButtonSmartblend_pressed()",
                                "on_radioButtonGpu_pressed()",
                                "on_radioButtonSharpGpu_pressed()",
                                "on_pushButtonAdvancedSetting_pressed()",
                                "setMulibandOption(bool)",
                                "on_horizontalSliderMultiBand_valueChanged(int)",
                                "on_checkBoxDiamondWeighting_stateChanged(int)",
                                "on_checkBoxExposureWeighting_stateChanged(int)",
                                "on_checkBoxGraphcut_stateChanged(int)",
                                "on_horizontalSliderGhostFocal_valueChanged(int)",
                                "on_checkBoxHdrGhost_stateChanged(int)"}));
}

/*
 * Checks the lens properties dialog by filling in its focal length and lens, closing it through
 * its own buttons and looking at where the values end up. An accepted dialog must update three
 * places together: the global image load settings, the optimiser options of the default preset and
 * the settings store. A cancelled or refused one must leave all three alone. The globals are
 * created and released around each test, and the dialogs live inside the test bodies, so they are
 * gone before the release.
 */
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "ui/settings/UICameraSettings.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>

#include <memory>

namespace
{
class UICameraSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
        // A fatal failure in SetUp keeps the test body from running, so the global pointers can be
        // used without further checks.
        ASSERT_NE(ImageLoadSettings::Global(), nullptr);
        ASSERT_NE(EngineGlobals::DefaultPreset(), nullptr);
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("UICameraSettingsTest"));
        // The settings outlive the process, and the cancel and refusal tests need the focal key to
        // be absent at the start.
        store->settings().clear();
        // Known starting values, set after Init; tests that must store nothing check that 15 and 1
        // are still there.
        ImageLoadSettings::Global()->forcedFocal = 15.0;
        ImageLoadSettings::Global()->forcedLens = 1;
    }
    void TearDown() override { EngineGlobals::Release(); }

    static QDoubleSpinBox* Focal(UICameraSettings& d)
    {
        return d.findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBoxFocal35mm"));
    }
    static QComboBox* Lens(UICameraSettings& d) { return d.findChild<QComboBox*>(QStringLiteral("comboBoxLensModel")); }
    // Presses the real button, so the wiring from the button box to the dialog is tested too.
    static void Click(UICameraSettings& d, QDialogButtonBox::StandardButton b)
    {
        d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(b)->click();
    }
    // Builds the expected options by resetting a separate object to the model type. Comparing the
    // bytes covers all that ToByteArray writes without naming fields here.
    static QByteArray OptionsFor(int modelType)
    {
        OptimOptions o;
        o.Reset(modelType);
        return o.ToByteArray();
    }
    static QByteArray CurrentOptions() { return EngineGlobals::DefaultPreset()->optimOptions.ToByteArray(); }

    std::unique_ptr<ZSettingsManager> store;
};
}

TEST_F(UICameraSettingsTest, OpensWithFifteenMillimetresAndFisheye)
{
    UICameraSettings d(store.get());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Lens properties"));
    EXPECT_EQ(Focal(d)->value(), 15.0);
    // The text pins two decimals and the unit suffix, which the numeric value alone would not
    // show.
    EXPECT_EQ(Focal(d)->text(), QStringLiteral("15.00mm"));
    EXPECT_EQ(Focal(d)->maximum(), 10000.0);
    EXPECT_EQ(Lens(d)->currentText(), QStringLiteral("Fisheye"));
}

TEST_F(UICameraSettingsTest, AcceptSetsTheLensDefaultsAndIsShownAtTheNextOpening)
{
    // The lens index is not the model type: index 0 must give type 1 and index 1 type 3. Both
    // focal lengths are exact in binary, so comparing with EXPECT_EQ is sound even after a trip
    // through float.
    const struct
    {
        double focal;
        int lens;
        int modelType;
    } cases[] = {{8.5, 0, 1}, {10.25, 1, 3}};
    for (const auto& c : cases) {
        {
            UICameraSettings d(store.get());
            Focal(d)->setValue(c.focal);
            Lens(d)->setCurrentIndex(c.lens);
            EXPECT_EQ(ExecWith(d, [&] { Click(d, QDialogButtonBox::Ok); }), QDialog::Accepted);
        }
        EXPECT_EQ(ImageLoadSettings::Global()->forcedFocal, c.focal);
        EXPECT_EQ(ImageLoadSettings::Global()->forcedLens, c.lens);
        EXPECT_EQ(CurrentOptions(), OptionsFor(c.modelType)) << c.lens;
        // A second manager with the same names reads the values back, showing that they reached
        // the shared settings and not just the object the dialog was given.
        ZSettingsManager reopened(QSettings::UserScope, QStringLiteral("Zelvan"),
                                  QStringLiteral("UICameraSettingsTest"));
        EXPECT_EQ(reopened.readDouble(QStringLiteral("application/stitchAs/focal"), 0), c.focal);
        EXPECT_EQ(reopened.readInt(QStringLiteral("application/stitchAs/lens"), -1), c.lens);
        UICameraSettings next(&reopened);
        EXPECT_EQ(Focal(next)->value(), c.focal);
        EXPECT_EQ(Lens(next)->currentIndex(), c.lens);
    }
}

TEST_F(UICameraSettingsTest, CancelStoresNothing)
{
    // Starts from type 3 while the dialog is set to lens 0, which stands for type 1, so options
    // changed despite the cancel would show.
    EngineGlobals::DefaultPreset()->optimOptions.Reset(3);
    UICameraSettings d(store.get());
    Focal(d)->setValue(30);
    Lens(d)->setCurrentIndex(0);
    EXPECT_EQ(ExecWith(d, [&] { Click(d, QDialogButtonBox::Cancel); }), QDialog::Rejected);
    // Asks whether the key exists, because reading with a fallback could not tell an unwritten
    // value from a stored one.
    EXPECT_FALSE(store->contains(QStringLiteral("application/stitchAs/focal")));
    EXPECT_FALSE(store->contains(QStringLiteral("application/stitchAs/lens")));
    EXPECT_EQ(ImageLoadSettings::Global()->forcedFocal, 15.0);
    EXPECT_EQ(ImageLoadSettings::Global()->forcedLens, 1);
    EXPECT_EQ(CurrentOptions(), OptionsFor(3));
}

TEST_F(UICameraSettingsTest, ZeroFocalIsRefusedWithAMessageAndTheDialogStaysOpen)
{
    EngineGlobals::DefaultPreset()->optimOptions.Reset(3);
    UICameraSettings d(store.get());
    Focal(d)->setValue(0);
    Lens(d)->setCurrentIndex(0);
    bool openAfterRefusal = false;
    std::shared_ptr<ModalSeen> seen;
    const int result = ExecWith(d, [&] {
        // The answer has to be arranged before the click, since the message box is modal and the
        // click does not return until it is closed.
        seen = AnswerNextMessageBox(QMessageBox::Ok);
        Click(d, QDialogButtonBox::Ok);
        openAfterRefusal = d.isVisible();
        // Corrects the value in the same dialog run, so the second OK must succeed. The message
        // count of 1 also proves that it raised no further message.
        Focal(d)->setValue(12);
        Click(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(openAfterRefusal);
    ASSERT_EQ(seen->count, 1);
    EXPECT_EQ(seen->text, QStringLiteral("The focal length must be greater than 0 mm."));
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(ImageLoadSettings::Global()->forcedFocal, 12.0);
    EXPECT_EQ(store->readDouble(QStringLiteral("application/stitchAs/focal"), 0), 12.0);
}

TEST_F(UICameraSettingsTest, RefusedFocalStoresNothing)
{
    EngineGlobals::DefaultPreset()->optimOptions.Reset(3);
    UICameraSettings d(store.get());
    Focal(d)->setValue(0);
    Lens(d)->setCurrentIndex(0);
    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    // Called without running the dialog, so the result is still its initial 0; an accept that went
    // through would make it 1.
    d.accept();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(d.result(), 0);
    EXPECT_FALSE(store->contains(QStringLiteral("application/stitchAs/focal")));
    EXPECT_EQ(ImageLoadSettings::Global()->forcedLens, 1);
    EXPECT_EQ(CurrentOptions(), OptionsFor(3));
}

TEST_F(UICameraSettingsTest, UnknownStoredLensIsStoredAsFisheye)
{
    // The combo box has no item for 7, so it opens with no selection, index -1, while the stored
    // focal length is still used.
    store->setValue(QStringLiteral("application/stitchAs/lens"), 7);
    store->setValue(QStringLiteral("application/stitchAs/focal"), 20.0f);
    UICameraSettings d(store.get());
    EXPECT_EQ(Lens(d)->currentIndex(), -1);
    EXPECT_EQ(Focal(d)->value(), 20.0);
    // SetUp left this at 1, the very value expected below; setting it to 0 first proves that
    // accepting writes it.
    ImageLoadSettings::Global()->forcedLens = 0;
    EXPECT_EQ(ExecWith(d, [&] { Click(d, QDialogButtonBox::Ok); }), QDialog::Accepted);
    EXPECT_EQ(ImageLoadSettings::Global()->forcedLens, 1);
    EXPECT_EQ(store->readInt(QStringLiteral("application/stitchAs/lens"), -1), 1);
    EXPECT_EQ(CurrentOptions(), OptionsFor(3));
}

// The program's two themes seen in the dialogs: the synchronisation dialog's rows are read
// in the theme's colours, and the file dialogs' tool buttons show their icons.
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "video/VideoModule.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

#include <cstdlib>

namespace
{
const char* const Themes[] = {"style_sheet.qss", "style_sheet2.qss"};

class WindowLook : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZuiKit::Init();
        VideoModule::Init();
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
    static void UseTheme(const char* theme)
    {
        const QString sheet = Application::StyleSheet(QString::fromLatin1(theme));
        ASSERT_FALSE(sheet.isEmpty());
        qApp->setStyleSheet(sheet);
    }
    // How far apart two colours are to the eye, 0 to 255.
    static int Contrast(const QColor& a, const QColor& b) { return std::abs(a.lightness() - b.lightness()); }
};
}

// Every row of the table, the alternate ones too, shows its name in a colour that stands
// out from the row (the dark theme's alternate rows were white under light grey names).
TEST_F(WindowLook, SynchronisationRowsAreReadUnderEachTheme)
{
    for (const char* theme : Themes)
    {
        SCOPED_TRACE(theme);
        UseTheme(theme);
        UISoundSync dialog;
        dialog.setVideos({{QStringLiteral("/v/cam1.mp4"), 0}, {QStringLiteral("/v/cam2.mp4"), 40},
                          {QStringLiteral("/v/cam3.mp4"), 80}});
        dialog.resize(420, 460);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(table->alternatingRowColors());
        const QPalette& pal = table->palette();
        const QColor text = pal.color(QPalette::Text);
        EXPECT_GT(Contrast(text, pal.color(QPalette::Base)), 100);
        EXPECT_GT(Contrast(text, pal.color(QPalette::AlternateBase)), 100);
        // The rows as drawn: the background of each name cell, right of its text.
        const QImage shown = table->viewport()->grab().toImage();
        for (int row = 0; row < 3; ++row)
        {
            const QRect cell = table->visualRect(table->model()->index(row, 0));
            const QColor back = shown.pixelColor(cell.right() - 3, cell.center().y());
            EXPECT_GT(Contrast(text, back), 100) << "row " << row;
        }
        // The header too.
        const QImage header = table->horizontalHeader()->grab().toImage();
        EXPECT_GT(Contrast(table->horizontalHeader()->palette().color(QPalette::ButtonText),
                           header.pixelColor(header.width() - 4, header.height() / 2)),
                  100);
    }
}

// The file dialog of the widgets (the one without a system dialog) draws the icons of its
// tool buttons (back, forward, up, new folder, the two views): they were blank squares.
TEST_F(WindowLook, FileDialogToolButtonsShowTheirIcons)
{
    for (const char* theme : Themes)
    {
        SCOPED_TRACE(theme);
        UseTheme(theme);
        QFileDialog dialog(nullptr, QStringLiteral("Open"), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        int seen = 0;
        for (QToolButton* button : dialog.findChildren<QToolButton*>())
        {
            if (!button->isVisible() || button->icon().isNull())
                continue;
            ++seen;
            SCOPED_TRACE(button->objectName().toStdString());
            const QImage img = button->grab().toImage();
            const QColor back = img.pixelColor(1, img.height() / 2);
            int drawn = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    drawn += Contrast(img.pixelColor(x, y), back) > 40;
            EXPECT_GT(drawn, 12) << "no icon drawn";
            EXPECT_GE(button->width(), button->iconSize().width() + 2);
        }
        EXPECT_GE(seen, 5);
    }
}

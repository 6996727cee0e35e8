#pragma once
// What the main window's files share: its translation context, the folders its file
// dialogs start in, and its layout steps.

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>

namespace MainWindowDetail
{
constexpr int VideoCellWidth = 270;
constexpr int VideoCellHeight = 290;
constexpr int PanoStep = 210;
// The panorama strip: as high as its thumbnails, and how low a small window makes it.
constexpr int PanoStripHeight = 144;
constexpr int PanoStripMinHeight = 64;
// The video tiles' and the preview's views in a small window.
constexpr int VideoViewMinHeight = 40;
constexpr int RecentFilesKept = 10;

inline QString Tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

inline QString DesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

inline QString MoviesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}
}

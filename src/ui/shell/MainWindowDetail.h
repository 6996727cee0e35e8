#pragma once
// What the main window's files share: its translation context, the folders its file
// dialogs start in, and its layout steps.

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QFileInfo>
#include <QtCore/QDir>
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

// A start folder that exists: a file dialog shows a missing one's name as the file name.
inline QString ExistingFolder(const QString& folder)
{
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

inline QString DesktopFolder()
{
    return ExistingFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

inline QString MoviesFolder()
{
    return ExistingFolder(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
}
}

#pragma once
// What the main window's files share: its translation context, the folders its file
// dialogs start in, and its layout steps.

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QFileInfo>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QStringList>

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

// The file types of the containers the video reader takes: the MP4 and MOV family, AVI
// and MPEG transport streams (AVCHD cameras write ".MTS").
inline QStringList VideoExtensions()
{
    return {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("3gp"),
            QStringLiteral("3g2"), QStringLiteral("mj2"), QStringLiteral("avi"), QStringLiteral("ts"),
            QStringLiteral("mts"), QStringLiteral("m2ts")};
}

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

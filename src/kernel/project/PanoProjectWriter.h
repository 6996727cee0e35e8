#pragma once
// The text of a ".pano" project (file model "1.31"), built whole in memory.

#include <QtCore/QByteArray>
#include <QtCore/QString>

class PanoDef;

namespace PanoProjectWriter
{
constexpr const char* kFileModel = "1.31";

// The complete file for the document; picture paths are made relative to
// projectFolder when the document asks for relative paths.
QByteArray ProjectText(const PanoDef& pano, const QString& projectFolder);
} // namespace PanoProjectWriter

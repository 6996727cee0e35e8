#pragma once
// Moves the index (moov box) of an MP4 file in front of its media data, so that
// players can start before the whole file is read: ftyp, moov, then the rest.
// Every chunk offset table (stco, co64) of the index, found by walking the box
// tree, grows by the index's size. The new file is written beside the old one
// and replaces it atomically; on any doubt the file is left as it was.

#include <QtCore/QString>

namespace Mp4IndexRelocation
{
enum class Outcome
{
    Moved,     // the file was rewritten
    Unchanged, // nothing to do: index already in front, or not an MP4 layout
    Failed,    // malformed boxes, offsets that would not fit, or an I/O error; file unchanged
};

// On failure the message reads "<name>: cannot move the index: <reason>", with
// shownName as the name when given (the file the user knows, for a temporary one).
Outcome MoveMoovToFront(const QString& path, QString* message = nullptr, const QString& shownName = QString());
}

#include "DAzido/StoredName.h"

#include <QtCore/QFileInfo>

namespace StoredName
{
QString OnDisk(const QString& name, const QString& folder)
{
    const QChar backslash = QLatin1Char('\\');
    if (!name.contains(backslash))
        return name;
    // Joined by hand: a name starting with ':' is a file here, not one of Qt's resources.
    const QString asWritten = name.startsWith(QLatin1Char('/'))
                                  ? name
                                  : (folder.isEmpty() ? QStringLiteral(".") : folder) + QLatin1Char('/') + name;
    if (QFileInfo::exists(asWritten))
        return name;
    QString turned = name;
    turned.replace(backslash, QLatin1Char('/'));
    return turned;
}
} // namespace StoredName

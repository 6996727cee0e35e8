#pragma once
// The program's built-in identity. The settings store, the single-instance identifier,
// the window title, the update check and the crash reporter take their values from here.

#include "DAzido/Version.h"

#include <QtCore/QString>

namespace ZAppIdentity
{
inline QString ProductName()
{
    return QStringLiteral("Quillis Video");
}
inline QString MakerName()
{
    return QStringLiteral("Zelvan");
}
inline QString VersionText()
{
    return QStringLiteral("1.0.0.400");
}
// "Quillis Video 1.0": names the settings store and the single instance.
inline QString ProductTitle()
{
    return ProductName() + QLatin1Char(' ') + Version(VersionText()).MajorMinor();
}
// "Quillis Video 1.0.0": the window title.
inline QString DisplayTitle()
{
    return ProductName() + QLatin1Char(' ') + Version(VersionText()).toString();
}
inline QString SingleInstanceId()
{
    return QStringLiteral("Zelvan - ") + ProductTitle();
}
}

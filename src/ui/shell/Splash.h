#pragma once
// The application's splash screen: the kit's splash without a heading.

#include "ui/kit/ZuiSplashScreen.h"

class Splash : public ZuiSplashScreen
{
    Q_OBJECT

public:
    Splash(const QPixmap& pixmap, Qt::WindowFlags flags = Qt::WindowFlags())
        : ZuiSplashScreen(pixmap, QString(), flags)
    {
    }
};

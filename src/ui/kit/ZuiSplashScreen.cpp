/*
 * Shows a splash picture with text that fades in, holds and fades out. show starts the timers, and
 * timerEvent moves fadeState from 0 (in) through 1 (hold) and 2 (out) to 3 (finish), where the
 * window hides and splashTerminated is sent. The hold timer or a left click sets state 2 from
 * outside that sequence.
 */
#include "ui/kit/ZuiSplashScreen.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

ZuiSplashScreen::ZuiSplashScreen(const QPixmap& pixmap, const QString& title, Qt::WindowFlags flags)
    : QSplashScreen(pixmap, flags), textLabel(new QLabel), heading(title)
{
    // Installed on the splash itself, so the label added below becomes its child and is deleted
    // with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 100, 20, 60);
    textLabel->setOpenExternalLinks(true);
    textLabel->setWordWrap(true);
    layout->addWidget(textLabel);
    layout->addStretch();
}

QString ZuiSplashScreen::text() const
{
    return textLabel->text();
}

QString ZuiSplashScreen::BuildText() const
{
    const QStringList staff = {QStringLiteral("Video engine team"), QStringLiteral("Panorama engine team"),
                               QStringLiteral("Interface team"), QStringLiteral("Documentation team"),
                               QStringLiteral("Test team")};
    QString t = QStringLiteral("<font color=#DCDCDC>");
    if (!heading.isEmpty())
        t += QStringLiteral("<p><b>") + heading + QStringLiteral("</b></p>");
    t += QStringLiteral("<p align=justify><div>") + tr("Made by Zelvan:") +
         QStringLiteral("<div style='margin-left:10px; padding:0px;'>") + staff.join(QStringLiteral(", ")) +
         QStringLiteral("</div></div></p>");
    t += QStringLiteral("<p align=justify><b>") + tr("Zelvan 2013-2026") + QStringLiteral("</b> ") +
         tr("This program is protected by copyright law and international treaties. Unauthorised reproduction or "
            "distribution of this program, or any part of it, may be prosecuted.") +
         QStringLiteral("</p>");
    t += QStringLiteral("</font>");
    return t;
}

void ZuiSplashScreen::show(int timeout)
{
    // Text given through SetText beforehand is kept; the standard text is built only for an empty
    // label.
    if (textLabel->text().isEmpty())
        textLabel->setText(BuildText());
    // The time counts from here and includes the fade-in; if it ends earlier, the fade-out starts
    // from the opacity reached so far. With 0 the splash stays until it is clicked.
    if (timeout != 0)
        holdTimer = startTimer(timeout);
    // A new fade starts from scratch; the earlier fade timer is not needed any more.
    if (fadeTimer != 0)
        killTimer(fadeTimer);
    fadeTimer = startTimer(FadeInterval);
    fadeState = 0;
    // Made transparent before it becomes visible, so that it does not flash at full opacity.
    setWindowOpacity(0.0);
    setFocus(Qt::OtherFocusReason);
    setVisible(true);
}

void ZuiSplashScreen::show()
{
    show(0);
}

void ZuiSplashScreen::SetText(const QString& text)
{
    textLabel->setText(text);
}

void ZuiSplashScreen::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    // The zero check matters because 0 stands for no timer running.
    if (id == holdTimer && holdTimer != 0) {
        killTimer(holdTimer);
        holdTimer = 0;
        fadeState = 2;
        return;
    }
    if (id != fadeTimer || fadeTimer == 0) {
        QSplashScreen::timerEvent(event);
        return;
    }
    switch (fadeState) {
    case 0:
        // Qt limits the opacity to 0.0 to 1.0, so a step that overshoots still meets the
        // comparison, here and in the fade-out.
        setWindowOpacity(windowOpacity() + double(FadeStep));
        if (windowOpacity() >= 1.0)
            fadeState = 1;
        break;
    // The fade timer keeps ticking without effect, ready to act once the state becomes 2.
    case 1:
        break;
    case 2:
        setWindowOpacity(windowOpacity() - double(FadeStep));
        if (windowOpacity() <= 0.0)
            fadeState = 3;
        break;
    default:
        // Reached one tick after the opacity hits zero. The timer is stopped before the signal, so
        // a receiver may call show again.
        killTimer(fadeTimer);
        fadeTimer = 0;
        setVisible(false);
        Q_EMIT splashTerminated();
        break;
    }
}

// The base class is not called, because QSplashScreen would hide the window at once and skip the
// fade.
void ZuiSplashScreen::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        fadeState = 2;
}

void ZuiSplashScreen::focusOutEvent(QFocusEvent* event)
{
    event->ignore();
}

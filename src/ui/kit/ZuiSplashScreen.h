#pragma once
// The splash screen: a picture with a block of light-grey rich text that fades in, stays
// for a given time (or until clicked) and fades out, then hides and tells so.
// States: 0 fading in, 1 shown, 2 fading out, 3 faded out. GUI thread only.

#include <QtWidgets/QSplashScreen>

class QLabel;

class ZuiSplashScreen : public QSplashScreen
{
    Q_OBJECT

public:
    ZuiSplashScreen(const QPixmap& pixmap, const QString& heading, Qt::WindowFlags flags = Qt::WindowFlags());

    int fadeStateValue() const { return fadeState; }
    int fadeTimerId() const { return fadeTimer; }
    int holdTimerId() const { return holdTimer; }
    QString text() const;

    // Opacity change per fade tick, and the tick interval in milliseconds.
    static constexpr float FadeStep = 0.2f;
    static constexpr int FadeInterval = 60;

Q_SIGNALS:
    void splashTerminated();

public Q_SLOTS:
    // Starts the display; a timeout of 0 holds the splash until it is clicked.
    void show(int timeout);
    void show();
    void SetText(const QString& text);

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString BuildText() const;

    int holdTimer = 0;
    int fadeTimer = 0;
    int fadeState = 0;
    QLabel* textLabel;
    QString heading;
};

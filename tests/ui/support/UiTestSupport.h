#pragma once
// Helpers of the widget tests: run a modal dialog while a scripted step acts on it.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <functional>

// Runs exec() on the dialog; `step` runs once the event loop of exec() is up.
inline int ExecWith(QDialog& dialog, const std::function<void()>& step)
{
    QTimer::singleShot(0, &dialog, step);
    return dialog.exec();
}

// Processes events until the predicate holds or the time runs out (generous: on a
// loaded machine the media back end can take seconds to follow a seek).
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

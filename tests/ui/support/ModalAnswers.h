#pragma once
// Answers the next modal message box or file dialog that a widget under test opens from
// inside a call, and records what it showed.

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

#include <functional>
#include <memory>

struct ModalSeen
{
    int count = 0;
    QString title;
    QString text;
    QString directory;     // file dialogs: the folder shown when the dialog opened
    QStringList selected;  // file dialogs: the files preselected when it opened
    bool done = false;     // set by the test: stop waiting for the dialog
};

// The pollers below belong to the application, not to a test: a poller whose dialog
// never came would otherwise answer the next test's dialog. The test entry drops
// the ones still waiting when a test ends.
inline const QString ModalAnswerName = QStringLiteral("modal answer");

inline void DropPendingModalAnswers()
{
    for (QTimer* t : QCoreApplication::instance()->findChildren<QTimer*>(ModalAnswerName, Qt::FindDirectChildrenOnly))
        delete t;
}

// Polls for a modal widget of type T and hands it to `answer` once; gives up after `ms`.
template <typename T>
std::shared_ptr<ModalSeen> AnswerNextModal(const std::function<void(T*, ModalSeen&)>& answer, int ms = 10000)
{
    auto seen = std::make_shared<ModalSeen>();
    auto* timer = new QTimer(QCoreApplication::instance()); // freed with the application if no dialog ever comes
    timer->setObjectName(ModalAnswerName);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, clock, answer, ms] {
        if (seen->done) {
            timer->stop();
            timer->deleteLater();
        } else if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            ++seen->count;
            seen->title = w->windowTitle();
            answer(w, *seen);
        } else if (clock->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return seen;
}

// Presses `button` on the next message box.
inline std::shared_ptr<ModalSeen> AnswerNextMessageBox(QMessageBox::StandardButton button, int ms = 10000)
{
    return AnswerNextModal<QMessageBox>(
        [button](QMessageBox* box, ModalSeen& seen) {
            seen.text = box->text();
            box->button(button)->click();
        },
        ms);
}

// Chooses `path` in the next file dialog, or cancels it when the path is empty.
inline std::shared_ptr<ModalSeen> AnswerNextFileDialog(const QString& path)
{
    return AnswerNextModal<QFileDialog>([path](QFileDialog* dialog, ModalSeen& seen) {
        seen.directory = dialog->directory().absolutePath();
        seen.selected = dialog->selectedFiles();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (QFileInfo(path).isDir() && dialog->fileMode() == QFileDialog::Directory)
            dialog->setDirectory(path);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Answers every message box that comes up within `ms` with the first of `preferred` that
// it has (Ok when none), and records the texts in order.
inline std::shared_ptr<QStringList> AnswerEveryMessageBox(const QList<QMessageBox::StandardButton>& preferred,
                                                          int ms = 10000)
{
    auto texts = std::make_shared<QStringList>();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setObjectName(ModalAnswerName);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, texts, clock, preferred, ms] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts->append(box->text());
            QAbstractButton* button = nullptr;
            for (QMessageBox::StandardButton b : preferred)
                if (!button)
                    button = box->button(b);
            if (!button)
                button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->reject();
        } else if (clock->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return texts;
}

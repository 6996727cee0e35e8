#pragma once
// The application object of a single-instance program: a QApplication with the
// single-instance rendezvous of ZSingleInstance. It also remembers the folder the program
// was started in, because the entry makes the program's folder the working folder before
// the command-line paths are used.

#include "ui/shell/ZSingleInstance.h"

#include <QtWidgets/QApplication>

class ZSingleApplication : public QApplication
{
    Q_OBJECT

public:
    ZSingleApplication(const QString& identifier, int& argc, char** argv);
    ~ZSingleApplication() override;

    bool isRunning() const { return instance->isRunning(); }
    bool sendMessage(const QString& message, int timeoutMs) { return instance->sendMessage(message, timeoutMs); }
    // The arguments after the program, relative paths made absolute against the start folder.
    QStringList fileArguments() const;
    // Sends fileArguments() to the running instance.
    bool forwardArguments(int timeoutMs) { return instance->sendArguments(fileArguments(), timeoutMs); }

    QString startupFolder() const { return startFolder; }
    ZSingleInstance* singleInstance() const { return instance; }

    // Each non-empty relative argument resolved against the folder.
    static QStringList ResolveArguments(const QStringList& arguments, const QString& folder);

Q_SIGNALS:
    void messageReceived(const QString& message);
    void argumentsReceived(const QStringList& arguments);

private:
    QString startFolder;
    ZSingleInstance* instance;
};

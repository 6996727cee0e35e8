/*
 * Joins the application object to the single-instance meeting point. The constructor notes the
 * working folder and creates the instance as its child, relaying both of that object's signals as
 * its own. Command-line paths are later resolved against the noted folder, whatever the working
 * folder is by then.
 */
#include "ui/shell/ZSingleApplication.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

ZSingleApplication::ZSingleApplication(const QString& identifier, int& argc, char** argv)
    : QApplication(argc, argv), startFolder(QDir::currentPath()), instance(new ZSingleInstance(identifier, this))
{
    connect(instance, &ZSingleInstance::messageReceived, this, &ZSingleApplication::messageReceived);
    connect(instance, &ZSingleInstance::argumentsReceived, this, &ZSingleApplication::argumentsReceived);
}

ZSingleApplication::~ZSingleApplication() = default;

QStringList ZSingleApplication::ResolveArguments(const QStringList& arguments, const QString& folder)
{
    QStringList out;
    out.reserve(arguments.size());
    const QDir base(folder);
    // Empty arguments stay empty instead of becoming the folder. With folder "/home/u", "a/../b"
    // becomes "/home/u/b".
    for (const QString& a : arguments)
        out.append(a.isEmpty() || QFileInfo(a).isAbsolute() ? a : QDir::cleanPath(base.absoluteFilePath(a)));
    return out;
}

QStringList ZSingleApplication::fileArguments() const
{
    return ResolveArguments(arguments().mid(1), startFolder);
}

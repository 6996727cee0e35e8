#pragma once
// Small helpers shared by the test suites.
#include <QtCore/QString>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

// A private scratch folder removed when the test ends.
class ScratchDir
{
public:
    ScratchDir() : m_dir(QDir::tempPath() + "/quillis-test-XXXXXX") {}
    bool IsValid() const { return m_dir.isValid(); }
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

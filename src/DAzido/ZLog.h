#pragma once
// The process-wide log object published by the toolkit module.

#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QTextStream>

class ZLog : public QObject
{
    Q_OBJECT

public:
    ZLog();
    ~ZLog() override;

    // A given log becomes the instance; with null a new one is created.
    static void InitInstance(ZLog* log);
    // Deletes the instance, if any.
    static void ReleaseInstance();
    static ZLog* instance();

Q_SIGNALS:
    void Logged(int id, const QString& log);
    void Logged(const QString& log);

private:
    QMutex m_mutex;
    QFile m_file;
    QTextStream m_stream;
    int m_id = 0;
    int m_level = 0;
};

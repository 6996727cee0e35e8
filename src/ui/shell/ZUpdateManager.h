#pragma once
// Finds out over HTTP whether a newer version was published, fetches its change log and
// tells the main window: automatically at most once a week, and on demand.
//
// Requests (P the product tag, C the channel, V the running version's text):
//   <base>P/<C>/version?src=P/V   -> a body holding "a.b.c.d_yyyy-MM-dd"
//   <base>P/<C>/changelog?src=P/V -> HTML
// "stable" is always asked, "beta" too when the running build is not a release (< 400).
// Versions are compared part by part as numbers. Lives on the GUI thread; every reply is
// handled there. A failed or timed-out request ends the check without a signal.

#include "DAzido/Version.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QThread>

class QNetworkAccessManager;
class QNetworkReply;
class ZSettingsManager;

class ZUpdateManager : public QThread
{
    Q_OBJECT

public:
    ZUpdateManager(ZSettingsManager* settings, const QString& baseUrl, QObject* parent = nullptr);
    // Aborts requests under way and waits for the thread.
    ~ZUpdateManager() override;

    // Stores the product tag, the running version and the extra text; starts a check when
    // the last completed one ("general/last_update_check") is more than a week old.
    void CheckIfDue(const QString& product, const QString& version, const QString& extra);
    // Starts a check unless one is starting; onDemand makes "already latest" reported.
    void CheckNow(bool onDemand);

    // Limit for each request, in milliseconds (0: none).
    void setTransferTimeout(int ms);
    // A check is starting or replies are awaited.
    bool isChecking() const;

    // Filled by a check that found a newer version (read after NewVersionAvailable).
    Version latestVersion;
    QDate releaseDate;
    QString changeLog;
    QString downloadUrl;
    QString historyUrl;

    static constexpr qint64 CheckInterval = 604800; // seconds: one week

Q_SIGNALS:
    void NewVersionAvailable();
    void AlreadyLatestVersion();
    void UrlResolved();

protected:
    void run() override;

private Q_SLOTS:
    void OnUrlResolved();
    void OnNetReplyFinished(QNetworkReply* reply);

private:
    QNetworkReply* Get(const QString& address, const QString& kind, const QString& channel);
    QString SourceQuery() const;
    void Evaluate();

    QString baseUrl;
    QString product;
    Version currentVersion;
    QString extraText;
    bool onDemand = false;
    // A check was started and its requests are not sent yet (covers the queued hand-over
    // from the thread to the GUI thread).
    bool starting = false;
    int pending = 0;
    QHash<QString, QString> channelLines;
    ZSettingsManager* settings;
    QNetworkAccessManager* network;
    QList<QPointer<QNetworkReply>> active;
};

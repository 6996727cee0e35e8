/*
 * Runs an update check as a chain of steps on the object's own thread. CheckIfDue or CheckNow
 * starts the worker, whose run only emits UrlResolved; that signal is queued back and
 * OnUrlResolved sends the version requests. OnNetReplyFinished collects the answers and, once none
 * is pending, Evaluate picks the newest and asks for its change log, whose arrival emits
 * NewVersionAvailable. CheckIfDue must be called before CheckNow, because only it stores the
 * product tag and running version that the requests use.
 */
#include "ui/shell/ZUpdateManager.h"

#include "DAzido/ZSettingsManager.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace ZUpdateManagerDetail
{
const char* const KindProperty = "zUpdateKind";
const char* const ChannelProperty = "zUpdateChannel";

const QRegularExpression& VersionLine()
{
    // The pattern is not anchored, so text around the version is tolerated. Capture 1 is the
    // four-part number, capture 2 the digits and hyphens after the underscore.
    static const QRegularExpression re(QStringLiteral("([\\d]+\\.[\\d]+\\.[\\d]+\\.[\\d]+)_([\\d-]+)"));
    return re;
}

QString LastCheckKey()
{
    return QStringLiteral("general/last_update_check");
}
}

ZUpdateManager::ZUpdateManager(ZSettingsManager* store, const QString& base, QObject* parent)
    : QThread(parent), baseUrl(base), settings(store), network(new QNetworkAccessManager)
{
    network->setTransferTimeout(30000);
    connect(network, &QNetworkAccessManager::finished, this, &ZUpdateManager::OnNetReplyFinished);
    // The object lives in the thread that created it while run emits from the new one, so the
    // automatic connection queues the call and network is used only from its own thread.
    connect(this, &ZUpdateManager::UrlResolved, this, &ZUpdateManager::OnUrlResolved);
}

ZUpdateManager::~ZUpdateManager()
{
    wait();
    // abort() emits finished immediately. Without this disconnect, OnNetReplyFinished would run
    // during the loop and change the list being walked.
    disconnect(network, nullptr, this, nullptr);
    for (const QPointer<QNetworkReply>& reply : active)
        if (reply) {
            reply->abort();
            delete reply.data();
        }
    delete network;
}

void ZUpdateManager::setTransferTimeout(int ms)
{
    network->setTransferTimeout(ms);
}

bool ZUpdateManager::isChecking() const
{
    // Covers the check's phases in turn: start requested, thread running, replies outstanding. The
    // flag bridges the gap between the thread's end and the queued OnUrlResolved.
    if (starting || isRunning())
        return true;
    for (const QPointer<QNetworkReply>& reply : active)
        if (reply)
            return true;
    return false;
}

void ZUpdateManager::CheckIfDue(const QString& productTag, const QString& version, const QString& extra)
{
    // Stored even when no check is due, so that a later CheckNow has them.
    product = productTag;
    currentVersion = Version(version);
    extraText = extra;
    const QDateTime last = settings ? settings->dateTimeValue(ZUpdateManagerDetail::LastCheckKey()) : QDateTime();
    // Without a valid stored date the age is 0 and no check starts. An age of exactly 604800
    // seconds is not yet due; 604801 is.
    const qint64 age = last.isValid() ? last.secsTo(QDateTime::currentDateTime()) : 0;
    if (age > CheckInterval && !isRunning()) {
        onDemand = false;
        starting = true;
        start(QThread::InheritPriority);
    }
}

void ZUpdateManager::CheckNow(bool asked)
{
    if (isRunning())
        return;
    onDemand = asked;
    starting = true;
    start(QThread::InheritPriority);
}

void ZUpdateManager::run()
{
    // Nothing to resolve beforehand: the requests go out from the GUI thread.
    Q_EMIT UrlResolved();
}

QString ZUpdateManager::SourceQuery() const
{
    return product + QLatin1Char('/') + currentVersion.Text();
}

QNetworkReply* ZUpdateManager::Get(const QString& address, const QString& kind, const QString& channel)
{
    QUrl url(address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("src"), SourceQuery());
    url.setQuery(query);
    QNetworkRequest request(url);
    QNetworkReply* reply = network->get(request);
    // The request's kind travels with the reply instead of being guessed from its address.
    reply->setProperty(ZUpdateManagerDetail::KindProperty, kind);
    reply->setProperty(ZUpdateManagerDetail::ChannelProperty, channel);
    // Drops entries whose replies have since been deleted; their QPointers have become null.
    active.removeAll(QPointer<QNetworkReply>());
    active.append(reply);
    return reply;
}

void ZUpdateManager::OnUrlResolved()
{
    starting = false;
    pending = 1;
    channelLines.clear();
    // The placeholder does not match VersionLine, so Evaluate would pass over a channel that still
    // holds it.
    channelLines.insert(QStringLiteral("stable"), QStringLiteral("CHECK"));
    Get(baseUrl + product + QStringLiteral("/stable/version"), QStringLiteral("version"), QStringLiteral("stable"));
    const QStringList parts = currentVersion.Parts();
    if (parts.isEmpty() || parts.last().toInt() != 400) {
        pending = 2;
        channelLines.insert(QStringLiteral("beta"), QStringLiteral("CHECK"));
        Get(baseUrl + product + QStringLiteral("/beta/version"), QStringLiteral("version"), QStringLiteral("beta"));
    }
}

void ZUpdateManager::OnNetReplyFinished(QNetworkReply* reply)
{
    active.removeAll(reply);
    reply->deleteLater();
    // A failed version request leaves pending as it is, so Evaluate is not reached, and it does
    // not renew the stored check date.
    if (reply->error() != QNetworkReply::NoError)
        return;
    const QString body = QString::fromUtf8(reply->readAll());
    const QString kind = reply->property(ZUpdateManagerDetail::KindProperty).toString();
    const QString channel = reply->property(ZUpdateManagerDetail::ChannelProperty).toString();

    if (kind == QStringLiteral("version")) {
        --pending;
        // Any version answer that arrives without error renews the date, even if its body holds no
        // version.
        if (settings)
            settings->setValue(ZUpdateManagerDetail::LastCheckKey(), QDateTime::currentDateTime());
        if (ZUpdateManagerDetail::VersionLine().match(body).hasMatch())
            channelLines.insert(channel, body.trimmed());
        else
            channelLines.remove(channel);
        if (pending == 0)
            Evaluate();
    } else if (kind == QStringLiteral("changelog")) {
        changeLog = body.trimmed();
        Q_EMIT NewVersionAvailable();
    }
}

void ZUpdateManager::Evaluate()
{
    // The newest of the answering channels, by version number; stable first on a tie.
    QString channel;
    QRegularExpressionMatch best;
    Version bestVersion;
    for (const QString& c : {QStringLiteral("stable"), QStringLiteral("beta")}) {
        const auto it = channelLines.constFind(c);
        if (it == channelLines.constEnd())
            continue;
        const QRegularExpressionMatch m = ZUpdateManagerDetail::VersionLine().match(it.value());
        if (!m.hasMatch())
            continue;
        const Version v(m.captured(1));
        // Strictly newer is required to replace the first candidate, which is what keeps "stable"
        // on a tie.
        if (channel.isEmpty() || bestVersion < v) {
            channel = c;
            best = m;
            bestVersion = v;
        }
    }
    if (channel.isEmpty())
        return;
    if (bestVersion <= currentVersion) {
        if (onDemand)
            Q_EMIT AlreadyLatestVersion();
        return;
    }
    channelLines.clear();
    // These fields are set before the change log is requested, but listeners are told only when it
    // arrives.
    latestVersion = bestVersion;
    // The pattern accepts any digits and hyphens, so text that is no real date gives an invalid
    // QDate here.
    releaseDate = QDate::fromString(best.captured(2), QStringLiteral("yyyy-MM-dd"));
    const QString root = baseUrl + product + QLatin1Char('/') + channel + QLatin1Char('/');
    downloadUrl = root + QStringLiteral("x64");
    historyUrl = root + QStringLiteral("history?src=") + SourceQuery();
    Get(root + QStringLiteral("changelog"), QStringLiteral("changelog"), channel);
}

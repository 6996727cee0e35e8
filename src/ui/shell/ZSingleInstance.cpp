/*
 * Decides by a lock file whether this process is the first with its identifier, and carries
 * messages from later processes to the first over a local socket. The constructor settles the
 * role: the lock's holder listens, a process that finds it held may only send, and one without a
 * usable folder or lock does neither. Send frames an encoded payload and blocks until it is
 * acknowledged or time runs out. On the other side OnNewConnection gathers the bytes, decodes
 * them, acknowledges, and queues the signal. Encoder and decoder must change together, since both
 * ends rely on the same layout.
 */
#include "ui/shell/ZSingleInstance.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QLockFile>
#include <QtCore/QThread>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace ZSingleInstanceDetail
{
constexpr char Ack = 0x06;

// A folder that only this user can enter and write: owned by us, a real folder (not a
// link), no access for group or others.
bool IsPrivateFolder(const QString& path)
{
    struct stat st;
    // lstat examines the name itself, so a link to a suitable folder is still refused. Mode 0700
    // passes; 0750 fails, because 0750 & 077 leaves 050.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

void AppendU32(QByteArray& out, quint32 v)
{
    // The byte order is fixed whatever the processor: 11 is written as 00 00 00 0B.
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

bool ReadU32(const QByteArray& in, qsizetype& pos, quint32& v)
{
    // On a short input neither pos nor v changes; otherwise pos moves past the four bytes, ready
    // for the next read.
    if (in.size() - pos < 4)
        return false;
    v = qFromBigEndian<quint32>(in.constData() + pos);
    pos += 4;
    return true;
}
}

QString ZSingleInstance::RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (ZSingleInstanceDetail::IsPrivateFolder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/zelvan-%1").arg(::getuid());
    const QByteArray ownPath = QFile::encodeName(own);
    // An existing folder is normal after an earlier run. Since the temporary folder is shared, the
    // name may also belong to someone else, so the result is checked below in either case.
    if (::mkdir(ownPath.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return ZSingleInstanceDetail::IsPrivateFolder(own) ? own : QString();
}

ZSingleInstance::ZSingleInstance(const QString& identifier, QObject* parent)
    : QObject(parent), id(identifier), folder(RuntimeFolder())
{
    // Hashing turns any identifier, whatever its length or characters, into a file name of 28
    // characters: "qsi-" and 24 hex digits. This also keeps the socket path short, which matters
    // because the system limits its length.
    baseName = QStringLiteral("qsi-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    if (folder.isEmpty())
        return; // nowhere safe to meet: run alone
    lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: only a dead holder makes it stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // Only a lock held by another process counts as a running instance. After another error,
        // such as a folder that cannot be written, both flags stay false and Send refuses at once.
        running = lock->error() == QLockFile::LockFailedError;
        return;
    }
    primary = true;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Must come after the lock is won: before that, the socket file could belong to a live
    // instance, which would become unreachable.
    QLocalServer::removeServer(socketPath()); // a socket file left by a killed holder
    connect(server, &QLocalServer::newConnection, this, &ZSingleInstance::OnNewConnection);
    if (!server->listen(socketPath()))
        qWarning("Single instance: cannot listen on %s: %s", qPrintable(socketPath()),
                 qPrintable(server->errorString()));
}

ZSingleInstance::~ZSingleInstance()
{
    // The body runs before the lock member is released, so the socket is gone before a successor
    // can take the lock. Left to the child's own deletion, closing would come after the release
    // and could remove the successor's socket file.
    if (server)
        server->close();
}

QString ZSingleInstance::socketPath() const
{
    return folder + QLatin1Char('/') + baseName + QStringLiteral(".sock");
}

QString ZSingleInstance::lockPath() const
{
    return folder + QLatin1Char('/') + baseName + QStringLiteral(".lock");
}

QByteArray ZSingleInstance::EncodePayload(char kind, const QStringList& items)
{
    // The single message "hi" gives 'M', count 1, length 2 and two bytes: 1 + 4 + 4 + 2 = 11
    // bytes.
    QByteArray out;
    out.append(kind);
    ZSingleInstanceDetail::AppendU32(out, quint32(items.size()));
    for (const QString& item : items) {
        const QByteArray utf8 = item.toUtf8();
        ZSingleInstanceDetail::AppendU32(out, quint32(utf8.size()));
        out.append(utf8);
    }
    return out;
}

bool ZSingleInstance::DecodePayload(const QByteArray& payload, char& kind, QStringList& items)
{
    items.clear();
    if (payload.isEmpty())
        return false;
    kind = payload.at(0);
    if (kind != 'M' && kind != 'A')
        return false;
    qsizetype pos = 1;
    quint32 count = 0;
    if (!ZSingleInstanceDetail::ReadU32(payload, pos, count))
        return false;
    // A false count cannot keep this loop going, because each round needs at least four more
    // bytes. On failure items may hold those decoded so far.
    for (quint32 i = 0; i < count; ++i) {
        quint32 len = 0;
        if (!ZSingleInstanceDetail::ReadU32(payload, pos, len) || payload.size() - pos < qsizetype(len))
            return false;
        items.append(QString::fromUtf8(payload.constData() + pos, len));
        pos += len;
    }
    // Bytes left over make the payload invalid. A text message must have exactly one item, which
    // the receiver relies on when it takes items.front().
    return pos == payload.size() && (kind != 'M' || items.size() == 1);
}

bool ZSingleInstance::sendMessage(const QString& message, int timeoutMs)
{
    return Send('M', QStringList{message}, timeoutMs);
}

bool ZSingleInstance::sendArguments(const QStringList& arguments, int timeoutMs)
{
    return Send('A', arguments, timeoutMs);
}

bool ZSingleInstance::Send(char kind, const QStringList& items, int timeoutMs)
{
    if (!running || folder.isEmpty())
        return false;
    const QByteArray payload = EncodePayload(kind, items);
    QByteArray frame;
    ZSingleInstanceDetail::AppendU32(frame, quint32(payload.size()));
    frame.append(payload);

    // One deadline covers connecting, writing and waiting for the answer, so the phases share
    // timeoutMs instead of each getting it anew.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may hold the lock but not listen yet: retry until the deadline.
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        // A connection to a missing socket fails at once, so the pause keeps the loop from
        // spinning.
        QThread::msleep(50);
        if (deadline.hasExpired())
            return false;
    }
    socket.write(frame);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    // A receiver that refuses the frame drops the connection without an answer, which ends this
    // wait with false. A payload above MaxPayload fails this way.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    char ack = 0;
    const bool ok = socket.getChar(&ack) && ack == ZSingleInstanceDetail::Ack;
    socket.disconnectFromServer();
    return ok;
}

void ZSingleInstance::OnNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection has its own buffer, kept alive by the handler's capture, because a frame
        // may arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            const quint32 length = qFromBigEndian<quint32>(buffer->constData());
            if (length > MaxPayload) {
                socket->abort();
                return;
            }
            // A payload of 11 bytes is complete at 15 buffered bytes; until then the handler waits
            // for the next readyRead.
            if (buffer->size() < qsizetype(4 + length))
                return;
            char kind = 0;
            QStringList items;
            const bool ok = DecodePayload(buffer->mid(4, length), kind, items);
            buffer->clear();
            if (!ok) {
                socket->abort();
                return;
            }
            socket->putChar(ZSingleInstanceDetail::Ack);
            socket->flush();
            // Handed on once this handler has returned: a receiver that asks the user
            // runs an event loop, in which the peer's disconnect deletes the socket.
            QMetaObject::invokeMethod(
                this,
                [this, kind, items] {
                    if (kind == 'M')
                        Q_EMIT messageReceived(items.front());
                    else
                        Q_EMIT argumentsReceived(items);
                },
                Qt::QueuedConnection);
        });
    }
}

#pragma once
// One running instance per user and identifier. The first instance holds a lock file and
// listens on a local socket, both in $XDG_RUNTIME_DIR (or a private folder of the user
// under the temporary folder) with user-only access; later instances find the lock held
// and hand their message to it. A lock left by a killed instance is taken over.
//
// Wire format of one message, all integers 32-bit big-endian: the payload length, then the
// payload: one kind byte ('M' a text message, 'A' an argument list), the item count, and
// per item its UTF-8 byte length and bytes. The receiver answers one acknowledgement byte
// as soon as the message is whole and valid. Lengths, not quotes, delimit items, so any
// text passes. The signals come from the event loop after the message was read and
// acknowledged, never from inside the socket's handler, so a receiver may ask the user.
// GUI thread (or any one thread with an event loop).

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

class ZSingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit ZSingleInstance(const QString& identifier, QObject* parent = nullptr);
    ~ZSingleInstance() override;

    // Another instance holds the identifier; this one then only sends.
    bool isRunning() const { return running; }
    // This instance holds the lock and listens.
    bool isPrimary() const { return primary; }

    // Delivery within the timeout, acknowledged by the running instance.
    bool sendMessage(const QString& message, int timeoutMs);
    bool sendArguments(const QStringList& arguments, int timeoutMs);

    QString identifier() const { return id; }
    QString socketPath() const;
    QString lockPath() const;

    // The folder that holds locks and sockets: $XDG_RUNTIME_DIR when it is a private
    // folder of this user, else <temp>/zelvan-<uid> (created 0700 and checked); empty when
    // no private folder can be had.
    static QString RuntimeFolder();

    // Encoding and decoding of one payload (without the leading length).
    static QByteArray EncodePayload(char kind, const QStringList& items);
    static bool DecodePayload(const QByteArray& payload, char& kind, QStringList& items);
    // Largest payload accepted from a peer.
    static constexpr quint32 MaxPayload = 1u << 20;

Q_SIGNALS:
    void messageReceived(const QString& message);
    void argumentsReceived(const QStringList& arguments);

private:
    bool Send(char kind, const QStringList& items, int timeoutMs);
    void OnNewConnection();

    QString id;
    QString folder;
    QString baseName;
    bool running = false;
    bool primary = false;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
};

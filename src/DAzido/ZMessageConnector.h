#pragma once
// The reporting object of every worker: log lines and errors leave as signals that
// owners relay upwards, and go to the process-wide sink when a host installed one.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <type_traits>

class ZMessageConnector : public QObject
{
    Q_OBJECT

public:
    ZMessageConnector();
    ~ZMessageConnector() override;

    void Log(const QString& text, const QVariant& value = QVariant());
    void Error(const QString& text);
    // Text of the most recent Error().
    QString LastError() const { return m_lastError; }

    // `slot` as given by SLOT(...), e.g. SLOT(_Log(QString,QVariant)). Automatic connections.
    bool ConnectLog(const QObject* receiver, const char* slot);
    bool ConnectErrors(const QObject* receiver, const char* slot);
    template <typename Receiver, typename Slot>
        requires std::is_member_function_pointer_v<Slot>
    QMetaObject::Connection ConnectLog(const Receiver* receiver, Slot slot)
    {
        return QObject::connect(this, &ZMessageConnector::logMessage, receiver, slot);
    }
    template <typename Receiver, typename Slot>
        requires std::is_member_function_pointer_v<Slot>
    QMetaObject::Connection ConnectErrors(const Receiver* receiver, Slot slot)
    {
        return QObject::connect(this, &ZMessageConnector::errorMessage, receiver, slot);
    }
    // The other connector re-emits every log line / error of this one.
    bool ForwardLog(ZMessageConnector* other);
    bool ForwardErrors(ZMessageConnector* other);

Q_SIGNALS:
    void errorMessage(QString text);
    void logMessage(QString text, QVariant value);

private:
    QString m_lastError;
};

// Mix-in of the engine's workers and algorithms: holds their connector.
// QObject-derived providers add Q_INTERFACES(ZMessageProvider) so that
// qobject_cast<ZMessageProvider*> finds it.
class ZMessageProvider
{
public:
    ZMessageProvider() = default;
    ZMessageProvider(const ZMessageProvider&) = delete;
    ZMessageProvider& operator=(const ZMessageProvider&) = delete;

    ZMessageConnector* Connector() { return &m_connector; }
    const ZMessageConnector* Connector() const { return &m_connector; }

protected:
    ~ZMessageProvider() = default;

private:
    ZMessageConnector m_connector;
};

Q_DECLARE_INTERFACE(ZMessageProvider, "ZMessageProvider")

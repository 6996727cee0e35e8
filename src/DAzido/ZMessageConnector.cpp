/*
 * Each report goes out twice, first as a signal to connected receivers and then as a direct call
 * on the process-wide sink, if one is set. Forwarding links signal to signal, so a relayed message
 * reaches the sink once, from the connector that reported it.
 */
#include "DAzido/ZMessageConnector.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZMessageSink.h"

ZMessageConnector::ZMessageConnector() : QObject(nullptr) {}

ZMessageConnector::~ZMessageConnector() = default;

void ZMessageConnector::Log(const QString& text, const QVariant& value)
{
    Q_EMIT logMessage(text, value);
    if (ZMessageSink* sink = ToolkitModule::Sink())
        sink->Log(text, value);
}

void ZMessageConnector::Error(const QString& text)
{
    // Stored before the signal, so a directly connected slot calling LastError() already reads
    // this text.
    m_lastError = text;
    Q_EMIT errorMessage(text);
    if (ZMessageSink* sink = ToolkitModule::Sink())
        sink->Error(text);
}

bool ZMessageConnector::ConnectLog(const QObject* receiver, const char* slot)
{
    return bool(QObject::connect(this, SIGNAL(logMessage(QString,QVariant)), receiver, slot));
}

bool ZMessageConnector::ConnectErrors(const QObject* receiver, const char* slot)
{
    return bool(QObject::connect(this, SIGNAL(errorMessage(QString)), receiver, slot));
}

bool ZMessageConnector::ForwardLog(ZMessageConnector* other)
{
    return bool(QObject::connect(this, &ZMessageConnector::logMessage, other, &ZMessageConnector::logMessage));
}

bool ZMessageConnector::ForwardErrors(ZMessageConnector* other)
{
    // The relay bypasses other->Error(), so other's LastError() stays unchanged.
    return bool(QObject::connect(this, &ZMessageConnector::errorMessage, other, &ZMessageConnector::errorMessage));
}

#pragma once
// A process-wide hook that receives every message of every ZMessageConnector,
// installed by a host program in the toolkit's sink cell. Called on the reporting
// thread, so implementations must accept calls from any thread.

#include <QtCore/QString>
#include <QtCore/QVariant>

class ZMessageSink
{
public:
    virtual void Error(QString text) = 0;
    virtual void Log(QString text, QVariant value) = 0;

protected:
    ~ZMessageSink() = default;
};

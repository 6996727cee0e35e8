#pragma once
// The settings store over QSettings, with defaults remembered per key.
// Qt's native format: on Linux an INI file $XDG_CONFIG_HOME/<organisation>/<application>.conf,
// the same file a plain QSettings(organisation, application) reads.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

class ZSettingsManager : public QObject
{
    Q_OBJECT

public:
    ZSettingsManager(QSettings::Scope scope, const QString& organization, const QString& application);
    ~ZSettingsManager() override;

    // Stored value converted to the default's type, or the default when the key is absent.
    bool readBool(const QString& key, bool defaultValue);
    int readInt(const QString& key, int defaultValue);
    double readDouble(const QString& key, double defaultValue);
    QString readString(const QString& key, QString defaultValue);
    QStringList readStringList(const QString& key, QStringList defaultValue);
    QByteArray readByteArray(const QString& key, QByteArray defaultValue);

    // Stored value, else the default remembered for the key (an empty one is remembered
    // when there is none).
    QString stringValue(const QString& key);
    QByteArray byteArrayValue(const QString& key);
    QDateTime dateTimeValue(const QString& key);

    // Remembers the default unless one is remembered already; returns the stored value
    // or this default.
    QVariant value(const QString& key, const QVariant& defaultValue);
    void setValue(const QString& key, const QVariant& value);

    bool contains(const QString& key) const { return m_settings.contains(key); }
    QSettings& settings() { return m_settings; }
    // The remembered default of a key, and whether one is remembered.
    bool hasDefault(const QString& key) const { return m_defaults.contains(key); }
    QVariant defaultValue(const QString& key) const { return m_defaults.value(key); }

private:
    QVariant RememberedValue(const QString& key);

    QSettings m_settings;
    QHash<QString, QVariant> m_defaults;
};

// The engine's read-only view of the settings.
class KernelSettingsReader
{
public:
    virtual bool ReadBool(const QString& key, bool defaultValue) = 0;
    virtual int ReadInt(const QString& key, int defaultValue) = 0;
    virtual double ReadDouble(const QString& key, double defaultValue) = 0;
    virtual QString ReadString(const QString& key, QString defaultValue) = 0;

protected:
    // Adapters live as local objects and are never deleted through this interface.
    ~KernelSettingsReader() = default;
};

class ZSRFromZSettingsManager : public KernelSettingsReader
{
public:
    explicit ZSRFromZSettingsManager(ZSettingsManager* store) : m_store(store) {}
    virtual ~ZSRFromZSettingsManager() = default;

    bool ReadBool(const QString& key, bool defaultValue) override;
    int ReadInt(const QString& key, int defaultValue) override;
    double ReadDouble(const QString& key, double defaultValue) override;
    QString ReadString(const QString& key, QString defaultValue) override;

private:
    ZSettingsManager* m_store;
};

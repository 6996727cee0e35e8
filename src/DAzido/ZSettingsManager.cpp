/*
 * Reads and writes settings through one QSettings object, with two ways of handling defaults. The
 * read methods use the caller's default for that call alone, and the adapter at the end forwards
 * to them. value() and the getters built on RememberedValue() share m_defaults, where the first
 * default recorded for a key stays.
 */
#include "DAzido/ZSettingsManager.h"

ZSettingsManager::ZSettingsManager(QSettings::Scope scope, const QString& organization, const QString& application)
    : QObject(nullptr), m_settings(scope, organization, application)
{
}

ZSettingsManager::~ZSettingsManager() = default;

bool ZSettingsManager::readBool(const QString& key, bool defaultValue)
{
    return m_settings.value(key, QVariant(defaultValue)).toBool();
}

int ZSettingsManager::readInt(const QString& key, int defaultValue)
{
    // The default covers an absent key only: a stored "abc" fails the conversion and gives 0, not
    // defaultValue.
    return m_settings.value(key, QVariant(defaultValue)).toInt();
}

double ZSettingsManager::readDouble(const QString& key, double defaultValue)
{
    return m_settings.value(key, QVariant(defaultValue)).toDouble();
}

QString ZSettingsManager::readString(const QString& key, QString defaultValue)
{
    return m_settings.value(key, QVariant(defaultValue)).toString();
}

QStringList ZSettingsManager::readStringList(const QString& key, QStringList defaultValue)
{
    return m_settings.value(key, QVariant(defaultValue)).toStringList();
}

QByteArray ZSettingsManager::readByteArray(const QString& key, QByteArray defaultValue)
{
    return m_settings.value(key, QVariant(defaultValue)).toByteArray();
}

QVariant ZSettingsManager::RememberedValue(const QString& key)
{
    if (m_settings.contains(key))
        return m_settings.value(key);
    auto it = m_defaults.find(key);
    // The invalid QVariant inserted here counts as a remembered default: hasDefault() then answers
    // true, and a later value() call does not replace it.
    if (it == m_defaults.end())
        it = m_defaults.insert(key, QVariant());
    return it.value();
}

QString ZSettingsManager::stringValue(const QString& key)
{
    return RememberedValue(key).toString();
}

QByteArray ZSettingsManager::byteArrayValue(const QString& key)
{
    return RememberedValue(key).toByteArray();
}

QDateTime ZSettingsManager::dateTimeValue(const QString& key)
{
    return RememberedValue(key).toDateTime();
}

QVariant ZSettingsManager::value(const QString& key, const QVariant& defaultValue)
{
    if (!m_defaults.contains(key))
        m_defaults.insert(key, defaultValue);
    // Falls back to this call's default, not the remembered one: value(k, 1) then value(k, 2) on
    // an absent key returns 2, while defaultValue(k) stays 1.
    return m_settings.value(key, defaultValue);
}

void ZSettingsManager::setValue(const QString& key, const QVariant& value)
{
    m_settings.setValue(key, value);
}

bool ZSRFromZSettingsManager::ReadBool(const QString& key, bool defaultValue)
{
    // The adapter does not own m_store, so the store must outlive it.
    return m_store->readBool(key, defaultValue);
}

int ZSRFromZSettingsManager::ReadInt(const QString& key, int defaultValue)
{
    return m_store->readInt(key, defaultValue);
}

double ZSRFromZSettingsManager::ReadDouble(const QString& key, double defaultValue)
{
    return m_store->readDouble(key, defaultValue);
}

QString ZSRFromZSettingsManager::ReadString(const QString& key, QString defaultValue)
{
    return m_store->readString(key, defaultValue);
}

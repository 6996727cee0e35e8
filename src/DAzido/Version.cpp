/*
 * Splits a version text into parts once, on construction, and keeps them as strings. The order
 * operators all rest on Compare, which turns parts into integers as it goes, while the display
 * forms join the stored strings.
 */
#include "DAzido/Version.h"

#include <QtCore/QRegularExpression>

namespace
{
int PartNumber(const QStringList& parts, qsizetype i)
{
    if (i >= parts.size())
        return 0;
    // A part that is no integer counts as 0, so "1.x" equals "1.0".
    bool ok = false;
    const int v = parts[i].toInt(&ok);
    return ok ? v : 0;
}
}

Version::Version(const QString& text) : m_text(text)
{
    // A run of separators splits once: "1..2" has two parts. The underscore is a word character
    // and does not split.
    static const QRegularExpression separator(QStringLiteral("\\W+"));
    m_parts = text.split(separator);
}

int Version::Compare(const Version& other) const
{
    const qsizetype n = qMax(m_parts.size(), other.m_parts.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int a = PartNumber(m_parts, i);
        const int b = PartNumber(other.m_parts, i);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

bool Version::operator<(const Version& other) const
{
    return Compare(other) < 0;
}

bool Version::operator<=(const Version& other) const
{
    return Compare(other) <= 0;
}

QString Version::toString() const
{
    if (m_parts.isEmpty())
        return QString();
    const int build = PartNumber(m_parts, m_parts.size() - 1);
    QString out = m_parts.mid(0, m_parts.size() - 1).join(QLatin1Char('.'));
    if (build < 100)
        out += QStringLiteral(" Internal %1").arg(build);
    else if (build < 200)
        out += QStringLiteral(" Alpha %1").arg(build - 100);
    else if (build < 300)
        out += QStringLiteral(" Beta %1").arg(build - 200);
    else if (build < 400)
        out += QStringLiteral(" RC %1").arg(build - 300);
    return out;
}

QString Version::MajorMinor() const
{
    const QString major = m_parts.size() > 0 ? m_parts[0] : QStringLiteral("0");
    const QString minor = m_parts.size() > 1 ? m_parts[1] : QStringLiteral("0");
    return major + QLatin1Char('.') + minor;
}

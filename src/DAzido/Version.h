#pragma once
// Dotted version texts ("1.0.0.400", file models such as "1.31"), compared part by
// part as integers, so 1.31 is later than 1.4 and 1.10 later than 1.8.

#include <QtCore/QString>
#include <QtCore/QStringList>

class Version
{
public:
    Version() = default;
    explicit Version(const QString& text);

    // Strictly earlier. Parts missing on either side count as 0, so 1.2 equals 1.2.0.
    bool operator<(const Version& other) const;
    bool operator<=(const Version& other) const;
    bool operator>(const Version& other) const { return other < *this; }
    bool operator>=(const Version& other) const { return other <= *this; }
    bool operator<(const QString& other) const { return *this < Version(other); }
    bool operator<=(const QString& other) const { return *this <= Version(other); }
    bool operator>(const QString& other) const { return Version(other) < *this; }
    bool operator>=(const QString& other) const { return Version(other) <= *this; }

    // Display form: all parts but the last joined by ".", then the stage of the build number.
    QString toString() const;
    // The first two parts joined by "." (a missing part reads "0").
    QString MajorMinor() const;

    QStringList Parts() const { return m_parts; }
    QString Text() const { return m_text; }

private:
    // -1, 0 or 1 as this version is earlier, equal or later.
    int Compare(const Version& other) const;

    QStringList m_parts;
    QString m_text;
};

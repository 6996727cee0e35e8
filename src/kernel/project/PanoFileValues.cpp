/*
 * Looks up child elements of a project section and converts their text to numbers, and numbers
 * back to text. Bad or missing text is no error here: Text gives an empty string, the number
 * readers turn that into 0, and a caller that must tell a real 0 from garbage passes ok. The two
 * readers that take a count fill up with zeros, while BlankSeparatedInts drops what it cannot
 * read. PanoProjectWriter builds its lines from the formatting and escaping functions at the end.
 */
#include "kernel/project/PanoFileValues.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace PanoFileValues
{
QDomElement Child(const QDomElement& section, const QString& name)
{
    if (section.isNull())
        return QDomElement();
    return section.firstChildElement(name);
}

bool Has(const QDomElement& section, const QString& name)
{
    return !Child(section, name).isNull();
}

QString Text(const QDomElement& section, const QString& name)
{
    const QDomElement e = Child(section, name);
    return e.isNull() ? QString() : e.text();
}

// A number out of range counts as unreadable: 2147483648 gives 0 with ok false. The base is fixed,
// so 010 is 10 here but 8 in StreamInts.
qint32 ToInt(const QString& text, bool* ok)
{
    bool good = false;
    const qint32 v = text.trimmed().toInt(&good, 10);
    if (ok)
        *ok = good;
    return good ? v : 0;
}

double ToReal(const QString& text, bool* ok)
{
    bool good = false;
    const double v = text.trimmed().toDouble(&good);
    if (ok)
        *ok = good;
    return good ? v : 0.0;
}

float ToSingle(const QString& text, bool* ok)
{
    bool good = false;
    const float v = text.trimmed().toFloat(&good);
    if (ok)
        *ok = good;
    return good ? v : 0.0f;
}

QList<qint32> BlankSeparatedInts(const QString& text)
{
    QList<qint32> out;
    // Two blanks in a row yield an empty part, which ToInt rejects. The text "4  x 7" gives 4 and
    // 7, so an index in the result is not the position in the text.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const QString& part : parts)
    {
        bool ok = false;
        const qint32 v = ToInt(part, &ok);
        if (ok)
            out.append(v);
    }
    return out;
}

QList<float> StreamSingles(const QString& text, int count)
{
    QList<float> out;
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Once set, this stays set: "1.5 x 3" with a count of 4 gives 1.5, 0, 0, 0. Running out of
    // words also gives 0, so the list has count entries either way.
    bool failed = false;
    for (int i = 0; i < count; ++i)
    {
        float v = 0.0f;
        if (!failed && i < words.size())
        {
            bool ok = false;
            v = ToSingle(words[i], &ok);
            failed = !ok;
        }
        out.append(failed ? 0.0f : v);
    }
    return out;
}

QList<qint32> StreamInts(const QString& text, int count)
{
    QList<qint32> out;
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool failed = false;
    for (int i = 0; i < count; ++i)
    {
        qint32 v = 0;
        if (!failed && i < words.size())
        {
            QString w = words[i];
            bool negative = false;
            // The sign comes off first so that the prefix tests see the digits: -0x10 becomes base
            // 16, magnitude 16, value -16.
            if (w.startsWith(QLatin1Char('-')) || w.startsWith(QLatin1Char('+')))
            {
                negative = w.startsWith(QLatin1Char('-'));
                w.remove(0, 1);
            }
            int base = 10;
            if (w.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            {
                base = 16;
                w.remove(0, 2);
            }
            else if (w.startsWith(QLatin1String("0b"), Qt::CaseInsensitive))
            {
                base = 2;
                w.remove(0, 2);
            }
            else if (w.size() > 1 && w.startsWith(QLatin1Char('0')))
            {
                // A lone 0 stays decimal because of the size test. 010 gives 8, while 08 fails, as
                // 8 is no octal digit.
                base = 8;
                w.remove(0, 1);
            }
            bool ok = false;
            const qint64 magnitude = w.toLongLong(&ok, base);
            // toLongLong accepts a sign itself, so a second one, as in +-5 or 0x-5, is refused
            // here. The negative side reaches one further, to -2147483648, a magnitude that needs
            // the 64 bits.
            if (ok && !w.startsWith(QLatin1Char('-')) && !w.startsWith(QLatin1Char('+')) &&
                magnitude <= qint64(0x7fffffff) + (negative ? 1 : 0))
                v = static_cast<qint32>(negative ? -magnitude : magnitude);
            else
                failed = true;
        }
        out.append(failed ? 0 : v);
    }
    return out;
}

QByteArray FormatG(double value)
{
    // Six digits with sign, point and exponent fit easily, so the error code is not checked.
    // 1234567 becomes 1.23457e+06.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return QByteArray(buffer, static_cast<int>(r.ptr - buffer));
}

QByteArray FormatFixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, so with sign and point 89 decimals still
    // fit. A longer result falls back to FormatG.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return FormatG(value);
    return QByteArray(buffer, static_cast<int>(r.ptr - buffer));
}

QString EscapeXml(const QString& text)
{
    QString s = text;
    // The later replacements insert ampersands of their own, which this one would escape a second
    // time if it ran after them.
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    s.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return s;
}
} // namespace PanoFileValues

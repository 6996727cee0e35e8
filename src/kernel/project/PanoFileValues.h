#pragma once
// Value conversions of the ".pano" format. Reading and writing never depend on the
// user's locale: numbers always use the point as decimal separator.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomElement>

namespace PanoFileValues
{
// The first child element of that name; null for a null section.
QDomElement Child(const QDomElement& section, const QString& name);
bool Has(const QDomElement& section, const QString& name);
// Text content of the first child of that name, empty when missing.
QString Text(const QDomElement& section, const QString& name);

// Whole text as a base-10 integer, white space around allowed; ok false otherwise.
qint32 ToInt(const QString& text, bool* ok = nullptr);
double ToReal(const QString& text, bool* ok = nullptr);
float ToSingle(const QString& text, bool* ok = nullptr);

inline qint32 Int(const QDomElement& s, const QString& n) { return ToInt(Text(s, n)); }
inline double Real(const QDomElement& s, const QString& n) { return ToReal(Text(s, n)); }
inline float Single(const QDomElement& s, const QString& n) { return ToSingle(Text(s, n)); }
inline bool Bool(const QDomElement& s, const QString& n) { return Int(s, n) != 0; }

// Splits at every single blank, empty parts kept, and keeps the parts that are
// whole integers.
QList<qint32> BlankSeparatedInts(const QString& text);

// Reads up to `count` numbers the way a text stream does: white-space separated,
// the first unreadable word and everything after it read as 0.
QList<float> StreamSingles(const QString& text, int count);
// Integers with a base prefix as a text stream reads them (0x, 0b, leading 0 octal).
QList<qint32> StreamInts(const QString& text, int count);

// printf's "%g": 6 significant digits, the shorter of fixed and scientific.
QByteArray FormatG(double value);
// printf's "%.<decimals>f".
QByteArray FormatFixed(double value, int decimals);

// "&", "<", ">", '"' and "'" as entities, ampersand first.
QString EscapeXml(const QString& text);
} // namespace PanoFileValues

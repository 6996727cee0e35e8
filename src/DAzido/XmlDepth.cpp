/*
 * Streams through XML counting open elements and stops at the first one beyond the limit, without
 * building a tree.
 */
#include "DAzido/XmlDepth.h"

#include <QtCore/QXmlStreamReader>

namespace
{
qint64 TooDeepAt(QXmlStreamReader& reader, int maxDepth)
{
    int depth = 0;
    // Malformed XML also ends the loop, so -1 does not mean the text is well formed.
    while (!reader.atEnd())
    {
        const QXmlStreamReader::TokenType t = reader.readNext();
        if (t == QXmlStreamReader::StartElement)
        {
            if (++depth > maxDepth)
                return reader.characterOffset();
        }
        else if (t == QXmlStreamReader::EndElement)
            --depth;
    }
    return -1;
}
} // namespace

qint64 XmlTooDeepAt(const QString& text, int maxDepth)
{
    QXmlStreamReader reader(text);
    return TooDeepAt(reader, maxDepth);
}

qint64 XmlTooDeepAt(const QByteArray& bytes, int maxDepth)
{
    QXmlStreamReader reader(bytes);
    return TooDeepAt(reader, maxDepth);
}

#include "DAzido/XmlDepth.h"

#include <QtCore/QXmlStreamReader>

qint64 XmlTooDeepAt(const QString& text, int maxDepth)
{
    QXmlStreamReader reader(text);
    int depth = 0;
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

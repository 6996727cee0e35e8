#pragma once
// A damaged or hostile XML file nested thousands of levels deep costs the DOM parser
// minutes and deep recursion; a streaming pass finds it first, cheaply.

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The character offset in `text` where element nesting first passes maxDepth, or -1.
qint64 XmlTooDeepAt(const QString& text, int maxDepth);
// The same for a file's bytes, decoded as the DOM parser decodes them (byte-order
// mark or encoding declaration: UTF-8, UTF-16, UTF-32...): the offset counts
// characters of the decoded text.
qint64 XmlTooDeepAt(const QByteArray& bytes, int maxDepth);

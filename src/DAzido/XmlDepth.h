#pragma once
// A damaged or hostile XML file nested thousands of levels deep costs the DOM parser
// minutes and deep recursion; a streaming pass finds it first, cheaply.

#include <QtCore/QString>

// The character offset in `text` where element nesting first passes maxDepth, or -1.
qint64 XmlTooDeepAt(const QString& text, int maxDepth);

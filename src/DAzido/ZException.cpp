/*
 * Looks a text up in the installed translators; untranslated texts come back unchanged.
 */
#include "DAzido/ZException.h"

#include <QtCore/QCoreApplication>

QString ZTr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

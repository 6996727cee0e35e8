#pragma once
// The picture links of a template project, as groups of stack positions.

#include "kernel/document/OptimOptions.h"

#include <QtCore/QList>
#include <QtCore/QString>

// One entry (0, [b, a]) per control-point link a < b between two stack heads of
// the project at path; throws when the file cannot be opened.
QList<MatLGLink> ReadTemplateLinks(const QString& path);

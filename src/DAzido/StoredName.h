#pragma once
// File names stored in projects and scripts. Files written on Windows separate their
// folders with "\", which on this system is an ordinary character of a name: such a
// name is taken as written when that file exists, and with "\" read as "/" otherwise.
// Every reader of a stored name goes through here, so that they all agree.

#include <QtCore/QString>

namespace StoredName
{
// The name to use for `name` as stored; a relative name is looked for in `folder`
// (the current folder when empty). The result is relative when `name` is.
QString OnDisk(const QString& name, const QString& folder = QString());
} // namespace StoredName

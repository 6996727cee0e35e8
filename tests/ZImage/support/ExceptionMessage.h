#pragma once
// The message of the ZException a call throws, for the tests of the image core's errors.
#include <gtest/gtest.h>

#include <QtCore/QString>

#include "DAzido/ZException.h"

// Runs f and returns the ZException message it throws ("<none>" when it returns); the
// exception must say where it was thrown.
template <typename F>
QString MessageOf(F&& f)
{
    try {
        f();
    } catch (const ZException& e) {
        EXPECT_TRUE(e.Context().startsWith(QStringLiteral("File: "))) << e.Context().toStdString();
        return e.Message();
    }
    return QStringLiteral("<none>");
}

#pragma once
// The one exception type of the whole system. Thrown by value, caught by reference.
// Not derived from std::exception on purpose: handlers catch it first and report
// message and context separately.

#include <QtCore/QString>

#include <exception>

class ZException
{
public:
    ZException(const QString& message, const QString& context)
        : m_context(context), m_message(message) {}

    QString Message() const { return m_message; }
    QString Context() const { return m_context; }

private:
    QString m_context;
    QString m_message;
};

// Location context of a throw site: File: "<path as the compiler names it>" Line: <n>.
// The file name literal is stringised once more, so the quotes are part of the text.
#define ZEXC_STR2(x) #x
#define ZEXC_STR(x) ZEXC_STR2(x)
#define ZLOCATION "File: " ZEXC_STR(__FILE__) " Line: " ZEXC_STR(__LINE__)

// Throws a ZException with the given message and the location of the throw site.
#define ZTHROW(message) throw ZException((message), QStringLiteral(ZLOCATION))

// A user-visible text translated in the given context (the class name by convention).
QString ZTr(const char* context, const char* text);

// Throws a translated message: ZTHROW_TR("ZException", "Invalid Bitmap").
// Qt's extractor finds the literals with: lupdate -tr-function-alias translate+=ZTHROW_TR,translate+=ZTr
#define ZTHROW_TR(context, text) throw ZException(ZTr((context), (text)), QStringLiteral(ZLOCATION))

// The three handlers of a worker or algorithm entry: the failure becomes one error
// text on the given ZMessageConnector and goes no further. Message and context are
// substituted in one pass, so a "%2" inside a message stays as it is.
//     try { ... } ZCATCH_AND_REPORT(Connector())
#define ZCATCH_AND_REPORT(connector)                                                                                  \
    catch (const ZException& zcatchException)                                                                        \
    {                                                                                                                 \
        (connector)->Error(QStringLiteral("Exception %1 in %2").arg(zcatchException.Message(), zcatchException.Context())); \
    }                                                                                                                 \
    catch (const std::exception& zcatchException)                                                                    \
    {                                                                                                                 \
        (connector)->Error(QStringLiteral("Exception %1 in %2")                                                       \
                               .arg(QString::fromLocal8Bit(zcatchException.what()), QStringLiteral(ZLOCATION)));     \
    }                                                                                                                 \
    catch (...)                                                                                                       \
    {                                                                                                                 \
        (connector)->Error(QStringLiteral("Unknown exception in %1").arg(QStringLiteral(ZLOCATION)));                 \
    }

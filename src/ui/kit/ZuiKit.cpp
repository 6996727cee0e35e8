#include "ui/kit/ZuiKit.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

namespace ZuiKitDetail
{
char* flag = nullptr;
bool created = false;
}

// Q_INIT_RESOURCE declares its function where it is used, so it must run at global scope.
void ZuiKitInitResources()
{
    Q_INIT_RESOURCE(ZuiKit_pictures);
#ifdef QUILLIS_ZUI_TRANSLATIONS
    Q_INIT_RESOURCE(ZuiKit_translations);
#endif
    // The application's catalogues are built into the same library.
#ifdef QUILLIS_APP_TRANSLATIONS
    Q_INIT_RESOURCE(QuillisVideo_translations);
#endif
}

void ZuiKit::RegisterResources()
{
    ZuiKitInitResources();
}

void ZuiKit::Init(ZuiKitState* state)
{
    if (ZuiKitDetail::created)
        return;
    if (state) {
        ZuiKitDetail::flag = state->useSystemFileBrowser;
        return;
    }
    RegisterResources();
    ZuiKitDetail::flag = new char(1);
    QDir::setSearchPaths(QStringLiteral("UI"), QStringList{QStringLiteral(":/UI")});
    // The same built-in look on every desktop; the themes' style sheets go on top of it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ZuiKitDetail::created = true;
}

void ZuiKit::Shutdown()
{
    if (!ZuiKitDetail::created)
        return;
    delete ZuiKitDetail::flag;
    ZuiKitDetail::flag = nullptr;
    ZuiKitDetail::created = false;
}

void ZuiKit::SetUseSystemFileBrowser(bool use)
{
    if (ZuiKitDetail::flag)
        *ZuiKitDetail::flag = use ? 1 : 0;
}

QFileDialog::Options ZuiKit::FileDialogOptions()
{
    if (ZuiKitDetail::flag && *ZuiKitDetail::flag == 0)
        return QFileDialog::DontUseNativeDialog;
    return QFileDialog::Options();
}

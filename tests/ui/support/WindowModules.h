#pragma once
// The modules the main window works with, started for the window tests as the program's
// start does it, the widget file dialogs chosen and `rules` made the global output rules.

#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiKit.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QString>

inline void StartWindowModules(VideoOutputRules* rules)
{
    EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    ZuiKit::Init();
    ZuiKit::SetUseSystemFileBrowser(false);
    VideoModule::Init();
    VideoOutputRules::SetGlobal(rules);
}

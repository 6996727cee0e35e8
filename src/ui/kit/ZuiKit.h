#pragma once
// The widget kit module: start-up and shut-down, the kit's compiled-in resources
// (pictures and style sheets under ":/UI", notices under ":/thirdparty", catalogues under
// ":/Translation") and the one process-wide option of the kit, whether file dialogs are
// the platform's own. GUI thread only.

#include <QtWidgets/QFileDialog>

// What a host module passes to share its state with the kit.
struct ZuiKitState
{
    // The host's system-file-browser flag byte: nonzero means native dialogs.
    char* useSystemFileBrowser = nullptr;
};

namespace ZuiKit
{
// Null: the kit creates its own flag (value 1), registers its resources, points the
// "UI" search path at ":/UI" and makes Fusion the application's style. A record: the kit adopts the host's flag and touches
// nothing else. Does nothing once the kit created its own state.
void Init(ZuiKitState* state = nullptr);
// Frees what Init created; leaves a host's flag alone.
void Shutdown();

void SetUseSystemFileBrowser(bool use);
// DontUseNativeDialog when the flag is 0, otherwise no option. Read at every call.
QFileDialog::Options FileDialogOptions();

// Registers the kit's resource trees (safe to call more than once).
void RegisterResources();
}

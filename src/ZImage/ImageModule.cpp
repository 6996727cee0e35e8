#include "ZImage/ImageModule.h"

#include "ZImage/GflHelpers.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ImageStore.h"
#include "ZImage/gfl/ZGfl.h"

#include "DAzido/ToolkitModule.h"

#include <QtCore/QDir>

#include <cstdlib>

namespace
{
bool g_initialised = false;
// The store created for an adopted record without one; deleted at shut-down.
ImageStore* g_ownStoreOfAdoption = nullptr;
ImageModuleState g_state;
}

void* ImageModule::GflAlloc(size_t size, const char*)
{
    return std::malloc(size);
}

void* ImageModule::GflRealloc(void* block, size_t size, const char*)
{
    return std::realloc(block, size);
}

void ImageModule::GflFree(void* block, const char*)
{
    std::free(block);
}

void ImageModule::Init(const ImageModuleState* state)
{
    if (g_initialised)
        return;

    // The camera and lens databases are compiled into the engine under ":/Data".
    QDir::addSearchPath(QStringLiteral("Data"), QStringLiteral(":/Data"));

    if (state) {
        ToolkitModule::Init(const_cast<ToolkitModuleState*>(state->toolkit));
        ImageLoadSettings::SetGlobal(state->loadSettings);
        ImageStore* store = state->store;
        if (!store) {
            store = ImageStore::current();
            if (!store) {
                store = new ImageStore;
                g_ownStoreOfAdoption = store;
            }
        }
        g_state.store = store;
        g_state.loadSettings = state->loadSettings;
    } else {
        ToolkitModule::Init(nullptr);
        auto* settings = new ImageLoadSettings;
        ImageLoadSettings::SetGlobal(settings);
        gflLibraryInitEx(&ImageModule::GflAlloc, &ImageModule::GflRealloc, &ImageModule::GflFree, nullptr);
        gflEnableLZW(true);
        // A store made on first use before the module started is adopted.
        ImageStore* store = ImageStore::current();
        if (!store)
            store = new ImageStore;
        g_state.store = store;
        g_state.loadSettings = settings;
        g_initialised = true;
    }
    g_state.toolkit = ToolkitModule::State();
}

void ImageModule::Shutdown()
{
    // The store goes before the toolkit, so that its spill files are removed while
    // the temporary-file manager still lives and its sweep finds the folders empty.
    if (g_ownStoreOfAdoption) {
        delete g_ownStoreOfAdoption;
        g_ownStoreOfAdoption = nullptr;
        g_state.store = nullptr;
    }
    if (g_initialised) {
        delete g_state.loadSettings;
        g_state.loadSettings = nullptr;
        ImageLoadSettings::SetGlobal(nullptr);
        delete g_state.store;
        g_state.store = nullptr;
    }
    ToolkitModule::Shutdown();
    if (!g_initialised)
        return;
    gflLibraryExit();
    g_initialised = false;
}

const ImageModuleState* ImageModule::State()
{
    return &g_state;
}

bool ImageModule::IsInitialised()
{
    return g_initialised;
}

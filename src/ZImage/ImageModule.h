#pragma once
// Start and stop of the image module: resources, toolkit, load settings, the
// image-file library and the shared picture store.

struct ToolkitModuleState;
class ImageStore;
class ImageLoadSettings;

// Published by every start. A module in another library may start the image module
// with it, so that both share one toolkit, one store and one set of load settings.
struct ImageModuleState
{
    const ToolkitModuleState* toolkit = nullptr;
    ImageStore* store = nullptr;
    ImageLoadSettings* loadSettings = nullptr;
};

namespace ImageModule
{
// Without a record: creates everything and owns it. With one: adopts its toolkit
// and load settings, and its store (or creates one when it has none); the owner of
// the record initialises and exits the image-file library. A second start after a
// start by creation returns at once.
void Init(const ImageModuleState* state = nullptr);
// Stops the toolkit in every case; deletes the settings and the store and exits the
// library only after a start by creation.
void Shutdown();
const ImageModuleState* State();
bool IsInitialised();
}

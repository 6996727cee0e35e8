/*
 * Holds the process-wide load settings behind an atomic pointer and copies their camera-raw
 * options into the library's load parameters. The pointer does not own the object.
 */
#include "ZImage/ImageLoadSettings.h"

#include "ZImage/gfl/ZGfl.h"

#include <atomic>

namespace
{
std::atomic<ImageLoadSettings*> g_settings{nullptr};
}

ImageLoadSettings::ImageLoadSettings() = default;

ImageLoadSettings::~ImageLoadSettings()
{
    ImageLoadSettings* self = this;
    // Clears the pointer only while it still names this object, so destroying another instance
    // leaves the global one in place.
    g_settings.compare_exchange_strong(self, nullptr);
}

ImageLoadSettings* ImageLoadSettings::Global()
{
    return g_settings.load();
}

void ImageLoadSettings::SetGlobal(ImageLoadSettings* settings)
{
    g_settings.store(settings);
}

bool ImageLoadSettings::IsSkipped(const QString& fileName) const
{
    for (const QString& suffix : skippedSuffixes) {
        // Every name ends with the empty string, so an empty suffix would skip all files.
        if (!suffix.isEmpty() && fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void ApplyGflLoadParams(GflLoadParams* params)
{
    gflGetDefaultLoadParams(params);
    static const ImageLoadSettings defaults;
    const ImageLoadSettings* s = ImageLoadSettings::Global();
    if (!s)
        s = &defaults;
    params->RawUseAutomaticBalance = s->rawSwitches[0];
    params->RawUseCameraBalance = s->rawSwitches[1];
    params->RawHighlight = s->rawSwitches[2];
    params->RawAutoBright = s->rawSwitches[3];
    params->RawGamma = s->rawFactors[0];
    params->RawBrightness = s->rawFactors[1];
    params->RawRedScaling = s->rawFactors[2];
    params->RawBlueScaling = s->rawFactors[3];
}

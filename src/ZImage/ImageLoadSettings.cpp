#include "ImageLoadSettings.h"

#include <atomic>

namespace
{
std::atomic<ImageLoadSettings*> g_settings{nullptr};
}

ImageLoadSettings::ImageLoadSettings() = default;

ImageLoadSettings::~ImageLoadSettings()
{
    ImageLoadSettings* self = this;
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
        if (!suffix.isEmpty() && fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

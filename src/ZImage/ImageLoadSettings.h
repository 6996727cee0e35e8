#pragma once
// The process-wide record of how pictures are loaded: thumbnail size, where
// picture definitions take focal length and lens type from, camera-raw options,
// and the file-name endings that are never loaded. The image module creates it;
// fields change only on the GUI thread, readers use it without a lock.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>

struct GflLoadParams;

class ImageLoadSettings
{
public:
    ImageLoadSettings();
    ~ImageLoadSettings();

    // The instance of the image module, or null before its start.
    static ImageLoadSettings* Global();
    static void SetGlobal(ImageLoadSettings* settings);

    // True when the file name ends with one of skippedSuffixes (case-insensitive).
    bool IsSkipped(const QString& fileName) const;

    QSize thumbnailSize{128, 128};
    // 0: focal and lens from metadata; 1: fallback for pictures without camera
    // metadata; 2: forced for every picture.
    int focalMode = 0;
    double fallbackFocal = 50.0;
    int fallbackLens = 0; // 0 standard, 1 fisheye
    double forcedFocal = 50.0; // "application/stitchAs/focal"
    int forcedLens = 0;        // "application/stitchAs/lens"
    std::array<unsigned char, 4> rawSwitches{0, 1, 0, 0};
    std::array<float, 4> rawFactors{2.2f, 2.5f, 1.0f, 1.0f};
    QStringList skippedSuffixes{QStringLiteral(".THM")};
};

// The library's default load parameters plus the camera-raw options of the global
// settings (the defaults of ImageLoadSettings when the module has not started).
void ApplyGflLoadParams(GflLoadParams* params);

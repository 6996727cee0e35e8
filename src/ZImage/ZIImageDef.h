#pragma once
// Interface of one source picture. Header only: the camera model and the shared
// picture store reach pictures through it without linking the engine.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QImage;
class ZImage;

class ZIImageDef
{
public:
    virtual ~ZIImageDef() = default;

    virtual QImage& GetThumbnail() = 0;
    virtual QString GetFullPath() const = 0;
    virtual QString GetFileName() const = 0;
    virtual QString GetFolder() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetComponents() const = 0;
    virtual int GetBitsPerComponent() const = 0;
    virtual bool HasExif() const = 0;
    virtual bool HasIccProfile() const = 0;
    virtual bool IsRaw() const = 0;
    virtual float GetFocal35mm() const = 0;
    virtual qint64 GetCaptureTime() const = 0;
    virtual float GetExposureValue() const = 0;
    virtual ZImage* LockImage(int width, int height, bool ownDepth) = 0;
    virtual void UnlockImage(int width, int height, bool ownDepth) = 0;
    virtual ZImage* LockImageLevel(bool ownDepth) = 0;
    virtual void UnlockImageLevel(bool ownDepth) = 0;
};

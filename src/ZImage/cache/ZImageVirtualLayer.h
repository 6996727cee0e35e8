#pragma once
// An open multi-picture file to which streamed bitmaps are added one by one as
// named layers. The owner closes it with Close() before deleting it, also after a
// failed AddPicture.

#include <exception>

#include <QtCore/QString>

#include "ZImage/gfl/ZGfl.h"

class ZImageVirtual;

class ZImageVirtualLayer
{
public:
    ZImageVirtualLayer() = default;
    // Closes a file its owner left open.
    ~ZImageVirtualLayer() { Close(); }
    ZImageVirtualLayer(const ZImageVirtualLayer&) = delete;
    ZImageVirtualLayer& operator=(const ZImageVirtualLayer&) = delete;

    // Opens the file for count pictures of the format (format options by level).
    void Create(const QString& fileName, const QString& format, int count, int level);
    // Adds the bitmap as the next picture; its rows come from callback(user).
    void AddPicture(ZImageVirtual* bitmap, GflWriteLineCallback callback, void* user);
    // Finishes and closes the file when one is open; false when the file could not be
    // completed (a picture failed, or the final write did), and then no file is left.
    bool Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // The file's line callback: forwards to the current picture's callback.
    static int32_t VirtualLayerCB(uint8_t** line, int32_t y, int32_t value, void* user);

private:
    GflFileHandle m_handle = nullptr;
    GflWriteLineCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::exception_ptr m_failure;
};

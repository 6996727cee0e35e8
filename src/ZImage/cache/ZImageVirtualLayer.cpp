/*
 * Writes several streamed bitmaps into one file. Create opens the file and registers this object
 * as the source of rows, each AddPicture stores the callback of its picture and lets the layer
 * pull the rows through VirtualLayerCB, and Close finishes the file.
 */
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include "DAzido/ZException.h"
#include "ZImage/GflHelpers.h"
#include "ZImage/cache/ZImageVirtual.h"

void ZImageVirtualLayer::Create(const QString& fileName, const QString& format, int count, int level)
{
    if (m_handle)
        ZTHROW_TR("ZException", "VFW Error");
    if (fileName.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (format.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");

    GflSaveParams params;
    ZVirtualSaveParams(format, level, &params);
    params.GetLine = &ZImageVirtualLayer::VirtualLayerCB;
    // The file keeps this address for its callbacks, so the object has to stay where it is until
    // Close.
    params.GetLineParams = this;

    const GflError code = gflFileCreateUTF8(&m_handle, QFile::encodeName(fileName).constData(),
                                            uint32_t(count > 0 ? count : 0), &params);
    if (code != GFL_NO_ERROR) {
        m_handle = nullptr;
        const QString context = QStringLiteral(ZLOCATION);
        ThrowWriteError(fileName, 100000000, context);
        ThrowGflError(code, fileName, context);
    }
}

void ZImageVirtualLayer::AddPicture(ZImageVirtual* bitmap, GflWriteLineCallback callback, void* user)
{
    if (!bitmap || !bitmap->Bitmap())
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!m_handle)
        ZTHROW_TR("ZException", "VFW Error");
    if (!callback)
        ZTHROW_TR("ZException", "VFW Error");
    if (!user)
        ZTHROW_TR("ZException", "VFW Error");
    m_callback = callback;
    m_user = user;
    // Cleared so that a failure kept from an earlier picture cannot be thrown for this one.
    m_failure = nullptr;
    const GflError code = gflFileAddPicture(m_handle, bitmap->Bitmap());
    // A stored exception says more than the bare code, so it goes first.
    if (code != GFL_NO_ERROR && m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
    // Also reached with GFL_NO_ERROR, for which it has to return normally.
    ThrowGflError(code, QString(), QStringLiteral(ZLOCATION));
}

bool ZImageVirtualLayer::Close()
{
    if (!m_handle)
        return true;
    GflFileHandle handle = m_handle;
    // Cleared before closing, since gflFileClose frees the handle even on an error; a second Close
    // or the destructor then does nothing.
    m_handle = nullptr;
    return gflFileClose(handle) == GFL_NO_ERROR;
}

int32_t ZImageVirtualLayer::VirtualLayerCB(uint8_t** line, int32_t y, int32_t value, void* user)
{
    auto* layer = static_cast<ZImageVirtualLayer*>(user);
    // The layer's writer is C-like: a failure goes back as a code and is thrown by AddPicture.
    if (!layer->m_callback || !layer->m_user) {
        layer->m_failure = std::make_exception_ptr(ZException(ZTr("ZException", "VFW Error"), QStringLiteral(ZLOCATION)));
        return 1;
    }
    return layer->m_callback(line, y, value, layer->m_user);
}

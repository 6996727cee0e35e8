/*
 * Describes each output format by values laid over a common base. The base constructor sets 8-bit
 * depth, no embedding, no alpha and no size limit, and each derived constructor then overwrites
 * what its format needs. The extension also serves as the lookup name: Writable() normalises it
 * and asks the picture library about the format found, so changing an extension can change that
 * answer.
 */
#include "ui/settings/FileFormat.h"

#include "ZImage/GflHelpers.h"
#include "ZImage/gfl/ZGfl.h"

#include <QtCore/QCoreApplication>

#include <limits>

FileFormat::FileFormat()
    : enabled(true), depth(8), embed(false), alpha(false), capabilities(Depth8),
      maxWidth(std::numeric_limits<int>::max()), maxHeight(std::numeric_limits<int>::max())
{
}

FileFormat::~FileFormat() = default;

bool FileFormat::Writable() const
{
    const QByteArray name = NormaliseGflFormatName(extension).toLatin1();
    return gflFormatIsWritable(gflGetFormatIndexByName(name.constData()));
}

FileFormatJPEG::FileFormatJPEG()
{
    filter = tr("JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)");
    extension = QStringLiteral("jpg");
    depth = 8;
    // The bits add up to 0x1 + 0x40 + 0x80 = 0xC1; a test for Depth16 (0x2) on that gives 0.
    capabilities = Depth8 | Resolution | Compression;
}

FileFormatHDR::FileFormatHDR()
{
    filter = tr("HDR Radiance (*.hdr)");
    extension = QStringLiteral("hdr");
    // The inherited depth of 8 has to be replaced, since 32 bits is the only depth among this
    // format's capabilities.
    depth = 32;
    capabilities = Depth32 | Compression;
}

FileFormatPSD::FileFormatPSD()
{
    filter = tr("PSD/PSB Adobe Photoshop (*.psd *.psb)");
    extension = QStringLiteral("psd");
    depth = 8;
    capabilities = Depth8 | Depth16 | Embed | Resolution;
    // Embed is offered by this format alone, and the option starts switched on.
    embed = true;
    // The large-document limit: the same format also writes PSB.
    maxWidth = 300000;
    maxHeight = 300000;
}

FileFormatPNG::FileFormatPNG()
{
    filter = tr("PNG Portable Network Graphics (*.png)");
    extension = QStringLiteral("png");
    depth = 8;
    capabilities = Depth8 | Depth16 | Resolution | Compression | Alpha;
}

FileFormatTIFF::FileFormatTIFF()
{
    filter = tr("TIFF Tagged Image File Format (*.tif *.tiff)");
    extension = QStringLiteral("tif");
    depth = 8;
    capabilities = Depth8 | Depth16 | Resolution | Compression | Alpha;
}

FileFormatEXR::FileFormatEXR()
{
    filter = tr("EXR by ILM (*.exr)");
    extension = QStringLiteral("exr");
    depth = 32;
    // As with HDR, the only depth bit is Depth32, so depth must stay 32.
    capabilities = Depth32 | Compression | Alpha;
}

FileFormatZRO::FileFormatZRO()
{
    filter = tr("Zelvan Raw (*.zro)");
    extension = QStringLiteral("zro");
    depth = 8;
    capabilities = Depth8 | Depth16 | Alpha;
}

#pragma once
// The picture formats a rendered panorama can be written in, as the format group shows
// them: list text, output extension, default depth, option defaults and capability bits.
// The classes differ only in their values; the group tells them apart by class.

#include <QtCore/QObject>
#include <QtCore/QString>

class FileFormat : public QObject
{
    Q_OBJECT

public:
    // Capability bits.
    enum : int
    {
        Depth8 = 0x1,
        Depth16 = 0x2,
        Depth32 = 0x4,
        Embed = 0x10,
        Resolution = 0x40,
        Compression = 0x80,
        Alpha = 0x100,
    };

    FileFormat();
    ~FileFormat() override;

    // Whether the picture-file layer of this build writes the format.
    bool Writable() const;

    QString filter;
    QString extension;
    bool enabled;
    int depth;
    bool embed;
    bool alpha;
    int capabilities;
    int maxWidth;
    int maxHeight;
};

class FileFormatJPEG : public FileFormat
{
    Q_OBJECT
public:
    FileFormatJPEG();
};

class FileFormatHDR : public FileFormat
{
    Q_OBJECT
public:
    FileFormatHDR();
};

class FileFormatPSD : public FileFormat
{
    Q_OBJECT
public:
    FileFormatPSD();
};

class FileFormatPNG : public FileFormat
{
    Q_OBJECT
public:
    FileFormatPNG();
};

class FileFormatTIFF : public FileFormat
{
    Q_OBJECT
public:
    FileFormatTIFF();
};

class FileFormatEXR : public FileFormat
{
    Q_OBJECT
public:
    FileFormatEXR();
};

class FileFormatZRO : public FileFormat
{
    Q_OBJECT
public:
    FileFormatZRO();
};

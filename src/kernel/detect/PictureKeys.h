#pragma once
// The keypoints kept for one picture: an ordered list of pointers into one array
// of key records, with the descriptors in one array beside it (key i uses bytes
// 36 i .. 36 i + 35).

#include "kernel/detect/SiftContext.h"

#include <QtCore/QVector>

// Reduced coordinate to full size, in single precision. A halved picture's pixel k
// averages full-size pixels 2k and 2k + 1, so its centre lies at 2k + 0.5: scaling
// the coordinate alone would move every point of a halved picture by half a pixel
// (one and a half when halved twice) towards the origin.
inline double FullSizeCoordinate(double v, int halvings)
{
    float s = 1.0f;
    for (int k = 0; k < halvings; ++k)
        s *= 2.0f;
    return double((float(v) + 0.5f) * s - 0.5f);
}

struct PictureKeys
{
    QVector<SiftKey*> keys;
    SiftKey* records = nullptr;
    quint8* descriptors = nullptr;

    PictureKeys() = default;
    PictureKeys(const PictureKeys&) = delete;
    PictureKeys& operator=(const PictureKeys&) = delete;
    ~PictureKeys() { Free(); }

    int Count() const { return keys.size(); }

    // Copies a key list (in its order) into fresh arrays owned by the set; every key
    // gets `picture` and loses its links.
    void Store(const SiftKey* head, int count, qint32 picture)
    {
        Free();
        if (count <= 0)
            return;
        records = new SiftKey[count];
        descriptors = new quint8[static_cast<size_t>(count) * SiftContext::DescriptorSize];
        keys.resize(count);
        int i = 0;
        for (const SiftKey* k = head; k && i < count; k = k->next, ++i) {
            SiftKey& r = records[i];
            r = *k;
            r.descriptor = descriptors + static_cast<size_t>(i) * SiftContext::DescriptorSize;
            for (int b = 0; b < SiftContext::DescriptorSize; ++b)
                r.descriptor[b] = k->descriptor[b];
            r.next = nullptr;
            r.link = nullptr;
            r.neighbours = nullptr;
            r.picture = picture;
            keys[i] = &r;
        }
        keys.resize(i);
    }

    // Descriptor array first, then the records, then the list.
    void Free()
    {
        delete[] descriptors;
        descriptors = nullptr;
        delete[] records;
        records = nullptr;
        keys.clear();
    }
};

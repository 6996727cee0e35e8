#pragma once
// A small memory pool (16 MB in 1 MB blocks), spill files in a private scratch
// folder and four threads, restored after each test; rows read and written as doubles.
#include <gtest/gtest.h>

#include <vector>

#include <QtCore/QStringList>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"

class CachedPoolFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(16, 1, 1);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
    }
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
    }

    // Component i of a row of the image's depth.
    static double Get(const ZImageCached& img, const uint8_t* row, int i)
    {
        if (img.BitsPerComponent() == 8)
            return row[i];
        if (img.BitsPerComponent() == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }
    // Every component of row y.
    static std::vector<double> Row(ZImageCached& img, int y)
    {
        ZCachedLine row(img, y, false);
        std::vector<double> v(static_cast<size_t>(img.Width() * img.Components()));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = Get(img, row.Data(), int(i));
        return v;
    }
    // The first v.size() components of row y.
    static void SetRow(ZImageCached& img, int y, const std::vector<double>& v)
    {
        ZCachedLine row(img, y, true);
        for (size_t i = 0; i < v.size(); ++i) {
            if (img.BitsPerComponent() == 8)
                row.Data()[i] = uint8_t(v[i]);
            else if (img.BitsPerComponent() == 16)
                row.As<uint16_t>()[i] = uint16_t(v[i]);
            else
                row.As<float>()[i] = float(v[i]);
        }
    }

    ScratchDir m_scratch;
    QStringList m_folders;
    int m_threads = 1;
};

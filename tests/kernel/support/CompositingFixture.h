/*
 * Builds inputs for blending tests from pixel functions and reads results back as doubles, so the
 * same comparison serves 8-bit, 16-bit and float images. Pool, spill folders and thread counts
 * belong to the whole process, so they are set before each test, and the old folders and counts
 * are put back afterwards. Pieces gather in one list in the order they are added and live until
 * the test is torn down.
 */
#pragma once
// What the compositing tests share: a small pool with a private spill folder and
// four threads, pieces built from pixel functions, whole-image reads, a progress
// counter and checks that no cached row stays held.
#include <gtest/gtest.h>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/compositing/ZICRenderAlgorithm.h"

#include <QtCore/QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using Px = std::array<double, 4>;

class CompositingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PoolMB() is virtual and called here, not in a constructor, so a derived fixture can
        // override the size.
        ZPoolMemManager::instance()->Init(PoolMB(), 1, 1);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
        m_threads = ToolkitModule::threadCount;
        m_cores = ToolkitModule::coreCount;
        ToolkitModule::threadCount = 4;
        ToolkitModule::coreCount = 4;
    }
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
        ToolkitModule::coreCount = m_cores;
        // These are raw pointers to the pieces in m_owned, so they go first and never point at
        // freed pieces.
        m_pieces.clear();
        m_owned.clear();
    }
    virtual int PoolMB() const { return 64; }

    // The index i counts components, not pixels; any depth other than 8 or 16 is read as float.
    static double Get(const ZImageCached& img, const uint8_t* row, int i)
    {
        if (img.BitsPerComponent() == 8)
            return row[i];
        if (img.BitsPerComponent() == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }
    // Integer depths truncate without clamping, so 127.9 is stored as 127 and v must already fit
    // the depth.
    static void Set(const ZImageCached& img, uint8_t* row, int i, double v)
    {
        if (img.BitsPerComponent() == 8)
            row[i] = uint8_t(v);
        else if (img.BitsPerComponent() == 16)
            reinterpret_cast<uint16_t*>(row)[i] = uint16_t(v);
        else
            reinterpret_cast<float*>(row)[i] = float(v);
    }
    static Px At(ZImageCached& img, int x, int y)
    {
        ZCachedLine row(img, y, false);
        // Zeroed so that components the image lacks read as 0.
        Px p{};
        for (int c = 0; c < img.Components() && c < 4; ++c)
            p[size_t(c)] = Get(img, row.Data(), x * img.Components() + c);
        return p;
    }
    // Every component, row after row.
    static std::vector<double> All(ZImageCached& img)
    {
        // Component c of pixel (x, y) lands at (y * width + x) * components + c; with width 10 and
        // 3 components, (2, 1) component 1 is entry 37.
        std::vector<double> v;
        const int n = img.Width() * img.Components();
        for (int y = 0; y < img.Height(); ++y)
        {
            ZCachedLine row(img, y, false);
            for (int i = 0; i < n; ++i)
                v.push_back(Get(img, row.Data(), i));
        }
        return v;
    }
    static void Fill(ZImageCached& img, const std::function<Px(int, int)>& f)
    {
        for (int y = 0; y < img.Height(); ++y)
        {
            ZCachedLine row(img, y, true);
            for (int x = 0; x < img.Width(); ++x)
            {
                const Px p = f(x, y);
                // Px carries four values, so the image may have at most four components.
                for (int c = 0; c < img.Components(); ++c)
                    Set(img, row.Data(), x * img.Components() + c, p[size_t(c)]);
            }
        }
    }

    // A piece at (x, y) of w x h pixels given by f; with a mask when mask(x, y) >= 0.
    BlendPiece* Add(int x, int y, int w, int h, int bits, const std::function<Px(int, int)>& f,
                    const std::function<int(int, int)>& mask = {})
    {
        auto p = std::make_unique<BlendPiece>();
        p->x = x;
        p->y = y;
        // Taken before the piece is stored, so labels count up from 1.
        p->label = quint16(m_owned.size() + 1);
        p->image = new ZImageCached(w, h, 32, bits);
        Fill(*p->image, f);
        // Passing a callable is what creates the mask. Like f, it receives coordinates inside the
        // piece, starting at (0, 0) whatever x and y are.
        if (mask)
        {
            p->weightMask = new ZImageCached(w, h, 2, 8);
            Fill(*p->weightMask, [&](int i, int j) { return Px{double(mask(i, j)), 0, 0, 0}; });
        }
        m_pieces.append(p.get());
        m_owned.push_back(std::move(p));
        return m_pieces.back();
    }
    BlendPiece* AddFlat(int x, int y, int w, int h, int bits, Px colour, int mask = -1)
    {
        // A negative mask means none at all, while 0 attaches a mask filled with zeros.
        if (mask < 0)
            return Add(x, y, w, h, bits, [=](int, int) { return colour; });
        return Add(x, y, w, h, bits, [=](int, int) { return colour; }, [=](int, int) { return mask; });
    }

    static void ExpectNothingHeld()
    {
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        for (int i = 0; i < pool->BlockCount(); ++i)
            EXPECT_LE(pool->Block(i)->state.load(), 0) << "block " << i << " still held";
    }

    // Counts progressStep() emissions from any thread.
    struct StepCounter
    {
        explicit StepCounter(ZICRenderAlgorithm& a)
        {
            // The lambda runs in the emitting thread, hence the atomic, and captures this, so the
            // counter must outlive the algorithm's last emission.
            QObject::connect(&a, &ZICRenderAlgorithm::progressStep, [this] { ++count; });
        }
        std::atomic<int> count{0};
    };

    ScratchDir m_scratch;
    QStringList m_folders;
    int m_threads = 1;
    int m_cores = 1;
    std::atomic<bool> m_abort{false};
    ZICPauseGate m_pause;
    BlendPieces m_pieces;
    std::vector<std::unique_ptr<BlendPiece>> m_owned;
};

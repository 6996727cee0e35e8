// Colour lookups per pixel and the picture store's fast path (version in memory).
#include <benchmark/benchmark.h>

#include "ZImage/ColorTrf.h"
#include "ZImage/ImageStore.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ZImage.h"
#include "ZImage/ZIImageDef.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <random>

namespace
{
// Apply comes last, after every field has been set, and the callers then use the result as a const
// object.
ColorTrf MakeTrf()
{
    ColorTrf t;
    t.enabled = 1;
    t.SetModelType(6);
    t.dT = 1.3f;
    t.oeG = 0.2f;
    t.wbR = 1.1f;
    t.wbB = 0.9f;
    t.Apply();
    return t;
}

void BM_LookupRGB(benchmark::State& state)
{
    const ColorTrf t = MakeTrf();
    std::vector<float> px(3 * 4096);
    // The fixed seed gives the same colours in every run, so results can be compared. The
    // remainder 0 to 999 divided by 999 covers 0 to 1 with both ends included.
    std::minstd_rand rng(1);
    for (float& v : px)
        v = float(rng() % 1000) / 999.0f;
    for (auto _ : state) {
        for (std::size_t i = 0; i < px.size(); i += 3) {
            // The lookup works on copies, so px keeps its values and each pass looks up the same
            // 4096 colours.
            float r = px[i], g = px[i + 1], b = px[i + 2];
            t.LookupRGB(r, g, b);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(g);
            benchmark::DoNotOptimize(b);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_LookupRGB);

// The first argument is the side of the square picture and the second the thread count.
void BM_TransformWithLut(benchmark::State& state)
{
    ToolkitModule::threadCount = int(state.range(1));
    const ColorTrf t = MakeTrf();
    const int side = int(state.range(0));
    ZImage image(side, side, ZImage::RGBA, 32, true);
    for (int y = 0; y < side; ++y) {
        float* p = reinterpret_cast<float*>(image.Line(y));
        for (int x = 0; x < side; ++x, p += 4) {
            // Red rises with x and green with y, so the pixels spread over many colours instead of
            // repeating one lookup. On a side of 2048, column 512 has red 0.25, and the largest
            // value is 2047 / 2048, just below 1.
            p[0] = float(x) / side; p[1] = float(y) / side; p[2] = 0.5f; p[3] = 1.0f;
        }
    }
    for (auto _ : state)
        TransformWithLut(t, image); // values stay in 0..1, so repeating is fair
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_TransformWithLut)->Args({2048, 1})->Args({2048, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

// The smallest picture description that the store benchmark can work with. It reports 256 x 256
// with three 8-bit components, which must stay in step with the file that the benchmark saves. It
// offers no pixels itself: the lock methods return null and the unlock methods do nothing, so the
// pixels have to come from the file at m_path.
class BenchDef : public ZIImageDef
{
public:
    explicit BenchDef(const QString& path) : m_path(path) {}
    QImage& GetThumbnail() override { return m_thumb; }
    QString GetFullPath() const override { return m_path; }
    QString GetFileName() const override { return m_path; }
    QString GetFolder() const override { return QString(); }
    int GetHeight() const override { return 256; }
    int GetWidth() const override { return 256; }
    int GetComponents() const override { return 3; }
    int GetBitsPerComponent() const override { return 8; }
    bool HasExif() const override { return false; }
    bool HasIccProfile() const override { return false; }
    bool IsRaw() const override { return false; }
    float GetFocal35mm() const override { return 0.0f; }
    qint64 GetCaptureTime() const override { return 0; }
    float GetExposureValue() const override { return 0.0f; }
    ZImage* LockImage(int, int, bool) override { return nullptr; }
    void UnlockImage(int, int, bool) override {}
    ZImage* LockImageLevel(bool) override { return nullptr; }
    void UnlockImageLevel(bool) override {}

private:
    QImage m_thumb;
    QString m_path;
};

void BM_StoreAcquireReleaseInMemory(benchmark::State& state)
{
    // Declared before the store, so the folder and its file are removed only after the store has
    // been destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tif"));
    ZImage picture(256, 256, ZImage::RGB, 8, true);
    picture.Save(path, QStringLiteral("tif"), -1, QString());
    ImageStore store;
    auto* def = new BenchDef(path);
    store.Insert(def);
    store.Acquire(def, 128, 128, false); // decode once
    store.Release(def, 128, 128, false);
    for (auto _ : state) {
        // Each Acquire is paired with a Release that has the same arguments, as in the untimed
        // pair above, so the passes all start from the same state.
        benchmark::DoNotOptimize(store.Acquire(def, 128, 128, false));
        store.Release(def, 128, 128, false);
    }
}
BENCHMARK(BM_StoreAcquireReleaseInMemory);
}

BENCHMARK_MAIN();

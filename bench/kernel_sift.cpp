// Keypoint extraction on 1920 x 1080 pictures (one, and six side by side on 1..8
// threads), kd-tree build and queries over 6 x 3000 keys, and the pair models on
// 500 matches with half of them outliers. Pictures and matches are synthetic.
#include <benchmark/benchmark.h>

#include <omp.h>

#include "../tests/kernel/support/BlobPicture.h"
#include "../tests/kernel/support/PairMatchSet.h"
#include "kernel/detect/PairModels.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/ImageDef.h"

#include <memory>
#include <vector>

namespace
{
constexpr int kW = 1920, kH = 1080;

// Grey pixels of picture i, drawn once.
const std::vector<float>& Pixels(int i)
{
    // One slot for each of pictures 0 to 5, so i must stay in that range. The outer vector keeps
    // its size, so a returned reference stays valid while other slots are filled.
    static std::vector<std::vector<float>> cache(6);
    if (cache[i].empty()) {
        SiftContext ctx;
        // ctx ends with this block, so the pixels are copied row by row into the cache's own
        // storage. Row r starts at r * 1920, row 2 at 3840.
        const SiftImage* img = DrawBlobs(ctx, MakeBlobs(kW, kH, 5000, 100 + i), kW, kH, kW, kH);
        cache[i].resize(static_cast<size_t>(kW) * kH);
        for (int r = 0; r < kH; ++r)
            std::copy(img->pixels[r], img->pixels[r] + kW, cache[i].begin() + static_cast<size_t>(r) * kW);
    }
    return cache[i];
}

int ExtractOne(int i)
{
    // With a context per call, the threads of BM_ExtractSix share none, and setting it up counts
    // in the measured time.
    SiftContext ctx;
    SiftImage* img = ctx.CreateFloatImage(kH, kW, SiftContext::ImagePool);
    const std::vector<float>& p = Pixels(i);
    for (int r = 0; r < kH; ++r)
        std::copy(p.begin() + static_cast<size_t>(r) * kW, p.begin() + static_cast<size_t>(r + 1) * kW,
                  img->pixels[r]);
    return CountKeys(ctx.ExtractKeys(img, 2, 5000, 0.9f));
}

void BM_ExtractOne(benchmark::State& state)
{
    Pixels(0);
    int keys = 0;
    for (auto _ : state)
        keys = ExtractOne(0);
    state.counters["keys"] = keys;
}
BENCHMARK(BM_ExtractOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractSix(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    // Filling the cache here on one thread leaves the parallel loop only reading it. Pixels checks
    // and fills a slot without a lock, so this must come first.
    for (int i = 0; i < 6; ++i)
        Pixels(i);
    int keys = 0;
    for (auto _ : state) {
        int total = 0;
#pragma omp parallel for schedule(dynamic) num_threads(threads) reduction(+ : total)
        // Dynamic scheduling hands out one picture at a time: with 4 threads the last two go to
        // whichever threads are free first, and with 8 two threads get none.
        for (int i = 0; i < 6; ++i)
            total += ExtractOne(i);
        keys = total;
    }
    state.counters["keys"] = keys;
}
BENCHMARK(BM_ExtractSix)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 6 pictures x 3000 keys: shared scene descriptors with noise per picture.
struct TreeKeys
{
    // The keys, their descriptors and their distance arrays come from this context's pool, so the
    // pointers in keys and head depend on it.
    SiftContext ctx;
    std::vector<SiftKey*> keys;
    SiftKey* head = nullptr;

    TreeKeys()
    {
        std::mt19937 rng(1);
        // Base values of 0..120 plus noise of -12..12 give -12..132, so only the lower clamp takes
        // effect: 5 - 12 = -7 becomes 0.
        std::uniform_int_distribution<int> byte(0, 120), noise(-12, 12);
        std::vector<std::array<int, 36>> scene(3000);
        for (auto& d : scene)
            for (int& v : d)
                v = byte(rng);
        // Key i of picture p lands at keys[p * 3000 + i], and the same i in the six pictures
        // shares one scene descriptor.
        for (int p = 0; p < 6; ++p)
            for (int i = 0; i < 3000; ++i) {
                auto* k = static_cast<SiftKey*>(ctx.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
                *k = SiftKey{};
                k->descriptor = static_cast<quint8*>(ctx.AllocFromPool(36, SiftContext::KeyPool));
                for (int b = 0; b < 36; ++b)
                    k->descriptor[b] = static_cast<quint8>(std::clamp(scene[i][b] + noise(rng), 0, 255));
                k->distances = static_cast<double*>(ctx.AllocFromPool(8 * 8, SiftContext::KeyPool));
                k->picture = p;
                // Adding at the front makes the list run opposite to keys: head ends on the last
                // key of picture 5.
                k->next = head;
                head = k;
                keys.push_back(k);
            }
    }
};

void BM_KdTreeBuild(benchmark::State& state)
{
    TreeKeys t;
    for (auto _ : state)
        t.ctx.BuildKdTree(t.head);
    state.counters["depth"] = t.ctx.MaxDepth();
}
BENCHMARK(BM_KdTreeBuild)->Unit(benchmark::kMillisecond);

void BM_KdTreeQueryAll(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    TreeKeys t;
    t.ctx.BuildKdTree(t.head);
    // The same count as num_threads below, so each tid passed to QueryKdTree is smaller than it.
    t.ctx.SetThreadCount(threads);
    const int n = static_cast<int>(t.keys.size());
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            // Declared inside the parallel region, so each thread overwrites its own result array.
            SiftKey* results[4];
            const int tid = omp_get_thread_num();
#pragma omp for schedule(static)
            for (int i = 0; i < n; ++i)
                t.ctx.QueryKdTree(results, 4, t.keys[i], tid);
        }
    }
    state.counters["queries"] = n;
}
BENCHMARK(BM_KdTreeQueryAll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pair model on 500 matches, half of them outliers.
void BM_PairModel(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0));
    const SynthLens lens{0, 1200, 800, 60 * M_PI / 180, 0.0, 0.0, 0.0};
    const CMatrix R = SynthRotation(15 * M_PI / 180, 3 * M_PI / 180, 2 * M_PI / 180);
    const double baseline[3] = {1.0, 0.1, 0.0};
    // Only model 4 passes the baseline and the two values after it; models 0 to 3 leave those
    // arguments out.
    const PairMatchSet s = model == 4 ? MakePairMatches(lens, lens, R, 500, 0.5, 0.5, 3, baseline, 4.0, 30.0)
                                      : MakePairMatches(lens, lens, R, 500, 0.5, 0.5, 3);
    auto def = std::make_unique<ImageDef>();
    def->width = lens.width;
    def->height = lens.height;
    QVector<qint32> all;
    for (int i = 0; i < 500; ++i)
        all.push_back(i);
    int inliers = 0;
    for (auto _ : state) {
        CMatrix m(3, 3);
        inliers = FindAlgorithms::RansacPairModel(model, all, 10, s.matches, 500, m, 0, 0, *def, *def).size();
    }
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_PairModel)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

/*
 * Exercises the nearest neighbour search of SiftContext over 36-byte descriptors. Keys are made by
 * hand in the context's own pools and chained into a list, the list is built into a tree, and
 * queries then ask for the k nearest keys from other pictures. Results are checked against
 * hand-computed distances, a brute force search and a threaded run. Each query writes the
 * distances of the keys it finds into the slot of its thread number, so queries running at once
 * need different numbers.
 */
#include "kernel/detect/SiftContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Keys carved from the context, each with one distance slot per search thread.
struct KeySet {
    SiftContext& ctx;
    std::vector<SiftKey*> keys;
    SiftKey* head = nullptr;

    explicit KeySet(SiftContext& c) : ctx(c) {}

    // Puts the key at the front of the linked list, so head is the last key added, while the
    // vector keeps the order of insertion. The input needs at least 36 values. Keys lie in the
    // context's pool and must not be used after the context is gone.
    SiftKey* Add(int picture, const std::vector<int>& bytes)
    {
        auto* k = static_cast<SiftKey*>(ctx.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
        *k = SiftKey{};
        k->descriptor = static_cast<quint8*>(ctx.AllocFromPool(36, SiftContext::KeyPool));
        for (int i = 0; i < 36; ++i)
            k->descriptor[i] = static_cast<quint8>(bytes[i]);
        // Eight doubles of 8 bytes, one slot each for thread numbers 0 to 7.
        k->distances = static_cast<double*>(ctx.AllocFromPool(8 * 8, SiftContext::KeyPool));
        std::fill(k->distances, k->distances + 8, 0.0);
        k->picture = picture;
        k->next = head;
        head = k;
        keys.push_back(k);
        return k;
    }
};

std::vector<int> Constant(int v)
{
    return std::vector<int>(36, v);
}

int Dist2(const SiftKey* a, const SiftKey* b)
{
    int s = 0;
    for (int i = 0; i < 36; ++i) {
        const int d = int(a->descriptor[i]) - int(b->descriptor[i]);
        s += d * d;
    }
    return s;
}

// pictures x perPicture keys: each picture sees the same scene descriptors with noise.
void FillScene(KeySet& set, int pictures, int perPicture, unsigned seed, int spread = 6)
{
    std::mt19937 rng(seed);
    // Values stop at 120, so even noise of 60 gives at most 180 and the clamp below cuts at 0
    // only. The fixed seed repeats a run with the same standard library; another library may draw
    // other numbers from the distribution.
    std::uniform_int_distribution<int> byte(0, 120), noise(-spread, spread);
    std::vector<std::vector<int>> scene(perPicture, std::vector<int>(36));
    for (auto& d : scene)
        for (int& v : d)
            v = byte(rng);
    for (int p = 0; p < pictures; ++p)
        for (int i = 0; i < perPicture; ++i) {
            std::vector<int> d = scene[i];
            for (int& v : d)
                v = std::clamp(v + noise(rng), 0, 255);
            set.Add(p, d);
        }
}
} // namespace

TEST(KdTree, SingleKeyTree)
{
    SiftContext ctx;
    KeySet set(ctx);
    SiftKey* only = set.Add(1, Constant(10));
    ctx.BuildKdTree(set.head);
    ASSERT_TRUE(ctx.KdRoot()->leaf);
    EXPECT_EQ(ctx.LeafCount(), 1);

    KeySet queries(ctx);
    SiftKey* other = queries.Add(2, Constant(12));
    SiftKey* same = queries.Add(1, Constant(12));
    SiftKey* results[3] = {};
    EXPECT_EQ(ctx.QueryKdTree(results, 3, other, 0), 1);
    EXPECT_EQ(results[0], only);
    // Each of the 36 bytes differs by 2, which gives a squared distance of 36 * 4 = 144. The
    // context stores squared distances divided by 262144, a power of two, so the scaling loses no
    // precision.
    EXPECT_DOUBLE_EQ(only->distances[0], 36 * 4 / 262144.0);
    EXPECT_EQ(ctx.QueryKdTree(results, 3, same, 0), 0);
    EXPECT_EQ(ctx.ResultCount(0), 0);
}

TEST(KdTree, IdenticalDescriptorsStillBuild)
{
    SiftContext ctx;
    KeySet set(ctx);
    for (int i = 0; i < 40; ++i)
        set.Add(i % 3, Constant(50));
    ctx.BuildKdTree(set.head);
    EXPECT_EQ(ctx.LeafCount(), 40);
    // No value can separate equal descriptors, yet every key gets a leaf of its own. Forty leaves
    // need more than five halvings, since 2^5 is 32.
    EXPECT_GT(ctx.MaxDepth(), 5);
    EXPECT_LE(ctx.MaxDepth(), 40);
    // Every key's link was reused by the build; the next list is untouched.
    int n = 0;
    for (SiftKey* k = set.head; k; k = k->next)
        ++n;
    EXPECT_EQ(n, 40);
}

TEST(KdTree, ExactCopyComesFirstAndFewerThanKResults)
{
    SiftContext ctx;
    KeySet set(ctx);
    std::vector<int> a = Constant(30), b = Constant(30), c = Constant(30);
    a[3] = 200;
    b[7] = 90;
    c[11] = 5;
    SiftKey* ka = set.Add(1, a);
    SiftKey* kb = set.Add(2, b);
    // These lie nearer to the query than kb: 170² + 25² = 29525 against 170² + 60² = 32500. They
    // would take the second and third place if keys of the query's own picture were not left out,
    // so the answer has two entries although three were asked for.
    for (int i = 0; i < 5; ++i)
        set.Add(0, c); // the query's own picture
    ctx.BuildKdTree(set.head);

    KeySet q(ctx);
    SiftKey* query = q.Add(0, a);
    SiftKey* results[3] = {};
    ASSERT_EQ(ctx.QueryKdTree(results, 3, query, 0), 2);
    EXPECT_EQ(results[0], ka);
    EXPECT_EQ(ka->distances[0], 0.0);
    EXPECT_EQ(results[1], kb);
    EXPECT_GT(kb->distances[0], 0.0);
}

TEST(KdTree, AgreesWithBruteForceAndNeverPairsOwnPicture)
{
    // Noise of the same descriptor between pictures, and the share of queries whose
    // first answer must be the true nearest key.
    const struct {
        int spread;
        double rate;
    } cases[] = {{6, 0.97}, {25, 0.9}, {60, 0.4}};
    for (const auto& c : cases) {
        SiftContext ctx;
        KeySet set(ctx);
        FillScene(set, 6, 600, 42, c.spread);
        ctx.BuildKdTree(set.head);
        EXPECT_EQ(ctx.LeafCount(), 3600);

        int agree = 0, queries = 0;
        SiftKey* results[4];
        // Every seventh key is enough for a stable rate and keeps the brute force loop short: 515
        // queries over 3600 keys.
        for (size_t qi = 0; qi < set.keys.size(); qi += 7) {
            const SiftKey* q = set.keys[qi];
            const int n = ctx.QueryKdTree(results, 4, q, 0);
            ASSERT_GE(n, 1);
            // A search looks at no more than 100 candidates, so it may miss the true nearest key.
            // That is why the test asks for a rate and not for full agreement.
            EXPECT_LE(ctx.CheckCount(0), 100);
            for (int i = 0; i < n; ++i) {
                ASSERT_NE(results[i]->picture, q->picture);
                if (i > 0) {
                    EXPECT_LE(results[i - 1]->distances[0], results[i]->distances[0]);
                }
            }
            int best = 1 << 30;
            for (const SiftKey* k : set.keys)
                if (k->picture != q->picture)
                    best = std::min(best, Dist2(q, k));
            ++queries;
            // Distances are compared instead of pointers, so another key at the same smallest
            // distance counts as right.
            if (Dist2(q, results[0]) == best)
                ++agree;
        }
        const double rate = double(agree) / queries;
        std::printf("noise %d: first answer is the nearest for %.3f of queries\n", c.spread, rate);
        EXPECT_GE(rate, c.rate) << agree << " of " << queries;
    }
}

TEST(KdTree, EightThreadsGiveTheAnswersOfOne)
{
    SiftContext ctx;
    KeySet set(ctx);
    FillScene(set, 6, 500, 9);
    ctx.BuildKdTree(set.head);
    ctx.SetThreadCount(8);
    const int k = 3;
    const size_t n = set.keys.size();

    // Filled with null so that places a query leaves empty compare equal in both runs.
    std::vector<SiftKey*> serial(n * k, nullptr);
    for (size_t i = 0; i < n; ++i)
        ctx.QueryKdTree(&serial[i * k], k, set.keys[i], 0);

    std::vector<SiftKey*> parallel(n * k, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes keys t, t + 8, t + 16 and so on. Each query writes to its own k
            // places in the result and to distance slot t, so the threads share no output.
            for (size_t i = t; i < n; i += 8)
                ctx.QueryKdTree(&parallel[i * k], k, set.keys[i], t);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(serial, parallel);
}

TEST(KdTree, BlankQueryDescriptorMatchesNothing)
{
    SiftContext ctx;
    KeySet set(ctx);
    set.Add(1, Constant(0));
    set.Add(1, Constant(3));
    ctx.BuildKdTree(set.head);
    KeySet q(ctx);
    SiftKey* results[2];
    // A query descriptor of all zeros gets no answer, even though another picture holds an
    // identical one.
    EXPECT_EQ(ctx.QueryKdTree(results, 2, q.Add(0, Constant(0)), 0), 0);
}

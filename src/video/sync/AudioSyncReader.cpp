#include "video/sync/AudioSyncReader.h"

#include "DAzido/ZException.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <cmath>
#include <complex>
#include <new>
#include <vector>

namespace AudioSyncReaderDetail
{
using Complex = std::complex<float>;

struct TxFree
{
    void operator()(AVTXContext* c) const { av_tx_uninit(&c); }
};

// FFT of a power-of-two length N = N1 x N2 in four steps (N2 transforms of N1
// points down the columns, twiddles, N1 transforms of N2 points): FFmpeg's own
// transform is fast up to 2^17 points but falls back to a quadratic one above.
// The forward result is stored row by row of k1 (element k1 + N1 k2 at
// k1 N2 + k2), which the inverse takes back; spectra are only multiplied element
// by element in between, so the order never needs to be natural. Columns are
// handled eight at a time (one cache line of each row), in parallel.
class Fft
{
public:
    explicit Fft(size_t length)
    {
        size_t log = 0;
        while ((size_t(1) << log) < length)
            ++log;
        m_n1 = size_t(1) << (log / 2);
        m_n2 = length / m_n1;
        m_twiddles.resize(length);
        for (size_t r = 0; r < m_n2; ++r)
            for (size_t k = 0; k < m_n1; ++k)
                m_twiddles[r * m_n1 + k] = Complex(std::polar(1.0, -2.0 * M_PI * double(r * k) / double(length)));
        m_rows.resize(length);
    }

    void Forward(std::vector<Complex>& a) { Run(a, false); }
    // Where the forward result keeps frequency -f when it keeps f at position p.
    size_t Mirror(size_t p) const
    {
        const size_t n = m_n1 * m_n2;
        const size_t f = p / m_n2 + m_n1 * (p % m_n2);
        const size_t g = (n - f) & (n - 1);
        return (g % m_n1) * m_n2 + g / m_n1;
    }
    // Not divided by the length.
    void Inverse(std::vector<Complex>& a) { Run(a, true); }

private:
    static constexpr size_t Block = 8;

    struct Transforms
    {
        std::unique_ptr<AVTXContext, TxFree> context1, context2;
        av_tx_fn fn1 = nullptr, fn2 = nullptr;
    };

    std::vector<Transforms> MakeTransforms(bool inverse) const
    {
        std::vector<Transforms> list(size_t(std::max(ToolkitModule::threadCount, 1)));
        const float scale = 1.0f;
        for (Transforms& t : list)
        {
            AVTXContext* c = nullptr;
            if (av_tx_init(&c, &t.fn1, AV_TX_FLOAT_FFT, inverse, int(m_n1), &scale, AV_TX_UNALIGNED) < 0)
                throw std::bad_alloc();
            t.context1.reset(c);
            c = nullptr;
            if (av_tx_init(&c, &t.fn2, AV_TX_FLOAT_FFT, inverse, int(m_n2), &scale, AV_TX_UNALIGNED) < 0)
                throw std::bad_alloc();
            t.context2.reset(c);
        }
        return list;
    }

    void Run(std::vector<Complex>& a, bool inverse)
    {
        std::vector<Transforms> transforms = MakeTransforms(inverse);
        const size_t n1 = m_n1;
        const size_t n2 = m_n2;
        Complex* data = a.data();
        Complex* rows = m_rows.data(); // rows[r * n1 + k]
        const size_t step = sizeof(Complex);
        if (!inverse)
        {
            // Columns r: x[n2 * q + r] over q, transformed into row r of `rows`, twiddled.
            ZParallelRows("AudioSyncReader::Fft", int(n2 / Block), [&](int block) {
                Transforms& t = transforms[size_t(OmpThreadNumber())];
                std::vector<Complex> in(Block * n1);
                const size_t r0 = size_t(block) * Block;
                for (size_t q = 0; q < n1; ++q)
                    for (size_t c = 0; c < Block; ++c)
                        in[c * n1 + q] = data[n2 * q + r0 + c];
                for (size_t c = 0; c < Block; ++c)
                {
                    Complex* row = rows + (r0 + c) * n1;
                    t.fn1(t.context1.get(), row, in.data() + c * n1, ptrdiff_t(step));
                    const Complex* w = m_twiddles.data() + (r0 + c) * n1;
                    for (size_t k = 0; k < n1; ++k)
                        row[k] *= w[k];
                }
            });
            // Columns k of `rows` (over r), transformed into a[k * n2 ...].
            ZParallelRows("AudioSyncReader::Fft", int(n1 / Block), [&](int block) {
                Transforms& t = transforms[size_t(OmpThreadNumber())];
                std::vector<Complex> in(Block * n2);
                const size_t k0 = size_t(block) * Block;
                for (size_t r = 0; r < n2; ++r)
                    for (size_t c = 0; c < Block; ++c)
                        in[c * n2 + r] = rows[r * n1 + k0 + c];
                for (size_t c = 0; c < Block; ++c)
                    t.fn2(t.context2.get(), data + (k0 + c) * n2, in.data() + c * n2, ptrdiff_t(step));
            });
            return;
        }
        // The same steps backwards.
        ZParallelRows("AudioSyncReader::Fft", int(n1 / Block), [&](int block) {
            Transforms& t = transforms[size_t(OmpThreadNumber())];
            std::vector<Complex> out(Block * n2);
            const size_t k0 = size_t(block) * Block;
            for (size_t c = 0; c < Block; ++c)
                t.fn2(t.context2.get(), out.data() + c * n2, data + (k0 + c) * n2, ptrdiff_t(step));
            for (size_t r = 0; r < n2; ++r)
                for (size_t c = 0; c < Block; ++c)
                    rows[r * n1 + k0 + c] = out[c * n2 + r];
        });
        ZParallelRows("AudioSyncReader::Fft", int(n2 / Block), [&](int block) {
            Transforms& t = transforms[size_t(OmpThreadNumber())];
            std::vector<Complex> out(Block * n1);
            const size_t r0 = size_t(block) * Block;
            for (size_t c = 0; c < Block; ++c)
            {
                Complex* row = rows + (r0 + c) * n1;
                const Complex* w = m_twiddles.data() + (r0 + c) * n1;
                for (size_t k = 0; k < n1; ++k)
                    row[k] *= std::conj(w[k]);
                t.fn1(t.context1.get(), out.data() + c * n1, row, ptrdiff_t(step));
            }
            for (size_t q = 0; q < n1; ++q)
                for (size_t c = 0; c < Block; ++c)
                    data[n2 * q + r0 + c] = out[c * n1 + q];
        });
    }

    size_t m_n1 = 0;
    size_t m_n2 = 0;
    std::vector<Complex> m_twiddles; // e^(-2 pi i r k / N) at r * n1 + k
    std::vector<Complex> m_rows;
};

int64_t MsToSamples(int64_t ms, int rate) { return ms * rate / 1000; }

// Index of the largest correlation value over the 2S lags -S .. S-1 (the first
// one when several are equal); `values` holds lag l at (l mod n).
template <typename Get>
int64_t BestLag(int64_t searchSamples, size_t n, Get get)
{
    int64_t best = 0;
    double bestValue = -INFINITY;
    for (int64_t m = 0; m < 2 * searchSamples; ++m)
    {
        const int64_t lag = m - searchSamples;
        const size_t index = lag < 0 ? size_t(int64_t(n) + lag) : size_t(lag);
        const double v = get(index);
        if (v > bestValue)
        {
            bestValue = v;
            best = m;
        }
    }
    return best;
}
} // namespace AudioSyncReaderDetail

AudioSyncReader::AudioSyncReader()
{
    if (const ZVideoAudioSyncDatas* module = VideoModule::SyncSettings())
        settings = *module;
}

AudioSyncReader::AudioSyncReader(const ZVideoAudioSyncDatas& s) : settings(s) {}

AudioSyncReader::~AudioSyncReader() = default;

bool AudioSyncReader::ComputeOffsets(int timeMs, QList<int>& offsets)
{
    using namespace AudioSyncReaderDetail;
    withoutSound.clear();
    if (readers.isEmpty())
        return false;
    for (VideoReader* reader : readers)
        if (!reader || !reader->Pipe())
            return false;
    if (settings.searchDuration <= 0 || settings.matchDuration < 0)
    {
        Error(ZTr("AudioSyncReader", "Invalid sound synchronisation durations"));
        return false;
    }
    // The videos with a sound that decodes are synchronised; the others are named and
    // left out.
    QList<VideoReader*> heard;
    QList<qsizetype> heardAt;
    for (qsizetype r = 0; r < readers.size(); ++r)
    {
        VideoReader* reader = readers[r];
        const int status = reader->HasAudioStream(0) ? reader->Pipe()->EnableAudio(0) : VideoStatus::NoSuchStream;
        if (status == 0)
        {
            heard.append(reader);
            heardAt.append(r);
            continue;
        }
        withoutSound.append(r);
        if (status == VideoStatus::NoSuchStream)
            Error(ZTr("AudioSyncReader", "No sound to synchronise in %1").arg(reader->FileName()));
        else
            Error(VideoReader::SoundText(reader->FileName(), status));
    }
    // One video alone is its own reference; of several, two at least must be heard.
    if (heard.isEmpty() || (heard.size() < 2 && readers.size() > 1))
        return false;
    const qsizetype n = heard.size();
    try
    {
        VideoDecodePipe* first = heard[0]->Pipe();
        const int rate = first->OutputSampleRate();
        const int channels = first->OutputChannels();
        const int64_t M = MsToSamples(settings.matchDuration, rate);
        const int64_t S = MsToSamples(settings.searchDuration, rate);
        const int64_t W = M + 2 * S;
        const float fps = float(heard[0]->Framerate(0));
        const float span = float(settings.searchDuration) * fps / 1000.0f;
        const int64_t t = MsToSamples(timeMs, rate);
        if (S <= 0 || rate <= 0 || channels <= 0 || !(fps > 0.0f))
        {
            Error(ZTr("AudioSyncReader", "The sound of %1 cannot be read").arg(heard[0]->FileName()));
            return false;
        }

        // Transform length: no wrap-around for lags -S .. S-1 of W-sample windows.
        size_t length = 1024; // the transform works on at least 32 x 32 points
        while (length < size_t(W + S))
            length <<= 1;
        if (length > (size_t(1) << 30))
            throw std::bad_alloc();
        Fft fft(length);
        std::vector<Complex> work(length);
        // The windows are real, so two share one transform: window 2q in the real and
        // window 2q + 1 in the imaginary part of packed[q] (half the memory of one
        // spectrum per video), in the transform's own order.
        std::vector<std::vector<Complex>> packed(static_cast<size_t>((n + 1) / 2));
        for (qsizetype r = 0; r < n; ++r)
        {
            const bool imaginary = r % 2 == 1;
            if (!imaginary)
                std::fill(work.begin(), work.end(), Complex());
            VideoDecodePipe* pipe = heard[r]->Pipe();
            // Every video at the first one's format, so windows cover the same time.
            pipe->SetAudioOutput(rate, channels);
            int status = pipe->EnableAudio(0);
            if (status == 0)
            {
                pipe->SetAudioOutput(rate, channels);
                // The window is centred on the pictures' time: sound that starts after
                // the first picture is preceded by silence, sound before it is skipped.
                const int64_t K = t - W / 2 - pipe->AudioLead(0, 0, rate);
                status = pipe->SeekAudio(std::max<int64_t>(K, 0));
                // A window that begins before the sound keeps its first samples silent.
                int64_t at = std::max<int64_t>(-K, 0);
                while (status == 0 && at < W)
                {
                    const int got = pipe->ReadAudio(int(std::min<int64_t>(W - at, 65536)));
                    if (got < 1)
                        break;
                    const int16_t* pcm = pipe->PcmData();
                    for (int i = 0; i < got; ++i)
                    {
                        // All channels mixed: a camera may record on any one of them.
                        const int16_t* frame = pcm + size_t(i) * size_t(channels);
                        int32_t sum = 0;
                        for (int c = 0; c < channels; ++c)
                            sum += frame[c];
                        const float v = float(sum) / (32768.0f * float(channels));
                        Complex& w = work[size_t(at + i)];
                        w = imaginary ? Complex(w.real(), v) : Complex(v, 0.0f);
                    }
                    at += got;
                }
            }
            if (status != 0)
            {
                Error(VideoReader::SoundText(heard[r]->FileName(), status));
                return false;
            }
            // A silent window matches every lag equally: nothing to align.
            double energy = 0.0;
            for (const Complex& v : work)
                energy += imaginary ? v.imag() * v.imag() : v.real() * v.real();
            if (energy <= 0.0)
            {
                Error(ZTr("AudioSyncReader", "No sound to synchronise in %1").arg(heard[r]->FileName()));
                return false;
            }
            if (imaginary || r + 1 == n)
            {
                fft.Forward(work);
                packed[size_t(r / 2)].assign(work.begin(), work.end());
            }
        }
        // Spectrum of window r at position f: (Z(f) + conj Z(-f)) / 2 for the real part,
        // (Z(f) - conj Z(-f)) / 2i for the imaginary one.
        auto spectrum = [&](int r, size_t f, size_t mirror) {
            const std::vector<Complex>& z = packed[size_t(r / 2)];
            const Complex a = z[f];
            const Complex b = std::conj(z[mirror]);
            return r % 2 == 0 ? (a + b) * 0.5f : (a - b) * Complex(0.0f, -0.5f);
        };

        // A[j][k]: lag of video k behind video j in frames, negated. Two correlations
        // share one inverse transform: P1 + i P2 gives c1 in the real part and c2 in
        // the imaginary part, both being real.
        std::vector<std::vector<float>> A(size_t(n), std::vector<float>(size_t(n), 0.0f));
        std::vector<std::pair<int, int>> pairs;
        for (int j = 0; j < int(n); ++j)
            for (int k = 0; k < int(n); ++k)
                pairs.emplace_back(j, k);
        auto product = [&](const std::pair<int, int>& p, size_t f, size_t mirror) {
            return std::conj(spectrum(p.first, f, mirror)) * spectrum(p.second, f, mirror);
        };
        auto store = [&](const std::pair<int, int>& p, int64_t best) {
            A[size_t(p.first)][size_t(p.second)] = (0.0f - float(best - S) * span) / float(S);
        };
        for (size_t p = 0; p < pairs.size(); p += 2)
        {
            const bool two = p + 1 < pairs.size();
            // Z = X + iY element by element: X and Y are spectra of real signals, so
            // the inverse of Z holds the one in its real and the other in its
            // imaginary part. The order of the elements does not matter here.
            ZParallelRows("AudioSyncReader::ComputeOffsets", 64, [&](int chunk) {
                const size_t first = length * size_t(chunk) / 64;
                const size_t last = length * size_t(chunk + 1) / 64;
                for (size_t f = first; f < last; ++f)
                {
                    const size_t mirror = fft.Mirror(f);
                    work[f] = product(pairs[p], f, mirror)
                        + (two ? Complex(0.0f, 1.0f) * product(pairs[p + 1], f, mirror) : Complex());
                }
            });
            fft.Inverse(work);
            store(pairs[p], BestLag(S, length, [&](size_t i) { return work[i].real(); }));
            if (two)
                store(pairs[p + 1], BestLag(S, length, [&](size_t i) { return work[i].imag(); }));
        }

        std::vector<float> columnMin(static_cast<size_t>(n));
        for (qsizetype k = 0; k < n; ++k)
        {
            float m = A[0][size_t(k)];
            for (qsizetype j = 1; j < n; ++j)
                m = std::min(m, A[size_t(j)][size_t(k)]);
            columnMin[size_t(k)] = m;
        }
        bool agree = true;
        offsets.clear();
        for (qsizetype r = 0; r < readers.size(); ++r)
            offsets.append(0);
        for (qsizetype r = 0; r < n; ++r)
        {
            float mean = 0.0f;
            float squares = 0.0f;
            for (qsizetype k = 0; k < n; ++k)
            {
                const float d = A[size_t(r)][size_t(k)] - columnMin[size_t(k)];
                mean += d / float(n);
                squares += d * d / float(n);
            }
            const float variance = squares - mean * mean;
            const float deviation = variance < 0.0f ? 0.0f : std::sqrt(variance);
            if (double(deviation) > 0.1)
                agree = false;
            const float ms = mean * 1000.0f / fps;
            offsets[heardAt[r]] = int(double(ms) + 0.5);
        }
        return agree;
    }
    catch (const std::bad_alloc&)
    {
        Error(ZTr("AudioSyncReader", "Not enough memory for the sound synchronisation"));
    }
    ZCATCH_AND_REPORT(this)
    return false;
}

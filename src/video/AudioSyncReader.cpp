#include "video/AudioSyncReader.h"

#include "DAzido/ZException.h"
#include "video/VideoModule.h"
#include "video/VideoReader.h"

#include "DAzido/ZOmp.h"

#include <cmath>
#include <complex>
#include <new>
#include <vector>

namespace AudioSyncReaderDetail
{
using Complex = std::complex<double>;

// Radix-2 FFT of a power-of-two length (the library transform of this FFmpeg
// version falls back to a quadratic one above 2^17 points). The forward transform
// leaves its result in bit-reversed order and the inverse takes it in that order,
// so no reordering pass is needed: spectra are only multiplied element by element
// in between. Butterflies of each stage run in parallel.
class Fft
{
public:
    explicit Fft(size_t length) : m_length(length), m_twiddles(length / 2)
    {
        for (size_t j = 0; j < length / 2; ++j)
            m_twiddles[j] = std::polar(1.0, -2.0 * M_PI * double(j) / double(length));
    }

    // Natural order in, bit-reversed order out (decimation in frequency).
    void Forward(std::vector<Complex>& a) const
    {
        for (size_t len = m_length, shift = Log2(m_length) - 1; len >= 2; len >>= 1, --shift)
            Stage(a, len, shift, [](Complex& x, Complex& y, const Complex& w) {
                const Complex u = x;
                x = u + y;
                y = (u - y) * w;
            }, false);
    }

    // Bit-reversed order in, natural order out (decimation in time); not divided
    // by the length.
    void Inverse(std::vector<Complex>& a) const
    {
        for (size_t len = 2, shift = 0; len <= m_length; len <<= 1, ++shift)
            Stage(a, len, shift, [](Complex& x, Complex& y, const Complex& w) {
                const Complex t = y * w;
                y = x - t;
                x = x + t;
            }, true);
    }

private:
    static size_t Log2(size_t n)
    {
        size_t l = 0;
        while ((size_t(1) << l) < n)
            ++l;
        return l;
    }

    template <typename Butterfly>
    void Stage(std::vector<Complex>& a, size_t len, size_t shift, Butterfly butterfly, bool conjugate) const
    {
        constexpr int Chunks = 64;
        const size_t butterflies = m_length / 2;
        const size_t half = len / 2;
        const size_t step = m_length / len;
        ZParallelRows("AudioSyncReader::Fft", Chunks, [&](int chunk) {
            const size_t first = butterflies * size_t(chunk) / Chunks;
            const size_t last = butterflies * size_t(chunk + 1) / Chunks;
            for (size_t k = first; k < last; ++k)
            {
                const size_t j = k & (half - 1);
                const size_t i = ((k >> shift) << (shift + 1)) + j;
                const Complex w = conjugate ? std::conj(m_twiddles[j * step]) : m_twiddles[j * step];
                butterfly(a[i], a[i + half], w);
            }
        });
    }

private:
    size_t m_length;
    std::vector<Complex> m_twiddles;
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
    const qsizetype n = readers.size();
    if (n == 0)
        return false;
    for (VideoReader* reader : readers)
        if (!reader || !reader->Pipe() || !reader->HasAudioStream(0))
            return false;
    if (settings.searchDuration <= 0 || settings.matchDuration < 0)
    {
        Error(ZTr("AudioSyncReader", "Invalid sound synchronisation durations"));
        return false;
    }
    try
    {
        VideoDecodePipe* first = readers[0]->Pipe();
        int status = first->EnableAudio(0);
        if (status != 0)
        {
            Error(VideoCodecErrorText(status));
            return false;
        }
        const int rate = first->OutputSampleRate();
        const int channels = first->OutputChannels();
        const int64_t M = MsToSamples(settings.matchDuration, rate);
        const int64_t S = MsToSamples(settings.searchDuration, rate);
        const int64_t W = M + 2 * S;
        const float fps = float(readers[0]->Framerate(0));
        const float span = float(settings.searchDuration) * fps / 1000.0f;
        const int64_t t = MsToSamples(timeMs, rate);
        if (S <= 0 || rate <= 0 || channels <= 0 || !(fps > 0.0f))
        {
            Error(ZTr("AudioSyncReader", "The sound of %1 cannot be read").arg(readers[0]->FileName()));
            return false;
        }

        // Transform length: no wrap-around for lags -S .. S-1 of W-sample windows.
        size_t length = 1;
        while (length < size_t(W + S))
            length <<= 1;
        if (length > (size_t(1) << 30))
            throw std::bad_alloc();
        const Fft fft(length);
        std::vector<Complex> work(length);
        // Full spectrum of every window, in the transform's bit-reversed order.
        std::vector<std::vector<std::complex<float>>> spectra(static_cast<size_t>(n));
        for (qsizetype r = 0; r < n; ++r)
        {
            VideoDecodePipe* pipe = readers[r]->Pipe();
            // Every video at the first one's format, so windows cover the same time.
            pipe->SetAudioOutput(rate, channels);
            status = pipe->EnableAudio(0);
            if (status == 0)
            {
                pipe->SetAudioOutput(rate, channels);
                const int64_t K = t - W / 2;
                status = pipe->SeekAudio(std::max<int64_t>(K, 0));
                std::fill(work.begin(), work.end(), Complex());
                // A window that begins before the sound keeps its first samples silent.
                int64_t at = std::max<int64_t>(-K, 0);
                while (status == 0 && at < W)
                {
                    const int got = pipe->ReadAudio(int(std::min<int64_t>(W - at, 65536)));
                    if (got < 1)
                        break;
                    const int16_t* pcm = pipe->PcmData();
                    for (int i = 0; i < got; ++i)
                        work[size_t(at + i)] = double(pcm[size_t(i) * size_t(channels)]) / 32768.0;
                    at += got;
                }
            }
            if (status != 0)
            {
                Error(VideoCodecErrorText(status));
                return false;
            }
            // A silent window matches every lag equally: nothing to align.
            double energy = 0.0;
            for (const Complex& v : work)
                energy += v.real() * v.real();
            if (energy <= 0.0)
            {
                Error(ZTr("AudioSyncReader", "No sound to synchronise in %1").arg(readers[r]->FileName()));
                return false;
            }
            fft.Forward(work);
            spectra[size_t(r)].assign(work.begin(), work.end());
        }

        // A[j][k]: lag of video k behind video j in frames, negated. Two correlations
        // share one inverse transform: P1 + i P2 gives c1 in the real part and c2 in
        // the imaginary part, both being real.
        std::vector<std::vector<float>> A(size_t(n), std::vector<float>(size_t(n), 0.0f));
        std::vector<std::pair<int, int>> pairs;
        for (int j = 0; j < int(n); ++j)
            for (int k = 0; k < int(n); ++k)
                pairs.emplace_back(j, k);
        auto product = [&](const std::pair<int, int>& p, size_t f) {
            return std::conj(Complex(spectra[size_t(p.first)][f])) * Complex(spectra[size_t(p.second)][f]);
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
                    work[f] = product(pairs[p], f) + (two ? Complex(0.0, 1.0) * product(pairs[p + 1], f) : Complex());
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
            offsets.append(int(double(ms) + 0.5));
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

// How many frames a video stream holds, at what rate, and when each one shows: the
// container's count and rate weighed against the file, the packets counted where they
// are not believable, and the table of every frame's time where the times are uneven.
#include "video/read/VideoDecodePipeImpl.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VideoDecodePipeDetail
{
AVRational StreamRate(const AVStream* stream)
{
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return stream->avg_frame_rate;
    return stream->r_frame_rate;
}

bool UsableRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 && av_q2d(rate) <= MaxFrameRate && av_q2d(rate) >= 1.0 / 1000.0;
}

bool IsUsualRate(AVRational rate)
{
    for (const AVRational& r : UsualRates)
        if (av_cmp_q(r, rate) == 0)
            return true;
    return false;
}

// A measured rate as a fraction; the usual rates when within 0.1 %.
AVRational RateFromMeasure(double fps)
{
    for (const AVRational& r : UsualRates)
        if (std::fabs(av_q2d(r) - fps) <= 0.001 * fps)
            return r;
    return av_d2q(fps, 1000000);
}

int64_t CountPackets(const QString& path, int containerIndex)
{
    VideoLibav::FormatPtr counter;
    if (OpenInput(path, counter) < 0)
        return -1;
    for (unsigned i = 0; i < counter->nb_streams; ++i)
        counter->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    VideoLibav::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return -1;
    int64_t count = 0;
    while (av_read_frame(counter.get(), packet.get()) >= 0)
    {
        if (packet->stream_index == containerIndex)
            ++count;
        av_packet_unref(packet.get());
    }
    return count;
}

// Entries of the demuxer's index that are shown (not cut by an edit list); 0 without
// an index.
int64_t ShownIndexEntries(const AVStream* stream)
{
    AVStream* s = const_cast<AVStream*>(stream);
    const int n = avformat_index_get_entries_count(s);
    int64_t shown = 0;
    for (int i = 0; i < n; ++i)
    {
        const AVIndexEntry* e = avformat_index_get_entry(s, i);
        if (e && !(e->flags & AVINDEX_DISCARD_FRAME))
            ++shown;
    }
    return shown;
}

HiddenFrames HiddenFramesOf(const AVStream* stream)
{
    AVStream* s = const_cast<AVStream*>(stream);
    const int n = avformat_index_get_entries_count(s);
    HiddenFrames hidden;
    int lastCut = -1;
    bool lastShown = false;
    for (int i = 0; i < n; ++i)
    {
        const AVIndexEntry* e = avformat_index_get_entry(s, i);
        if (!e)
            return HiddenFrames{};
        const bool cut = e->flags & AVINDEX_DISCARD_FRAME;
        const bool empty = e->size == 0;
        if (cut)
            ++hidden.cut, lastCut = i;
        else if (empty)
            ++hidden.empty;
        else
            hidden.shownTimes.push_back(e->timestamp);
        lastShown = !cut && !empty;
    }
    // A trim's start: the cut frames lead, give or take the pictures decoded after the
    // first shown one that show before it; the last frame is shown.
    hidden.trim = hidden.cut > 0 && lastShown && lastCut < hidden.cut + PrerollFrames;
    return hidden;
}

IndexSteps IndexStepsOf(AVStream* stream)
{
    const int n = avformat_index_get_entries_count(stream);
    if (n < 2)
        return IndexSteps::Even;
    bool uneven = false;
    int64_t step = 0;
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    if (!first)
        return IndexSteps::Even;
    int64_t previous = first->timestamp;
    for (int i = 1; i < n; ++i)
    {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        if (!e)
            return IndexSteps::Even;
        // An empty chunk repeats the picture before: the next picture comes a step later.
        if (e->size == 0 && !(e->flags & AVINDEX_DISCARD_FRAME))
            continue;
        int64_t difference = 0;
        // Decoding times only go forward; a step that goes back, or beyond the range of
        // a time stamp, is damage that no frame order can be read from.
        if (__builtin_sub_overflow(e->timestamp, previous, &difference) || difference < 0)
            return IndexSteps::Broken;
        if (i == 1)
            step = difference;
        else if (difference != step)
            uneven = true;
        previous = e->timestamp;
    }
    return uneven ? IndexSteps::Uneven : IndexSteps::Even;
}

// Whether presentation times (in display order) lie on the grid of `rate` in time base
// `tb`: every step a whole number of frames (within a quarter frame), most of them one
// frame, and no stretch of equal longer steps (the camera running at a lower rate
// there). That is a camera set to the rate which dropped or paused some frames, not one
// whose rate changes.
bool TimesFitRate(const std::vector<int64_t>& times, AVRational tb, AVRational rate)
{
    if (times.size() < 3 || tb.num <= 0 || tb.den <= 0 || rate.num <= 0 || rate.den <= 0)
        return false;
    const double frame = double(tb.den) * rate.den / (double(tb.num) * rate.num);
    if (!(frame > 0.0))
        return false;
    constexpr int LongestLowerRun = 8;
    size_t single = 0;
    double previous = 0.0;
    int run = 0;
    for (size_t k = 1; k < times.size(); ++k)
    {
        const double steps = double(times[k] - times[k - 1]) / frame;
        const double whole = std::round(steps);
        if (whole < 1.0 || std::fabs(steps - whole) > 0.25)
            return false;
        if (whole == 1.0)
            ++single;
        run = whole > 1.0 && whole == previous ? run + 1 : 1;
        if (whole > 1.0 && run >= LongestLowerRun)
            return false;
        previous = whole;
    }
    return single * 2 > times.size() - 1;
}

bool EndsBeforeItsFrames(const QString& path, const AVFormatContext& format, AVStream* stream)
{
    if (!format.iformat)
        return false;
    const int64_t bytes = QFileInfo(path).size();
    if (std::strncmp(format.iformat->name, "mov,", 4) == 0)
    {
        const int n = avformat_index_get_entries_count(stream);
        for (int i = n; i-- > 0;)
        {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            if (e && e->pos >= 0 && e->pos + int64_t(e->size) > bytes)
                return true;
        }
        return false;
    }
    if (std::strcmp(format.iformat->name, "avi") != 0)
        return false;
    // The list of frames ("LIST" of type "movi") reaches beyond the end of the file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    int64_t at = 12; // after "RIFF", its size and "AVI "
    for (int chunks = 0; chunks < 64 && at + 12 <= bytes; ++chunks)
    {
        if (!file.seek(at))
            return false;
        const QByteArray head = file.read(12);
        if (head.size() < 12)
            return false;
        const uint32_t size = uint32_t(uint8_t(head[4])) | uint32_t(uint8_t(head[5])) << 8
                            | uint32_t(uint8_t(head[6])) << 16 | uint32_t(uint8_t(head[7])) << 24;
        if (head.startsWith("LIST") && head.mid(8, 4) == "movi")
            return at + 8 + int64_t(size) > bytes;
        at += 8 + int64_t(size) + (size & 1);
    }
    return false;
}

bool Decodes(const QString& path, int containerIndex, int64_t time)
{
    StreamDecoder decoder;
    if (decoder.Start(path, containerIndex, 1) != 0 || decoder.SeekTo(time) != 0)
        return false;
    VideoLibav::FramePtr frame(av_frame_alloc());
    if (!frame)
        return false;
    while (decoder.Decode(frame.get()) == 0)
    {
        const bool found = frame->best_effort_timestamp == time;
        av_frame_unref(frame.get());
        if (found)
            return true;
    }
    return false;
}

bool LastFramesStepEvenly(const QString& path, int containerIndex, int64_t step)
{
    // Enough frames for the decoder's delay and a gap among the last ones. The packets
    // are read from that frame on, not from a keyframe (one keyframe may start the file):
    // the first pictures shown from there may lack some that show between them, whose
    // packets came before, as many as the decoder's delay at most.
    constexpr int LastFrames = 2 * int(ForwardWindow);
    constexpr size_t Reordered = size_t(PrerollFrames);
    VideoLibav::FormatPtr reader;
    if (OpenHeader(path, reader) < 0 || containerIndex < 0 || containerIndex >= int(reader->nb_streams))
        return true;
    AVStream* stream = reader->streams[containerIndex];
    const int n = avformat_index_get_entries_count(stream);
    const AVIndexEntry* from = n >= 2 ? avformat_index_get_entry(stream, std::max(0, n - 1 - LastFrames)) : nullptr;
    if (!from || av_seek_frame(reader.get(), containerIndex, from->timestamp, AVSEEK_FLAG_ANY) < 0)
        return true;
    for (unsigned i = 0; i < reader->nb_streams; ++i)
        reader->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    VideoLibav::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return true;
    std::vector<int64_t> times;
    while (av_read_frame(reader.get(), packet.get()) >= 0)
    {
        if (packet->stream_index == containerIndex && !(packet->flags & AV_PKT_FLAG_DISCARD)
            && packet->pts != AV_NOPTS_VALUE)
            times.push_back(packet->pts);
        av_packet_unref(packet.get());
    }
    std::sort(times.begin(), times.end());
    for (size_t k = Reordered + 1; k < times.size(); ++k)
        if (times[k] - times[k - 1] != step)
            return false;
    return true;
}

FrameTable ScanFrames(const QString& path, int containerIndex)
{
    FrameTable table;
    VideoLibav::FormatPtr reader;
    if (OpenInput(path, reader) < 0)
        return table;
    for (unsigned i = 0; i < reader->nb_streams; ++i)
        reader->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    VideoLibav::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return table;
    struct Entry
    {
        int64_t pts;
        int64_t pos;
        bool endsWithFile = false;
    };
    const int64_t bytes = QFileInfo(path).size();
    int64_t lastEnd = -1;
    std::vector<Entry> entries;
    int64_t firstKey = AV_NOPTS_VALUE;
    // Recordings joined into one transport stream (as a camera's segments are) start
    // their stamps again, or jump: read in file order, the stamps are made continuous
    // where the decoding times go back or jump on by more than ten seconds.
    const bool discontinuities = reader->iformat && (reader->iformat->flags & AVFMT_TS_DISCONT);
    const AVRational tb = reader->streams[containerIndex]->time_base;
    const int64_t jump = tb.num > 0 && tb.den > 0 ? av_rescale_q(10, AVRational{1, 1}, tb) : INT64_MAX;
    int64_t shift = 0;
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t step = 1;
    while (av_read_frame(reader.get(), packet.get()) >= 0)
    {
        // Packets the container's edit list cuts are decoded but never shown.
        const bool shown = packet->stream_index == containerIndex && !(packet->flags & AV_PKT_FLAG_DISCARD);
        // AVI packets have decoding times only, in the order they show.
        Entry e{packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, packet->pos};
        e.endsWithFile = packet->pos >= 0 && packet->pos + packet->size == bytes;
        const int64_t dts = packet->dts;
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        av_packet_unref(packet.get());
        if (!shown)
            continue;
        if (e.pts == AV_NOPTS_VALUE)
            return {};
        if (discontinuities && dts != AV_NOPTS_VALUE)
        {
            int64_t continued = 0;
            if (__builtin_add_overflow(dts, shift, &continued))
                return {};
            if (lastDts != AV_NOPTS_VALUE)
            {
                int64_t difference = 0;
                if (__builtin_sub_overflow(continued, lastDts, &difference) || difference < 0 || difference > jump)
                {
                    shift += lastDts + step - continued;
                    continued = lastDts + step;
                    table.restarted = true;
                    table.restarts.emplace_back(e.pos, shift);
                }
                else if (difference > 0)
                    step = difference;
            }
            lastDts = continued;
            if (__builtin_add_overflow(e.pts, shift, &e.pts))
                return {};
        }
        if (firstKey == AV_NOPTS_VALUE)
        {
            if (!key)
                continue;
            firstKey = e.pts;
        }
        // Pictures of an open group before the first keyframe lack their references.
        if (e.pts < firstKey)
            continue;
        if (e.pos >= 0)
            lastEnd = std::max(lastEnd, e.pos);
        entries.push_back(e);
    }
    table.timeBase = tb;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pts < b.pts; });
    table.times.reserve(entries.size());
    table.positions.reserve(entries.size());
    for (const Entry& e : entries)
    {
        if (e.endsWithFile && e.pos == lastEnd)
            table.endsWithFile = int64_t(table.times.size());
        table.times.push_back(e.pts);
        table.positions.push_back(e.pos);
    }
    return table;
}
} // namespace VideoDecodePipeDetail

const VideoDecodePipeDetail::FrameTable& VideoDecodePipe::Impl::TableOf(int containerIndex)
{
    const auto found = tables.find(containerIndex);
    if (found != tables.end())
        return found->second;
    return tables[containerIndex] = VideoDecodePipeDetail::ScanFrames(path, containerIndex);
}

const VideoDecodePipe::Impl::Timing& VideoDecodePipe::Impl::TimingOf(int index)
{
    Timing& t = timings[size_t(index)];
    if (t.known)
        return t;
    t.known = true;
    const int containerIndex = videoStreams[size_t(index)];
    const AVStream* stream = probe->streams[containerIndex];
    t.rate = VideoDecodePipeDetail::StreamRate(stream);
    t.count = stream->nb_frames;
    const int64_t indexed = VideoDecodePipeDetail::ShownIndexEntries(stream);
    AVStream* indexedStream = const_cast<AVStream*>(stream);
    // A recording cut short: the frames are those the file holds, as ffmpeg reads them.
    if (indexed > 0 && VideoDecodePipeDetail::EndsBeforeItsFrames(path, *probe, indexedStream))
    {
        TableOf(containerIndex);
        VideoDecodePipeDetail::FrameTable& table = tables[containerIndex];
        // The packet cut with the file is a frame where the decoder still makes a picture
        // of what is left of it.
        if (table.endsWithFile >= 0 && table.endsWithFile < int64_t(table.times.size())
            && !VideoDecodePipeDetail::Decodes(path, containerIndex, table.times[size_t(table.endsWithFile)]))
        {
            table.times.erase(table.times.begin() + table.endsWithFile);
            table.positions.erase(table.positions.begin() + table.endsWithFile);
            table.endsWithFile = -1;
        }
        if (table.times.size() >= 2)
        {
            t.count = int64_t(table.times.size());
            t.tabled = true;
            if (!VideoDecodePipeDetail::UsableRate(t.rate) || av_q2d(t.rate) < VideoDecodePipeDetail::MinPlausibleRate)
            {
                const double span = double(table.times.back() - table.times.front()) * av_q2d(stream->time_base);
                t.rate = span > 0.0 ? VideoDecodePipeDetail::RateFromMeasure(double(table.times.size() - 1) / span)
                                    : AVRational{0, 1};
            }
            DeclaredRateOfIrregularTimes(t, containerIndex);
            return t;
        }
    }
    // Frames the index holds but never shows: those before a trim's start (an edit list
    // over a stream copy) and empty chunks (an AVI's "repeat the picture") are no frames
    // of the video. Their count aside, the rate is the one the shown frames step at.
    VideoDecodePipeDetail::HiddenFrames hidden = VideoDecodePipeDetail::HiddenFramesOf(stream);
    // An AVI's index leaves its empty chunks out; its header counts them.
    const int64_t listedEntries = hidden.cut + hidden.empty + int64_t(hidden.shownTimes.size());
    if (probe->iformat && std::strcmp(probe->iformat->name, "avi") == 0 && listedEntries < stream->nb_frames)
        hidden.empty += stream->nb_frames - listedEntries;
    if (stream->nb_frames > 0 && hidden.cut + hidden.empty + int64_t(hidden.shownTimes.size()) == stream->nb_frames
        && (hidden.trim || (hidden.cut == 0 && hidden.empty > 0)) && hidden.shownTimes.size() >= 2)
    {
        t.count = int64_t(hidden.shownTimes.size());
        t.hidden = true;
        std::vector<int64_t> times = hidden.shownTimes;
        std::sort(times.begin(), times.end());
        if (VideoDecodePipeDetail::IsUsualRate(stream->r_frame_rate)
            && VideoDecodePipeDetail::TimesFitRate(times, stream->time_base, stream->r_frame_rate))
            t.rate = stream->r_frame_rate;
        else if (!VideoDecodePipeDetail::TimesFitRate(times, stream->time_base, t.rate))
        {
            const double span = double(times.back() - times.front()) * av_q2d(stream->time_base);
            t.rate = span > 0.0 ? VideoDecodePipeDetail::RateFromMeasure(double(times.size() - 1) / span)
                                : AVRational{0, 1};
        }
        return t;
    }
    // How long the pictures last. The file's duration is a second opinion on a
    // damaged time table, but it may be the sound's (longer) or whatever a movie
    // header says: the stream's own length is taken where the stream agrees with
    // itself (count, rate, length and index) at a camera's rate, or where another
    // stream plays longer.
    double seconds = probe->duration > 0 ? double(probe->duration) / AV_TIME_BASE : 0.0;
    // Joined recordings: the file's duration spans stamps that started again.
    if (avformat_index_get_entries_count(const_cast<AVStream*>(stream)) == 0 && probe->iformat
        && (probe->iformat->flags & AVFMT_TS_DISCONT))
    {
        const VideoDecodePipeDetail::FrameTable& table = TableOf(containerIndex);
        if (table.restarted && table.times.size() >= 2 && stream->time_base.num > 0 && stream->time_base.den > 0)
            seconds = double(table.times.back() - table.times.front()) * av_q2d(stream->time_base)
                    * double(table.times.size()) / double(table.times.size() - 1);
    }
    const double own = stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0
        ? double(stream->duration) * av_q2d(stream->time_base) : 0.0;
    if (own > 0.0 && VideoDecodePipeDetail::UsableRate(t.rate)
        && av_q2d(t.rate) >= VideoDecodePipeDetail::MinPlausibleRate && t.count > 0
        && std::fabs(double(t.count) - av_q2d(t.rate) * own) <= 2.0
        && (indexed == 0 || std::llabs(indexed - t.count) <= VideoDecodePipeDetail::PrerollFrames))
    {
        bool longerStream = false;
        for (unsigned i = 0; i < probe->nb_streams; ++i)
        {
            const AVStream* other = probe->streams[i];
            if (int(i) != containerIndex && other->duration > 0 && other->time_base.num > 0
                && other->time_base.den > 0 && double(other->duration) * av_q2d(other->time_base) > own)
                longerStream = true;
        }
        if (VideoDecodePipeDetail::IsUsualRate(t.rate) || longerStream || seconds <= 0.0)
            seconds = own;
    }
    const int64_t bytes = QFileInfo(path).size();
    // A frame takes at least a byte, and the pictures' duration at the rate holds about
    // as many frames as the index lists: no more, and not fewer than half (the sound
    // may last somewhat longer than the picture).
    const auto plausible = [&](int64_t count) {
        if (seconds <= 0.0)
            return true;
        const double expected = av_q2d(t.rate) * seconds;
        return double(count) <= expected * 1.5 + 2.0 && double(count) >= expected * 0.5 - 2.0;
    };
    const bool rateUsable = VideoDecodePipeDetail::UsableRate(t.rate)
                         && av_q2d(t.rate) >= VideoDecodePipeDetail::MinPlausibleRate;
    const bool listed = rateUsable && t.count > 0 && t.count <= bytes && plausible(t.count);
    // An edit list may cut a few frames of decoder delay at the start; an index
    // short of many more frames is recounted (reading the whole file).
    if (!listed || (indexed > 0 && indexed + VideoDecodePipeDetail::PrerollFrames < t.count))
    {
        const bool noIndex = avformat_index_get_entries_count(const_cast<AVStream*>(stream)) == 0;
        if (noIndex && !TableOf(containerIndex).times.empty())
            t.count = int64_t(TableOf(containerIndex).times.size());
        else
            t.count = VideoDecodePipeDetail::CountPackets(path, containerIndex);
    }
    // A believable header whose frames the demuxer does not all deliver (an edit
    // list cuts them, or they are lost): those frames could never be sought.
    if (listed && t.count < stream->nb_frames)
    {
        t.lost = true;
        t.rate = AVRational{0, 1};
        return t;
    }
    if (rateUsable && plausible(t.count))
    {
        // Evenly indexed MP4 and QuickTime: their last pictures' times, which the
        // decoding times do not show, step evenly too.
        AVStream* s = const_cast<AVStream*>(stream);
        const AVIndexEntry* first = avformat_index_get_entry(s, 0);
        const AVIndexEntry* second = avformat_index_get_entry(s, 1);
        if (first && second && probe->iformat && std::strncmp(probe->iformat->name, "mov,", 4) == 0
            && VideoDecodePipeDetail::IndexStepsOf(s) == VideoDecodePipeDetail::IndexSteps::Even
            && !VideoDecodePipeDetail::LastFramesStepEvenly(path, containerIndex, second->timestamp - first->timestamp))
            t.tabled = true;
        DeclaredRateOfIrregularTimes(t, containerIndex);
        return t;
    }
    // The rate from the frames the file holds over how long it plays. When the
    // demuxer delivers another number of frames than the index lists, the
    // damage reaches the timestamps themselves: no rate, and the video is refused.
    t.rate = AVRational{0, 1};
    if (t.count > 0 && seconds > 0.0 && (stream->nb_frames <= 0 || stream->nb_frames == t.count))
        t.rate = VideoDecodePipeDetail::RateFromMeasure(double(t.count) / seconds);
    return t;
}

void VideoDecodePipe::Impl::DeclaredRateOfIrregularTimes(Timing& t, int containerIndex)
{
    AVStream* stream = probe->streams[containerIndex];
    const AVRational declared = stream->r_frame_rate;
    if (!VideoDecodePipeDetail::IsUsualRate(declared) || av_cmp_q(declared, t.rate) == 0)
        return;
    // Only an unevenly indexed stream averages below its declared rate: where the index
    // steps evenly, the average is taken from those steps, and a transport stream's
    // (no index) is the declared rate itself.
    if (VideoDecodePipeDetail::IndexStepsOf(stream) != VideoDecodePipeDetail::IndexSteps::Uneven)
        return;
    if (VideoDecodePipeDetail::TimesFitRate(TableOf(containerIndex).times, stream->time_base, declared))
        t.rate = declared;
}

int64_t VideoDecodePipe::FrameCount(int index)
{
    if (!m->probe)
        return -1;
    if (index < 0 || index >= VideoStreamCount())
        return -1;
    return m->TimingOf(index).count;
}

bool VideoDecodePipe::FrameRate(int index, int& num, int& den) const
{
    num = 0;
    den = 1;
    if (!m->probe || index < 0 || index >= VideoStreamCount())
        return false;
    const AVRational rate = m->TimingOf(index).rate;
    if (!VideoDecodePipeDetail::UsableRate(rate))
        return false;
    num = rate.num;
    den = rate.den;
    return true;
}

bool VideoDecodePipe::IrregularFrameTimes(std::vector<int64_t>& times, int64_t& num, int64_t& den) const
{
    if (!m->video.codec || m->frameTimes.empty())
        return false;
    const std::vector<int64_t>& t = m->frameTimes;
    const AVRational tb = m->video.Stream()->time_base;
    // Beyond months of frames, or an odd time base: damaged times, left to the rate.
    constexpr int64_t Longest = int64_t(1) << 40;
    int64_t span = 0;
    if (__builtin_sub_overflow(t.back(), t.front(), &span) || span > Longest || tb.num <= 0 || tb.den <= 0
        || tb.num > (1 << 20))
        return false;
    // Every time within a quarter frame of the even grid: a regular drop pattern (every
    // sixth frame) keeps each time within half a frame of its average step.
    bool irregular = false;
    for (size_t k = 0; k < t.size() && !irregular; ++k)
        irregular = std::fabs(double(t[k] - t[0]) - double(k) * m->frameDuration) > m->frameDuration / 4.0;
    if (!irregular)
        return false;
    times.resize(t.size());
    for (size_t k = 0; k < t.size(); ++k)
        times[k] = t[k] - t[0];
    num = tb.num;
    den = tb.den;
    return true;
}

#pragma once
// The record of one stitching job and the application's default output rules.
//
// VideoOutputRules: the encoding rules plus the two output choices (an MP4 file,
// numbered pictures). One process-wide instance holds the defaults; the program's
// entry creates and publishes it, and every new VideoProject starts as a copy.
// VideoProject: videos with their synchronisation offsets, reference panoramas with
// their output files, the audio source and the time line. Plain values, copied whole;
// used on the GUI thread, the worker takes its own copy. Saved as a ".qvid" XML file
// whose paths are relative to the file's folder.

#include "video/write/OutputPresets.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

class ZSettingsManager;

class VideoOutputRules : public VideoRules
{
public:
    VideoOutputRules() = default;

    // Resets to the defaults, then reads "video/rules/outputFrames", "video/rules/outputMp4"
    // and the rules keys.
    void Load(ZSettingsManager* store);
    void Save(ZSettingsManager* store) const;

    // The process-wide defaults; null until the program publishes them. Not owned here.
    static VideoOutputRules* Global();
    static void SetGlobal(VideoOutputRules* rules);

    bool outputMp4 = true;
    bool outputFrames = false;

    bool operator==(const VideoOutputRules&) const = default;
};

class VideoProject
{
public:
    // Starts from the published default rules (built-in defaults when none are published).
    VideoProject();

    // Reads a ".qvid" file into this record; elements the file lacks keep their values.
    // False, with the record untouched and error set, when the file cannot be read or
    // is not well-formed XML.
    bool Read(const QString& path, QString* error = nullptr);
    // Writes the whole file or nothing; false with error set on failure.
    bool Write(const QString& path, QString* error = nullptr) const;

    // The video paths in path order.
    QStringList GetVideos() const { return videoOffsets.keys(); }
    // Replaces the set, every offset 0, unless the list is exactly the current set in path order.
    void SetVideos(const QStringList& videos);
    QMap<QString, int> GetVideoOffsets() const { return videoOffsets; }
    void SetVideoOffsets(const QMap<QString, int>& offsets) { videoOffsets = offsets; }

    QStringList GetPanos() const { return panos; }
    void AddPano(const QString& path);
    void RemovePano(const QString& path);
    // Empty when none is current or the index is out of range.
    QString GetCurrentPano() const;
    void SetCurrentPano(const QString& path) { currentPano = panos.indexOf(path); }

    // The stored output of the panorama; the panorama path plus ".mp4" when none is stored.
    QString GetPanoOutput(const QString& pano) const;
    // Appends ".mp4" unless the name already ends with it (case-sensitive).
    void SetPanoOutput(const QString& pano, const QString& output);

    int GetAudioSource() const { return audioSource; }
    void SetAudioSource(int index) { audioSource = index; }

    qint64 GetStartTime() const { return startTime; }
    qint64 GetEndTime() const { return endTime; }
    qint64 GetCurrentTime() const { return currentTime; }
    void SetStartTime(qint64 ms) { startTime = ms; }
    void SetEndTime(qint64 ms) { endTime = ms; }
    void SetCurrentTime(qint64 ms) { currentTime = ms; }

    VideoOutputRules rules;
    QMap<QString, QString> panoOutputs;
    QMap<QString, int> videoOffsets;
    int audioSource = 0;
    qint64 startTime = 0;
    qint64 endTime = 0;
    qint64 currentTime = 0;
    QStringList panos;
    int currentPano = -1;
};

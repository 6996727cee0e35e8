#pragma once
// Two small read-only databases: the crop factor of a camera by EXIF maker and
// model, and the type of a lens by maker and maker-note lens identity. Each is read
// once from its compiled-in text file, on first use.

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

struct CameraEntry
{
    QString maker;
    QString model;
    float cropFactor = 1.0f;
};

struct LensEntry
{
    QString lensId;
    QString brand;
    QString name;
    qint32 type = 0; // 0 standard lens, 1 fisheye, 2 tilt/shift lens
};

class CameraProperties : public QObject
{
    Q_OBJECT
public:
    explicit CameraProperties(const QString& file = QStringLiteral(":/Data/cameras.txt"));

    // The process-wide database.
    static CameraProperties& Global();

    void Load();
    // Crop factor of the first row whose maker and model are contained in the
    // given texts (case ignored); -1 when none.
    float GetCropFactor(const QString& maker, const QString& model);
    const QVector<CameraEntry>& Entries() const { return entries; }

private:
    QString file;
    bool loaded = false;
    QMutex mutex;
    QVector<CameraEntry> entries;
};

class LensIDProperties : public QObject
{
    Q_OBJECT
public:
    explicit LensIDProperties(const QString& file = QStringLiteral(":/Data/lensid.txt"));

    static LensIDProperties& Global();

    void Load();
    // Rows whose brand is contained in maker and whose identity contains lensId.
    QVector<LensEntry> FindAll(const QString& maker, const QString& lensId) const;
    // Type of the one matching row; -1 for none or several.
    qint32 Find(const QString& maker, const QString& lensId) const;
    const QVector<LensEntry>& Entries() const { return entries; }

private:
    QString file;
    bool loaded = false;
    QMutex mutex;
    QVector<LensEntry> entries;
};

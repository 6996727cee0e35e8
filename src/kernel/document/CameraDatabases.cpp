/*
 * Looks up crop factors and lens types in text tables with one row per line and cells separated by
 * semicolons. ReadRows splits the lines, and each class's Load checks the cells and fills its
 * entries once, under its mutex. GetCropFactor calls Load itself, but FindAll and Find search only
 * what is already there, so Load has to run before them.
 */
#include "kernel/document/CameraDatabases.h"

#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtCore/QTextStream>

#include <cmath>

namespace CameraDatabasesDetail
{
// Calls row(cells) for every line that is not empty once its comment is cut off.
template <typename F>
void ReadRows(const QString& path, F row)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::System);
    QString line;
    while (in.readLineInto(&line))
    {
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        if (line.isEmpty())
            continue;
        // Cells are not trimmed, so blanks around a semicolon become part of the text to be
        // matched.
        row(line.split(QLatin1Char(';')));
    }
}
} // namespace CameraDatabasesDetail

CameraProperties::CameraProperties(const QString& f) : file(f) {}

CameraProperties& CameraProperties::Global()
{
    static CameraProperties instance;
    return instance;
}

void CameraProperties::Load()
{
    QMutexLocker lock(&mutex);
    if (loaded)
        return;
    CameraDatabasesDetail::ReadRows(file, [this](const QStringList& cells) {
        if (cells.size() != 3)
            return;
        bool ok = false;
        const double crop = cells[2].toDouble(&ok);
        if (!ok)
            return;
        CameraEntry e;
        e.maker = cells[0];
        e.model = cells[1];
        e.cropFactor = float(crop);
        entries.append(e);
    });
    // Also set when the file could not be opened: the table then stays empty and later calls do
    // not try again.
    loaded = true;
}

float CameraProperties::GetCropFactor(const QString& maker, const QString& model)
{
    Load();
    // The first match wins, so row order matters: a model "D30" placed before "D300" would also
    // answer for a D300.
    for (const CameraEntry& e : entries)
    {
        if (maker.indexOf(e.maker, 0, Qt::CaseInsensitive) >= 0
            && model.indexOf(e.model, 0, Qt::CaseInsensitive) >= 0)
            return e.cropFactor;
    }
    return -1.0f;
}

LensIDProperties::LensIDProperties(const QString& f) : file(f) {}

LensIDProperties& LensIDProperties::Global()
{
    static LensIDProperties instance;
    return instance;
}

void LensIDProperties::Load()
{
    QMutexLocker lock(&mutex);
    if (loaded)
        return;
    CameraDatabasesDetail::ReadRows(file, [this](const QStringList& cells) {
        if (cells.size() != 3 && cells.size() != 4)
            return;
        LensEntry e;
        e.lensId = cells[0];
        e.brand = cells[1];
        e.name = cells[2];
        if (cells.size() == 4)
        {
            bool ok = false;
            const double t = cells[3].toDouble(&ok);
            // The range check keeps the cast to qint32 valid, and 2.7 becomes 2. A cell that fails
            // leaves type at 0, but the row is kept.
            if (ok && std::isfinite(t) && std::fabs(t) < 1e9)
                e.type = qint32(t);
        }
        entries.append(e);
    });
    loaded = true;
}

QVector<LensEntry> LensIDProperties::FindAll(const QString& maker, const QString& lensId) const
{
    QVector<LensEntry> found;
    for (const LensEntry& e : entries)
    {
        if (maker.indexOf(e.brand, 0, Qt::CaseInsensitive) >= 0
            && e.lensId.indexOf(lensId, 0, Qt::CaseInsensitive) >= 0)
            found.append(e);
    }
    return found;
}

qint32 LensIDProperties::Find(const QString& maker, const QString& lensId) const
{
    const QVector<LensEntry> found = FindAll(maker, lensId);
    return found.size() == 1 ? found.front().type : -1;
}
